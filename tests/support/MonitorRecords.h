#pragma once

// Setup records for tests that program a simulated monitor.

#include "setup/CommonFrameRecords.h"
#include "zelsim/MonitorModel.h"

#include <cstdint>
#include <iterator>

// The settings of the monitor as a setup record (reserved slots 0).
inline TKalvexProSetupRecord RecordOf(const zelsim::TMonitorState& State)
{
    TKalvexProSetupRecord record;
    for (const TKalvexProSetting& setting : KalvexProSettings)
        record.*setting.Field = static_cast<uint32_t>(State.Functions[setting.Slot]);
    return record;
}

// A record that differs from the simulator's factory settings in every
// setting but the setup lock, with codes at the ends of their ranges.
inline TKalvexProSetupRecord Preset()
{
    const uint32_t codes[] = {
        250, 95, 11, 0, 71, 2,                    // system
        99, 0, 99, 12, 19, 0, 9,                  // low battery alarm
        250, 12, 9, 0, 0, 2, 0, 11, 5, 250, 7, 3, // voltage alarms
        0,                                        // reserved
        2279, 0, 40, 100, 50, 250, 0,             // battery
        85, 88, 1, 13, 1, 2, 1, 1, 2, 0,          // display, shunt, modes, lock
    };
    TKalvexProSetupRecord record;
    for (size_t slot = 0; slot < std::size(codes); ++slot)
        record.SetSlot(slot, codes[slot]);
    return record;
}
