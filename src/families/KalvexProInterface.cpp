#include "families/KalvexProInterface.h"

#include "common/Common.h"

using namespace KalvexPro;
using TState = TKalvexProInterface::TState;

namespace {

// The long exchanges, as the window names them while they run.
const char* const WritingSettingsStep = "Writing settings";
const char* const ReadingSettingsStep = "Reading settings";

constexpr uint32_t ProgramAcknowledgeMs = 1000;
// A settings group whose acknowledgement does not come is sent at most this
// many times more.
constexpr int GroupRepeats = 2;

// The history and the status dump are asked for every 10 s, 2 s sooner
// while the monitor does not answer (and then less often, see TAskSchedule).
// A monitor heard for 5 s without all its data lost a reply of its contact
// on a noisy bus: its identification is asked for again, and its reply asks
// for all the status again, as at contact; the settings groups and the
// history of that answer hold the next ask back while they arrive.
constexpr TPeriodicRequest PeriodicRequests[] = {
    {Command::GetHistoryDump, 10000, 2000},
    {Command::GetStatusDump, 10000, 2000},
    {Command::GetId, 5000, 0, TRequestTiming::UntilComplete,
        {Reply::Identification, Reply::FunctionGroup, Reply::HistoryDump}},
    // What an identification reply asks for while the monitor's data is not
    // all in: every other device on the bus answers identification asks too,
    // and each of the monitor's replies must not start this long answer again.
    {Command::GetAllStatus, 5000, 0, TRequestTiming::OnDemand,
        {Reply::FunctionGroup, Reply::HistoryDump, Reply::StatusDump}},
};

// The replies whose coding the status word's encoding bit selects.
constexpr int EncodingDependentFlags[] = {
    MainBatteryCurrentFlag, MainBatteryAmpHoursFlag, TimeRemainingFlag, TemperatureFlag};

// What the completeness test needs, and ResetData clears; the aux voltage
// is needed only under the alternative encoding.
constexpr int AlwaysRequiredFlags[] = {MainBatteryVoltageFlag, MainBatteryCurrentFlag, MainBatteryAmpHoursFlag,
    StateOfChargeFlag, TimeRemainingFlag, TemperatureFlag, StatusWordFlag, StatusDumpFlag, ExternalAlarmsFlag,
    TKalvexProInterface::HistoryPartFlag(1), TKalvexProInterface::HistoryPartFlag(2),
    TKalvexProInterface::FunctionGroupFlag(1), TKalvexProInterface::FunctionGroupFlag(2),
    TKalvexProInterface::FunctionGroupFlag(3), TKalvexProInterface::FunctionGroupFlag(4),
    TKalvexProInterface::FunctionGroupFlag(5), TKalvexProInterface::FunctionGroupFlag(6), IdentificationFlag};
constexpr int SometimesRequiredFlags[] = {AuxBatteryVoltageFlag};

constexpr TFamilyBase::TTables MonitorTables = {
    Rows(Commands), Rows(PeriodicRequests), Rows(AlwaysRequiredFlags), Rows(SometimesRequiredFlags)};

// A dump's command waits for every one of its groups or parts.
constexpr bool AwaitsAll(uint8_t FirstFlag, int Count)
{
    for (const TCommand& c : Commands)
        if (c.Wait == TCommandWait::Flags && c.Flag == FirstFlag && c.FlagCount != Count)
            return false;
    return true;
}
static_assert(AwaitsAll(FunctionGroupsFlag, FunctionGroupCount) && AwaitsAll(HistoryPartsFlag, HistoryPartCount));

// The group and part flags sit below every data reply code.
static_assert(TKalvexProInterface::HistoryPartFlag(HistoryPartCount) < Reply::InstallerLockPassword);
static_assert(TKalvexProInterface::FunctionGroupFlag(1) > Reply::Refused2);

// ------------------------------------------------------- value replies --

void StoreTimeRemaining(TState& S, int32_t Value, const TZelLinkMessage& Msg)
{
    if (!S.AltEncoding) {
        S.MainBatteryTimeRemaining = (Msg.Data[0] & TimeRemainingCoding::NotAvailableMark) ? -1 : Value;
        return;
    }
    S.MainBatteryTimeRemaining =
        (Msg.Data[0] & TimeRemainingCoding::AltNotAvailableMark) ? -1 : HoursMinutesToMinutes(Value);
}

void StoreTemperature(TState& S, int32_t Value, const TZelLinkMessage&)
{
    if (!S.AltEncoding) {
        S.MainBatteryTemperature = Value;
        return;
    }
    static_assert(TemperatureCoding::AltFraction == 256);
    S.MainBatteryTemperature = Fraction256ToTenths(Value);
}

void StoreStatusWord(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (int bit = 0; bit < StatusWordBits::Count; ++bit) {
        const bool set = (Value >> bit) & 1;
        if (bit == StatusWordBits::AltEncodingBit)
            S.AltEncoding = set;
        else
            S.StatusBits[static_cast<size_t>(bit < StatusWordBits::AltEncodingBit ? bit : bit - 1)] = set;
    }
}

void StoreExternalAlarms(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (size_t i = 0; i < S.ExternalAlarms.size(); ++i)
        S.ExternalAlarms[i] = (Value >> i) & 1;
}

void StoreVersion(TState& S, int32_t Value, const TZelLinkMessage&) { S.Id.Version = Value; }

constexpr TValueStore<TState> ValueHandlers[] = {
    {Reply::InstallerLockPassword, StoreIn<&TState::InstallerLockPassword>},
    {Reply::MainBatteryVoltage, StoreIn<&TState::MainBatteryVoltage>},
    {Reply::MainBatteryCurrent, StoreIn<&TState::MainBatteryCurrent>},
    {Reply::MainBatteryAmpHours, StoreIn<&TState::MainBatteryAmpHours>},
    {Reply::StateOfCharge, StoreIn<&TState::MainBatteryStateOfCharge>},
    {Reply::TimeRemaining, StoreTimeRemaining},
    {Reply::Temperature, StoreTemperature},
    {Reply::StatusWord, StoreStatusWord},
    {Reply::AuxBatteryVoltage, StoreIn<&TState::AuxBatteryVoltage>},
    {Reply::ExternalAlarms, StoreExternalAlarms},
    {Reply::Identification, StoreVersion},
};

// --------------------------------------------------------------- settings --

const TSetting* FindSetting(const std::string& Name)
{
    for (const TSetting& s : Settings)
        if (Name == s.Name)
            return &s;
    return nullptr;
}

} // namespace

