/*
 * Turns a plain TInverterState into an inverter's messages, both as answers and as spontaneous
 * pages. RequestTable gives a request its handler: Answer and Poll read the state, while Switch
 * changes the modes or the buzzer and acknowledges. The pages are built by the same AddReadings
 * and AddReplies as the answers, so a value is encoded alike on both paths. The state holds no
 * page number; the caller passes it in.
 */
#include "zelsim/InverterModel.h"

#include "devices/DataFields.h"
#include "zelsim/RequestTable.h"

#include <algorithm>

namespace zelsim {
namespace {

using TRow = TRequestRow<TInverterState>;
using namespace InverterBits;
namespace Reply = Tarvix::Reply;
namespace Command = Tarvix::Command;

// Measured values and the two DC/AC status words travel flagged.
TZelLinkMessage Flagged(const TInverterState& S, uint8_t Code, uint8_t Flag, uint32_t Value)
{
    return FlaggedReply(S, Code, Flag, Value);
}

// The number after the code is the count of 7-bit groups: four carry 28 bits, two carry 14, so a
// revision or version above 16383 would not fit.
constexpr TValueReply<TInverterState> ValueReplies[] = {
    {Reply::FrontPanel, 4, [](const TInverterState& S) -> int64_t { return S.Leds; }},
    {Reply::Modes, 4, [](const TInverterState& S) -> int64_t { return S.Modes; }},
    {Reply::Errors, 4, [](const TInverterState& S) -> int64_t { return S.Errors; }},
    {Reply::ExternalAlarms, 4, [](const TInverterState& S) -> int64_t { return S.ExternalAlarms; }},
    {Reply::SerialNumber, 4, [](const TInverterState& S) -> int64_t { return S.SerialNumber; }},
    {Reply::Revision, 2, [](const TInverterState& S) -> int64_t { return S.Revision; }},
    {Reply::Identification, 2, [](const TInverterState& S) -> int64_t { return S.Version; }},
};

// The two DC/AC status words carry a flag and the name is text, so these three cannot come from
// ValueReplies; other codes are looked up there.
void AddReplies(const TInverterState& S, uint8_t Code, TReplies& Out)
{
    switch (Code) {
    case Reply::DCStatus: Out.push_back(Flagged(S, Code, S.DCStatusFlag, S.DCStatus)); break;
    case Reply::ACStatus: Out.push_back(Flagged(S, Code, S.ACStatusFlag, S.ACStatus)); break;
    case Reply::DeviceName: Out.push_back(InverterNameMessage(S)); break;
    default: AddValueReply(ValueReplies, S, Code, Out); break;
    }
}

void AddReadings(const TInverterState& S, TReplies& Out)
{
    // Counts through the enum, so the readings must stay numbered from 0 without gaps up to
    // InverterReadingCount.
    for (int r = 0; r < InverterReadingCount; ++r)
        Out.push_back(InverterReading(S, static_cast<EInverterReading>(r)));
}

// ---- Requests ---------------------------------------------------------------

void Answer(const TRow& Row, TInverterState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Arg holds the reply code, which lets a request code differ from the code of its answer.
    AddReplies(S, static_cast<uint8_t>(Row.Arg), Out);
}

void Poll(const TRow&, TInverterState& S, const TZelLinkMessage&, TReplies& Out) { AddReadings(S, Out); }

// The one-byte commands of the control request: which mode bits each sets and clears.
struct TSwitchCommand {
    uint8_t Value;
    uint32_t Set;
    uint32_t Clear;
    int Buzzer; // -1 leaves it, else its new state
};

// The value a control command of the family's table carries.
constexpr uint8_t Value(const char* Name) { return CommandNumber(Rows(Tarvix::Commands), Name); }

// The three operating modes exclude one another: each of their rows sets one bit and clears the
// other two. The buzzer is not a mode bit, so its rows leave both masks 0.
constexpr TSwitchCommand SwitchCommands[] = {
    {Value("CMD_OPERATING_MODE_1"), ContinuousMode, ASBMode | StandbyMode, -1},
    {Value("CMD_OPERATING_MODE_2"), ASBMode, ContinuousMode | StandbyMode, -1},
    {Value("CMD_STANDBY_MODE"), StandbyMode, ContinuousMode | ASBMode, -1},
    {Value("CMD_ALARM_OFF"), 0, AlarmContact, -1},
    {Value("CMD_ALARM_ON"), AlarmContact, 0, -1},
    {Value("CMD_FAN_OFF"), 0, FanRunning, -1},
    {Value("CMD_FAN_ON"), FanRunning, 0, -1},
    {Value("CMD_BUZZER_OFF"), 0, 0, 0},
    {Value("CMD_BUZZER_ON"), 0, 0, 1},
};

// Data[0] can be read because the table row asks for one data byte. A value found in no row gets
// ReplyNak2 and changes nothing.
void Switch(const TRow&, TInverterState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    const auto command = std::find_if(std::begin(SwitchCommands), std::end(SwitchCommands),
        [&Req](const TSwitchCommand& c) { return c.Value == Req.Data[0]; });
    if (command == std::end(SwitchCommands))
        return Nak(S, ReplyNak2, Out);
    // From the default modes, the standby command clears ContinuousMode and sets StandbyMode;
    // FanRunning and LowBatteryProtect are in neither mask and stay.
    S.Modes = (S.Modes & ~command->Clear) | command->Set;
    if (command->Buzzer >= 0)
        S.Buzzer = command->Buzzer != 0;
    ++S.Commands;
    Ack(S, Out);
}

constexpr TRow RequestTable[] = {
    {Command::Poll, 0, false, Poll, 0},
    {Command::Control, 1, false, Switch, 0},
    {Command::GetName, 0, false, Answer, Reply::DeviceName},
    {Command::GetSerialNumber, 0, false, Answer, Reply::SerialNumber},
    {Reply::Revision, 0, false, Answer, Reply::Revision}, // not asked by the program, answered all the same
    {Command::GetId, 0, false, Answer, Reply::Identification},
};

static_assert(InverterPageCount == ThreeTurns, "the pages are the three turns");
constexpr uint8_t StatusPage[] = {
    Reply::DCStatus, Reply::ACStatus, Reply::FrontPanel, Reply::Modes, Reply::Errors, Reply::ExternalAlarms};
constexpr uint8_t IdentificationPage[] = {Reply::DeviceName, Reply::SerialNumber, Reply::Revision, Reply::Identification};

// The model's nominal DC voltage; 12 V for a type of no known model.
uint32_t NominalVolts(uint8_t DeviceType)
{
    const TFamilyModel* model = Tarvix::FindModel(DeviceType);
    // DefaultInverterState divides by this result, so it must not be 0.
    return model ? static_cast<uint32_t>(model->NominalBatteryVoltage) : 12;
}

} // namespace

TInverterState DefaultInverterState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    TInverterState s = Identified(TInverterState{}, Address, DeviceType, Version);
    // At 12 V the input becomes 12000 + 500 = 12500 mV and 25000 mA, at 24 V 25000 mV and 12500
    // mA: the input power stays 312.5 W.
    const uint32_t volts = NominalVolts(DeviceType);
    s.Name = "Sinewave " + std::to_string(volts) + "V";
    // A light load: 12.5 V on a 12 V battery (and the same per cell above).
    s.Readings[DCInVoltage] = volts * 1000 + volts * 1000 / 24;
    s.Readings[DCInVoltage2] = s.Readings[DCInVoltage];
    s.Readings[DCInCurrent] = 25000 * 12 / volts;
    s.Readings[ACOutVoltage] = 230000;
    s.Readings[ACOutCurrent] = 1200;
    s.Readings[ACOutPowerVA] = 276000;
    s.Readings[ACOutPowerPercent] = 23000;
    s.Readings[ACOutFrequency] = 50000;
    s.Leds = SwitchI | Led(0) | Led(1);
    s.Modes = ContinuousMode | FanRunning | LowBatteryProtect;
    return s;
}

TZelLinkMessage InverterReading(const TInverterState& State, EInverterReading Reading)
{
    // One index picks the code, flag and value, so InverterReadingCodes must keep the order of the
    // enum.
    const auto r = static_cast<size_t>(Reading);
    return Flagged(State, InverterReadingCodes[r], State.ReadingFlags[r], State.Readings[r]);
}

TZelLinkMessage InverterNameMessage(const TInverterState& State)
{
    return TextReply(State, Reply::DeviceName, State.Name, InverterNameLength);
}

std::vector<TZelLinkMessage> AnswerRequest(TInverterState& State, const TZelLinkMessage& Request)
{
    // The last argument is the lock state, constantly false because an inverter has no installer
    // lock.
    return ServeRequest(RequestTable, State, Request, false);
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TInverterState& State, int Page)
{
    return TurnOf(State, Page, AddReadings, AddReplies, StatusPage, IdentificationPage);
}

} // namespace zelsim
