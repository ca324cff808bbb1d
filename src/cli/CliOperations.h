#pragma once

#include "setup/CommonFrameRecords.h"

#include <memory>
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
    std::string Password; // never printed
};

// What a step ended with: its exit code, the message for the operator and
// any further lines (the differences of a Verify, the settings read).
struct TCliOutcome {
    int ExitCode = ExitSuccess;
    std::string Message;
    std::vector<std::string> Lines;
};

// The device steps the command line runs, apart from how they are done, so
// that the widget-free device operations take their place behind it.
class TCliOperations {
public:
    virtual ~TCliOperations() = default;
    virtual TCliOutcome Program(const TCliRequest& Request) = 0;
    virtual TCliOutcome Read(const TCliRequest& Request) = 0;
    virtual TCliOutcome Verify(const TCliRequest& Request) = 0;
    virtual TCliOutcome Unlock(const TCliRequest& Request) = 0;
};

// Steps that are not available in this build: each ends with ExitFailed.
std::unique_ptr<TCliOperations> MakeUnavailableOperations();
