#include "setup/DeviceOperations.h"

#include "common/Common.h"
#include "devices/DeviceList.h"

#include <algorithm>

namespace {

const char* const ProgrammingFailed = "Error programming device!";
const char* const LockFailed = "Error enabling installer lock!";
const char* const UnlockFailed = "Error disabling installer lock!";
const char* const CutShort = "Cut short: Quarnel is closing.";

TOperationResult Success() { return {TOperationOutcome::Succeeded, {}, {}}; }

} // namespace

const char* const TDeviceOperations::DumpTimedOut = "Error reading setup data from device! Operation timed-out.";

void TDeviceOperations::Log(const std::string& Text, int Level) const
{
    if (OnLog)
        OnLog(Text, Level);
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
    return device->ProgramSettings();
}

TDeviceOperations::TReadOutcome TDeviceOperations::ReadSettings(TKalvexProSetupRecord& Into)
{
    if (ReadBusy)
        return TReadOutcome::Busy;
    const TRaisedFlag busy(ReadBusy);
    TDevice* device = Device();
    if (!device)
        return TReadOutcome::TimedOut;
    // Held from before the first wait: a device dropped during the dump
    // must stay alive until the walk has asked it (and been refused).
    const TDeviceHold hold(*device);
    if (!device->SendCommand("CMD_GET_FUNCTION_DUMP"))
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
    TDevice* device = Device();
    TimedOut = !device;
    if (TimedOut)
        return report;
    const TDeviceHold hold(*device); // from before the first wait, as for Read
    // A port that failed is no time-out: nothing more can come.
    if (!device->SendCommand("CMD_GET_FUNCTION_DUMP")) {
        TimedOut = !device->PortLost;
        return report;
    }
    const TKalvexProSetupRecord setup = Setup;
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
    TDevice* device = Device();
    return device && device->SendCommand("CMD_RESET_BATTERY");
}

// ---------------------------------------------------------------------------
// Actions

TOperationResult TDeviceOperations::Program(const TKalvexProSetupRecord& Preset, const TProgramOptions& Options)
{
    // The caller's record may change while a step waits; the whole run
    // writes and compares one preset.
    const TKalvexProSetupRecord setup = Preset;
    const TOperationResult result = ProgramAction(setup, Options);
    Record(TProductionOperation::Program, setup, Options.PresetName, Options, result);
    return result;
}

