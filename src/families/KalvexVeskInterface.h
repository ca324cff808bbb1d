#pragma once

#include "families/FamilyBase.h"
#include "families/KalvexVeskProtocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The older battery monitor (type code 32): its command, request and
// completeness tables, the decoding of its replies, its 20 settings in one
// unacknowledged function dump and its catalogue of named values. Sending,
// waiting, the reception guard and polling are the family base's.
class TKalvexVeskInterface : public TFamilyBase {
public:
    // The monitor reports no name of its own: DeviceName stays empty.
    using TID = TFamilyID;

    // Everything the monitor has told us, and the programming copy. Values
    // not received yet are 0.
    struct TState : TFamilyState {
        int32_t MainBatteryVoltage = 0;       // hundredths of a volt
        int32_t MainBatteryCurrent = 0;       // hundredths of an ampere
        int32_t MainBatteryAmpHours = 0;      // tenths
        int32_t MainBatteryStateOfCharge = 0; // tenths of a percent
        int32_t MainBatteryTimeRemaining = 0; // minutes; -1 not available
        int32_t MainBatteryTemperature = 0;   // tenths of a degree Celsius

        int32_t ChargeEfficiency = 0; // tenths of a percent, from the history dump

        // The status word's bits KalvexVesk::StatusWordBits, in that order.
        std::array<bool, KalvexVesk::StatusBitCount> StatusBits{};

        int32_t InstallerLockPassword = 0; // 0..65535

        // The history dump's counters; the discharge states of charge are -1
        // from monitors that do not send them.
        std::array<int32_t, KalvexVesk::HistoryFieldCount> History{};

        // As last received from the monitor or last programmed into it.
        KalvexVesk::TSettingCodes Functions{};
        // What the next ProgramSettings writes.
        KalvexVesk::TSettingCodes ProgramFunctions{};

        TID Id;

        // Status word bit 0..18; false for a bit the monitor does not use.
        bool StatusBit(int Bit) const;
    };

    TKalvexVeskInterface();

    std::string GetDescription() override;
    bool BeginSettings() override;
    bool ProgramSettings() override;
    bool SetParameter(const std::string& Name, int32_t Value) override;
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override;
    std::vector<TNamedValue> ListValues() override;

    const TState& State() const { return S; }

protected:
    std::string DefaultName(int32_t TypeCode) const override;
    int64_t CommandData(const TFamilyCommand& Command) override;
    void Decode(const TZelLinkMessage& Msg) override;
    void Accepted(const TZelLinkMessage& Msg) override;

private:
    // Reply decoding; each throws EGeneralCommError for a malformed reply
    // before it stores anything.
    void DecodeValue(const TZelLinkMessage& Msg, const KalvexVesk::TValueReply& Format);
    void DecodeFunctionDump(const TZelLinkMessage& Msg);
    void DecodeHistory(const TZelLinkMessage& Msg);
    void TakeVersion(int32_t Version);

    TState S;
};
