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

// ---- Function groups (command 113, both directions) ------------------------

struct TGroupField {
    uint8_t Index;
    uint8_t Width;
};

constexpr TGroupField Group1[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
constexpr TGroupField Group2[] = {{6, 1}, {7, 2}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}};
constexpr TGroupField Group3[] = {{13, 2}, {14, 1}, {15, 1}, {16, 2}, {17, 1}, {18, 1}};
constexpr TGroupField Group4[] = {{19, 2}, {20, 1}, {21, 1}, {22, 2}, {23, 1}, {24, 1}};
constexpr TGroupField Group5Narrow[] = {{25, 1}, {26, 2}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 1}, {32, 1}};
constexpr TGroupField Group5Wide[] = {{25, 1}, {26, 2}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 2}, {32, 1}};
constexpr TGroupField Group6[] = {
    {33, 1}, {34, 1}, {35, 1}, {36, 1}, {37, 1}, {38, 1}, {39, 1}, {40, 1}, {41, 1}, {42, 1}};

struct TGroupLayout {
    const TGroupField* Fields = nullptr;
    size_t Count = 0;
};

template <size_t N>
constexpr TGroupLayout Layout(const TGroupField (&Fields)[N])
{
    return {Fields, N};
}

TGroupLayout GroupLayout(int Group, int32_t Version)
{
    switch (Group) {
    case 1: return Layout(Group1);
    case 2: return Layout(Group2);
    case 3: return Layout(Group3);
    case 4: return Layout(Group4);
    case 5: return Version >= WideGroup5Version ? Layout(Group5Wide) : Layout(Group5Narrow);
    case 6: return Layout(Group6);
    default: return {};
    }
}

// ---- History dump (reply 114) ----------------------------------------------

struct THistoryField {
    uint8_t Part;
    uint8_t Width;
    EHistory Counter;
};

constexpr THistoryField HistoryLayout[] = {
    {1, 3, AverageDischargeAh},
    {1, 2, AverageDischargeSoc},
    {1, 3, DeepestDischargeAh},
    {1, 2, DeepestDischargeSoc},
    {1, 4, TotalAmpHoursRemoved},
    {1, 4, TotalAmpHoursCharged},
    {1, 2, NumberOfCycles},
    {1, 2, NumberOfSynchronizations},
    {1, 2, NumberOfFullDischarges},
    {2, 2, NumberOfLowBatteryAlarms},
    {2, 2, NumberOfMainLowVoltageAlarms},
    {2, 2, NumberOfAuxLowVoltageAlarms},
    {2, 2, NumberOfMainHighVoltageAlarms},
    {2, 2, NumberOfAuxHighVoltageAlarms},
};

// ---- Single-value replies -------------------------------------------------

// Current and amp-hours: sign at bit 20, or at bit 16 in the alternative encoding.
int64_t SignedReading(const TMonitorState& S, int32_t Value) { return SignMagnitude(Value, S.AltEncoding() ? 16 : 20); }

int64_t EncodeTimeRemaining(const TMonitorState& S)
{
    const int32_t minutes = S.Measured.MainBatteryTimeRemaining;
    if (!S.AltEncoding())
        return minutes < 0 ? (1 << 20) : SignMagnitude(minutes, 20);
    return HoursMinutesOrNotAvailable(minutes);
}

int64_t EncodeTemperature(const TMonitorState& S)
{
    const int32_t tenths = S.Measured.MainBatteryTemperature;
    return S.AltEncoding() ? Temperature256ths(tenths) : SignMagnitude(tenths, 20);
}

constexpr TValueReply<TMonitorState> ValueReplies[] = {
    {47, 3, [](const TMonitorState& S) -> int64_t { return S.LockCode; }},
    {96, 3, [](const TMonitorState& S) -> int64_t { return S.Measured.MainBatteryVoltage; }},
    {97, 3, [](const TMonitorState& S) { return SignedReading(S, S.Measured.MainBatteryCurrent); }},
    {98, 3, [](const TMonitorState& S) { return SignedReading(S, S.Measured.MainBatteryAmpHours); }},
    {100, 3, [](const TMonitorState& S) -> int64_t { return S.Measured.MainBatteryStateOfCharge; }},
    {101, 3, EncodeTimeRemaining},
    {102, 3, EncodeTemperature},
    {103, 3, [](const TMonitorState& S) -> int64_t { return S.StatusWord; }},
    {104, 3, [](const TMonitorState& S) -> int64_t { return S.Measured.AuxBatteryVoltage; }},
    {116, 2, [](const TMonitorState& S) -> int64_t { return S.ExternalAlarms; }},
    {127, 2, [](const TMonitorState& S) -> int64_t { return S.Version; }},
};

