/*
 * Runs the exchange with one device for a family that supplies the tables and the decoding.
 * IsConnected is the poll: it sends the periodic requests that are due and tells whether the
 * device was heard lately. Receive takes an incoming message, raises acknowledgement flags or
 * hands it to the family's Decode, then moves the request schedules. SendCommand walks the command
 * table and waits on the flags that reception raises, so replies have to reach Receive while a
 * wait runs. Completeness is read from the same flags and held until ResetData.
 */
#include "families/FamilyBase.h"

#include <algorithm>

#include "common/Common.h"
#include "common/Waits.h"
#include "link/ZelLinkCommon.h"

TFamilyBase::TFamilyBase(TFamilyState& State, TFamilyID& Id, const TTables& FamilyTables)
    : Common(State), Id(Id), Tables(FamilyTables)
{
    // Asks gets one schedule per row in table order, because the loops below pair Asks[i] with
    // Tables.Requests.Data[i]. Taking the interval off the tick may wrap below zero, which
    // unsigned tick arithmetic allows.
    const uint32_t now = GetTickCount();
    // An ask made on demand may go at once; the others wait their interval.
    for (const TPeriodicRequest& request : Tables.Requests)
        Asks.emplace_back(request.IntervalMs, request.RetryMs,
            request.Timing == TRequestTiming::OnDemand ? now - request.IntervalMs : now);
}

namespace {
bool IsAnswerCode(const TPeriodicRequest& Request, uint8_t Code)
{
    // A first entry of 0 means the row lists no answer codes, so the reply is expected under the
    // request's own code.
    if (Request.Answer[0] == 0)
        return Code == Request.Code;
    return std::find(Request.Answer.begin(), Request.Answer.end(), Code) != Request.Answer.end();
}
} // namespace

TZelLinkMessage TFamilyBase::Request(uint8_t Code, int64_t Value, uint8_t Count)
{
    return PackMessage(0, 0, 127, Code, Value, Count);
}

bool TFamilyBase::Received(int Flag) const
{
    // The range test comes first because bitset::test throws for an index outside the set. A
    // negative or too large flag reads as not received.
    return Flag >= 0 && Flag < TReplyFlags::DataFlagCount && Flags.Data.test(static_cast<size_t>(Flag));
}

bool TFamilyBase::AllReceived(TRows<int> List) const
{
    // An empty list gives true, so a family without required flags is judged by CompleteNow alone.
    for (int flag : List)
        if (!Received(flag))
            return false;
    return true;
}

void TFamilyBase::ClearReceived(TRows<int> List)
{
    for (int flag : List)
        if (flag >= 0 && flag < TReplyFlags::DataFlagCount)
            Flags.Data.reset(static_cast<size_t>(flag));
}

// ------------------------------------------------------------- operations --

bool TFamilyBase::IsConnected()
{
    const uint32_t now = GetTickCount();
    // MessageHeard guards the start, when LastMessageTick is still 0. The result is taken before
    // the sends below, so a reply to them counts from the next poll.
    const bool heard = Common.MessageHeard && TicksSince(Common.LastMessageTick) <= ConnectionTimeoutMs;
    // A wanted ask on demand already asks the device for its data: the
    // identification is not asked for again meanwhile.
    bool onDemandWanted = false;
    for (size_t i = 0; i < Tables.Requests.Count; ++i)
        onDemandWanted = onDemandWanted ||
            (Tables.Requests.Data[i].Timing == TRequestTiming::OnDemand && Asks[i].Wanted());
    // The schedule moves before the send, so that a link that fails to write
    // is not asked again on every poll.
    for (size_t i = 0; i < Tables.Requests.Count; ++i) {
        const TPeriodicRequest& request = Tables.Requests.Data[i];
        TAskSchedule& ask = Asks[i];
        // An on-demand row stays idle here until AskWhenDue has marked it as wanted.
        if (!Polls(request) || (request.Timing == TRequestTiming::OnDemand && !ask.Wanted()))
            continue;
        // A silence request goes out once nothing has come for longer than its interval: with 1000
        // ms and a last message 400 ms ago it is skipped. The unsigned difference stays right when
        // the tick counter wraps.
        if (request.Timing == TRequestTiming::Silence &&
            Common.MessageHeard && now - Common.LastMessageTick <= request.IntervalMs)
            continue;
        // While the device is silent, already complete, or about to be asked on demand, the
        // schedule is pushed on as if answered. The first ask after that state ends therefore
        // waits a whole interval instead of going out at once.
        if (request.Timing == TRequestTiming::UntilComplete && (!heard || IsComplete() || onDemandWanted)) {
            ask.Answered(now);
            continue;
        }
        if (ask.Due(now)) {
            ask.Asked(now);
            Transmit(Request(request.Code), 0);
        }
    }
    return heard;
}

