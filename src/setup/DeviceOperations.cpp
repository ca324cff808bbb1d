#include "setup/DeviceOperations.h"

#include "common/Common.h"
#include "devices/DeviceList.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

const char* const ProgrammingFailed = "Error programming device!";
const char* const LockFailed = "Error enabling installer lock!";
const char* const UnlockFailed = "Error disabling installer lock!";
const char* const CutShort = "Cut short: Quarnel is closing.";
const char* const CheckingAfterRepeat = "A settings group was sent again: reading the settings back...";
const char* const NotHeldAfterRepeat = "After a settings group was sent again, the monitor does not hold the settings "
                                       "written: it may hold part of the new settings; program it again.";

// What the log says where the front ends differ, one row per front end.
struct TFrontEndLines {
    const char* NowLocked;
    const char* AnotherPassword;
    // Where Program's settings write and history reset end, before its next
    // step starts; empty: not said (the window's log keeps its lines).
    const char* SettingsWritten;
    const char* HistoryCleared;
    // A Verify's differences, one line each.
    bool DifferencesLogged;
};

constexpr TFrontEndLines FrontEndLines[] = {
    // TFrontEnd::Window
    {"The device is now locked: it can only be read and verified until it is unplugged.",
        "To try another password, unplug the monitor and plug it in again.", "", "", true},
    // TFrontEnd::CommandLine
    {"The device is now locked: it can only be read and verified until quarnel-cli unlock turns the lock off.",
        "To try another password, run quarnel-cli unlock again.", "Settings written.",
        "History and status data cleared.", false},
};

static_assert(std::size(FrontEndLines) == static_cast<size_t>(TFrontEnd::CommandLine) + 1, "one row per front end");

const TFrontEndLines& LinesOf(TFrontEnd FrontEnd) { return FrontEndLines[static_cast<size_t>(FrontEnd)]; }

// A result without a report.
TOperationResult Ended(TOperationOutcome Outcome, std::string Message = {})
{
    TOperationResult result;
    result.Outcome = Outcome;
    result.Message = std::move(Message);
    return result;
}

TOperationResult Success() { return Ended(TOperationOutcome::Succeeded); }

// An exchange in the operator's words: what it is, how a missing answer and a
// refusal are said of it, and what was under way when the port went.
struct TExchangeWords {
    std::string Subject;
    const char* NotAnswered;
    const char* Refused;
    std::string During;
};

const TExchangeWords SettingsDump{"The settings", "were not received", "were refused", "reading the settings"};
const TExchangeWords HistoryReset{
    "The history reset", "was not acknowledged", "was refused", "clearing the history and status data"};
const TExchangeWords InstallerLock{
    "The installer lock", "was not acknowledged", "was refused", "enabling the installer lock"};
const TExchangeWords InstallerUnlock{
    "The unlock", "was not acknowledged", "was refused", "disabling the installer lock"};

TExchangeWords SettingsGroup(const TExchangeOutcome& Outcome)
{
    if (Outcome.Group <= 0)
        return {"The settings", "were not acknowledged", "were refused", "writing the settings"};
    const std::string group =
        "settings group " + std::to_string(Outcome.Group) + " of " + std::to_string(Outcome.GroupCount);
    return {"S" + group.substr(1), "was not acknowledged", "was refused", "writing " + group};
}

// Why an exchange failed, in one sentence; empty when it did not fail.
std::string CauseText(const TExchangeWords& Words, const TExchangeOutcome& Outcome, const std::string& Port)
{
    switch (Outcome.Failure) {
    case TExchangeFailure::None:
        return {};
    case TExchangeFailure::NotAcknowledged:
        return Words.Subject + " " + Words.NotAnswered + " within " + std::to_string(Outcome.TimeoutMs) + " ms.";
    case TExchangeFailure::Refused:
        return Words.Subject + " " + Words.Refused + " by the device.";
    case TExchangeFailure::PortGone:
        return "The port " + Port + " went away while " + Words.During + ".";
    case TExchangeFailure::NoDevice:
        return "The device is not connected.";
    }
    return {};
}

} // namespace

