#pragma once

#include "common/Progress.h"
#include "devices/DeviceInterfaceCommon.h"
#include "setup/CommonFrameRecords.h"
#include "setup/KalvexProVerify.h"
#include "setup/ProductionRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

class TDevice;

// Raised by the setup dialog's Read and Verify when the monitor does not
// send its settings.
class ESetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How an operation on a monitor ended.
enum class TOperationOutcome : uint8_t {
    Succeeded,
    Busy,      // the same operation was already running; the device was not asked
    TimedOut,  // the monitor did not send its settings (the window shows this in an error box)
    Failed,    // the device is missing, refused a step or could not be read
    Differs,   // Verify: a setting differs from the preset
    Aborted,   // the operator cancelled a password dialog
    Refused,   // Unlock: the device did not take the password
    CutShort,  // the program was closing: the steps after the settings write were skipped
};

struct TOperationResult {
    TOperationOutcome Outcome = TOperationOutcome::Failed;
    // The failure's text as the log shows it (for TimedOut, the error's
    // text, which is not logged); empty on success.
    std::string Message;
    // Of Verify, and of Program when it verifies: what was compared.
    TVerifyReport Report;
    // Why the failing step failed, as the log's line after Message says it
    // ("Settings group 3 of 6 was refused by the device."); empty when
    // nothing more is known, and on success.
    std::string Cause;
    // Settings groups sent again because their acknowledgement did not come
    // or came spoilt.
    int Repeats = 0;
    bool Ok() const { return Outcome == TOperationOutcome::Succeeded; }
};

// How far an operation has got: the step now running, as the status line
// names it ("Programming device"), and the share of the whole operation done,
// 0 to 1. Reported at the start of every step, during a step when the
// family's own reports are handed in (DeviceProgress), and with 1 once the
// operation has succeeded.
struct TOperationProgress {
    std::string Step;
    double Fraction = 0;
};

// The front end the operations serve. A few log lines are true of one of
// them only: the window keeps its connection to a monitor until the monitor
// is unplugged, and its log is where a Verify's differences are listed;
// each run of the command line is a connection of its own, and it gives the
// differences as its result.
enum class TFrontEnd : uint8_t { Window, CommandLine };

// Which settings an action uses: the preset's name as the selector shows it,
// whether the settings are that stored preset's, and where they came from
// when they are not ("modified: read from COM1:1"). For the log and the
// production record.
struct TPresetUse {
    std::string Name;
    bool Stored = true;
    std::string Origin;
};

// What Program does after writing the settings, in this order: compare them
// with the preset, clear the history and status data, set the installer lock.
struct TProgramOptions {
    bool Verify = false;
    bool ClearHistory = false;
    bool Lock = false;
    int32_t LockCode = 0; // InstallerLockCode(password): the password itself never comes here
    // Asked before the lock is set, with the password confirmed as the
    // caller sees fit; false when the operator cancelled. Unset: confirmed.
    std::function<bool()> ConfirmLock;
    // The settings' preset, for the log and the production record.
    TPresetUse Preset;
};

// Program, Read, Verify, the history reset and the installer lock on one
// Kalvex Pro monitor, without a window: the setup dialog and the main window
// call these, and so can a program with no display. The device is looked up
// afresh at every step, as the followed device of the window may change
// position; each step holds it while it waits.
//
// The actions (Program, Read, Verify, ClearHistory, Lock, Unlock) write the
// operator's log lines through OnLog, with the window's levels: 0 a step
// starts, 1 information, 3 an error, 4 success. The single steps below them
// (WriteSettings, ReadSettings, CompareWithDevice) log nothing.
//
// Main thread only: the device calls wait with the event loop running, so an
// action can be started from inside another one's wait: it is refused then
// (Busy), asking the device nothing, logging nothing and making no record.
// The single steps' busy flags refuse a step inside its own kind.
class TDeviceOperations {
public:
    // The device to work on, or null when there is none.
    using TDeviceLookup = std::function<TDevice*()>;
    using TLogEvent = std::function<void(const std::string& Text, int Level)>;
    using TOperationProgressEvent = std::function<void(const TOperationProgress& Progress)>;

    static const char* const DumpTimedOut;

    explicit TDeviceOperations(TDeviceLookup Lookup = {}) : DeviceLookup(std::move(Lookup)) {}