void TFamilyBase::RequestAnswered(uint8_t Code)
{
    for (size_t i = 0; i < Tables.Requests.Count; ++i)
        if (Tables.Requests.Data[i].Code == Code)
            Asks[i].Answered(GetTickCount());
}

void TFamilyBase::AskWhenDue(uint8_t Code)
{
    const uint32_t now = GetTickCount();
    for (size_t i = 0; i < Tables.Requests.Count; ++i) {
        const TPeriodicRequest& request = Tables.Requests.Data[i];
        if (request.Code != Code || request.Timing != TRequestTiming::OnDemand)
            continue;
        // Marking comes before the test, so an ask that may not go yet is left for IsConnected to
        // send at a later poll.
        Asks[i].Want();
        if (Polls(request) && Asks[i].Due(now)) {
            Asks[i].Asked(now);
            Transmit(Request(Code), 0);
        }
    }
}

bool TFamilyBase::IsComplete()
{
    // Once true, the result is kept without reading the flags again. CompleteNow runs only when
    // the required flags are all in, so an override may rely on them.
    if (!Common.Complete)
        Common.Complete = AllReceived(Tables.Required) && CompleteNow();
    return Common.Complete;
}

bool TFamilyBase::CompleteNow() { return true; }

bool TFamilyBase::ResetData()
{
    // The cached result has to go together with the flags, or IsComplete would still answer true.
    // Values already decoded are not touched here.
    Common.Complete = false;
    ClearReceived(Tables.Required);
    ClearReceived(Tables.AlsoReset);
    return true;
}

bool TFamilyBase::SetName(const std::string& Name)
{
    Id.Name = Name;
    return true;
}

std::string TFamilyBase::GetName() { return Id.Name.empty() ? DefaultName(Common.TypeCode) : Id.Name; }

std::string TFamilyBase::DefaultName(int32_t TypeCode) const
{
    const TFamilyModel* model = ModelOf(TypeCode);
    return model ? model->Name : std::string();
}

const TFamilyModel* TFamilyBase::ModelOf(int32_t TypeCode) const
{
    for (const TFamilyModel& model : Tables.Models)
        if (model.TypeCode == TypeCode)
            return &model;
    return nullptr;
}

// --------------------------------------------------------------- commands --

bool TFamilyBase::Transmit(const TZelLinkMessage& Msg, uint32_t TimeoutMs)
{
    if (!OnSend)
        return false;
    // With a time-out of 0, true means no more than that the message was handed to the send event;
    // the device may still not have taken it.
    Send(Msg);
    return TimeoutMs > 0 ? WaitForAcknowledge(Flags, TimeoutMs) : true;
}

int64_t TFamilyBase::CommandData(const TFamilyCommand&) { return 0; }

bool TFamilyBase::AwaitFlags(const TFamilyCommand& Command)
{
    return WaitForAllFlags(Flags, Command.Flag, Command.FlagCount, Command.TimeoutMs);
}

