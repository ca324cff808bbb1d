#pragma once

#include "families/FamilyBase.h"
#include "families/KalvexProProtocol.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The battery monitors (type codes 33 and 34): their command, request and
// completeness tables, the decoding of every reply into stored values, the
// 43 settings and the catalogue of named values (its rows are in
// KalvexProCatalogue.cpp). Sending, waiting, the reception guard and polling
// are the family base's.
class TKalvexProInterface : public TFamilyBase {
public:
    // The monitors report no name of their own: DeviceName stays empty.
    using TID = TFamilyID;

    // Everything the monitor has told us, and the programming copy. Values
    // not received yet are 0.
    struct TState : TFamilyState {
        int32_t AuxBatteryVoltage = 0;        // hundredths of a volt
        int32_t MainBatteryVoltage = 0;       // hundredths of a volt
        int32_t MainBatteryCurrent = 0;       // hundredths of an ampere
        int32_t MainBatteryAmpHours = 0;      // tenths
        int32_t MainBatteryStateOfCharge = 0; // tenths of a percent
        int32_t MainBatteryTimeRemaining = 0; // minutes; -1 not available
        int32_t MainBatteryTemperature = 0;   // tenths of a degree Celsius

        int32_t DaysRunning = 0;
        int32_t DaysSinceSynchronized = 0;
        int32_t ChargeEfficiency = 0; // tenths of a percent

        // Status word bits 0..14 and 16..19; bit 15 is AltEncoding.
        std::array<bool, 19> StatusBits{};
        bool AltEncoding = false;
        std::array<bool, 8> ExternalAlarms{}; // alarms 1..8

        int32_t InstallerLockPassword = 0; // 0..65535

        std::array<int64_t, KalvexPro::HistoryFieldCount> History{};

        // As last received from the monitor or last programmed into it.
        KalvexPro::TSettingCodes Functions{};
        // What the next ProgramSettings writes.
        KalvexPro::TSettingCodes ProgramFunctions{};

        TID Id;

        // Status word bit 0..19 (15 reads AltEncoding).
        bool StatusBit(int Bit) const;
    };

    TKalvexProInterface();

    std::string GetDescription() override;
    bool SendCommand(const std::string& Name) override;
    bool BeginSettings() override;
    bool ProgramSettings() override;
    bool SetParameter(const std::string& Name, int32_t Value) override;
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override;
    std::vector<TNamedValue> ListValues() override;

    // The catalogue's answer for the setting Name of a monitor that holds
    // Codes: what GetParameter gives for it, made from Codes alone (a setting
    // may be shown through another, as the voltages are through the
    // prescaler). It serves any set of codes, such as a preset's. False for a
    // name that is no setting.
    static bool SettingParameter(
        const std::string& Name, const KalvexPro::TSettingCodes& Codes, TDeviceParameter& Parameter);

    // What a monitor of Version holds once Codes are programmed into it:
    // each setting limited to its range for the version as SetParameter
    // limits it, and the self-discharge rate as its group's write cuts it.
    // The one answer to "what was written" for whoever records it.
    static KalvexPro::TSettingCodes ProgrammedCodes(const KalvexPro::TSettingCodes& Codes, int32_t Version);

    const TState& State() const { return S; }

    // Received flags of the replies, in the waits' flag numbering.
    static constexpr int FunctionGroupFlag(int Group) { return KalvexPro::FunctionGroupsFlag + Group - 1; } // 3..8
    static constexpr int HistoryPartFlag(int Part) { return KalvexPro::HistoryPartsFlag + Part - 1; }       // 9..10

protected:
    std::string DefaultName(int32_t TypeCode) const override;
    bool AwaitFlags(const TFamilyCommand& Command) override;
    int64_t CommandData(const TFamilyCommand& Command) override;
    void Decode(const TZelLinkMessage& Msg) override;
    void Accepted(const TZelLinkMessage& Msg) override;
    bool CompleteNow() override;

private:
    void TakeAcknowledgedLock(bool Locked);

    // Reply decoding; each throws EGeneralCommError for a malformed reply
    // before it stores anything.
    void DecodeValue(const TZelLinkMessage& Msg, const KalvexPro::TValueReply& Format);
    void DecodeFunctionGroup(const TZelLinkMessage& Msg);
    void DecodeHistory(const TZelLinkMessage& Msg);
    void DecodeStatusDump(const TZelLinkMessage& Msg);
    // The function groups of a settings dump received so far.
    int FunctionGroupsReceived() const;

    TState S;
    bool ReadingSettings = false; // a settings dump is awaited: its groups are reported as they come
};
