#pragma once

#include "devices/DeviceInterfaceCommon.h"
#include "setup/CommonFrameRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads one of the device's settings by its FUNC_ name; false when the
// device cannot be asked.
using TSettingReader = std::function<bool(const std::string& Name, TParameter& Parameter)>;

// The one comparison rule of Verify: a setting that was read matches when
// its code is the preset's code, exactly.
bool CodeMatches(const TKalvexProSetupRecord& Preset, const TKalvexProSetting& Setting, const TParameter& Read);

// One setting whose code on the device is not the preset's, as the operator
// reads it: the setting's caption (after its group where captions repeat)
// and each side's value as the setup editor shows it (SettingText), the
// voltages through that side's own prescaler.
struct TSettingDifference {
    std::string Setting;
    std::string Preset;
    std::string Device;
};

// One setting of a preset: its name, its caption (after its group where
// captions repeat) and its value as the setup editor shows it (SettingText,
// the voltages through the record's own prescaler), or "code N" where the
// editor shows none.
struct TSettingShown {
    std::string Name;
    std::string Setting;
    std::string Value;
    uint32_t Code = 0;
};

// What a monitor of Version holds once Preset is programmed into it: the
// family's limits for that version applied (the alarm delays' ranges, the
// self-discharge rate's one byte before version 103). The reserved slots
// stay as they are.
TKalvexProSetupRecord ProgrammedSetup(const TKalvexProSetupRecord& Preset, int32_t Version);

// The 42 settings of Preset in slot order.
std::vector<TSettingShown> ShowSettings(const TKalvexProSetupRecord& Preset);

// The 42 values of Preset in slot order as the monitor's catalogue shows
// them, with its units ("0.0 %", "30"): what preset texts gave before they
// showed settings as the editor does, so that an import still takes them.
std::vector<std::string> CatalogueSettingValues(const TKalvexProSetupRecord& Preset);

// What a Verify found, for the log.
struct TVerifyReport {
    enum class TOutcome : uint8_t {
        NoAnswer, // the device did not send its settings, or one could not be read
        Busy,     // a Verify was already running; the device was not asked
        Matches,  // every setting holds the preset's code
        Differs,  // Differences holds each setting that does not
    };
    TOutcome Outcome = TOutcome::NoAnswer;
    std::vector<TSettingDifference> Differences; // in slot order
};

// Walks all 42 settings through Read, in slot order, and lists every one
// whose code is not Preset's. Read answers from the settings the device has
// already sent: nothing is requested here. NoAnswer, with no list, as soon as
// a setting cannot be read.
TVerifyReport CompareSettings(const TKalvexProSetupRecord& Preset, const TSettingReader& Read);

// The lines that follow "Error verifying device!" in the log: one per
// differing setting ("Main Battery: High Voltage Alarm On Delay: preset 10 s,
// device 20 s"), or the reason nothing could be compared. None when every
// setting matched.
std::vector<std::string> VerifyReportLines(const TVerifyReport& Report);
