#include "zelsim/VeskModel.h"

#include "common/Common.h"
#include "devices/DataFields.h"
#include "zelsim/RequestTable.h"

namespace zelsim {
namespace {

using TRow = TRequestRow<TVeskState>;

// ---- Function dump (reply 113, and the program message 113) ----------------

// Width in data bytes of each setting, in setting order; the fields follow
// each other from data byte 0, two-byte fields high group first.
constexpr int FunctionWidths[VeskSettingCount] = {2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr int32_t WireOffset(size_t Index) { return Index == 0 ? VeskCapacityOffset : 0; }

// ---- History dump (reply 114) ----------------------------------------------

struct THistoryField {
    EVeskHistory Counter;
    int Width;
    int32_t FromVersion; // sent only by monitors of this version or later
};

// After the charge efficiency, which takes data bytes 0 to 2.
constexpr THistoryField HistoryLayout[] = {
    {VeskAverageDischargeAh, 3, 0},
    {VeskDeepestDischargeAh, 3, 0},
    {VeskNumberOfCycles, 2, 0},
    {VeskNumberOfSynchronizations, 2, 0},
    {VeskNumberOfFullDischarges, 2, 0},
    {VeskNumberOfLowVoltageAlarms, 2, 0},
    {VeskNumberOfHighVoltageAlarms, 2, 0},
    {VeskAverageDischargeSoc, 3, VeskSocHistoryVersion},
    {VeskDeepestDischargeSoc, 3, VeskSocHistoryVersion},
};

// ---- Single-value replies ---------------------------------------------------

int64_t EncodeTimeRemaining(const TVeskState& S)
{
    const int32_t minutes = S.Measured.MainBatteryTimeRemaining;
    if (S.Version == VeskPlainTimeVersion)
        return minutes < 0 ? 0 : HoursMinutesOrNotAvailable(minutes);
    return HoursMinutesOrNotAvailable(minutes);
}

constexpr TValueReply<TVeskState> ValueReplies[] = {
    {47, 3, [](const TVeskState& S) -> int64_t { return S.LockCode; }},
    {96, 3, [](const TVeskState& S) -> int64_t { return S.Measured.MainBatteryVoltage; }},
    {97, 3, [](const TVeskState& S) { return SignMagnitude(S.Measured.MainBatteryCurrent, 16); }},
    {98, 3, [](const TVeskState& S) { return SignMagnitude(S.Measured.MainBatteryAmpHours, 16); }},
    {100, 3, [](const TVeskState& S) -> int64_t { return S.Measured.MainBatteryStateOfCharge; }},
    {101, 3, EncodeTimeRemaining},
    {102, 3, [](const TVeskState& S) { return Temperature256ths(S.Measured.MainBatteryTemperature); }},
    {103, 3, [](const TVeskState& S) -> int64_t { return S.StatusWord; }},
    {127, 2, [](const TVeskState& S) -> int64_t { return S.Version; }},
};

constexpr uint8_t MeasuredCodes[] = {96, 97, 98, 100, 101, 102};

void AddReplies(const TVeskState& S, uint8_t Code, TReplies& Out)
{
    switch (Code) {
    case 113: Out.push_back(VeskFunctionDump(S)); break;
    case 114: Out.push_back(VeskHistoryDump(S)); break;
    default: AddValueReply(ValueReplies, S, Code, Out); break;
    }
}

// ---- Requests ---------------------------------------------------------------

void Answer(const TRow& Row, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    AddReplies(S, static_cast<uint8_t>(Row.Arg), Out);
}

void AllParameters(const TRow&, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    for (uint8_t code : MeasuredCodes)
        AddReplies(S, code, Out);
}

void ResetFunctions(const TRow&, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.Functions = DefaultVeskFunctions();
    Ack(S, Out);
}

// The battery reset: the battery counts as full and in sync again.
void ResetBattery(const TRow&, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.Measured.MainBatteryStateOfCharge = 1000;
    S.Measured.MainBatteryAmpHours = 0;
    S.StatusWord &= ~StatusOutOfSyncBit;
    ++S.BatteryResets;
    Ack(S, Out);
}

void ResetHistory(const TRow&, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    S.History.fill(0);
    ++S.HistoryResets;
    Ack(S, Out);
}

// The program message: all 20 settings at once, taken without a word. A
// message of another length, or one that comes under the installer lock,
// is dropped just as silently.
void Program(const TRow&, TVeskState& S, const TZelLinkMessage& Req, TReplies&)
{
    if (Req.DataLength != VeskFunctionDumpLength || S.Locked())
        return;
    size_t pos = 0;
    for (size_t i = 0; i < VeskSettingCount; ++i)
        S.Functions[i] = static_cast<int32_t>(TakeField(Req, pos, FunctionWidths[i])) - WireOffset(i);
    ++S.ProgramMessages;
}

constexpr TRow RequestTable[] = {
    {18, 0, false, SetMode<TVeskState>, ModeArg(ModeAlarm, false)},
    {19, 0, false, SetMode<TVeskState>, ModeArg(ModeAlarm, true)},
    {32, 0, false, SetMode<TVeskState>, ModeArg(ModeDisplayTest, false)},
    {33, 0, false, SetMode<TVeskState>, ModeArg(ModeDisplayTest, true)},
    {34, 0, false, SetMode<TVeskState>, ModeArg(ModeBacklight, false)},
    {35, 0, false, SetMode<TVeskState>, ModeArg(ModeBacklight, true)},
    {38, 0, false, SetMode<TVeskState>, ModeArg(ModeRequest, false)},
    {39, 0, false, SetMode<TVeskState>, ModeArg(ModeRequest, true)},
    {47, 0, false, Answer, 47},
    {48, 0, true, ResetFunctions, 0},
    {49, 0, true, ResetBattery, 0},
    {50, 0, true, ResetHistory, 0},
    {71, 0, false, Answer, 103},
    {79, 0, false, AllParameters, 0},
    {81, 0, false, Answer, 113},
    {82, 0, false, Answer, 114},
    {95, 0, false, Answer, 127},
    {113, -1, false, Program, 0},
    {115, 3, false, LockOff<TVeskState>, 0},
    {116, 3, false, LockOn<TVeskState>, 0},
};

constexpr std::array<int32_t, VeskSettingCount> FactoryFunctions = {
    180, 132, 3, 1, 50, 89, 0, 0, 50, 25, // capacity 200 Ah .. Peukert 1.25
    51, 10, 1, 1, 0, 0, 8, 0, 127, 0,     // automatic temperature .. display all, setup unlocked
};

constexpr std::array<int32_t, VeskHistoryCount> FactoryHistory = {456, 1234, 42, 17, 2, 3, 1, 312, 789};

} // namespace

const std::array<int32_t, VeskSettingCount>& DefaultVeskFunctions() { return FactoryFunctions; }
const std::array<int32_t, VeskHistoryCount>& DefaultVeskHistory() { return FactoryHistory; }

TVeskState DefaultVeskState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    TVeskState s;
    s.Functions = FactoryFunctions;
    s.History = FactoryHistory;
    return Identified(s, Address, DeviceType, Version);
}

TZelLinkMessage VeskFunctionDump(const TVeskState& State)
{
    TZelLinkMessage msg = StateReply(State, 113);
    for (size_t i = 0; i < VeskSettingCount; ++i)
        PutField(msg, State.Functions[i] + WireOffset(i), FunctionWidths[i]);
    return msg;
}

TZelLinkMessage VeskHistoryDump(const TVeskState& State)
{
    TZelLinkMessage msg = StateReply(State, 114);
    // The charge efficiency travels as a fraction of 65536.
    PutField(msg, RoundHalfAway(State.ChargeEfficiency * 65.536), 3);
    for (const THistoryField& field : HistoryLayout)
        if (State.Version >= field.FromVersion)
            PutField(msg, State.History[field.Counter], field.Width);
    return msg;
}

int VeskHistoryLength(int32_t Version) { return VeskHistoryDump(DefaultVeskState(1, VeskTypeCode, Version)).DataLength; }

std::vector<TZelLinkMessage> AnswerRequest(TVeskState& State, const TZelLinkMessage& Request)
{
    return ServeRequest(RequestTable, State, Request, State.Locked());
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TVeskState& State)
{
    TReplies out;
    for (uint8_t code : MeasuredCodes)
        AddReplies(State, code, out);
    AddReplies(State, 103, out);
    return out;
}

} // namespace zelsim
