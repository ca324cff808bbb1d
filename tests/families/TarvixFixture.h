#pragma once

#include "families/FamilyFixture.h"
#include "families/TarvixInterface.h"

#include <memory>
#include <string>
#include <vector>

// Every name the inverter's catalogue answers.
inline const char* const TarvixCatalogueNames[] = {"PAR_DC_IN_VOLTAGE", "PAR_DC_IN_CURRENT", "PAR_AC_OUT_VOLTAGE",
    "PAR_AC_OUT_CURRENT", "PAR_AC_OUT_POWER_VA", "PAR_AC_OUT_POWER_PERCENT", "PAR_AC_OUT_FREQUENCY",
    "SPEC_NOMINAL_BATTERY_VOLTAGE", "STAT_LOW_DC_IN_VOLTAGE", "STAT_HIGH_DC_IN_VOLTAGE", "STAT_HIGH_DC_IN_CURRENT",
    "STAT_HIGH_DC_IN_RIPPLE", "STAT_DC_FAIL", "STAT_LOW_AC_OUT_VOLTAGE", "STAT_AC_FAIL", "STAT_CONTINOUS_MODE",
    "STAT_ASB_MODE", "STAT_ERROR_MODE", "STAT_STANDBY_MODE", "STAT_ALARM_CONTACT_TRIGGERED", "STAT_FAN_RUNNING",
    "STAT_EXTERNAL_PROGRAMMING_ENABLED", "STAT_LOW_BATTERY_PROTECT_ENABLED", "STAT_POWER_SWITCH_POSITION",
    "STAT_POWER_BAR_LED_5_PERCENT", "STAT_POWER_BAR_LED_25_PERCENT", "STAT_POWER_BAR_LED_50_PERCENT",
    "STAT_POWER_BAR_LED_75_PERCENT", "STAT_POWER_BAR_LED_100_PERCENT", "STAT_LOW_DC_IN_VOLTAGE_ERROR",
    "STAT_HIGH_DC_IN_VOLTAGE_ERROR", "STAT_HIGH_DC_IN_RIPPLE_ERROR", "STAT_SHORT_CIRCUIT_ERROR", "STAT_OVERLOAD_ERROR",
    "STAT_HIGH_TEMPERATURE_ERROR", "STAT_FATAL_ERROR", "STAT_EXTERNAL_ALARM_1", "STAT_EXTERNAL_ALARM_2",
    "STAT_EXTERNAL_ALARM_3", "STAT_EXTERNAL_ALARM_4", "STAT_EXTERNAL_ALARM_5", "STAT_EXTERNAL_ALARM_6",
    "STAT_EXTERNAL_ALARM_7", "STAT_EXTERNAL_ALARM_8"};

// The inverter on the shared family fixture, with the replies only inverters
// send. The default device is the smallest model, type 4.
class TarvixTest : public FamilyTest<TTarvixInterface, 4> {
public:
    // Number in the coding its reply has, valid (flag byte 0).
    static TZelLinkMessage Carrying(uint8_t Code, uint32_t Number)
    {
        switch (Tarvix::FindReply(Code)->Coding) {
        case TReplyCoding::Flagged:
            return Flagged(Code, Number);
        case TReplyCoding::Number2:
            return ValueReply(Code, Number, 2);
        default:
            return Number4(Code, Number);
        }
    }

    // The name reply from device character codes.
    static TZelLinkMessage NameReply(const std::vector<uint8_t>& Codes) { return Msg(Tarvix::Reply::DeviceName, Codes); }

    // Every reply that the completeness test needs, each valid.
    static std::vector<TZelLinkMessage> EveryNeededReply(int32_t Version = 400)
    {
        using namespace Tarvix;
        std::vector<TZelLinkMessage> all;
        for (uint8_t code : {Reply::DCInVoltage, Reply::DCInCurrent, Reply::ACOutVoltage, Reply::ACOutCurrent,
                 Reply::ACOutPowerVA, Reply::ACOutPowerPercent, Reply::ACOutFrequency, Reply::DCStatus,
                 Reply::ACStatus})
            all.push_back(Flagged(code, 1000));
        for (uint8_t code : {Reply::Modes, Reply::Errors, Reply::ExternalAlarms, Reply::SerialNumber})
            all.push_back(Number4(code, 1));
        all.push_back(NameReply(std::vector<uint8_t>(NameReplyLength, 33)));
        all.push_back(ValueReply(Reply::Revision, 3, 2));
        all.push_back(ValueReply(Reply::Identification, static_cast<uint32_t>(Version), 2));
        return all;
    }

protected:
    // A fresh inverter, its first message from a device of type Type.
    void FreshInverter(uint8_t Type)
    {
        Renew();
        ASSERT_TRUE(Feed(Msg(90, {}, Type))); // a code with nothing for us
    }

    std::unique_ptr<TTarvixInterface>& Inverter = Family;
};
