#pragma once

#include "families/BrannocProtocol.h"
#include "families/BrannocSetup.h"
#include "families/FamilyBase.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The battery chargers (type codes 90, 91, 96 and 97): their command table,
// the decoding of every reply into stored values, the setup dump of alarm
// settings and four charge programs, the programming of the alarm blocks,
// the program selection and program 4, setting by name, and the catalogue of
// named values (BrannocCatalogue.cpp). Sending, waiting, the reception guard
// and completeness are the family base's.
class TBrannocInterface : public TFamilyBase {
public:
    // DeviceName is the name the charger reports, trimmed.
    struct TID : TFamilyID {
        int32_t SerialNumber = 0;
        int32_t Revision = -1; // -1 until received
    };

    // Everything the charger has told us. Values not received yet are 0.
    struct TState : TFamilyState {
        int32_t DCOutVoltage = 0;              // tenths of a volt
        int32_t DCOutCurrent = 0;              // tenths of an ampere
        int32_t DCOutCurrentPercent = 0;       // percent of the rated current
        int32_t ChargerBatteryTemperature = 0; // tenths of a degree Celsius
        int32_t ChargeStage = 0;               // a stage number (Brannoc::Stages)
        int32_t Reply106Value = 0;             // stored, not shown

        bool NormalMode = false;
        bool ForcedFloatMode = false;
        bool ErrorMode = false;
        bool StandbyMode = false;
        bool AlarmContactTriggered = false;
        bool FanRunning = false;
        bool ExternalProgrammingEnabled = false;

        int32_t PowerSwitchPosition = Brannoc::SwitchPosition::Off;
        // The LEDs 5 %, 25 %, 50 %, 75 %, 100 %: Brannoc::Led values.
        std::array<int32_t, Brannoc::PowerBarLedCount> PowerBarLeds{};
        // The LEDs 0 %, 50 %, 80 %, 100 %: Brannoc::Led values.
        std::array<int32_t, Brannoc::ChargeStatusLedCount> ChargeStatusLeds{};

        std::array<bool, Brannoc::ExternalAlarmCount> ExternalAlarms{}; // alarms 1..8

        // As the charger last said (status word bit 27, or the lock reply);
        // never assumed from a lock command we sent.
        bool InstallerLock = false;
        // From the lock reply, or set by name for the lock commands to carry.
        int32_t InstallerLockPassword = 0;

        // The settings as last received from the charger or last programmed
        // into it; the catalogue shows these.
        Brannoc::TSetup ReceivedSetup;
        // The settings to be programmed.
        Brannoc::TSetup ProgramSetup;

        TID Id;
        // 12 or 24 V by the model's type code, -1 for another code; 0 until
        // the first message.
        int32_t NominalBatteryVoltage = 0;
    };

    TBrannocInterface();

    int32_t Revision() override { return S.Id.Revision; }
    std::string GetDescription() override;
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override;
    // The charge program items of every program and stage follow the
    // catalogue's rows; an item counts as received once its part of the
    // program has come and the program is complete.
    std::vector<TNamedValue> ListValues() override;
    bool BeginSettings() override;
    // Raises EGeneralCommError with the block's text at the first block the
    // charger does not acknowledge; blocks acknowledged before it are in
    // ReceivedSetup.
    bool ProgramSettings() override;
    bool SetParameter(const std::string& Name, int32_t Value) override;
    // The lock switches, once acknowledged, ask for the lock reply: the
    // charger's own word on its lock is what is shown.
    bool SendCommand(const std::string& Name) override;

    // What GetParameter gives for Name on a charger holding State; false
    // (Parameter untouched) for a name the catalogue does not hold.
    static bool CatalogueParameter(const std::string& Name, const TState& State, TDeviceParameter& Parameter);

    const TState& State() const { return S; }

protected:
    void Decode(const TZelLinkMessage& Msg) override;
    void Accepted(const TZelLinkMessage& Msg) override;
    int64_t CommandData(const TFamilyCommand& Command) override;
    // The function dump first forgets the programs it waits for.
    bool AwaitFlags(const TFamilyCommand& Command) override;
    // The setup is not asked for in the middle of another exchange, nor
    // once it is in.
    bool Polls(const TPeriodicRequest& Request) const override;

private:
    void DecodeSetupBlock(const TZelLinkMessage& Msg);
    // Raises the ProgramComplete flags of the programs whose parts are in.
    void UpdateProgramComplete();
    // Sends a setup block of Sent; once acknowledged, ReceivedSetup holds
    // what it carried. Raises EGeneralCommError with Error otherwise.
    // Sends one block of a settings write and counts it in Outcome; raises
    // Error when it is not acknowledged.
    void SendSetupBlock(const TZelLinkMessage& Msg, uint8_t Part, const Brannoc::TSetup& Sent,
        const std::string& Error, TExchangeOutcome& Outcome);
    // Whether every setup block and program the completeness test needs is in.
    bool SetupReceived() const;
    // An identified charger whose setup is not in is asked for it as soon as
    // its schedule lets it, and never in the middle of another exchange.
    void AskForSetup();

    TState S;
    bool Exchanging = false;     // a command or programming is waiting for the charger
};
