#include "families/BrannocInterface.h"

#include "common/Common.h"

#include <cctype>
#include <iterator>
#include <string>

using namespace Brannoc;
using TState = TBrannocInterface::TState;

namespace {

// What the completeness test needs, and ResetData clears. The replies 112
// and 116 and the LED word are cleared as well but not needed; the lock
// reply is neither.
constexpr int RequiredFlags[] = {DCOutVoltageReceived, DCOutCurrentReceived, DCOutCurrentPercentReceived,
    BatteryTemperatureReceived, Reply31Received, Reply47Received, StatusWordReceived, ChargeStageReceived,
    Reply106Received, Block56Received, Block115Received, Block64Received, Block65Received, Block70Received,
    Block71Received, ProgramComplete1, ProgramComplete1 + 1, ProgramComplete1 + 2, ProgramComplete1 + 3,
    DeviceNameReceived, SerialNumberReceived, RevisionReceived, IdReceived};
constexpr int AlsoResetFlags[] = {Reply112Received, ExternalAlarmsReceived, LedWordShownFlag};

// The setup is asked for when the charger identifies itself without it, at
// most once per dump's time; its blocks come under the request's own code.
constexpr TPeriodicRequest PeriodicRequests[] = {
    {Command::GetFunctionDump, FunctionDumpMs, 0, TRequestTiming::OnDemand},
};
static_assert(Command::GetFunctionDump == Reply::SetupBlock);

constexpr TFamilyBase::TTables ChargerTables = {Rows(Commands), Rows(PeriodicRequests), Rows(RequiredFlags),
    Rows(AlsoResetFlags), Rows(Replies), Rows(Models)};

// ---------------------------------------------------------------- replies --

void NothingUsed(TState&, int32_t, const TZelLinkMessage&) {}

// Which bit of the status word sets which item.
struct TStatusBit {
    int Bit;
    bool TState::*Member;
};

constexpr TStatusBit StatusBits[] = {
    {StatusBit::Normal, &TState::NormalMode},
    {StatusBit::ForcedFloat, &TState::ForcedFloatMode},
    {StatusBit::Error, &TState::ErrorMode},
    {StatusBit::Standby, &TState::StandbyMode},
    {StatusBit::AlarmContactTriggered, &TState::AlarmContactTriggered},
    {StatusBit::FanRunning, &TState::FanRunning},
    {StatusBit::ExternalProgrammingEnabled, &TState::ExternalProgrammingEnabled},
    {StatusBit::InstallerLock, &TState::InstallerLock},
};

using FrontPanel::BitOf;

void StatusWord(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (const TStatusBit& row : StatusBits)
        S.*row.Member = BitOf(static_cast<uint32_t>(Value), row.Bit);
}

// The power switch and power bar as the inverters have them; the charge
// status LEDs are the charger's own.
void LedWord(TState& S, int32_t Value, const TZelLinkMessage&)
{
    const uint32_t word = static_cast<uint32_t>(Value);
    FrontPanel::DecodePowerPanel(word, S.PowerSwitchPosition, S.PowerBarLeds);
    auto led = [word](int FlashingBit, int OnBit) {
        return BitOf(word, FlashingBit) ? Led::FlashingGreen : BitOf(word, OnBit) ? Led::Green : Led::Off;
    };
    constexpr int none = -1;
    S.ChargeStatusLeds = {led(LedBit::Charge0Flashing, LedBit::Charge0On), led(none, LedBit::Charge50On),
        led(none, LedBit::Charge80On), led(LedBit::Charge100Flashing, LedBit::Charge100On)};
    if (BitOf(word, LedBit::ChargeAllFlashing))
        S.ChargeStatusLeds.fill(Led::FlashingGreen);
}

// Bit 27 is the lock itself, not a sign: a lock over password 0 is a lock.
void Lock(TState& S, int32_t Value, const TZelLinkMessage&)
{
    const uint32_t number = static_cast<uint32_t>(Value);
    S.InstallerLock = (number & LockMask) != 0;
    S.InstallerLockPassword = static_cast<int32_t>(number & PasswordMask);
}

// The replies that carry a number; the name and the setup blocks are
// decoded apart. A measurement not valid now is not received.
constexpr TCodedStore<TState> ReplyStores[] = {
    {Reply::DCOutVoltage, StoreIn<&TState::DCOutVoltage>},
    {Reply::DCOutCurrent, StoreIn<&TState::DCOutCurrent>},
    {Reply::DCOutCurrentPercent, StoreIn<&TState::DCOutCurrentPercent>},
    {Reply::Reply31, NothingUsed},
    {Reply::Reply47, NothingUsed},
    {Reply::BatteryTemperature, StoreIn<&TState::ChargerBatteryTemperature>},
    {Reply::ChargeStage, StoreIn<&TState::ChargeStage>},
    {Reply::Reply106, StoreIn<&TState::Reply106Value>},
    {Reply::LedWord, LedWord, TReceivedWhen::Valid, LedWordShownFlag},
    {Reply::StatusWord, StatusWord},
    {Reply::Reply112, NothingUsed},
    {Reply::ExternalAlarms, StoreAlarmBits},
    {Reply::InstallerLock, Lock},
    {Reply::SerialNumber, StoreInId<&TBrannocInterface::TID::SerialNumber>},
    {Reply::Revision, StoreInId<&TBrannocInterface::TID::Revision>},
    {Reply::Identification, StoreInId<&TBrannocInterface::TID::Version>},
};
static_assert(StoresMatchReplies(Replies, ReplyStores));
static_assert(FindReply(Reply::SetupBlock)->Coding == TReplyCoding::Block);

// ---------------------------------------------------------- setting by name --

constexpr int32_t LargestSetting = 65535;

struct TSettingItem {
    const char* Name;
    int32_t TSetup::*Member;
    int32_t Largest;
};

constexpr TSettingItem SettingItems[] = {
    {"FUNC_CHARGE_PROGRAM_SELECT", &TSetup::ChargeProgramSelect, LargestSetting},
    {"FUNC_BUZZER_ENABLE", &TSetup::BuzzerEnable, LargestSetting},
    {"FUNC_AC_FAIL_MEMORY_TIME", &TSetup::ACFailMemoryTime, LargestSetting},
    {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ENABLE", &TSetup::LowBatteryVoltageAlarmEnable, 1},
    {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", &TSetup::LowBatteryVoltageAlarmOn, LargestSetting},
    {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF", &TSetup::LowBatteryVoltageAlarmOff, LargestSetting},
    {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON_DELAY", &TSetup::LowBatteryVoltageAlarmOnDelay, LargestSetting},
    {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT", &TSetup::LowBatteryVoltageAlarmContact, LargestSetting},
    {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE", &TSetup::HighBatteryVoltageAlarmEnable, 1},
    {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", &TSetup::HighBatteryVoltageAlarmOn, LargestSetting},
    {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF", &TSetup::HighBatteryVoltageAlarmOff, LargestSetting},
    {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON_DELAY", &TSetup::HighBatteryVoltageAlarmOnDelay, LargestSetting},
    {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_CONTACT", &TSetup::HighBatteryVoltageAlarmContact, LargestSetting},
    {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ENABLE", &TSetup::LowBatteryTemperatureAlarmEnable, 1},
    {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::LowBatteryTemperatureAlarmOn, LargestSetting},
    {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", &TSetup::LowBatteryTemperatureAlarmContact, LargestSetting},
    {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ENABLE", &TSetup::HighBatteryTemperatureAlarmEnable, 1},
    {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::HighBatteryTemperatureAlarmOn, LargestSetting},
    {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT", &TSetup::HighBatteryTemperatureAlarmContact, LargestSetting},
    {"FUNC_SETUP_LOCK", &TSetup::SetupLock, 1},
};

// ------------------------------------------------------------ programming --

// The alarm enables the charger takes as 0 or 1 only.
constexpr int32_t TSetup::*EnableFields[] = {&TSetup::LowBatteryVoltageAlarmEnable,
    &TSetup::HighBatteryVoltageAlarmEnable, &TSetup::LowBatteryTemperatureAlarmEnable,
    &TSetup::HighBatteryTemperatureAlarmEnable};

struct TSettingsStep {
    uint8_t Number;
    const char* Error;
};

// In the order they are programmed: the alarm blocks, then the selection.
constexpr TSettingsStep SettingsSteps[] = {
    {Block::BuzzerAndACFail, "Error programming settings (buzzer and AC fail memory)!"},
    {Block::LowBatteryVoltageAlarm, "Error programming settings (low battery voltage alarm)!"},
    {Block::HighBatteryVoltageAlarm, "Error programming settings (high battery voltage alarm)!"},
    {Block::LowBatteryTemperatureAlarm, "Error programming settings (low battery temperature alarm)!"},
    {Block::HighBatteryTemperatureAlarm, "Error programming settings (high battery temperature alarm)!"},
    {Block::ProgramSelect, "Error programming settings (charge program select)!"},
};

const std::string ProgramError = "Error programming settings (charge program " + std::to_string(ProgrammableProgram);

std::string LowerCase(std::string Text)
{
    for (char& c : Text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return Text;
}

} // namespace

TBrannocInterface::TBrannocInterface() : TFamilyBase(S, S.Id, ChargerTables) {}

// ------------------------------------------------------------- operations --

std::string TBrannocInterface::GetDescription() { return "Battery Charger"; }

// -------------------------------------------------------------- reception --

void TBrannocInterface::Accepted(const TZelLinkMessage& Msg)
{
    const TFamilyModel* model = Model();
    S.NominalBatteryVoltage = model ? model->NominalBatteryVoltage : -1;
    if (Msg.Code == Reply::Identification)
        AskForSetup();
    else if (Msg.Code == Reply::SetupBlock && SetupReceived())
        RequestAnswered(Command::GetFunctionDump);
}

bool TBrannocInterface::SetupReceived() const
{
    for (uint8_t block : SettingsBlocks)
        if (!Received(block))
            return false;
    for (int number = 0; number < ProgramCount; ++number)
        if (!Received(ProgramComplete1 + number))
            return false;
    return true;
}

// A charger need not send its setup unasked, and without it the device never
// counts as complete. The request is not waited for: the blocks are taken in
// as they come.
void TBrannocInterface::AskForSetup()
{
    if (Exchanging || SetupReceived())
        return;
    AskWhenDue(Command::GetFunctionDump);
}

bool TBrannocInterface::Polls(const TPeriodicRequest& Request) const
{
    return Request.Code != Command::GetFunctionDump || (!Exchanging && !SetupReceived());
}

void TBrannocInterface::Decode(const TZelLinkMessage& Msg)
{
    if (Msg.Code == Reply::SetupBlock)
        DecodeSetupBlock(Msg);
    else
        DecodeCoded(Msg, Rows(ReplyStores), S);
}

void TBrannocInterface::DecodeSetupBlock(const TZelLinkMessage& Msg)
{
    const TBlockResult result = ReadSetupBlock(Msg.Data, Msg.DataLength, S.ReceivedSetup);
    const size_t program = static_cast<size_t>(result.Program > 0 ? result.Program - 1 : 0);
    TChargeProgram& charge = S.ReceivedSetup.ChargePrograms[program];
    switch (result.Read) {
    case TBlockRead::BadLength:
        throw EGeneralCommError(ReceptionErrorText);
    case TBlockRead::Settings:
        Flags.SetData(Msg.Data[0]);
        break;
    case TBlockRead::Header:
        charge.HeaderReceived = true;
        break;
    case TBlockRead::General:
        charge.GeneralReceived = true;
        break;
    case TBlockRead::Stage:
        charge.Stages[static_cast<size_t>(result.StagePosition)].Received = true;
        break;
    case TBlockRead::Ignored:
        break;
    }
    if (result.Program > 0)
        UpdateProgramComplete();
}

// Programs 1 to 3 are shown by their header only; the one program that can
// be changed needs every part.
void TBrannocInterface::UpdateProgramComplete()
{
    for (int number = 1; number <= ProgramCount; ++number) {
        const TChargeProgram& program = S.ReceivedSetup.ChargePrograms[static_cast<size_t>(number - 1)];
        bool complete = program.HeaderReceived;
        if (number == ProgrammableProgram) {
            complete = complete && program.GeneralReceived;
            for (const TChargeStage& stage : program.Stages)
                complete = complete && stage.Received;
        }
        const size_t flag = static_cast<size_t>(ProgramComplete1 + number - 1);
        if (complete)
            Flags.SetData(static_cast<int>(flag));
        else
            Flags.Data.reset(flag);
    }
}

// --------------------------------------------------------------- commands --

bool TBrannocInterface::SendCommand(const std::string& Name)
{
    const TRaisedFlag exchange(Exchanging); // no setup request slips in while it waits
    const bool result = TFamilyBase::SendCommand(Name);
    // The lock is not taken from what was asked for: the charger's lock
    // reply says what it did. The command's result is its acknowledgement.
    if (result && (Name == "CMD_INSTALLER_LOCK_ON" || Name == "CMD_INSTALLER_LOCK_OFF"))
        if (const TFamilyCommand* ask = FindCommand(Command::InstallerLock, TCommandWait::Flags))
            RunCommandStep(*ask);
    return result;
}

// The lock switches carry the stored password below the lock bit, and the
// row's lock bit (set: on) above it, as the lock reply carries them.
int64_t TBrannocInterface::CommandData(const TFamilyCommand& Command)
{
    return (static_cast<uint32_t>(S.InstallerLockPassword) & PasswordMask) | static_cast<uint32_t>(Command.Number);
}

bool TBrannocInterface::AwaitFlags(const TFamilyCommand& Row)
{
    if (Row.Code == Command::GetFunctionDump && Row.Flag == ProgramComplete1) {
        for (int number = 1; number <= ProgramCount; ++number) {
            TChargeProgram& program = S.ReceivedSetup.ChargePrograms[static_cast<size_t>(number - 1)];
            program.HeaderReceived = false;
            if (number == ProgrammableProgram) {
                program.GeneralReceived = false;
                for (TChargeStage& stage : program.Stages)
                    stage.Received = false;
            }
            Flags.Data.reset(static_cast<size_t>(ProgramComplete1 + number - 1));
        }
    }
    return TFamilyBase::AwaitFlags(Row);
}

// --------------------------------------------------------------- settings --

bool TBrannocInterface::BeginSettings()
{
    S.ProgramSetup = S.ReceivedSetup;
    return true;
}

bool TBrannocInterface::SetParameter(const std::string& Name, int32_t Value)
{
    if (SetInstallerLockPassword(Name, Value, S.InstallerLockPassword))
        return true;
    if (const TSettingItem* item = FindName(SettingItems, Name)) {
        S.ProgramSetup.*item->Member = static_cast<int32_t>(Clamp(0, item->Largest, Value));
        return true;
    }
    TProgramItemName parsed;
    if (!ParseProgramItemName(Name, parsed))
        return false;
    int32_t* field = ProgramItemField(parsed, S.ProgramSetup);
    if (!field)
        return false; // an unknown item, or the program name
    // The header's numbers (type and version) are taken as they come.
    *field = parsed.Section == TSection::Header ? Value : static_cast<int32_t>(Clamp(0, LargestSetting, Value));
    return true;
}

void TBrannocInterface::SendSetupBlock(const TZelLinkMessage& Msg, uint8_t Part, const TSetup& Sent,
    const std::string& Error, TExchangeOutcome& Outcome)
{
    ++Outcome.Group;
    bool acknowledged = false;
    try {
        acknowledged = Transmit(Msg, BlockAcknowledgeMs);
    } catch (const EWriteCommError&) {
        Outcome.Failure = TExchangeFailure::PortGone;
        Exchange = Outcome;
        throw;
    }
    if (!acknowledged) {
        Outcome.Failure = AnswerFailure();
        Exchange = Outcome;
        throw EGeneralCommError(Error);
    }
    CopyBlockFields(Msg.Data[0], Part, Sent, S.ReceivedSetup);
}

bool TBrannocInterface::ProgramSettings()
{
    const TRaisedFlag exchange(Exchanging); // no setup request slips in while it waits
    // What is sent, which is also what the charger then holds.
    TSetup sent = S.ProgramSetup;
    for (int32_t TSetup::*enable : EnableFields)
        sent.*enable = static_cast<int32_t>(Clamp(0, 1, sent.*enable));
    sent.ChargeProgramSelect &= 0x7F;
    TChargeProgram& program = sent.ChargePrograms[ProgrammableProgram - 1];
    for (int i = 0; i < StageCount; ++i)
        if (Stages[i].Kind == TStageKind::Final)
            program.Stages[static_cast<size_t>(i)].Enabled = 1; // the charger must always be able to stop

    // The blocks in order: the settings, the program's header and general
    // part, its stages.
    TExchangeOutcome outcome;
    outcome.GroupCount = static_cast<int>(std::size(SettingsSteps)) + 2 + StageCount;
    outcome.TimeoutMs = BlockAcknowledgeMs;
    TZelLinkMessage msg = Request(Command::SetupBlock);
    for (const TSettingsStep& step : SettingsSteps) {
        msg.DataLength = static_cast<uint8_t>(WriteSettingsBlock(step.Number, sent, msg.Data));
        SendSetupBlock(msg, 0, sent, step.Error, outcome);
    }
    auto sendPart = [&](uint8_t Part, const std::string& What) {
        msg.DataLength = static_cast<uint8_t>(WriteProgramBlock(ProgrammableProgram, Part, program, msg.Data));
        SendSetupBlock(msg, Part, sent, ProgramError + What + ")!", outcome);
    };
    sendPart(ProgramBlock::Header, " header");
    sendPart(ProgramBlock::General, " general");
    for (const TStage& stage : Stages)
        sendPart(static_cast<uint8_t>(stage.Number + ProgramBlock::StageOffset), " stage " + LowerCase(stage.Caption));
    outcome.Group = 0;
    Exchange = outcome;
    return true;
}
