#pragma once

#include "common/Progress.h"
#include "setup/CommonFrameRecords.h"
#include "setup/KalvexProVerify.h"
#include "setup/ProductionRecord.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TDevice;

// The command line's exit codes.
enum TExitCode : int {
    ExitSuccess = 0,
    ExitMismatch = 1,  // Verify found differences
    ExitUsage = 2,     // bad usage: options, presets, settings
    ExitNoDevice = 3,  // no device or port
    ExitFailed = 4,    // the device refused or the step failed
    ExitLocked = 5,    // the device is locked, or the password was wrong
};

// One step's request: the device, the preset and the options given.
struct TCliRequest {
    TDevice* Device = nullptr;
    std::string PresetName;
    TKalvexProSetupRecord Preset;
    bool ClearHistory = false;
    bool Lock = false;
    bool Verify = false;
    // The code of the lock password (InstallerLockCode): the password itself
    // goes no further than where it was read.
    int32_t LockCode = 0;
};

// What a step ended with: its exit code, the message for the operator, and
// what it found: the settings read, the differences of a Verify, and the
// record a Read read.
struct TCliOutcome {
    int ExitCode = ExitSuccess;
    std::string Message;
    // Why the step failed, in one sentence, when more is known than Message
    // says ("Settings group 3 of 6 was refused by the device.").
    std::string Cause;
    std::vector<TSettingShown> Settings;
    std::vector<TSettingDifference> Differences;
    std::optional<TKalvexProSetupRecord> Setup;
};

// The device steps the command line runs, apart from how they are done.
class TCliOperations {
public:
    virtual ~TCliOperations() = default;
    virtual TCliOutcome Program(const TCliRequest& Request) = 0;
    virtual TCliOutcome Read(const TCliRequest& Request) = 0;
    virtual TCliOutcome Verify(const TCliRequest& Request) = 0;
    virtual TCliOutcome Unlock(const TCliRequest& Request) = 0;
    // The family's report of a long exchange, while a step runs.
    virtual void DeviceProgress(const TProgress&) {}

    // The operator's log lines of a step, with the window's levels (0 a step
    // starts, 1 information, 3 an error, 4 success). Never the password.
    std::function<void(const std::string& Text, int Level)> OnLog;
    // The step running and the share of the whole done, 0 to 1.
    std::function<void(const std::string& Step, double Fraction)> OnProgress;
    // Every Program and Verify that asked the device, as its production record.
    std::function<void(const TProductionRecord& Record)> OnRecord;
};

// The steps done by the device operations of the window, on the request's device.
std::unique_ptr<TCliOperations> MakeDeviceOperations();