TOperationResult TDeviceOperations::ProgramAction(const TKalvexProSetupRecord& setup, const TProgramOptions& Options)
{
    const TRun run(*this, 1 + Options.Verify + Options.ClearHistory + Options.Lock);
    // What the monitor already holds when a later step fails: the failure
    // must not read as if nothing had been written.
    bool written = false;
    bool cleared = !Options.ClearHistory;
    const auto failed = [&](TOperationResult Result, const std::string& Message) {
        Log(Message, 3);
        Result.Message = Message;
        if (Result.Outcome == TOperationOutcome::CutShort) {
            Log(CutShort, 3);
            Result.Message = CutShort;
        }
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
        return failed({TOperationOutcome::Busy, {}, {}}, ProgrammingFailed);
    // Busy to the end, not only while writing: a second Program must not
    // write between this one's verify and its lock.
    const TRaisedFlag busy(ProgramBusy);
    if (!Write(setup))
        return failed({}, ProgrammingFailed);
    written = true;
    // Closing: the settings are all in; nothing more is started.
    const auto stopped = [&] { return StopRequested; };
    const TOperationResult cutShort{TOperationOutcome::CutShort, {}, {}};
    if (stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.Verify) {
        const TOperationResult verified = VerifyAction(setup);
        if (!verified.Ok())
            return failed(verified, ProgrammingFailed);
    }
    if (Options.ClearHistory && stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.ClearHistory) {
        const TOperationResult result = ClearHistoryAction();
        if (!result.Ok())
            return failed(result, result.Message); // in place of the general failure, as its reason
        cleared = true;
    }
    if (Options.Lock && stopped())
        return failed(cutShort, ProgrammingFailed);
    if (Options.Lock) {
        Log("Confirming installer lock password...", 0);
        if (Options.ConfirmLock && !Options.ConfirmLock()) {
            if (stopped())
                return failed(cutShort, ProgrammingFailed);
            Log("Error enabling installer lock! Aborted by user.", 3);
            return failed({TOperationOutcome::Aborted, {}, {}}, ProgrammingFailed);
        }
        const TOperationResult locked = LockAction(Options.LockCode);
        if (!locked.Ok())
            return failed(locked, ProgrammingFailed);
    }
    Log("Device programmed successfully!", 4);
    if (Options.Lock)
        Log("The device is now locked: it can only be read and verified until it is unplugged.", 4);
    Finished();
    return Success();
}

TOperationResult TDeviceOperations::Read(TKalvexProSetupRecord& Into, const std::function<void()>& Review)
{
    const TRun run(*this, 1);
    Step("Reading device");
    Log("Reading device...", 0);
    const TReadOutcome outcome = ReadSettings(Into);
    if (outcome == TReadOutcome::TimedOut) {
        return {TOperationOutcome::TimedOut, DumpTimedOut, {}};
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
    return {outcome == TReadOutcome::Busy ? TOperationOutcome::Busy : TOperationOutcome::Failed, "Error reading device!", {}};
}

TOperationResult TDeviceOperations::Verify(const TKalvexProSetupRecord& Setup, const std::string& PresetName)
{
    const TKalvexProSetupRecord setup = Setup;
    TOperationResult result;
    {
        const TRun run(*this, 1);
        result = VerifyAction(setup);
        if (result.Ok())
            Finished();
    }
    Record(TProductionOperation::Verify, setup, PresetName, {}, result);
    return result;
}

void TDeviceOperations::Record(TProductionOperation Operation, const TKalvexProSetupRecord& Setup,
    const std::string& PresetName, const TProgramOptions& Options, const TOperationResult& Result) const
{
    // A refused second start asked nothing of the device: no unit to record.
    if (!OnRecord || Result.Outcome == TOperationOutcome::Busy)
        return;
    TProductionRecord record;
    record.Time = QDateTime::currentDateTime();
    record.ProgramVersion = ProgramVersion;
    if (const TDevice* device = Device()) {
        record.Port = device->PortID;
        record.Address = device->Address;
        record.DeviceType = device->DeviceType;
        record.Model = device->Name;
        record.FirmwareVersion = device->Version >= 0 ? std::to_string(device->Version) : std::string();
        record.DeviceName = device->DeviceName;
    }
    record.Preset = PresetName;
    record.PresetChecksum = PresetCodesChecksum(Setup);
    record.HistoryCleared = Options.ClearHistory;
    record.Locked = Options.Lock;
    record.Operation = Operation;
    record.Success = Result.Ok();
    record.Message = Result.Message;
    if (Result.Outcome == TOperationOutcome::Differs)
        record.Differences = Result.Report.Differences;
    OnRecord(record);
}

TOperationResult TDeviceOperations::VerifyAction(const TKalvexProSetupRecord& Setup)
{
    Step("Verifying device");
    Log("Verifying device...", 0);
    bool timedOut = false;
    TOperationResult result;
    result.Report = CompareWithDevice(Setup, true, timedOut);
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
    for (const std::string& line : VerifyReportLines(result.Report))
        Log(line, 3);
    if (timedOut)
        result.Message = DumpTimedOut;
    return result;
}

TOperationResult TDeviceOperations::ClearHistory()
{
    const TRun run(*this, 1);
    const TOperationResult result = ClearHistoryAction();
    if (result.Ok()) {
        Finished();
        return result;
    }
    Log(result.Message, 3);
    return result;
}

TOperationResult TDeviceOperations::ClearHistoryAction()
{
    Log("Clearing history and status data...", 0);
    Step("Clearing history and status data");
    if (ResetHistory())
        return Success();
    return {TOperationOutcome::Failed, "Error clearing history and status data!", {}};
}

TOperationResult TDeviceOperations::Lock(int32_t LockCode)
{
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
    TDevice* device = Device();
    if (device) {
        const TDeviceHold hold(*device);
        if (device->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", LockCode) && device->SendCommand("CMD_INSTALLER_LOCK_ON"))
            return Success();
    }
    Log(LockFailed, 3);
    return {TOperationOutcome::Failed, LockFailed, {}};
}

TOperationResult TDeviceOperations::Unlock(const std::optional<int32_t>& LockCode)
{
    const TRun run(*this, 1);
    TOperationResult result;
    if (!LockCode) {
        result = {TOperationOutcome::Aborted, "Error disabling installer lock! Aborted by user.", {}};
    } else {
        Log("Disabling installer lock...", 0);
        Step("Disabling installer lock");
        TDevice* device = Device();
        if (!device) {
            result = {TOperationOutcome::Failed, UnlockFailed, {}};
        } else {
            const TDeviceHold hold(*device);
            if (!device->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", *LockCode))
                result = {TOperationOutcome::Failed, UnlockFailed, {}};
            else if (!device->SendCommand("CMD_INSTALLER_LOCK_OFF"))
                result = {TOperationOutcome::Refused, "Error disabling installer lock! Password incorrect.", {}};
            else
                result = Success();
        }
    }
    if (result.Ok()) {
        Finished();
        return result;
    }
    Log(result.Message, 3);
    // One attempt per connection: the monitor stays locked until it is
    // plugged in again.
    Log("To try another password, unplug the monitor and plug it in again.", 0);
    return result;
}