const char* const TDeviceOperations::DumpTimedOut = "Error reading setup data from device! Operation timed-out.";

void TDeviceOperations::Log(const std::string& Text, int Level) const
{
    if (OnLog)
        OnLog(Text, Level);
}

void TDeviceOperations::LogCause(TOperationResult& Result, const std::string& Cause) const
{
    Result.Cause = Cause;
    if (!Cause.empty())
        Log(Cause, 3);
}

void TDeviceOperations::LogPresetUse(const TPresetUse& Preset) const
{
    if (Preset.Stored)
        return;
    std::string line = "The settings in use are not the stored preset";
    if (!Preset.Name.empty())
        line += " '" + Preset.Name + "'";
    if (!Preset.Origin.empty())
        line += " (" + Preset.Origin + ")";
    Log(line + ".", 1);
}

// One action from start to end. An action started while another waits (a
// second click, the connection monitor's tick) reports no progress, so that
// the first one's steps stay as they were.
class TDeviceOperations::TRun {
public:
    TRun(TDeviceOperations& Operations, int Steps) : O(Operations)
    {
        if (O.Depth++ > 0)
            return;
        O.StepCount = std::max(1, Steps);
        O.StepIndex = -1;
    }
    ~TRun()
    {
        if (--O.Depth == 0) {
            O.StepIndex = -1;
            O.StopRequested = false;
        }
    }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

private:
    TDeviceOperations& O;
};

void TDeviceOperations::Step(const std::string& Name)
{
    if (Depth != 1)
        return;
    StepName = Name;
    StepIndex = std::min(StepIndex + 1, StepCount - 1);
    if (OnProgress)
        OnProgress({StepName, static_cast<double>(StepIndex) / StepCount});
}

void TDeviceOperations::DeviceProgress(const TProgress& Progress)
{
    // A dump the monitor sends of itself is no operation's business.
    if (Depth != 1 || StepIndex < 0 || Progress.Total <= 0 || !OnProgress)
        return;
    const double done = std::clamp(static_cast<double>(Progress.Done) / Progress.Total, 0.0, 1.0);
    // The whole only once the operation has ended, not when a step's last
    // group is in.
    const double fraction = std::min((StepIndex + done) / StepCount, 0.999);
    OnProgress({StepName, fraction});
}

void TDeviceOperations::Finished()
{
    if (Depth == 1 && OnProgress)
        OnProgress({StepName, 1.0});
}

// ---------------------------------------------------------------------------
// Single steps

bool TDeviceOperations::WriteSettings(const TKalvexProSetupRecord& Setup)
{
    if (ProgramBusy)
        return false;
    const TRaisedFlag busy(ProgramBusy);
    return Write(Setup);
}

bool TDeviceOperations::Write(const TKalvexProSetupRecord& Setup)
{
    LastExchange = {TExchangeFailure::NoDevice};
    TDevice* device = Device();
    if (!device)
        return false;
    // Held for the whole run: the device may be dropped from the list
    // during a wait, and must then not be freed under us.
    const TDeviceHold hold(*device);
    const TKalvexProSetupRecord setup = Setup; // Setup may change during a wait
    device->BeginSettings();
    for (const TKalvexProSetting& setting : KalvexProSettings)
        device->SetParameter(setting.Name, static_cast<int32_t>(setup.*setting.Field));
    const bool written = device->ProgramSettings();
    LastExchange = device->LastExchange;
    LastPort = device->PortID;
    return written;
}

TDeviceOperations::TReadOutcome TDeviceOperations::ReadSettings(TKalvexProSetupRecord& Into)
{
    if (ReadBusy)
        return TReadOutcome::Busy;
    const TRaisedFlag busy(ReadBusy);
    LastExchange = {TExchangeFailure::NoDevice};
    TDevice* device = Device();
    if (!device)
        return TReadOutcome::TimedOut;
    // Held from before the first wait: a device dropped during the dump
    // must stay alive until the walk has asked it (and been refused).
    const TDeviceHold hold(*device);
    const bool dumped = device->SendCommand("CMD_GET_FUNCTION_DUMP");
    LastExchange = device->LastExchange;
    LastPort = device->PortID;
    if (!dumped)
        return device->PortLost ? TReadOutcome::Failed : TReadOutcome::TimedOut;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter parameter;
        if (!device->GetParameter(setting.Name, parameter))
            return TReadOutcome::Partial;
        Into.*setting.Field = static_cast<uint32_t>(parameter.Value);
    }
    return TReadOutcome::Complete;
}