    void SetDeviceLookup(TDeviceLookup Lookup) { DeviceLookup = std::move(Lookup); }
    // The device the operations work on now, or null.
    TDevice* Device() const { return DeviceLookup ? DeviceLookup() : nullptr; }

    TLogEvent OnLog;
    TOperationProgressEvent OnProgress;
    TFrontEnd FrontEnd = TFrontEnd::Window;
    // Every Program and Verify, however it ends, as one production record
    // (time, device, preset, options, result, differences). Unset: none is
    // made. ProgramVersion goes into each record.
    std::function<void(const TProductionRecord& Record)> OnRecord;
    std::string ProgramVersion = QuarnelVersion();
    // The family's report of a long exchange (the device list's OnProgress),
    // shown as part of the step now running.
    void DeviceProgress(const TProgress& Progress);

    // The program is closing: a settings write that runs ends, and the steps
    // after it do not start.
    void RequestStop() { StopRequested = true; }
    bool StopRequested = false;

    bool ProgramBusy = false;
    bool ReadBusy = false;
    bool VerifyBusy = false;

    // Single steps.
    // Every setting of Setup into the monitor; true when all its function
    // groups were acknowledged. False at once while a write or a Program
    // runs.
    bool WriteSettings(const TKalvexProSetupRecord& Setup);
    // Failed: the device's port failed or went away, and nothing was read.
    enum class TReadOutcome : uint8_t { Complete, Partial, TimedOut, Busy, Failed };
    // The monitor's settings into Into, in slot order, up to the first that
    // cannot be read (Partial; the later ones keep their values).
    TReadOutcome ReadSettings(TKalvexProSetupRecord& Into);
    // Whether the monitor holds Setup: Matches; NoAnswer at the first
    // setting that cannot be read; Busy. A differing setting gives Differs,
    // with every difference listed when ListAll, else at once with none.
    // TimedOut is set when the monitor did not send its settings.
    TVerifyReport CompareWithDevice(const TKalvexProSetupRecord& Setup, bool ListAll, bool& TimedOut);
    // The monitor's history and status data cleared.
    bool ResetHistory();

    // Actions, with their log lines.
    TOperationResult Program(const TKalvexProSetupRecord& Preset, const TProgramOptions& Options);
    // Review runs once the settings are in Into (also when not all could be
    // read) and before the result is logged: the window shows them there.
    TOperationResult Read(TKalvexProSetupRecord& Into, const std::function<void()>& Review = {});
    TOperationResult Verify(const TKalvexProSetupRecord& Setup, const TPresetUse& Preset = {});
    TOperationResult ClearHistory();
    TOperationResult Lock(int32_t LockCode);
    // One attempt per connection: a monitor that refused stays locked until
    // it is plugged in again. No code: the operator cancelled the password.
    TOperationResult Unlock(const std::optional<int32_t>& LockCode);

private:
    void Log(const std::string& Text, int Level) const;
    class TRun;
    bool Write(const TKalvexProSetupRecord& Setup);
    // The one log line that says the settings are not the stored preset's.
    void LogPresetUse(const TPresetUse& Preset) const;
    // Logs a failure's cause (level 3) and puts it into Result.
    void LogCause(TOperationResult& Result, const std::string& Cause) const;
    // Steps of an action: names the step and its share of the whole.
    void Step(const std::string& Name);
    void Finished();
    // Preset null: part of Program, which has said what the settings are.
    TOperationResult VerifyAction(const TKalvexProSetupRecord& Setup, const TPresetUse* Preset);
    TOperationResult ProgramAction(const TKalvexProSetupRecord& Setup, const TProgramOptions& Options);
    // Hands OnRecord the record of an action that has ended.
    void Record(TProductionOperation Operation, const TKalvexProSetupRecord& Setup, const TPresetUse& Preset,
        const TProgramOptions& Options, const TOperationResult& Result) const;
    TOperationResult ClearHistoryAction();
    TOperationResult LockAction(int32_t LockCode);

    TDeviceLookup DeviceLookup;
    // How the last single step's exchange with the device ended; read right
    // after the step returns.
    TExchangeOutcome LastExchange;
    std::string LastPort;
    std::string StepName;
    int StepCount = 1;
    int StepIndex = -1;
    int Depth = 0; // actions running, the later ones inside the first one's waits
};