void AddValueReply(const TMonitorState& S, uint8_t Code, TReplies& Out) { AddValueReply(ValueReplies, S, Code, Out); }

TZelLinkMessage StatusDumpMessage(const TMonitorState& S)
{
    TZelLinkMessage msg = Reply(S, 115, 1, 1);
    PutField(msg, static_cast<int64_t>(S.Dump.DaysRunning) << 2, 3);
    PutField(msg, static_cast<int64_t>(S.Dump.DaysSinceSynchronized) << 2, 3);
    // The charge efficiency travels as a fraction of 32768.
    PutField(msg, RoundHalfAway(S.Dump.ChargeEfficiency * 32.768), 3);
    PutField(msg, S.Dump.Spare, 3);
    return msg;
}

// Which replies a reply code stands for when a request asks for it.
void AddReplies(const TMonitorState& S, uint8_t Code, TReplies& Out)
{
    switch (Code) {
    case 113:
        for (int g = 1; g <= 6; ++g)
            Out.push_back(FunctionGroupMessage(S, g));
        break;
    case 114:
        Out.push_back(HistoryPartMessage(S, 1));
        Out.push_back(HistoryPartMessage(S, 2));
        break;
    case 115: Out.push_back(StatusDumpMessage(S)); break;
    default: AddValueReply(S, Code, Out); break;
    }
}

// ---- Requests ---------------------------------------------------------------

void Synchronize(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.StatusWord &= ~StatusOutOfSyncBit;
    S.Dump.DaysSinceSynchronized = 0;
    ++S.History[NumberOfSynchronizations];
    Ack(S, Out);
}

void ResetFunctions(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.Functions = DefaultFunctions();
    Ack(S, Out);
}

// The history reset: history counters and the day counts of the status dump.
void ResetBattery(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.History.fill(0);
    S.Dump.DaysRunning = 0;
    S.Dump.DaysSinceSynchronized = 0;
    ++S.HistoryResets;
    Ack(S, Out);
}

void ResetAlarms(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.StatusWord &= ~StatusAlarmBits;
    Ack(S, Out);
}

void Calibrate(const TRow&, TMonitorState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    size_t pos = 0;
    if (TakeField(Req, pos, 2) > 3) // channels: aux voltage, main voltage, current low, current high
        return Nak(S, ReplyNak2, Out);
    ++S.Calibrations;
    Ack(S, Out);
}

void WriteFunctionGroup(const TRow&, TMonitorState& S, const TZelLinkMessage& Req, TReplies& Out)
{
    const int group = Req.DataLength > 0 ? Req.Data[0] : 0;
    const int length = FunctionGroupLength(group, S.Version);
    if (length == 0 || Req.DataLength != length)
        return Nak(S, ReplyNak2, Out);
    const TGroupLayout layout = GroupLayout(group, S.Version);
    size_t pos = 1;
    for (size_t i = 0; i < layout.Count; ++i)
        S.Functions[layout.Fields[i].Index] = static_cast<int32_t>(TakeField(Req, pos, layout.Fields[i].Width));
    Ack(S, Out);
}

void Answer(const TRow& Row, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    AddReplies(S, static_cast<uint8_t>(Row.Arg), Out);
}

// "All status": everything the program needs besides the measured values.
void AllStatus(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    for (uint8_t code : {103, 115, 116, 114, 113})
        AddReplies(S, code, Out);
}

void AllParameters(const TRow&, TMonitorState& S, const TZelLinkMessage&, TReplies& Out)
{
    for (uint8_t code : {96, 97, 98, 100, 101, 102, 104})
        AddReplies(S, code, Out);
}