TVerifyReport TDeviceOperations::CompareWithDevice(const TKalvexProSetupRecord& Setup, bool ListAll, bool& TimedOut)
{
    TimedOut = false;
    TVerifyReport report; // no answer, until the settings are in
    if (VerifyBusy) {
        report.Outcome = TVerifyReport::TOutcome::Busy;
        return report;
    }
    const TRaisedFlag busy(VerifyBusy);
    LastExchange = {TExchangeFailure::NoDevice};
    TDevice* device = Device();
    TimedOut = !device;
    if (TimedOut)
        return report;
    const TDeviceHold hold(*device); // from before the first wait, as for Read
    const bool dumped = device->SendCommand("CMD_GET_FUNCTION_DUMP");
    LastExchange = device->LastExchange;
    LastPort = device->PortID;
    // A port that failed is no time-out: nothing more can come.
    if (!dumped) {
        TimedOut = !device->PortLost;
        return report;
    }
    // What this monitor holds once the preset is in: an older one keeps
    // some settings cut to what its version takes, and that is no difference.
    const TKalvexProSetupRecord setup = device->Version >= 0 ? ProgrammedSetup(Setup, device->Version) : Setup;
    const TSettingReader read = [device](const std::string& Name, TParameter& Parameter) {
        return device->GetParameter(Name, Parameter);
    };
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter parameter;
        if (!read(setting.Name, parameter))
            return report;
        if (!CodeMatches(setup, setting, parameter)) {
            // Reading a setting waits for nothing, so this walk sees the
            // same settings as the one it follows.
            if (ListAll)
                return CompareSettings(setup, read);
            report.Outcome = TVerifyReport::TOutcome::Differs;
            return report;
        }
    }
    report.Outcome = TVerifyReport::TOutcome::Matches;
    return report;
}

bool TDeviceOperations::ResetHistory()
{
    LastExchange = {TExchangeFailure::NoDevice};
    TDevice* device = Device();
    if (!device)
        return false;
    const TDeviceHold hold(*device); // its outcome is read after the wait
    const bool reset = device->SendCommand("CMD_RESET_BATTERY");
    LastExchange = device->LastExchange;
    LastPort = device->PortID;
    return reset;
}

// ---------------------------------------------------------------------------
// Actions

TOperationResult TDeviceOperations::Program(const TKalvexProSetupRecord& Preset, const TProgramOptions& Options)
{
    // One action at a time: a start inside another one's wait asks the
    // device nothing and says nothing.
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    // The caller's record may change while a step waits; the whole run
    // writes and compares one preset.
    const TKalvexProSetupRecord setup = Preset;
    const TOperationResult result = ProgramAction(setup, Options);
    Record(TProductionOperation::Program, setup, Options.Preset, Options, result);
    return result;
}