bool TFamilyBase::RunCommandStep(const TFamilyCommand& Command)
{
    // A row that is neither Number nor Family carries 0.
    int64_t argument = 0;
    if (Command.Data == TCommandData::Number)
        argument = Command.Number;
    else if (Command.Data == TCommandData::Family)
        argument = CommandData(Command);
    const TZelLinkMessage msg = Request(Command.Code, argument, Command.DataCount);

    switch (Command.Wait) {
    case TCommandWait::Acknowledge:
        return Transmit(msg, Command.TimeoutMs);
    case TCommandWait::None:
        return Transmit(msg, 0);
    case TCommandWait::Flags:
        // Without a send event the request is not sent, yet the wait runs its
        // course: the answer can only be false.
        Transmit(msg, 0);
        return AwaitFlags(Command);
    }
    // Reached only when Wait holds none of the three values above.
    return false;
}

const TFamilyCommand* TFamilyBase::FindCommand(uint8_t Code, TCommandWait Wait) const
{
    // The same code may stand in several rows with different waits, so both must match. The
    // pointer leads into the constant table and is not the caller's to free.
    for (const TFamilyCommand& command : Tables.Commands)
        if (command.Code == Code && command.Wait == Wait)
            return &command;
    return nullptr;
}

TExchangeFailure TFamilyBase::AnswerFailure() const
{
    return Flags.Refused() ? TExchangeFailure::Refused : TExchangeFailure::NotAcknowledged;
}

bool TFamilyBase::SendCommand(const std::string& Name)
{
    // The table is constant, so walking it across the waits is safe.
    bool found = false;
    bool result = false;
    // Kept apart until the end: a command sent during a wait (the
    // identification of a device heard again) must not pass for this one.
    TExchangeOutcome outcome{TExchangeFailure::NoDevice};
    // For rows A, B, B, C and the name B, the walk skips A, runs both B steps in order and stops
    // at C. An unknown name runs nothing, leaves NoDevice as the outcome and gives false.
    for (const TFamilyCommand& command : Tables.Commands) {
        if (Name != command.Name) {
            if (found)
                break; // the steps of one command are consecutive
            continue;
        }
        found = true;
        outcome = {};
        outcome.TimeoutMs = command.TimeoutMs;
        try {
            result = RunCommandStep(command);
        } catch (const EWriteCommError&) {
            // The rethrow skips the assignment after the loop, so the outcome is stored here
            // first.
            outcome.Failure = TExchangeFailure::PortGone;
            Exchange = outcome;
            throw;
        }
        if (!result)
            outcome.Failure = AnswerFailure();
    }
    Exchange = outcome;
    return found && result;
}

// --------------------------------------------------------------- settings --

bool TFamilyBase::SetParameter(const std::string&, int32_t) { return false; }

bool TFamilyBase::SetInstallerLockPassword(const std::string& Name, int32_t Value, int32_t& Password)
{
    // Password is left as it was for any other name. For the right one, 70000 becomes 65535 and -5
    // becomes 0.
    if (Name != InstallerLockPasswordName)
        return false;
    Password = static_cast<int32_t>(Clamp(0, LargestInstallerLockPassword, Value));
    return true;
}

// -------------------------------------------------------------- reception --

namespace {
// Blanks, and control characters should a device ever send them.
bool IsPadding(char32_t Ch) { return Ch <= U' ' || (Ch >= 0x7F && Ch <= 0x9F); }
} // namespace

std::string TFamilyBase::DeviceNameText(const TZelLinkMessage& Msg, int32_t Length)
{
    // Checked before the loop, which reads Length bytes on the strength of it.
    if (Msg.DataLength != Length)
        throw EGeneralCommError(ReceptionErrorText);
    std::u32string name;
    for (int32_t i = 0; i < Length; ++i)
        name += DeviceToDisplayChar(Msg.Data[static_cast<size_t>(i)]);
    // Trimming works on whole characters, before UTF-8 makes some of them several bytes long.
    // Blanks inside the name stay. A name of blanks alone moves first up to end and gives an empty
    // text.
    size_t first = 0;
    size_t end = name.size();
    while (first < end && IsPadding(name[first]))
        ++first;
    while (end > first && IsPadding(name[end - 1]))
        --end;
    std::string text;
    for (size_t i = first; i < end; ++i)
        AppendUtf8(text, name[i]);
    return text;
}

