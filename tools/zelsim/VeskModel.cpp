/*
 * Answers requests to the older battery monitor out of a TVeskState and builds the messages it
 * sends unasked. AnswerRequest passes RequestTable to ServeRequest, and the handlers named in its
 * rows read or change the state and put their replies into a shared list. Asked and unasked values
 * both go through AddReplies, so they are encoded alike. Codes, lengths and dump layouts come from
 * the KalvexVesk tables.
 */
#include "zelsim/VeskModel.h"

#include "common/Common.h"
#include "devices/DataFields.h"
#include "zelsim/RequestTable.h"

namespace zelsim {
namespace {

using TRow = TRequestRow<TVeskState>;

namespace R = KalvexVesk::Reply;
namespace C = KalvexVesk::Command;

// ---- Single-value replies ---------------------------------------------------

int64_t EncodeTimeRemaining(const TVeskState& S)
{
    // A negative number of minutes means that there is no time to tell. The one version tested for
    // sends 0 then; the others leave that case to HoursMinutesOrNotAvailable.
    const int32_t minutes = S.Measured.MainBatteryTimeRemaining;
    if (S.Version == VeskPlainTimeVersion)
        return minutes < 0 ? 0 : HoursMinutesOrNotAvailable(minutes);
    return HoursMinutesOrNotAvailable(minutes);
}

// The data length the family's table gives a reply of one number.
constexpr uint8_t Bytes(uint8_t Code) { return FindCode(KalvexVesk::ValueReplies, Code)->DataLength; }

// The encoders sit in a constexpr table as plain function pointers, so a lambda must return
// exactly int64_t; those that hand out a narrower field say so. Current and amp-hours can be
// negative and go through SignMagnitude, while voltage and state of charge are sent as stored.
constexpr TValueReply<TVeskState> ValueReplies[] = {
    {R::InstallerLockPassword, Bytes(R::InstallerLockPassword),
        [](const TVeskState& S) -> int64_t { return S.LockCode; }},
    {R::BatteryVoltage, Bytes(R::BatteryVoltage),
        [](const TVeskState& S) -> int64_t { return S.Measured.MainBatteryVoltage; }},
    {R::BatteryCurrent, Bytes(R::BatteryCurrent),
        [](const TVeskState& S) { return SignMagnitude(S.Measured.MainBatteryCurrent, 16); }},
    {R::BatteryAmpHours, Bytes(R::BatteryAmpHours),
        [](const TVeskState& S) { return SignMagnitude(S.Measured.MainBatteryAmpHours, 16); }},
    {R::StateOfCharge, Bytes(R::StateOfCharge),
        [](const TVeskState& S) -> int64_t { return S.Measured.MainBatteryStateOfCharge; }},
    {R::TimeRemaining, Bytes(R::TimeRemaining), EncodeTimeRemaining},
    {R::Temperature, Bytes(R::Temperature),
        [](const TVeskState& S) { return Temperature256ths(S.Measured.MainBatteryTemperature); }},
    {R::StatusWord, Bytes(R::StatusWord), [](const TVeskState& S) -> int64_t { return S.StatusWord; }},
    {R::Identification, Bytes(R::Identification), [](const TVeskState& S) -> int64_t { return S.Version; }},
};

// Shared by AllParameters and SpontaneousMessages; the order here is the order in which the values
// are sent. The status word is left out because only the unasked messages add it.
constexpr uint8_t MeasuredCodes[] = {
    R::BatteryVoltage, R::BatteryCurrent, R::BatteryAmpHours, R::StateOfCharge, R::TimeRemaining, R::Temperature};

// The two dumps carry many values and have builders of their own; any other code is looked up in
// ValueReplies.
void AddReplies(const TVeskState& S, uint8_t Code, TReplies& Out)
{
    switch (Code) {
    case R::FunctionDump: Out.push_back(VeskFunctionDump(S)); break;
    case R::HistoryDump: Out.push_back(VeskHistoryDump(S)); break;
    default: AddValueReply(ValueReplies, S, Code, Out); break;
    }
}

// ---- Requests ---------------------------------------------------------------

void Answer(const TRow& Row, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    // Arg holds the code of the reply, which differs from that of the request: the identification
    // is asked with 95 and answered with 127.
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
    // 1000 is a full battery in tenths of a percent. Voltage, current and time remaining keep
    // their values.
    S.Measured.MainBatteryStateOfCharge = 1000;
    S.Measured.MainBatteryAmpHours = 0;
    S.StatusWord &= ~StatusOutOfSyncBit;
    ++S.BatteryResets;
    Ack(S, Out);
}

void ResetHistory(const TRow&, TVeskState& S, const TZelLinkMessage&, TReplies& Out)
{
    // The counters become 0, not the figures of FactoryHistory. The charge efficiency travels in
    // the same dump but is a separate field and stays.
    S.History.fill(0);
    ++S.HistoryResets;
    Ack(S, Out);
}

// The program message: all 20 settings at once, taken without a word. A
// message of another length, or one that comes under the installer lock,
// is dropped just as silently.
void Program(const TRow&, TVeskState& S, const TZelLinkMessage& Req, TReplies&)
{
    // The length is tested before ReadFunctionDump touches the data. As no reply tells a message
    // taken from one dropped, ProgramMessages counts only those taken.
    if (Req.DataLength != VeskFunctionDumpLength || S.Locked())
        return;
    S.Functions = KalvexVesk::ReadFunctionDump(Req.Data);
    ++S.ProgramMessages;
}

// The code of a command of the family's table.
constexpr uint8_t Code(const char* Name) { return CommandCode(Rows(KalvexVesk::Commands), Name); }

// Arg means what the handler makes of it: the mode and its new value for SetMode, the reply code
// for Answer. The Program row has -1 where the others give a length of 0 or 3, and Program tests
// the length itself.
constexpr TRow RequestTable[] = {
    {Code("CMD_ALARM_OFF"), 0, false, SetMode<TVeskState>, ModeArg(ModeAlarm, false)},
    {Code("CMD_ALARM_ON"), 0, false, SetMode<TVeskState>, ModeArg(ModeAlarm, true)},
    {Code("CMD_DISPLAY_TEST_OFF"), 0, false, SetMode<TVeskState>, ModeArg(ModeDisplayTest, false)},
    {Code("CMD_DISPLAY_TEST_ON"), 0, false, SetMode<TVeskState>, ModeArg(ModeDisplayTest, true)},
    {Code("CMD_BACKLIGHT_OFF"), 0, false, SetMode<TVeskState>, ModeArg(ModeBacklight, false)},
    {Code("CMD_BACKLIGHT_ON"), 0, false, SetMode<TVeskState>, ModeArg(ModeBacklight, true)},
    {Code("CMD_REQUEST_MODE_OFF"), 0, false, SetMode<TVeskState>, ModeArg(ModeRequest, false)},
    {Code("CMD_REQUEST_MODE_ON"), 0, false, SetMode<TVeskState>, ModeArg(ModeRequest, true)},
    {C::InstallerLockPassword, 0, false, Answer, R::InstallerLockPassword},
    {Code("CMD_RESET_FUNCTIONS"), 0, true, ResetFunctions, 0},
    {C::ResetBatteryFirst, 0, true, ResetBattery, 0},
    {C::ResetBattery, 0, true, ResetHistory, 0},
    {C::GetStatusWord, 0, false, Answer, R::StatusWord},
    {C::GetAllParameters, 0, false, AllParameters, 0},
    {C::GetFunctionDump, 0, false, Answer, R::FunctionDump},
    {C::GetHistoryDump, 0, false, Answer, R::HistoryDump},
    {C::GetId, 0, false, Answer, R::Identification},
    {C::FunctionDump, -1, false, Program, 0},
    {C::InstallerLockOff, 3, false, LockOff<TVeskState>, 0},
    {C::InstallerLockOn, 3, false, LockOn<TVeskState>, 0},
};

// Listed by setting number, capacity first. All 20 must be written out, because std::array
// silently fills missing values at the end with 0.
constexpr std::array<int32_t, VeskSettingCount> FactoryFunctions = {
    180, 132, 3, 1, 50, 89, 0, 0, 50, 25, // capacity 200 Ah .. Peukert 1.25
    51, 10, 1, 1, 0, 0, 8, 0, 127, 0,     // automatic temperature .. display all, setup unlocked
};

// In the order of the history fields: 456 is an average discharge of 45.6 Ah, 1234 a deepest one
// of 123.4 Ah, then five counts, and 312 and 789 are 31.2 % and 78.9 %.
constexpr std::array<int32_t, VeskHistoryCount> FactoryHistory = {456, 1234, 42, 17, 2, 3, 1, 312, 789};

} // namespace

const std::array<int32_t, VeskSettingCount>& DefaultVeskFunctions() { return FactoryFunctions; }
const std::array<int32_t, VeskHistoryCount>& DefaultVeskHistory() { return FactoryHistory; }

// The status word stays 0, so a new device starts unlocked; measured values and charge efficiency
// come from the initialisers.
TVeskState DefaultVeskState(uint8_t Address, uint8_t DeviceType, int32_t Version)
{
    TVeskState s;
    s.Functions = FactoryFunctions;
    s.History = FactoryHistory;
    return Identified(s, Address, DeviceType, Version);
}

TZelLinkMessage VeskFunctionDump(const TVeskState& State)
{
    TZelLinkMessage msg = StateReply(State, R::FunctionDump);
    // Program reads the same layout back with ReadFunctionDump, so the two must stay in step.
    msg.DataLength = KalvexVesk::WriteFunctionDump(State.Functions, msg.Data);
    return msg;
}

TZelLinkMessage VeskHistoryDump(const TVeskState& State)
{
    namespace E = KalvexVesk::ChargeEfficiencyCoding;
    // E::One stands for 100 %, so the default 945 becomes 0.945 times E::One, rounded.
    TZelLinkMessage msg = StateReply(State, R::HistoryDump);
    // The charge efficiency is kept in tenths of a percent.
    WriteGroups(msg.Data, E::FirstByte, E::Bytes,
        static_cast<uint32_t>(RoundHalfAway(State.ChargeEfficiency * (E::One / 1000.0))));
    // Slots that this version does not send are skipped, and the length below is taken for the
    // same version, so a device below VeskSocHistoryVersion sends a shorter dump without the two
    // discharge SOC figures. The values must not be negative, as they are cast to unsigned.
    for (const KalvexVesk::THistorySlot& slot : KalvexVesk::HistoryLayout)
        if (KalvexVesk::HistorySlotSent(slot, State.Version))
            WriteGroups(msg.Data, slot.FirstByte, slot.Bytes, static_cast<uint32_t>(State.History[slot.Field]));
    msg.DataLength = KalvexVesk::HistoryDumpLength(State.Version);
    return msg;
}

int VeskHistoryLength(int32_t Version) { return KalvexVesk::HistoryDumpLength(Version); }

std::vector<TZelLinkMessage> AnswerRequest(TVeskState& State, const TZelLinkMessage& Request)
{
    // The lock is read before any handler runs, so a request that changes it is itself served
    // under the old state.
    return ServeRequest(RequestTable, State, Request, State.Locked());
}

std::vector<TZelLinkMessage> SpontaneousMessages(const TVeskState& State)
{
    TReplies out;
    // The six measured values go first, then the status word.
    for (uint8_t code : MeasuredCodes)
        AddReplies(State, code, out);
    AddReplies(State, R::StatusWord, out);
    return out;
}

} // namespace zelsim
