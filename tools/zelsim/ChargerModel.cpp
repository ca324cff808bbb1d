#include "zelsim/ChargerModel.h"

#include "families/BrannocProtocol.h"
#include "zelsim/RequestTable.h"

#include <algorithm>

namespace zelsim {
namespace {

using TRow = TRequestRow<TChargerState>;
using namespace Brannoc;

constexpr uint32_t Bit(int N) { return 1u << N; }

// Measured values are 28-bit numbers.
constexpr uint32_t ReadingMask = (1u << 28) - 1;
// The stage a charger stays in once the battery is full.
constexpr uint32_t FloatStage = 8;

// ---- Single replies ---------------------------------------------------------

constexpr TValueReply<TChargerState> ValueReplies[] = {
    {Reply::ChargeStage, 4, [](const TChargerState& S) -> int64_t { return S.ChargeStage; }},
    {Reply::Reply106, 4, [](const TChargerState& S) -> int64_t { return S.Reply106; }},
    {Reply::LedWord, 4, [](const TChargerState& S) -> int64_t { return S.Leds; }},
    {Reply::StatusWord, 4, [](const TChargerState& S) -> int64_t { return S.StatusWord(); }},
    {Reply::Reply112, 4, [](const TChargerState& S) -> int64_t { return S.Reply112; }},
    {Reply::ExternalAlarms, 4, [](const TChargerState& S) -> int64_t { return S.ExternalAlarms; }},
    {Reply::InstallerLock, LockDataCount, [](const TChargerState& S) -> int64_t { return S.LockWord(); }},
    {Reply::SerialNumber, 4, [](const TChargerState& S) -> int64_t { return S.SerialNumber; }},
    {Reply::Revision, 2, [](const TChargerState& S) -> int64_t { return S.Revision; }},
    {Reply::Identification, 2, [](const TChargerState& S) -> int64_t { return S.Version; }},
};

void AddReplies(const TChargerState& S, uint8_t Code, TReplies& Out)
{
    if (Code == Reply::DeviceName)
        Out.push_back(TextReply(S, Code, S.Name, NameReplyLength));
    else
        AddValueReply(ValueReplies, S, Code, Out);
}

void AddReadings(const TChargerState& S, TReplies& Out)
{
    for (int r = 0; r < ChargerReadingCount; ++r)
        Out.push_back(ChargerReading(S, static_cast<EChargerReading>(r)));
}

// ---- Setup blocks -----------------------------------------------------------

bool IsProgramBlock(uint8_t Number) { return Number >= Block::FirstProgram && Number <= Block::LastProgram; }

TZelLinkMessage SettingsBlockMessage(const TChargerState& S, uint8_t Number)
{
    TZelLinkMessage m = StateReply(S, Reply::SetupBlock);
    m.DataLength = static_cast<uint8_t>(WriteSettingsBlock(Number, S.Setup, m.Data));
    return m;
}

TZelLinkMessage ProgramBlockMessage(const TChargerState& S, int Program, uint8_t Part)
{
    TZelLinkMessage m = StateReply(S, Reply::SetupBlock);
    m.DataLength = static_cast<uint8_t>(
        WriteProgramBlock(Program, Part, S.Setup.ChargePrograms[static_cast<size_t>(Program - 1)], m.Data));
    return m;
}

// The data length a block of this number and program part has; 0 for a
// block the charger does not know.
size_t BlockLength(uint8_t Number, uint8_t Part)
{
    TMessageData scratch{};
    if (IsProgramBlock(Number))
        return WriteProgramBlock(Number - Block::FirstProgram + 1, Part, TChargeProgram{}, scratch);
    return WriteSettingsBlock(Number, TSetup{}, scratch);
}

// ---- Requests ---------------------------------------------------------------

void Answer(const TRow& Row, TChargerState& S, const TZelLinkMessage&, TReplies& Out)
{
    AddReplies(S, static_cast<uint8_t>(Row.Arg), Out);
}

// Without data the whole setup; with data one block to take. A block of a
// length or number the charger does not know is malformed; a block under
// the lock, of a program other than 4, or refused on demand is refused and
// changes nothing.
void SetupBlock(const TRow&, TChargerState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    if (Req.DataLength == 0) {
        const TReplies dump = ChargerFunctionDump(S);
        Out.insert(Out.end(), dump.begin(), dump.end());
        return;
    }
    const uint8_t number = Req.Data[0];
    const bool program = IsProgramBlock(number);
    const uint8_t part = Req.DataLength > 1 ? Req.Data[1] : 0;
    const size_t length = BlockLength(number, part);
    if (length == 0 || length != Req.DataLength)
        return Nak(S, ReplyNak2, Out);
    if (S.Locked || number == S.RefuseBlock || (program && part == S.RefuseProgramPart)
        || (program && number != Block::FirstProgram + ProgrammableProgram - 1))
        return Nak(S, ReplyNak, Out);
    ReadSetupBlock(Req.Data, Req.DataLength, S.Setup);
    ++S.BlockWrites;
    Ack(S, Out);
}

void LockReply(const TRow&, TChargerState& S, const TZelLinkMessage&, TReplies& Out)
{
    AddReplies(S, Reply::InstallerLock, Out);
}

// Bit 27 set locks with the password below it; clear, it unlocks with the
// password in force. Locking again takes only that password too, so that
// nobody changes it without knowing it.
void SwitchLock(const TRow&, TChargerState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    const uint32_t word = ReadGroups(Req.Data, 0, LockDataCount);
    const uint32_t password = word & PasswordMask;
    if (S.Locked && password != S.Password)
        return Nak(S, ReplyNak, Out);
    if ((word & LockMask) != 0)
        S.Password = password;
    S.Locked = (word & LockMask) != 0;
    Ack(S, Out);
}

// The control commands: which status bits each sets and clears.
struct TControl {
    uint8_t Value;
    uint32_t Set;
    uint32_t Clear;
    int Buzzer; // -1 leaves it, else its new state
};

constexpr uint32_t Normal = Bit(StatusBit::Normal), ForcedFloat = Bit(StatusBit::ForcedFloat),
                   Standby = Bit(StatusBit::Standby), AlarmContact = Bit(StatusBit::AlarmContactTriggered),
                   Fan = Bit(StatusBit::FanRunning), ExternalProgramming = Bit(StatusBit::ExternalProgrammingEnabled);

// The value a control command of the family's table carries.
constexpr uint8_t Value(const char* Name) { return CommandNumber(Rows(Commands), Name); }

constexpr TControl Controls[] = {
    {Value("CMD_OPERATING_MODE_1"), Normal, ForcedFloat | Standby, -1},
    {Value("CMD_OPERATING_MODE_2"), ForcedFloat, Normal | Standby, -1},
    {Value("CMD_STANDBY_MODE"), Standby, Normal | ForcedFloat, -1},
    {Value("CMD_ALARM_OFF"), 0, AlarmContact, -1},
    {Value("CMD_ALARM_ON"), AlarmContact, 0, -1},
    {Value("CMD_FAN_OFF"), 0, Fan, -1},
    {Value("CMD_FAN_ON"), Fan, 0, -1},
    {Value("CMD_BUZZER_OFF"), 0, 0, 0},
    {Value("CMD_BUZZER_ON"), 0, 0, 1},
    {Value("CMD_UPDATE_CHARGE_PROGRAM_OFF"), 0, ExternalProgramming, -1},
    {Value("CMD_UPDATE_CHARGE_PROGRAM_ON"), ExternalProgramming, 0, -1},
};

void Control(const TRow&, TChargerState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    const auto control = std::find_if(
        std::begin(Controls), std::end(Controls), [&Req](const TControl& c) { return c.Value == Req.Data[0]; });
    if (control == std::end(Controls))
        return Nak(S, ReplyNak2, Out);
    S.Status = (S.Status & ~control->Clear) | control->Set;
    if (control->Buzzer >= 0)
        S.Setup.BuzzerEnable = control->Buzzer;
    S.Controls.push_back(Req.Data[0]);
    Ack(S, Out);
}

constexpr TRow RequestTable[] = {
    {Command::Control, 1, false, Control, 0},
    {Command::SetupBlock, -1, false, SetupBlock, 0},
    {Command::InstallerLock, 0, false, LockReply, 0},
    {Command::InstallerLock, LockDataCount, false, SwitchLock, 0},
    {Command::GetName, 0, false, Answer, Reply::DeviceName},
    {Command::GetSerialNumber, 0, false, Answer, Reply::SerialNumber},
    {Reply::Revision, 0, false, Answer, Reply::Revision}, // not asked by the program, answered all the same
    {Command::GetId, 0, false, Answer, Reply::Identification},
};

static_assert(ChargerPageCount == ThreeTurns, "the pages are the three turns");
constexpr uint8_t StatusPage[] = {
    Reply::ChargeStage, Reply::Reply106, Reply::LedWord, Reply::StatusWord, Reply::Reply112, Reply::ExternalAlarms};
constexpr uint8_t IdentificationPage[] = {
    Reply::DeviceName, Reply::SerialNumber, Reply::Revision, Reply::Identification};

// ---- Factory setup ----------------------------------------------------------

// One program's stages in the order of the stage table; each holds only the
// fields its block carries, the rest 0. Voltages in the block's steps,
// currents in percent, times in the block's units; go-to items are stage
// numbers.
constexpr TChargeStage LeadAcidStages[StageCount] = {
    // on  alarms  V    I  min max cond val timeout end  value delay end-go-to
    {1, 0, 150, 25, 1, 30, 1, 10, 15, 1, 120, 2, 2},   // soft start
    {1, 0, 200, 100, 5, 60, 2, 40, 15, 2, 188, 3, 4},  // bulk
    {0, 0, 205, 100, 0, 30, 0, 0, 15, 2, 190, 3, 4},   // extended bulk
    {1, 0, 210, 60, 10, 48, 1, 0, 8, 3, 10, 5, 8},     // absorption
    {1, 256, 0, 0, 0, 20, 0, 0, 8, 4, 50, 2, 8},       // analyze: alarm contact 1
    {1, 0, 130, 20, 0, 100, 0, 0, 9, 5, 5, 10, 9},     // float
    {0, 0, 140, 10, 0, 60, 0, 0, 8, 0, 0, 0, 8},       // pulse
    {0, 0, 230, 15, 5, 24, 1, 0, 8, 1, 0, 0, 8},       // equalize
    {1, 0, 0, 0, 0, 1, 0, 0, 15, 0, 0, 0, 15},         // stop
    {1, 768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},         // error: both alarm contacts
};

// A program like lead acid with its charge voltages moved by VoltageShift steps.
TChargeProgram FactoryProgram(const char* Name, int32_t Type, int32_t Version, int32_t VoltageShift)
{
    TChargeProgram p;
    p.Name = Name;
    p.ProgramType = Type;
    p.ProgramVersion = Version;
    p.NominalBatteryTemperature = 45; // 25 degrees
    p.TemperatureCompensation = 3;
    p.MaximumAllowedPositiveCompensation = 50;
    p.MaximumAllowedNegativeCompensation = 40;
    p.MaximumChargeTime = 24;
    p.MaximumChargeTimerStartCondition = 1;
    p.MaximumChargeTimerStartValue = 0;
    p.OnMaximumChargeTimeOutGoTo = 15;
    p.FirstStage = 1;
    for (int i = 0; i < StageCount; ++i) {
        TChargeStage& stage = p.Stages[static_cast<size_t>(i)];
        stage = LeadAcidStages[i];
        if (stage.Voltage != 0)
            stage.Voltage += VoltageShift;
    }
    return p;
}

TSetup MakeFactorySetup()
{
    TSetup s;
    s.ChargeProgramSelect = 1;
    s.BuzzerEnable = 1;
    s.ACFailMemoryTime = 10;
    s.LowBatteryVoltageAlarmEnable = 1;
    s.LowBatteryVoltageAlarmOn = 1150;
    s.LowBatteryVoltageAlarmOff = 1250;
    s.LowBatteryVoltageAlarmOnDelay = 30;
    s.LowBatteryVoltageAlarmContact = 1;
    s.HighBatteryVoltageAlarmEnable = 1;
    s.HighBatteryVoltageAlarmOn = 1500;
    s.HighBatteryVoltageAlarmOff = 1440;
    s.HighBatteryVoltageAlarmOnDelay = 5;
    s.HighBatteryVoltageAlarmContact = 2;
    s.LowBatteryTemperatureAlarmEnable = 0;
    s.LowBatteryTemperatureAlarmOn = 15;
    s.LowBatteryTemperatureAlarmContact = 0;
    s.HighBatteryTemperatureAlarmEnable = 1;
    s.HighBatteryTemperatureAlarmOn = 70;
    s.HighBatteryTemperatureAlarmContact = 1;
    s.ChargePrograms = {FactoryProgram("Lead Acid", 1, 2, 0), FactoryProgram("AGM", 2, 1, 4),
        FactoryProgram("Gel", 3, 1, -2), FactoryProgram("Custom", 4, 1, 0)};
    return s;
}

} // namespace

bool IsChargerType(int DeviceType) { return DeviceType >= 0 && DeviceType < 128 && FindModel(DeviceType) != nullptr; }

uint32_t TChargerState::StatusWord() const { return (Status & ~LockMask) | (Locked ? LockMask : 0); }

uint32_t TChargerState::LockWord() const { return (Locked ? LockMask : 0) | (Password & PasswordMask); }

const TSetup& DefaultChargerSetup()
{
    static const TSetup setup = MakeFactorySetup();
    return setup;
}

TChargerState DefaultChargerState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    TChargerState s = Identified(TChargerState{}, Address, DeviceType, Version);
    const TFamilyModel* model = FindModel(DeviceType);
    const int32_t volts = model ? model->NominalBatteryVoltage : 12;
    const int32_t amps10 = model ? model->MaximumCurrent : 400; // tenths of an ampere
    if (model)
        s.Name = model->Name;
    // Floating: 13.8 V on a 12 V battery, a quarter of the top current.
    s.Readings[ChargerDCOutVoltage] = volts * 1150;
    s.Readings[ChargerDCOutCurrent] = amps10 * 100 / 4;
    s.Readings[ChargerDCOutCurrentPercent] = 25000;
    s.Readings[ChargerBatteryTemperature] = 21500;
    s.ChargeStage = FloatStage;
    s.Reply106 = 3;
    s.Leds = Bit(LedBit::SwitchI) | Bit(LedBit::FirstPowerBar) | Bit(LedBit::Charge100On);
    s.Status = Bit(StatusBit::Normal) | Bit(StatusBit::FanRunning);
    s.Setup = DefaultChargerSetup();
    return s;
}

