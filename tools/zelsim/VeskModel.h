#pragma once

// The older battery monitor (type 32) as the simulator plays it: one battery,
// 20 settings in one function dump, a history dump, and a program message
// that it takes without a word. Its identification is asked with 95 and
// answered with 127. Its codes and the layouts of its dumps are the
// family's own tables (KalvexVeskProtocol.h), as the other models' are; the
// simulator's tests check them as literal bytes.

#include "families/KalvexVeskProtocol.h"
#include "zelsim/DeviceModel.h"
#include "zelsim/MonitorModel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zelsim {

constexpr uint8_t VeskTypeCode = KalvexVesk::TypeCode;
constexpr int VeskSettingCount = KalvexVesk::SettingCount;
// Data bytes of the function dump, in both directions.
constexpr int VeskFunctionDumpLength = KalvexVesk::FunctionDumpLength;
// From this version on the history dump ends with the two discharge SOC figures.
constexpr int32_t VeskSocHistoryVersion = KalvexVesk::DischargeSocVersion;
// This version sends the time remaining as hours x 100 + minutes, unsigned,
// and 0 when it has none.
constexpr int32_t VeskPlainTimeVersion = KalvexVesk::HoursMinutesVersion;

// Setting 0 (battery capacity) travels as its code plus this.
constexpr int32_t VeskCapacityOffset = KalvexVesk::Settings[0].WireOffset;

// History counters, in the order of the history dump. Amp-hours in tenths,
// states of charge in tenths of a percent, as positive magnitudes.
using EVeskHistory = KalvexVesk::THistoryField;
constexpr EVeskHistory VeskAverageDischargeAh = KalvexVesk::AverageDischargeAh;
constexpr EVeskHistory VeskDeepestDischargeAh = KalvexVesk::DeepestDischargeAh;
constexpr EVeskHistory VeskNumberOfCycles = KalvexVesk::NumberOfCycles;
constexpr EVeskHistory VeskNumberOfSynchronizations = KalvexVesk::NumberOfSynchronizations;
constexpr EVeskHistory VeskNumberOfFullDischarges = KalvexVesk::NumberOfFullDischarges;
constexpr EVeskHistory VeskNumberOfLowVoltageAlarms = KalvexVesk::NumberOfLowVoltageAlarms;
constexpr EVeskHistory VeskNumberOfHighVoltageAlarms = KalvexVesk::NumberOfHighVoltageAlarms;
constexpr EVeskHistory VeskAverageDischargeSoc = KalvexVesk::AverageDischargeSoc;
constexpr EVeskHistory VeskDeepestDischargeSoc = KalvexVesk::DeepestDischargeSoc;
constexpr int VeskHistoryCount = KalvexVesk::HistoryFieldCount;

struct TVeskState {
    uint8_t Address = 1;
    uint8_t DeviceType = VeskTypeCode;
    int32_t Version = 110;
    std::array<int32_t, VeskSettingCount> Functions{};
    // The one battery; the aux voltage is not used by this monitor.
    TMeasurements Measured;
    // Bits 0..8, 11..14, 17 and 18 as the newer monitor's; bit 8 the installer lock.
    uint32_t StatusWord = 0;
    int32_t ChargeEfficiency = 945; // tenths of a percent
    std::array<int32_t, VeskHistoryCount> History{};
    int32_t LockCode = 0;
    std::array<bool, ModeCount> Modes{};
    int HistoryResets = 0;
    int BatteryResets = 0;
    // Program messages taken (each sets all 20 settings).
    int ProgramMessages = 0;

    bool Locked() const { return (StatusWord & StatusInstallerLockBit) != 0; }
};

TVeskState DefaultVeskState(uint8_t Address, uint8_t DeviceType, int32_t Version);
const std::array<int32_t, VeskSettingCount>& DefaultVeskFunctions();
const std::array<int32_t, VeskHistoryCount>& DefaultVeskHistory();

std::vector<TZelLinkMessage> AnswerRequest(TVeskState& State, const TZelLinkMessage& Request);
// Its measured values and its status word, once a period.
std::vector<TZelLinkMessage> SpontaneousMessages(const TVeskState& State);

// Single replies, also used by the tests.
TZelLinkMessage VeskFunctionDump(const TVeskState& State);
TZelLinkMessage VeskHistoryDump(const TVeskState& State);
// Data bytes of the history dump for a version.
int VeskHistoryLength(int32_t Version);

using TVeskModel = TPlainModel<TVeskState, EKind::OlderMonitor>;

} // namespace zelsim