TFamilyBase::TCodedNumber TFamilyBase::ReadCoded(const TZelLinkMessage& Msg)
{
    TCodedNumber number;
    for (const TCodedReply& reply : Tables.Replies)
        if (reply.Code == Msg.Code) {
            number.Reply = &reply;
            break;
        }
    // No row for the code: Reply stays null, which DecodeCoded takes as nothing to store and no
    // flag to raise.
    if (!number.Reply)
        return number;
    const TCodedReply& reply = *number.Reply;
    int32_t value = 0;
    switch (reply.Coding) {
    case TReplyCoding::Block:
        return number;
    case TReplyCoding::Text:
        // The name is stored here rather than through a store, and Value stays 0. Valid lets
        // DecodeCoded raise the received flag.
        Id.DeviceName = DeviceNameText(Msg, NameReplyLength);
        number.Valid = true;
        return number;
    case TReplyCoding::Flagged: {
        int32_t flagByte = 0;
        value = UnpackFlaggedValue(Msg.Data, Msg.DataLength, FlaggedReplyLength, reply.SignBit, flagByte);
        // A flag byte other than 0 marks the number as not valid now. DecodeCoded then stores
        // nothing, yet still raises the flag if the store's When is Always.
        number.Valid = flagByte == 0;
        break;
    }
    case TReplyCoding::Number4:
    case TReplyCoding::Number2:
        value = UnpackValue(Msg.Data, Msg.DataLength, ReplyDataLength(reply.Coding), reply.SignBit);
        number.Valid = true;
        break;
    }
    // With a Divisor of 10, a raw 127 is 12.7 and becomes 13. A Divisor of 1 keeps the integer as
    // it came.
    number.Value = reply.Divisor == 1 ? value
                                      : static_cast<int32_t>(RoundHalfAway(static_cast<double>(value) / reply.Divisor));
    return number;
}

bool TFamilyBase::Receive(const TZelLinkMessage& Msg)
{
    // Set before any check, so a rejected message also counts as a sign of life for IsConnected.
    Common.LastMessageTick = GetTickCount();
    Common.MessageHeard = true;
    try {
        // A type code of -1 accepts any device; afterwards a message from another type is
        // rejected.
        if (Common.TypeCode >= 0 && Common.TypeCode != Msg.DeviceType)
            throw EGeneralCommError(ReceptionErrorText);
        if (Msg.Code <= CommonReply::LastAcknowledgement)
            Flags.SetAcknowledge(Msg.Code);
        else
            Decode(Msg);
    } catch (const EGeneralCommError&) {
        // A rejected message restarts both ways to forgiveness, leaves the schedules alone and
        // never reaches Accepted.
        ++Common.ReceptionErrors;
        Common.LastErrorTick = GetTickCount();
        Common.AcceptedSinceError = 0;
        return false;
    }
    // Set only after decoding succeeded, so a malformed first message cannot fix the type.
    Common.TypeCode = Msg.DeviceType;
    // Frames of an answer hold back its next ask; any frame ends a silence.
    const uint32_t now = GetTickCount();
    for (size_t i = 0; i < Tables.Requests.Count; ++i) {
        const TPeriodicRequest& request = Tables.Requests.Data[i];
        if (IsAnswerCode(request, Msg.Code))
            Asks[i].AnswerFrame(now);
        if (request.Timing == TRequestTiming::Silence)
            Asks[i].Answered(now);
    }
    // Capped at 16, so the counter cannot overflow on a long clean run.
    Common.AcceptedSinceError = std::min(Common.AcceptedSinceError + 1, ErrorForgivenessMessages);
    const bool quiet = TicksSince(Common.LastErrorTick) > ErrorForgivenessMs ||
        Common.AcceptedSinceError >= ErrorForgivenessMessages;
    // Once quiet, each further accepted message takes one off: three errors are gone with the
    // 16th, 17th and 18th good message in a row.
    if (quiet && Common.ReceptionErrors > 0)
        --Common.ReceptionErrors;
    // Comes last because the family may send from here, when type code, schedules and error count
    // are already up to date.
    Accepted(Msg);
    return true;
}