TOperationResult TDeviceOperations::ProgramAction(const TKalvexProSetupRecord& setup, const TProgramOptions& Options)
{
    const TRun run(*this, 1 + Options.Verify + Options.ClearHistory + Options.Lock);
    // What the monitor already holds when a later step fails: the failure
    // must not read as if nothing had been written.
    bool written = false;
    bool cleared = !Options.ClearHistory;
    int repeats = 0;
    // Cause: a step's own cause, logged right after its failure line.
    const auto failed = [&](TOperationResult Result, const std::string& Message, const std::string& Cause = {}) {
        Log(Message, 3);
        Result.Message = Message;
        Result.Repeats = repeats;
        // A step that failed inside (the verify, the lock) logged its own
        // cause and keeps it in Result.
        const std::string cause = Result.Outcome == TOperationOutcome::CutShort ? std::string(CutShort) : Cause;
        if (!cause.empty())
            LogCause(Result, cause);
        if (written && !cleared)
            Log(std::string("The settings were written, but the history and status data were not cleared") +
                    (Options.Lock ? " and the device is not locked." : "."),
                3);
        else if (written && Options.Lock)
            Log("The settings were written, but the device is not locked.", 3);
        return Result;
    };

    Step("Programming device");
    Log("Programming device...", 0);
    if (ProgramBusy)
        return failed(Ended(TOperationOutcome::Busy), ProgrammingFailed);
    // Busy to the end, not only while writing: a second Program must not
    // write between this one's verify and its lock.
    const TRaisedFlag busy(ProgramBusy);
    LogPresetUse(Options.Preset);
    const bool wrote = Write(setup);
    const TExchangeOutcome write = LastExchange;
    repeats = write.Repeats;
    if (!wrote) {
        const TOperationResult result = failed({}, ProgrammingFailed, CauseText(SettingsGroup(write), write, LastPort));
        // Groups before the failing one were acknowledged: the monitor holds them.
        if (write.Group > 1)
            Log("The monitor may hold part of the new settings (groups written: " + std::to_string(write.Group - 1) +
                    " of " + std::to_string(write.GroupCount) + "); program it again.",
                3);
        return result;
    }
    // An acknowledgement names no group: after a repeat, a late one may have
    // been taken for a later group's, and a refusal or a loss gone unseen.
    // The monitor's settings are read back before the write counts as done.
    if (write.Repeats > 0 && !Options.Verify) {
        Log(CheckingAfterRepeat, 0);
        bool timedOut = false;
        if (CompareWithDevice(setup, false, timedOut).Outcome != TVerifyReport::TOutcome::Matches)
            return failed({}, ProgrammingFailed, NotHeldAfterRepeat);
    }
    written = true;
    const TFrontEndLines& lines = LinesOf(FrontEnd);
    if (*lines.SettingsWritten)
        Log(lines.SettingsWritten, 0);
    // Closing: the settings are all in; nothing more is started.
    const auto stopped = [&] { return StopRequested; };
    const TOperationResult cutShort = Ended(TOperationOutcome::CutShort);
    if (stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.Verify) {
        const TOperationResult verified = VerifyAction(setup, nullptr);
        if (!verified.Ok())
            return failed(verified, ProgrammingFailed);
    }
    if (Options.ClearHistory && stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.ClearHistory) {
        const TOperationResult result = ClearHistoryAction();
        if (!result.Ok())
            return failed(result, result.Message, result.Cause); // in place of the general failure, as its reason
        cleared = true;
        if (*lines.HistoryCleared)
            Log(lines.HistoryCleared, 0);
    }
    if (Options.Lock && stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.Lock) {
        Log("Confirming installer lock password...", 0);
        if (Options.ConfirmLock && !Options.ConfirmLock()) {
            if (stopped())
                return failed(cutShort, ProgrammingFailed);
            Log("Error enabling installer lock! Aborted by user.", 3);
            return failed(Ended(TOperationOutcome::Aborted), ProgrammingFailed);
        }
        const TOperationResult locked = LockAction(Options.LockCode);
        if (!locked.Ok())
            return failed(locked, ProgrammingFailed);
    }
    Log("Device programmed successfully!", 4);
    if (Options.Lock)
        Log(lines.NowLocked, 4);
    Finished();
    TOperationResult result = Success();
    result.Repeats = repeats;
    return result;
}