// ------------------------------------------------------------------ state --

bool TState::StatusBit(int Bit) const
{
    if (Bit == StatusWordBits::AltEncodingBit)
        return AltEncoding;
    if (Bit < 0 || Bit >= StatusWordBits::Count)
        return false;
    return StatusBits[static_cast<size_t>(Bit < StatusWordBits::AltEncodingBit ? Bit : Bit - 1)];
}

TKalvexProInterface::TKalvexProInterface() : TFamilyBase(S, S.Id, MonitorTables) {}

// ------------------------------------------------------------- operations --

bool TKalvexProInterface::CompleteNow() { return !S.AltEncoding || Received(AuxBatteryVoltageFlag); }

std::string TKalvexProInterface::DefaultName(int32_t TypeCode) const
{
    if (TypeCode == LiteTypeCode)
        return "Kalvex Lite";
    if (TypeCode == ProTypeCode)
        return "Kalvex Pro";
    return {};
}

std::string TKalvexProInterface::GetDescription() { return "Battery Monitor"; }

// --------------------------------------------------------------- commands --

int64_t TKalvexProInterface::CommandData(const TFamilyCommand&) { return S.InstallerLockPassword; }

bool TKalvexProInterface::AwaitFlags(const TFamilyCommand& Command)
{
    if (Command.Flag != FunctionGroupsFlag)
        return TFamilyBase::AwaitFlags(Command);
    // The dump takes seconds on the bus; each group is reported as it comes.
    ReportProgress(ReadingSettingsStep, 0, FunctionGroupCount);
    ReadingSettings = true;
    const bool received = TFamilyBase::AwaitFlags(Command);
    ReadingSettings = false;
    return received;
}

bool TKalvexProInterface::SendCommand(const std::string& Name)
{
    const bool result = TFamilyBase::SendCommand(Name);
    if (result && (Name == "CMD_INSTALLER_LOCK_ON" || Name == "CMD_INSTALLER_LOCK_OFF"))
        TakeAcknowledgedLock(Name == "CMD_INSTALLER_LOCK_ON");
    return result;
}

