#pragma once

#include "devices/FamilyInterface.h"
#include "families/KalvexProProtocol.h"

#include <array>
#include <cstdint>
#include <string>

// The battery monitors (type codes 33 and 34): commands by name, decoding of
// every reply into stored values, the periodic history and status requests,
// completeness, reception error counting, the 43 settings and the catalogue
// of named values.
class TKalvexProInterface : public TFamilyInterface {
public:
    struct TID {
        std::string Name;       // display name from the supported-device list
        std::string DeviceName; // the monitors report none: stays empty
        int32_t Version = -1;   // from the identification reply; -1 until then
    };

    // Everything the monitor has told us, and the programming copy. Values
    // not received yet are 0.
    struct TState {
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
        int32_t TypeCode = -1; // fixed by the first message accepted
        bool Complete = false;
        int32_t ReceptionErrors = 0;

        uint32_t LastMessageTick = 0;
        bool MessageHeard = false; // a tick of 0 must not read as "just heard"
        uint32_t LastErrorTick = 0;
        uint32_t LastHistoryTick = 0;
        uint32_t LastStatusTick = 0;

        // Status word bit 0..19 (15 reads AltEncoding).
        bool StatusBit(int Bit) const;
    };

    TKalvexProInterface();

    bool IsConnected() override;
    bool IsComplete() override;
    bool ResetData() override;
    int32_t ErrorCount() override;
    int32_t Version() override;
    int32_t Revision() override;
    bool SetName(const std::string& Name) override;
    std::string GetName() override;
    std::string GetDeviceName() override;
    std::string GetDescription() override;
    bool SendCommand(const std::string& Name) override;
    void ProcessMessage(const TZelLinkMessage& Msg) override;
    bool BeginSettings() override;
    bool ProgramSettings() override;
    bool SetParameter(const std::string& Name, int32_t Value) override;
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override;

    // The catalogue's answer for the setting Name of a monitor that holds
    // Codes: what GetParameter gives for it, made from Codes alone (a setting
    // may be shown through another, as the voltages are through the
    // prescaler). It serves any set of codes, such as a preset's. False for a
    // name that is no setting.
    static bool SettingParameter(
        const std::string& Name, const KalvexPro::TSettingCodes& Codes, TDeviceParameter& Parameter);

    // ProcessMessage with its verdict: false when the message was rejected
    // (and counted as a reception error).
    bool Receive(const TZelLinkMessage& Msg);

    const TState& State() const { return S; }

    // Received flags of the replies, in the waits' flag numbering.
    static constexpr int FunctionGroupFlag(int Group) { return 2 + Group; } // 3..8
    static constexpr int HistoryPartFlag(int Part) { return 8 + Part; }     // 9..10
    bool Received(int Flag) const;

private:
    // Sends; with a time-out, waits for the acknowledgement. False when no
    // send event is set.
    bool Transmit(const TZelLinkMessage& Msg, uint32_t TimeoutMs);
    void TakeAcknowledgedLock(bool Locked);
    bool RunCommandStep(const KalvexPro::TCommand& Command);
    bool WaitForReply(uint8_t Code, uint32_t TimeoutMs);
    void SendRequest(uint8_t Code);

    // Reply decoding; each throws EGeneralCommError for a malformed reply
    // before it stores anything.
    void Decode(const TZelLinkMessage& Msg);
    void DecodeValue(const TZelLinkMessage& Msg, const KalvexPro::TValueReply& Format);
    void DecodeFunctionGroup(const TZelLinkMessage& Msg);
    void DecodeHistory(const TZelLinkMessage& Msg);
    void DecodeStatusDump(const TZelLinkMessage& Msg);
    // The function groups of a settings dump received so far.
    int FunctionGroupsReceived() const;

    TState S;
    bool ReadingSettings = false; // a settings dump is awaited: its groups are reported as they come
};
