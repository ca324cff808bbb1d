#pragma once

#include "families/FamilyBase.h"
#include "families/TarvixProtocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The sine-wave inverters (type codes 4 to 9): their command table, the poll
// of the firmware that speaks only when asked, the stores of every reply's
// value and the catalogue of named values. They take no settings: the
// family base answers the setting calls with false and sends nothing (the
// facade does not even ask). Sending, waiting, the reception guard, the
// decoding of the coded replies and completeness are the family base's.
class TTarvixInterface : public TFamilyBase {
public:
    // DeviceName is the name the inverter reports, trimmed.
    struct TID : TFamilyID {
        int32_t SerialNumber = 0;
        int32_t Revision = -1; // -1 until received
    };

    // Everything the inverter has told us. Values not received yet are 0.
    struct TState : TFamilyState {
        int32_t DCInVoltage = 0;       // tenths of a volt
        int32_t DCInCurrent = 0;       // amperes
        int32_t Reply21Value = 0;      // scaled like DCInVoltage; nothing shows it
        int32_t ACOutVoltage = 0;      // volts
        int32_t ACOutCurrent = 0;      // tenths of an ampere
        int32_t ACOutPowerVA = 0;      // volt-amperes
        int32_t ACOutPowerPercent = 0; // percent of the rated power
        int32_t ACOutFrequency = 0;    // hertz

        bool LowDCInVoltage = false;
        bool HighDCInVoltage = false;
        bool HighDCInCurrent = false;
        bool HighDCInRipple = false;
        bool DCFail = false;
        bool LowACOutVoltage = false;
        bool ACFail = false;

        bool ContinuousMode = false;
        bool ASBMode = false;
        bool ErrorMode = false;
        bool StandbyMode = false;
        bool AlarmContactTriggered = false;
        bool FanRunning = false;
        bool ExternalProgrammingEnabled = false;
        bool LowBatteryProtectEnabled = false;

        int32_t PowerSwitchPosition = Tarvix::SwitchPosition::Off;
        // The LEDs 5 %, 25 %, 50 %, 75 %, 100 %: Tarvix::Led values.
        std::array<int32_t, Tarvix::PowerBarLedCount> PowerBarLeds{};

        bool LowDCInVoltageError = false;
        bool HighDCInVoltageError = false;
        bool HighDCInRippleError = false;
        bool ShortCircuitError = false;
        bool OverloadError = false;
        bool HighTemperatureError = false;
        bool FatalError = false;

        std::array<bool, Tarvix::ExternalAlarmCount> ExternalAlarms{}; // alarms 1..8

        TID Id;
        // 12, 24 or 48 V by the model's type code; 0 until the first message.
        int32_t NominalBatteryVoltage = 0;
    };

    TTarvixInterface();

    int32_t Revision() override { return S.Id.Revision; }
    std::string GetDescription() override;
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override;
    std::vector<TNamedValue> ListValues() override;

    // What GetParameter gives for Name on an inverter holding State; false
    // (Parameter untouched) for a name it lacks or a value the model lacks.
    static bool CatalogueParameter(const std::string& Name, const TState& State, TDeviceParameter& Parameter);

    const TState& State() const { return S; }

protected:
    void Decode(const TZelLinkMessage& Msg) override;
    void Accepted(const TZelLinkMessage& Msg) override;
    bool Polls(const TPeriodicRequest& Request) const override;

private:
    TState S;
};
