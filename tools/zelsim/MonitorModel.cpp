/*
 * Plays the battery monitor on a plain TMonitorState: it encodes measured values, settings,
 * history and status into messages and carries out the requests that change them. RequestTable
 * gives a request its handler, the data length it must have and whether the installer lock refuses
 * it. Handlers that change something finish with an acknowledgement or a refusal, while those that
 * ask for data go through AddReplies, which may add several messages for one code. The firmware
 * version in the state selects the layout of the setting groups, for reading and writing alike.
 * Spontaneous messages use the same value table as the answers.
 */
#include "zelsim/MonitorModel.h"

#include "zelsim/RequestTable.h"

#include "common/Common.h"
#include "devices/DataFields.h"
#include "devices/DeviceInterfaceCommon.h"

#include <cstddef>

namespace zelsim {
namespace {

using TRow = TRequestRow<TMonitorState>;

TZelLinkMessage Reply(const TMonitorState& State, uint8_t Code, int64_t Value, uint8_t Count)
{
    return StateReply(State, Code, Value, Count);
}

// ---- Single-value replies -------------------------------------------------

// Current and amp-hours: sign at bit 20, or at bit 16 in the alternative encoding.
int64_t SignedReading(const TMonitorState& S, int32_t Value) { return SignMagnitude(Value, S.AltEncoding() ? 16 : 20); }

// A negative time means "not available" and is sent as the bare sign bit with magnitude 0; passed
// through SignMagnitude, -1 would instead go out as bit 20 plus 1. For 125 minutes the normal
// encoding sends 125 and the alternative one 2 x 100 + 5 = 205.
int64_t EncodeTimeRemaining(const TMonitorState& S)
{
    const int32_t minutes = S.Measured.MainBatteryTimeRemaining;
    if (!S.AltEncoding())
        return minutes < 0 ? (1 << 20) : SignMagnitude(minutes, 20);
    return HoursMinutesOrNotAvailable(minutes);
}

// 25.5 degrees is held as 255 tenths and sent as 255, or as 255 x 25.6 = 6528 in the alternative
// encoding. That encoding has no sign, so -5.0 degrees becomes 0 there, while the normal one sends
// bit 20 plus 50.
int64_t EncodeTemperature(const TMonitorState& S)
{
    const int32_t tenths = S.Measured.MainBatteryTemperature;
    return S.AltEncoding() ? Temperature256ths(tenths) : SignMagnitude(tenths, 20);
}

namespace R = KalvexPro::Reply;

// The data length the family's table gives a reply of one number.
constexpr uint8_t Bytes(uint8_t Code) { return KalvexPro::FindValueReply(Code)->DataLength; }

// The lambdas that return a plain field spell out int64_t so that they have the same signature as
// EncodeTimeRemaining and EncodeTemperature; those calling SignedReading already return it. A code
// that AddReplies does not treat specially needs a row here.
constexpr TValueReply<TMonitorState> ValueReplies[] = {
    {R::InstallerLockPassword, Bytes(R::InstallerLockPassword),
        [](const TMonitorState& S) -> int64_t { return S.LockCode; }},
    {R::MainBatteryVoltage, Bytes(R::MainBatteryVoltage),
        [](const TMonitorState& S) -> int64_t { return S.Measured.MainBatteryVoltage; }},
    {R::MainBatteryCurrent, Bytes(R::MainBatteryCurrent),
        [](const TMonitorState& S) { return SignedReading(S, S.Measured.MainBatteryCurrent); }},
    {R::MainBatteryAmpHours, Bytes(R::MainBatteryAmpHours),
        [](const TMonitorState& S) { return SignedReading(S, S.Measured.MainBatteryAmpHours); }},
    {R::StateOfCharge, Bytes(R::StateOfCharge),
        [](const TMonitorState& S) -> int64_t { return S.Measured.MainBatteryStateOfCharge; }},
    {R::TimeRemaining, Bytes(R::TimeRemaining), EncodeTimeRemaining},
    {R::Temperature, Bytes(R::Temperature), EncodeTemperature},
    {R::StatusWord, Bytes(R::StatusWord), [](const TMonitorState& S) -> int64_t { return S.StatusWord; }},
    {R::AuxBatteryVoltage, Bytes(R::AuxBatteryVoltage),
        [](const TMonitorState& S) -> int64_t { return S.Measured.AuxBatteryVoltage; }},
    {R::ExternalAlarms, Bytes(R::ExternalAlarms), [](const TMonitorState& S) -> int64_t { return S.ExternalAlarms; }},
    {R::Identification, Bytes(R::Identification), [](const TMonitorState& S) -> int64_t { return S.Version; }},
};

// Binds the monitor's table. The inner call has four arguments and so picks the general overload,
// not this function again.
void AddValueReply(const TMonitorState& S, uint8_t Code, TReplies& Out) { AddValueReply(ValueReplies, S, Code, Out); }

// The message starts as the marker byte alone, then the fields are written at fixed positions of
// the layout.
TZelLinkMessage StatusDumpMessage(const TMonitorState& S)
{
    namespace L = KalvexPro::StatusDumpLayout;
    TZelLinkMessage msg = Reply(S, R::StatusDump, L::Marker, 1);
    // Writes the groups but leaves DataLength as it was, which is why the length is set by hand
    // after the last field.
    auto put = [&msg](uint8_t At, int64_t Value) {
        WriteGroups(msg.Data, At, L::FieldBytes, static_cast<uint32_t>(Value));
    };
    // Widened to 64 bits before the shift, so that a large day count does not overflow an int.
    put(L::DaysRunningAt, static_cast<int64_t>(S.Dump.DaysRunning) << L::DaysShift);
    put(L::DaysSinceSynchronizedAt, static_cast<int64_t>(S.Dump.DaysSinceSynchronized) << L::DaysShift);
    // The charge efficiency is kept in tenths of a percent.
    put(L::ChargeEfficiencyAt, RoundHalfAway(S.Dump.ChargeEfficiency * (L::ChargeEfficiencyOne / 1000.0)));
    put(L::UnusedAt, S.Dump.Spare);
    msg.DataLength = L::DataLength;
    return msg;
}

// Which replies a reply code stands for when a request asks for it.
void AddReplies(const TMonitorState& S, uint8_t Code, TReplies& Out)
{
    // Function groups and history parts are numbered from 1 and go out as one message per number,
    // so a single request for either code brings the whole set.
    switch (Code) {
    case R::FunctionGroup:
        for (int g = 1; g <= KalvexPro::FunctionGroupCount; ++g)
            Out.push_back(FunctionGroupMessage(S, g));
        break;
    case R::HistoryDump:
        for (int part = 1; part <= KalvexPro::HistoryPartCount; ++part)
            Out.push_back(HistoryPartMessage(S, part));
        break;
    case R::StatusDump: Out.push_back(StatusDumpMessage(S)); break;
    default: AddValueReply(S, Code, Out); break;
    }
}

// ---- Requests ---------------------------------------------------------------

void Synchronize(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Serves both synchronize commands. Besides clearing the status bit it restarts the day count
    // of the status dump and adds one to the history counter, so the effect shows in three
    // different replies.
    S.StatusWord &= ~StatusOutOfSyncBit;
    S.Dump.DaysSinceSynchronized = 0;
    ++S.History[NumberOfSynchronizations];
    Ack(S, Out);
}

void ResetFunctions(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Restores the settings of all groups at once; the lock code, the status word and the history
    // are not touched.
    S.Functions = DefaultFunctions();
    Ack(S, Out);
}

// The history reset: history counters and the day counts of the status dump.
void ResetBattery(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    // The counters go to 0, not back to FactoryHistory, and the synchronization count goes with
    // them. The charge efficiency in the status dump and the settings stay.
    S.History.fill(0);
    S.Dump.DaysRunning = 0;
    S.Dump.DaysSinceSynchronized = 0;
    ++S.HistoryResets;
    Ack(S, Out);
}

void ResetAlarms(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Clears the alarm bits of the status word only; ExternalAlarms is a separate word and keeps
    // its value.
    S.StatusWord &= ~StatusAlarmBits;
    Ack(S, Out);
}

// Serves both the zero and the full calibration. It counts the accepted command but leaves the
// measured values as they are.
void Calibrate(const TRow&, TMonitorState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    size_t pos = 0;
    // The channel arrives as two 7-bit groups, which the table row's length of 2 provides.
    // Channels 0 to 3 pass; 4 and above are refused before the counter moves.
    if (TakeField(Req, pos, 2) > 3) // channels: aux voltage, main voltage, current low, current high
        return Nak(S, ReplyNak2, Out);
    ++S.Calibrations;
    Ack(S, Out);
}

void WriteFunctionGroup(const TRow&, TMonitorState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    // The table row takes any length (-1), so the length is checked here. An empty message counts
    // as group 0 and is refused in either case: its length is 0, or it differs from the 0 bytes
    // received.
    const int group = Req.DataLength > 0 ? Req.Data[0] : 0;
    const int length = FunctionGroupLength(group, S.Version);
    // This must come before the layout is dereferenced below: a group without a layout for this
    // version has length 0 and ends here. A message of the wrong length changes no setting.
    if (length == 0 || Req.DataLength != length)
        return Nak(S, ReplyNak2, Out);
    KalvexPro::ReadFunctionGroup(*KalvexPro::FunctionGroupLayout(group, S.Version), Req.Data, S.Functions);
    Ack(S, Out);
}

// Arg is the reply code, so one handler serves the rows that just ask for data.
void Answer(const TRow& Row, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    AddReplies(S, static_cast<uint8_t>(Row.Arg), Out);
}

// Shared by the "all parameters" answer and the spontaneous messages; a code added here appears in
// both and needs a row in ValueReplies.
constexpr uint8_t MeasuredValues[] = {R::MainBatteryVoltage, R::MainBatteryCurrent, R::MainBatteryAmpHours,
    R::StateOfCharge, R::TimeRemaining, R::Temperature, R::AuxBatteryVoltage};

// "All status": everything the program needs besides the measured values.
void AllStatus(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Goes through AddReplies because the status dump, history and function groups are not single
    // values; the last two add several messages each.
    for (uint8_t code : {R::StatusWord, R::StatusDump, R::ExternalAlarms, R::HistoryDump, R::FunctionGroup})
        AddReplies(S, code, Out);
}

void AllParameters(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    for (uint8_t code : MeasuredValues)
        AddReplies(S, code, Out);
}

namespace C = KalvexPro::Command;

// The code of a command of the family's table.
constexpr uint8_t Code(const char* Name) { return CommandCode(Rows(KalvexPro::Commands), Name); }

// Request code, data length, refused under the installer lock, what happens.
constexpr TRow RequestTable[] = {
    {Code("CMD_ALARM_OFF"), 0, false, SetMode<TMonitorState>, ModeArg(ModeAlarm, false)},
    {Code("CMD_ALARM_ON"), 0, false, SetMode<TMonitorState>, ModeArg(ModeAlarm, true)},
    {Code("CMD_DISPLAY_TEST_OFF"), 0, false, SetMode<TMonitorState>, ModeArg(ModeDisplayTest, false)},
    {Code("CMD_DISPLAY_TEST_ON"), 0, false, SetMode<TMonitorState>, ModeArg(ModeDisplayTest, true)},
    {Code("CMD_BACKLIGHT_OFF"), 0, false, SetMode<TMonitorState>, ModeArg(ModeBacklight, false)},
    {Code("CMD_BACKLIGHT_ON"), 0, false, SetMode<TMonitorState>, ModeArg(ModeBacklight, true)},
    {Code("CMD_CALIBRATION_MODE_OFF"), 0, false, SetMode<TMonitorState>, ModeArg(ModeCalibration, false)},
    {Code("CMD_CALIBRATION_MODE_ON"), 0, true, SetMode<TMonitorState>, ModeArg(ModeCalibration, true)},
    {Code("CMD_REQUEST_MODE_OFF"), 0, false, SetMode<TMonitorState>, ModeArg(ModeRequest, false)},
    {Code("CMD_REQUEST_MODE_ON"), 0, false, SetMode<TMonitorState>, ModeArg(ModeRequest, true)},
    {Code("CMD_SYNCHRONIZE"), 0, false, Synchronize, 0},
    {Code("CMD_SYNCHRONIZE_CEF"), 0, false, Synchronize, 0},
    {C::InstallerLockOff, 3, false, LockOff<TMonitorState>, 0},
    {C::InstallerLock, 3, false, LockOn<TMonitorState>, 0},
    {C::InstallerLock, 0, false, Answer, R::InstallerLockPassword},
    {Code("CMD_RESET_FUNCTIONS"), 0, true, ResetFunctions, 0},
    {Code("CMD_RESET_BATTERY"), 0, true, ResetBattery, 0},
    {Code("CMD_RESET_ALARMS"), 0, false, ResetAlarms, 0},
    {C::CalibrateZero, 2, true, Calibrate, 0},
    {C::CalibrateFull, 2, true, Calibrate, 0},
    {R::MainBatteryVoltage, 0, false, Answer, R::MainBatteryVoltage},
    {R::MainBatteryCurrent, 0, false, Answer, R::MainBatteryCurrent},
    {R::MainBatteryAmpHours, 0, false, Answer, R::MainBatteryAmpHours},
    {R::StateOfCharge, 0, false, Answer, R::StateOfCharge},
    {R::TimeRemaining, 0, false, Answer, R::TimeRemaining},
    {R::Temperature, 0, false, Answer, R::Temperature},
    {C::GetStatusWord, 0, false, Answer, R::StatusWord},
    {R::AuxBatteryVoltage, 0, false, Answer, R::AuxBatteryVoltage},
    {C::GetAllStatus, 0, false, AllStatus, 0},
    {C::GetAllParameters, 0, false, AllParameters, 0},
    {C::FunctionGroup, 0, false, Answer, R::FunctionGroup},
    {C::FunctionGroup, -1, true, WriteFunctionGroup, 0},
    {C::GetHistoryDump, 0, false, Answer, R::HistoryDump},
    {C::GetStatusDump, 0, false, Answer, R::StatusDump},
    {C::GetExternalAlarms, 0, false, Answer, R::ExternalAlarms},
    {C::GetId, 0, false, Answer, R::Identification},
};

// A value's position decides which setting it belongs to, so the order must stay as the groups
// have it. Too few values would still compile and leave the last settings at 0.
constexpr std::array<int32_t, SettingCount> FactoryFunctions = {
    52, 15, 5, 50, 40, 1,                // group 1: auto-sync, floor, temperature, averaging
    30, 30, 100, 3, 0, 19, 1,            // group 2: low battery alarm
    25, 3, 0, 25, 3, 0,                  // group 3: low voltage alarms
    140, 3, 0, 140, 3, 0,                // group 4: high voltage alarms
    0, 180, 19, 20, 50, 25, 10, 51,      // group 5: battery
    127, 30, 0, 14, 0, 0, 0, 0, 0, 0,    // group 6: display, shunt, modes
};

// Indexed by the history field numbers, such as NumberOfSynchronizations, which the slots of the
// history layout also use.
constexpr std::array<int64_t, HistoryCount> FactoryHistory = {
    456, 312, 1234, 789, 123456, 130000, 42, 17, 2, 5, 3, 1, 0, 2};

} // namespace

const std::array<int32_t, SettingCount>& DefaultFunctions() { return FactoryFunctions; }
const std::array<int64_t, HistoryCount>& DefaultHistory() { return FactoryHistory; }

TMonitorState DefaultMonitorState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    // Values not set here, such as the measured ones, keep the defaults of the struct; Identified
    // then fills in address, type and version.
    TMonitorState s;
    s.Functions = FactoryFunctions;
    s.History = FactoryHistory;
    return Identified(s, Address, DeviceType, Version);
}