TOperationResult TDeviceOperations::Read(TKalvexProSetupRecord& Into, const std::function<void()>& Review)
{
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    const TRun run(*this, 1);
    Step("Reading device");
    Log("Reading device...", 0);
    const TReadOutcome outcome = ReadSettings(Into);
    const std::string cause = CauseText(SettingsDump, LastExchange, LastPort);
    if (outcome == TReadOutcome::TimedOut) {
        // The window shows this one in a box; the log keeps to its step.
        TOperationResult result = Ended(TOperationOutcome::TimedOut, DumpTimedOut);
        result.Cause = cause;
        return result;
    }
    // A busy or failed Read has read nothing to show.
    if (outcome != TReadOutcome::Busy && outcome != TReadOutcome::Failed && Review)
        Review();
    if (outcome == TReadOutcome::Complete) {
        Log("Device read successfully!", 4);
        Finished();
        return Success();
    }
    Log("Error reading device!", 3);
    TOperationResult result = Ended(
        outcome == TReadOutcome::Busy ? TOperationOutcome::Busy : TOperationOutcome::Failed, "Error reading device!");
    if (outcome == TReadOutcome::Failed)
        LogCause(result, cause);
    return result;
}

TOperationResult TDeviceOperations::Verify(const TKalvexProSetupRecord& Setup, const TPresetUse& Preset)
{
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    const TKalvexProSetupRecord setup = Setup;
    TOperationResult result;
    {
        const TRun run(*this, 1);
        result = VerifyAction(setup, &Preset);
        if (result.Ok())
            Finished();
    }
    Record(TProductionOperation::Verify, setup, Preset, {}, result);
    return result;
}

void TDeviceOperations::Record(TProductionOperation Operation, const TKalvexProSetupRecord& Setup,
    const TPresetUse& Preset, const TProgramOptions& Options, const TOperationResult& Result) const
{
    // A refused second start asked nothing of the device: no unit to record.
    if (!OnRecord || Result.Outcome == TOperationOutcome::Busy)
        return;
    TProductionRecord record;
    record.Time = QDateTime::currentDateTime();
    record.ProgramVersion = ProgramVersion;
    // The checksum is of the codes written or compared: the preset's as the
    // family limits them to the device's version.
    record.PresetChecksum = PresetCodesChecksum(Setup);
    if (const TDevice* device = Device()) {
        record.Port = device->PortID;
        record.Address = device->Address;
        record.DeviceType = device->DeviceType;
        record.Model = device->Name;
        record.FirmwareVersion = device->Version >= 0 ? std::to_string(device->Version) : std::string();
        record.DeviceName = device->DeviceName;
        if (device->Version >= 0)
            record.PresetChecksum = PresetCodesChecksum(ProgrammedSetup(Setup, device->Version));
    }
    record.Preset = Preset.Name;
    record.StoredPreset = Preset.Stored;
    record.SettingsOrigin = Preset.Origin;
    record.Repeats = Result.Repeats;
    record.Cause = Result.Cause;
    record.HistoryCleared = Options.ClearHistory;
    record.Locked = Options.Lock;
    record.Operation = Operation;
    record.Success = Result.Ok();
    record.Message = Result.Message;
    if (Result.Outcome == TOperationOutcome::Differs)
        record.Differences = Result.Report.Differences;
    OnRecord(record);
}

TOperationResult TDeviceOperations::VerifyAction(const TKalvexProSetupRecord& Setup, const TPresetUse* Preset)
{
    Step("Verifying device");
    Log("Verifying device...", 0);
    if (Preset)
        LogPresetUse(*Preset);
    bool timedOut = false;
    TOperationResult result;
    result.Report = CompareWithDevice(Setup, true, timedOut);
    const TExchangeOutcome dump = LastExchange;
    switch (result.Report.Outcome) {
    case TVerifyReport::TOutcome::Matches:
        Log("Device verified successfully.", 4);
        result.Outcome = TOperationOutcome::Succeeded;
        return result;
    case TVerifyReport::TOutcome::Differs:
        result.Outcome = TOperationOutcome::Differs;
        break;
    case TVerifyReport::TOutcome::Busy:
        result.Outcome = TOperationOutcome::Busy;
        break;
    case TVerifyReport::TOutcome::NoAnswer:
        result.Outcome = timedOut ? TOperationOutcome::TimedOut : TOperationOutcome::Failed;
        break;
    }
    // Which settings differ, or why none could be compared.
    result.Message = "Error verifying device!";
    Log(result.Message, 3);
    if (result.Outcome == TOperationOutcome::Differs) {
        const size_t count = result.Report.Differences.size();
        result.Cause = std::to_string(count) + (count == 1 ? " setting differs" : " settings differ") +
            " from the preset.";
    } else if (result.Report.Outcome == TVerifyReport::TOutcome::NoAnswer) {
        LogCause(result, CauseText(SettingsDump, dump, LastPort));
    }
    if (result.Report.Outcome != TVerifyReport::TOutcome::Differs || LinesOf(FrontEnd).DifferencesLogged)
        for (const std::string& line : VerifyReportLines(result.Report))
            Log(line, 3);
    if (timedOut)
        result.Message = DumpTimedOut;
    return result;
}