// The monitor has acknowledged a lock change, but the status word stored
// may be one it sent before: what is read of the lock from now on must not
// contradict the acknowledgement. Take the acknowledged state, then ask for
// the status word so that everything else in it is the monitor's own too.
void TKalvexProInterface::TakeAcknowledgedLock(bool Locked)
{
    const size_t bit = StatusWordBits::InstallerLockBit; // below the encoding bit: stored at its own index
    S.StatusBits[bit] = Locked;
    if (const TFamilyCommand* ask = FindCommand(Command::GetStatusWord, TCommandWait::Flags))
        RunCommandStep(*ask);
}

// -------------------------------------------------------------- reception --

// Identified without all its data: ask for everything. Sent once the reply
// is fully taken in, so that a link that fails to write loses none of it.
void TKalvexProInterface::Accepted(const TZelLinkMessage& Msg)
{
    if (IsComplete())
        RequestAnswered(Command::GetAllStatus);
    else if (Msg.Code == Reply::Identification)
        AskWhenDue(Command::GetAllStatus);
}

void TKalvexProInterface::Decode(const TZelLinkMessage& Msg)
{
    switch (Msg.Code) {
    case Reply::FunctionGroup:
        DecodeFunctionGroup(Msg);
        return;
    case Reply::HistoryDump:
        DecodeHistory(Msg);
        return;
    case Reply::StatusDump:
        DecodeStatusDump(Msg);
        return;
    default:
        break;
    }
    if (const TValueReply* format = FindValueReply(Msg.Code))
        DecodeValue(Msg, *format);
    // Other codes are accepted and carry nothing for us.
}

void TKalvexProInterface::DecodeValue(const TZelLinkMessage& Msg, const TValueReply& Format)
{
    const int32_t value = UnpackValue(
        Msg.Data, Msg.DataLength, Format.DataLength, S.AltEncoding ? Format.AltSignBit : Format.SignBit);
    const bool altEncoding = S.AltEncoding;
    if (const TValueStore<TState>* handler = FindCode(ValueHandlers, Msg.Code))
        handler->Store(S, value, Msg);
    Flags.SetData(Msg.Code);
    // Values that came before the status word named the other encoding were
    // read in the wrong one: the device is not complete until they come again.
    if (S.AltEncoding != altEncoding && !S.Complete)
        for (int flag : EncodingDependentFlags)
            Flags.Data.reset(static_cast<size_t>(flag));
}

// The dumps are read from fixed positions. A dump shorter than its layout is
// refused: the bytes past its end were never sent, and taking them would put
// stale data into the settings or counters.
void TKalvexProInterface::DecodeFunctionGroup(const TZelLinkMessage& Msg)
{
    const TFunctionGroupLayout* layout =
        Msg.DataLength > 0 ? FunctionGroupLayout(Msg.Data[0], S.Id.Version) : nullptr;
    if (!layout || Msg.DataLength < layout->DataLength())
        throw EGeneralCommError(ReceptionErrorText);
    ReadFunctionGroup(*layout, Msg.Data, S.Functions);
    Flags.SetData(FunctionGroupFlag(layout->Group));
    if (ReadingSettings)
        ReportProgress(ReadingSettingsStep, FunctionGroupsReceived(), FunctionGroupCount);
}

int TKalvexProInterface::FunctionGroupsReceived() const
{
    int count = 0;
    for (int group = 1; group <= FunctionGroupCount; ++group)
        count += Flags.Data.test(static_cast<size_t>(FunctionGroupFlag(group))) ? 1 : 0;
    return count;
}

void TKalvexProInterface::DecodeHistory(const TZelLinkMessage& Msg)
{
    const int part = Msg.DataLength > 0 ? Msg.Data[0] : 0;
    if (part < 1 || part > HistoryPartCount || Msg.DataLength < HistoryPartDataLength(part))
        throw EGeneralCommError(ReceptionErrorText);
    for (const THistorySlot& slot : HistoryLayout)
        if (slot.Part == part)
            S.History[slot.Field] = ReadGroups(Msg.Data, slot.FirstByte, slot.Bytes);
    Flags.SetData(HistoryPartFlag(part));
    RequestAnswered(Command::GetHistoryDump);
}