// The same rule as the model's member function, for a bare state without a model around it.
bool IsAddressedTo(const TMonitorState& State, const TZelLinkMessage& Request)
{
    return IsRequestFor(State.Address, State.DeviceType, Request);
}

// Gives the whole data length including the leading group number, since WriteFunctionGroup
// compares it with the full DataLength of a request. 0 means that this version has no such group.
int FunctionGroupLength(int Group, int32_t Version)
{
    const KalvexPro::TFunctionGroupLayout* layout = KalvexPro::FunctionGroupLayout(Group, Version);
    return layout ? layout->DataLength() : 0;
}

TZelLinkMessage FunctionGroupMessage(const TMonitorState& State, int Group)
{
    // The group number is the first data byte. Without a layout for this version it is also the
    // only one, as nothing then extends the message.
    TZelLinkMessage msg = Reply(State, R::FunctionGroup, Group, 1);
    if (const KalvexPro::TFunctionGroupLayout* layout = KalvexPro::FunctionGroupLayout(Group, State.Version))
        msg.DataLength = KalvexPro::WriteFunctionGroup(*layout, State.Functions, msg.Data);
    return msg;
}

TZelLinkMessage HistoryPartMessage(const TMonitorState& State, int Part)
{
    TZelLinkMessage msg = Reply(State, R::HistoryDump, Part, 1);
    // The layout lists the slots of all parts together, so those of other parts are skipped.
    // Writing a slot does not move DataLength, hence the length from the family's table
    // afterwards.
    for (const KalvexPro::THistorySlot& slot : KalvexPro::HistoryLayout)
        if (slot.Part == Part)
            WriteGroups(msg.Data, slot.FirstByte, slot.Bytes, static_cast<uint32_t>(State.History[slot.Field]));
    msg.DataLength = KalvexPro::HistoryPartDataLength(Part);
    return msg;
}

std::vector<TZelLinkMessage> AnswerRequest(TMonitorState& State, const TZelLinkMessage& Request)
{
    // The lock is read before the handler runs, so a request that locks or unlocks affects the
    // requests after it, not itself.
    return ServeRequest(RequestTable, State, Request, State.Locked());
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TMonitorState& State)
{
    TReplies out;
    // Seven measured values, then the status word: eight messages, the same codes each time.
    // Settings, history and the status dump are sent on request only.
    for (uint8_t code : MeasuredValues)
        AddValueReply(State, code, out);
    AddValueReply(State, R::StatusWord, out);
    return out;
}

} // namespace zelsim