// Request code, data length, refused under the installer lock, what happens.
constexpr TRow RequestTable[] = {
    {18, 0, false, SetMode<TMonitorState>, ModeArg(ModeAlarm, false)},
    {19, 0, false, SetMode<TMonitorState>, ModeArg(ModeAlarm, true)},
    {32, 0, false, SetMode<TMonitorState>, ModeArg(ModeDisplayTest, false)},
    {33, 0, false, SetMode<TMonitorState>, ModeArg(ModeDisplayTest, true)},
    {34, 0, false, SetMode<TMonitorState>, ModeArg(ModeBacklight, false)},
    {35, 0, false, SetMode<TMonitorState>, ModeArg(ModeBacklight, true)},
    {36, 0, false, SetMode<TMonitorState>, ModeArg(ModeCalibration, false)},
    {37, 0, true, SetMode<TMonitorState>, ModeArg(ModeCalibration, true)},
    {38, 0, false, SetMode<TMonitorState>, ModeArg(ModeRequest, false)},
    {39, 0, false, SetMode<TMonitorState>, ModeArg(ModeRequest, true)},
    {44, 0, false, Synchronize, 0},
    {45, 0, false, Synchronize, 0},
    {46, 3, false, LockOff<TMonitorState>, 0},
    {47, 3, false, LockOn<TMonitorState>, 0},
    {47, 0, false, Answer, 47},
    {48, 0, true, ResetFunctions, 0},
    {50, 0, true, ResetBattery, 0},
    {51, 0, false, ResetAlarms, 0},
    {56, 2, true, Calibrate, 0},
    {57, 2, true, Calibrate, 0},
    {96, 0, false, Answer, 96},
    {97, 0, false, Answer, 97},
    {98, 0, false, Answer, 98},
    {100, 0, false, Answer, 100},
    {101, 0, false, Answer, 101},
    {102, 0, false, Answer, 102},
    {103, 0, false, Answer, 103},
    {104, 0, false, Answer, 104},
    {110, 0, false, AllStatus, 0},
    {111, 0, false, AllParameters, 0},
    {113, 0, false, Answer, 113},
    {113, -1, true, WriteFunctionGroup, 0},
    {114, 0, false, Answer, 114},
    {115, 0, false, Answer, 115},
    {116, 0, false, Answer, 116},
    {127, 0, false, Answer, 127},
};

constexpr std::array<int32_t, SettingCount> FactoryFunctions = {
    52, 15, 5, 50, 40, 1,                // group 1: auto-sync, floor, temperature, averaging
    30, 30, 100, 3, 0, 19, 1,            // group 2: low battery alarm
    25, 3, 0, 25, 3, 0,                  // group 3: low voltage alarms
    140, 3, 0, 140, 3, 0,                // group 4: high voltage alarms
    0, 180, 19, 20, 50, 25, 10, 51,      // group 5: battery
    127, 30, 0, 14, 0, 0, 0, 0, 0, 0,    // group 6: display, shunt, modes
};

constexpr std::array<int64_t, HistoryCount> FactoryHistory = {
    456, 312, 1234, 789, 123456, 130000, 42, 17, 2, 5, 3, 1, 0, 2};

} // namespace

const std::array<int32_t, SettingCount>& DefaultFunctions() { return FactoryFunctions; }
const std::array<int64_t, HistoryCount>& DefaultHistory() { return FactoryHistory; }

TMonitorState DefaultMonitorState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    TMonitorState s;
    s.Functions = FactoryFunctions;
    s.History = FactoryHistory;
    return Identified(s, Address, DeviceType, Version);
}

bool IsAddressedTo(const TMonitorState& State, const TZelLinkMessage& Request)
{
    return IsRequestFor(State.Address, State.DeviceType, Request);
}

int FunctionGroupLength(int Group, int32_t Version)
{
    const TGroupLayout layout = GroupLayout(Group, Version);
    if (layout.Count == 0)
        return 0;
    int length = 1;
    for (size_t i = 0; i < layout.Count; ++i)
        length += layout.Fields[i].Width;
    return length;
}

TZelLinkMessage FunctionGroupMessage(const TMonitorState& State, int Group)
{
    TZelLinkMessage msg = Reply(State, 113, Group, 1);
    const TGroupLayout layout = GroupLayout(Group, State.Version);
    for (size_t i = 0; i < layout.Count; ++i)
        PutField(msg, State.Functions[layout.Fields[i].Index], layout.Fields[i].Width);
    return msg;
}

TZelLinkMessage HistoryPartMessage(const TMonitorState& State, int Part)
{
    TZelLinkMessage msg = Reply(State, 114, Part, 1);
    for (const THistoryField& field : HistoryLayout)
        if (field.Part == Part)
            PutField(msg, State.History[field.Counter], field.Width);
    return msg;
}

std::vector<TZelLinkMessage> AnswerRequest(TMonitorState& State, const TZelLinkMessage& Request)
{
    return ServeRequest(RequestTable, State, Request, State.Locked());
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TMonitorState& State)
{
    TReplies out;
    for (uint8_t code : {96, 97, 98, 100, 101, 102, 104, 103})
        AddValueReply(State, code, out);
    return out;
}

} // namespace zelsim