void TKalvexProInterface::DecodeStatusDump(const TZelLinkMessage& Msg)
{
    using namespace StatusDumpLayout;
    if (Msg.DataLength < DataLength || Msg.Data[0] != Marker)
        throw EGeneralCommError(ReceptionErrorText);
    S.DaysRunning = static_cast<int32_t>(ReadGroups(Msg.Data, DaysRunningAt, FieldBytes) >> DaysShift);
    S.DaysSinceSynchronized =
        static_cast<int32_t>(ReadGroups(Msg.Data, DaysSinceSynchronizedAt, FieldBytes) >> DaysShift);
    const double efficiency = ReadGroups(Msg.Data, ChargeEfficiencyAt, FieldBytes);
    S.ChargeEfficiency = static_cast<int32_t>(RoundHalfAway(efficiency / ChargeEfficiencyOne * 1000));
    Flags.SetData(StatusDumpFlag);
    RequestAnswered(Command::GetStatusDump);
}

// --------------------------------------------------------------- settings --

bool TKalvexProInterface::BeginSettings()
{
    S.ProgramFunctions = S.Functions;
    return true;
}

TSettingCodes TKalvexProInterface::ProgrammedCodes(const TSettingCodes& Codes, int32_t Version)
{
    TSettingCodes held = Codes;
    for (const TSetting& setting : Settings)
        held[setting.Index] = LimitedCode(setting, Version, Codes[setting.Index]);
    held[SelfDischargeRateSetting] = SentSelfDischargeRate(held[SelfDischargeRateSetting], Version);
    return held;
}

bool TKalvexProInterface::SetParameter(const std::string& Name, int32_t Value)
{
    if (const TSetting* setting = FindSetting(Name)) {
        S.ProgramFunctions[setting->Index] = LimitedCode(*setting, S.Id.Version, Value);
        return true;
    }
    return SetInstallerLockPassword(Name, Value, S.InstallerLockPassword);
}

bool TKalvexProInterface::ProgramSettings()
{
    // Assembled here and handed out at the end: commands sent during the
    // waits have outcomes of their own.
    TExchangeOutcome outcome;
    outcome.GroupCount = FunctionGroupCount;
    outcome.TimeoutMs = ProgramAcknowledgeMs;
    for (int group = 1; group <= FunctionGroupCount; ++group) {
        outcome.Group = group;
        ReportProgress(WritingSettingsStep, group - 1, FunctionGroupCount);
        // The version is read per group: an identification reply may
        // arrive during the previous group's wait.
        const int32_t version = S.Id.Version;
        const TFunctionGroupLayout& layout = *FunctionGroupLayout(group, version);
        // The self-discharge rate travels in group 5; only that group's
        // write cuts it, so a write that stops earlier leaves it as set.
        if (group == 5)
            S.ProgramFunctions[SelfDischargeRateSetting] =
                SentSelfDischargeRate(S.ProgramFunctions[SelfDischargeRateSetting], version);

        // What this group sends; SetParameter calls during the wait do
        // not change what is recorded as programmed.
        const TSettingCodes sent = S.ProgramFunctions;
        TSettingCodes onWire = sent;
        onWire[UnnamedSetting] = 0;
        TZelLinkMessage msg = Request(Command::FunctionGroup);
        msg.DataLength = WriteFunctionGroup(layout, onWire, msg.Data);

        // An acknowledgement lost or spoilt on the line is no answer: the
        // group goes again, which the monitor takes as the same write. A
        // refusal is the monitor's answer and stands.
        bool acknowledged = false;
        try {
            for (int attempt = 0; !acknowledged; ++attempt) {
                acknowledged = Transmit(msg, ProgramAcknowledgeMs);
                if (acknowledged)
                    break;
                outcome.Failure = AnswerFailure();
                if (outcome.Failure == TExchangeFailure::Refused || attempt == GroupRepeats)
                    break;
                ++outcome.Repeats;
            }
        } catch (const EWriteCommError&) {
            outcome.Failure = TExchangeFailure::PortGone;
            Exchange = outcome;
            throw;
        }
        if (!acknowledged) {
            Exchange = outcome;
            return false;
        }
        outcome.Failure = TExchangeFailure::None;
        for (uint8_t i = 0; i < layout.FieldCount; ++i) {
            const uint8_t index = layout.Fields[i].Index;
            S.Functions[index] = sent[index];
        }
    }
    outcome.Group = 0;
    Exchange = outcome;
    ReportProgress(WritingSettingsStep, FunctionGroupCount, FunctionGroupCount);
    return true;
}
