#pragma once

// A battery monitor of type 33 or 34 as the simulator plays it: its state as
// plain data, and the tables that turn a request into the monitor's replies.
// Nothing here knows about threads or ports; the bus (SimBus.h) serves it.
// Its setting groups and history dump are laid out by the family's tables
// (KalvexProProtocol.h), as the charger's and the inverter's are; the
// simulator's tests check them as literal bytes.

#include "families/KalvexProProtocol.h"
#include "zelsim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zelsim {

// Status word bits the program looks at.
constexpr uint32_t StatusOutOfSyncBit = 1u << 1;
constexpr uint32_t StatusAltEncodingBit = 1u << KalvexPro::StatusWordBits::AltEncodingBit;
// Alarm bits that "reset alarms" clears: low battery, main low/high voltage,
// aux low/high voltage.
constexpr uint32_t StatusAlarmBits = (1u << 5) | (1u << 6) | (1u << 7) | (1u << 9) | (1u << 10);

constexpr int SettingCount = KalvexPro::SettingCount;
// From this identification version on, group 5 carries the self-discharge
// rate in two bytes.
constexpr int32_t WideGroup5Version = KalvexPro::NewerVersion;

// Measured values in the monitor's own units.
struct TMeasurements {
    int32_t AuxBatteryVoltage = 1265;       // hundredths of a volt
    int32_t MainBatteryVoltage = 1287;      // hundredths of a volt
    int32_t MainBatteryCurrent = -523;      // hundredths of an ampere
    int32_t MainBatteryAmpHours = -156;     // tenths of an Ah
    int32_t MainBatteryStateOfCharge = 874; // tenths of a percent
    int32_t MainBatteryTimeRemaining = 754; // minutes; -1 not available
    int32_t MainBatteryTemperature = 215;   // tenths of a degree Celsius
};

// History counters, in the order of the history dump.
using EHistory = KalvexPro::THistoryField;
using KalvexPro::AverageDischargeAh;
using KalvexPro::AverageDischargeSoc;
using KalvexPro::DeepestDischargeAh;
using KalvexPro::DeepestDischargeSoc;
using KalvexPro::TotalAmpHoursRemoved;
using KalvexPro::TotalAmpHoursCharged;
using KalvexPro::NumberOfCycles;
using KalvexPro::NumberOfSynchronizations;
using KalvexPro::NumberOfFullDischarges;
using KalvexPro::NumberOfLowBatteryAlarms;
using KalvexPro::NumberOfMainLowVoltageAlarms;
using KalvexPro::NumberOfAuxLowVoltageAlarms;
using KalvexPro::NumberOfMainHighVoltageAlarms;
using KalvexPro::NumberOfAuxHighVoltageAlarms;
constexpr int HistoryCount = KalvexPro::HistoryFieldCount;

struct TStatusDump {
    int32_t DaysRunning = 120;
    int32_t DaysSinceSynchronized = 3;
    int32_t ChargeEfficiency = 945; // tenths of a percent
    int32_t Spare = 0;              // the fourth number; the program ignores it
};

// Switches that plain commands turn on and off.
enum EMode : int { ModeAlarm, ModeDisplayTest, ModeBacklight, ModeCalibration, ModeRequest, ModeCount };

struct TMonitorState {
    uint8_t Address = 1;
    uint8_t DeviceType = 34;
    int32_t Version = 103;
    std::array<int32_t, SettingCount> Functions{};
    TMeasurements Measured;
    uint32_t StatusWord = 0;
    std::array<int64_t, HistoryCount> History{};
    TStatusDump Dump;
    uint8_t ExternalAlarms = 0; // bit n: external alarm n + 1
    int32_t LockCode = 0;
    std::array<bool, ModeCount> Modes{};
    int HistoryResets = 0;
    int Calibrations = 0;

    bool Locked() const { return (StatusWord & StatusInstallerLockBit) != 0; }
    bool AltEncoding() const { return (StatusWord & StatusAltEncodingBit) != 0; }
};

// A monitor fresh from the factory, with its settings, history and
// measurements at plausible values.
TMonitorState DefaultMonitorState(uint8_t Address, uint8_t DeviceType, int32_t Version);
const std::array<int32_t, SettingCount>& DefaultFunctions();
const std::array<int64_t, HistoryCount>& DefaultHistory();

// True when a request is meant for this monitor: address 0 is everyone on the
// bus, type 127 any device type.
bool IsAddressedTo(const TMonitorState& State, const TZelLinkMessage& Request);

// What the monitor does with a request addressed to it: changes its state and
// answers. Empty when it stays silent (a code it does not know).
std::vector<TZelLinkMessage> AnswerRequest(TMonitorState& State, const TZelLinkMessage& Request);

// What the monitor says on its own about once a second: its measured values
// and its status word.
std::vector<TZelLinkMessage> SpontaneousMessages(const TMonitorState& State);

// Single replies, also used by the tests to know what to expect.
TZelLinkMessage FunctionGroupMessage(const TMonitorState& State, int Group);
TZelLinkMessage HistoryPartMessage(const TMonitorState& State, int Part);
// Data length (the group byte included) of a function group for a version; 0
// for a group outside 1..6.
int FunctionGroupLength(int Group, int32_t Version);

using TMonitorModel = TPlainModel<TMonitorState, EKind::Monitor>;

} // namespace zelsim