TZelLinkMessage ChargerReading(const TChargerState& State, EChargerReading Reading)
{
    const auto r = static_cast<size_t>(Reading);
    const int32_t value = State.Readings[r];
    const int64_t wire = Reading == ChargerBatteryTemperature ? SignMagnitude(value, LockBit) : (value & ReadingMask);
    return FlaggedReply(State, ChargerReadingCodes[r], State.ReadingFlags[r], static_cast<uint32_t>(wire));
}

std::vector<TZelLinkMessage> ChargerFunctionDump(const TChargerState& State)
{
    TReplies out;
    for (uint8_t number : SettingsBlocks)
        out.push_back(SettingsBlockMessage(State, number));
    for (int program = 1; program <= ProgramCount; ++program) {
        out.push_back(ProgramBlockMessage(State, program, ProgramBlock::Header));
        out.push_back(ProgramBlockMessage(State, program, ProgramBlock::General));
        for (const TStage& stage : Stages) {
            const auto part = static_cast<uint8_t>(stage.Number + ProgramBlock::StageOffset);
            if (program != State.WithheldProgram || stage.Number != State.WithheldStage)
                out.push_back(ProgramBlockMessage(State, program, part));
        }
    }
    return out;
}

std::vector<TZelLinkMessage> AnswerRequest(TChargerState& State, const TZelLinkMessage& Request)
{
    return ServeRequest(RequestTable, State, Request, false);
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TChargerState& State, int Page)
{
    return TurnOf(State, Page, AddReadings, AddReplies, StatusPage, IdentificationPage);
}

} // namespace zelsim
