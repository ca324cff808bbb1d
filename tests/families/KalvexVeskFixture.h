#pragma once

#include "families/FamilyFixture.h"
#include "families/KalvexVeskInterface.h"

#include <memory>
#include <vector>

// The older monitor on the shared family fixture, with its two dumps.
class KalvexVeskTest : public FamilyTest<TKalvexVeskInterface, KalvexVesk::TypeCode> {
public:
    // The function dump of a monitor holding Codes.
    static TZelLinkMessage FunctionDump(const KalvexVesk::TSettingCodes& Codes)
    {
        TZelLinkMessage m = Msg(KalvexVesk::Reply::FunctionDump, {});
        m.DataLength = KalvexVesk::WriteFunctionDump(Codes, m.Data);
        return m;
    }

    // A history dump of Length data bytes (25 carries the discharge states of
    // charge), every byte zero but the fields written into it afterwards.
    static TZelLinkMessage HistoryDump(uint8_t Length = 25)
    {
        return Msg(KalvexVesk::Reply::HistoryDump, std::vector<uint8_t>(Length, 0));
    }

    // Every reply the completeness test needs, each valid, from a monitor of
    // version 102.
    static std::vector<TZelLinkMessage> EveryNeededReply()
    {
        using namespace KalvexVesk;
        return {
            ValueReply(Reply::BatteryVoltage, 1),
            ValueReply(Reply::BatteryCurrent, 1),
            ValueReply(Reply::BatteryAmpHours, 1),
            ValueReply(Reply::StateOfCharge, 1),
            ValueReply(Reply::TimeRemaining, 1),
            ValueReply(Reply::Temperature, 1),
            ValueReply(Reply::StatusWord, 0),
            HistoryDump(),
            FunctionDump({}),
            ValueReply(Reply::Identification, 102, 2),
        };
    }

protected:
    const TKalvexVeskInterface::TState& State() const { return Family->State(); }

    std::unique_ptr<TKalvexVeskInterface>& Monitor = Family;
};