TOperationResult TDeviceOperations::ClearHistory()
{
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    const TRun run(*this, 1);
    TOperationResult result = ClearHistoryAction();
    if (result.Ok()) {
        Finished();
        return result;
    }
    Log(result.Message, 3);
    LogCause(result, result.Cause);
    return result;
}

TOperationResult TDeviceOperations::ClearHistoryAction()
{
    Log("Clearing history and status data...", 0);
    Step("Clearing history and status data");
    if (ResetHistory())
        return Success();
    TOperationResult result = Ended(TOperationOutcome::Failed, "Error clearing history and status data!");
    result.Cause = CauseText(HistoryReset, LastExchange, LastPort);
    return result;
}

TOperationResult TDeviceOperations::Lock(int32_t LockCode)
{
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    const TRun run(*this, 1);
    const TOperationResult result = LockAction(LockCode);
    if (result.Ok())
        Finished();
    return result;
}

TOperationResult TDeviceOperations::LockAction(int32_t LockCode)
{
    Log("Enabling installer lock...", 0);
    Step("Enabling installer lock");
    TExchangeOutcome lock{TExchangeFailure::NoDevice};
    std::string port;
    TDevice* device = Device();
    if (device) {
        const TDeviceHold hold(*device);
        port = device->PortID;
        if (device->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", LockCode)) {
            if (device->SendCommand("CMD_INSTALLER_LOCK_ON"))
                return Success();
            lock = device->LastExchange;
        } else if (device->PortLost) {
            lock.Failure = TExchangeFailure::PortGone;
        }
    }
    Log(LockFailed, 3);
    TOperationResult result = Ended(TOperationOutcome::Failed, LockFailed);
    LogCause(result, CauseText(InstallerLock, lock, port));
    return result;
}

TOperationResult TDeviceOperations::Unlock(const std::optional<int32_t>& LockCode)
{
    if (Depth > 0)
        return Ended(TOperationOutcome::Busy);
    const TRun run(*this, 1);
    TOperationResult result;
    if (!LockCode) {
        result = Ended(TOperationOutcome::Aborted, "Error disabling installer lock! Aborted by user.");
    } else {
        Log("Disabling installer lock...", 0);
        Step("Disabling installer lock");
        TDevice* device = Device();
        if (!device) {
            result = Ended(TOperationOutcome::Failed, UnlockFailed);
        } else {
            const TDeviceHold hold(*device);
            if (!device->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", *LockCode)) {
                result = Ended(TOperationOutcome::Failed, UnlockFailed);
            } else if (device->SendCommand("CMD_INSTALLER_LOCK_OFF")) {
                result = Success();
            } else if (device->LastExchange.Failure == TExchangeFailure::Refused) {
                result = Ended(TOperationOutcome::Refused, "Error disabling installer lock! Password incorrect.");
            } else {
                // No answer is no verdict on the password.
                result = Ended(TOperationOutcome::Failed, UnlockFailed);
                result.Cause = CauseText(InstallerUnlock, device->LastExchange, device->PortID);
            }
        }
    }
    if (result.Ok()) {
        Finished();
        return result;
    }
    Log(result.Message, 3);
    if (!result.Cause.empty())
        Log(result.Cause, 3);
    // One attempt per connection: the monitor stays locked until it is
    // plugged in again.
    Log(LinesOf(FrontEnd).AnotherPassword, 0);
    return result;
}
