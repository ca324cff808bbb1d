#pragma once

#include "devices/DataFields.h"
#include "families/FamilyTables.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

// The older battery monitor's vocabulary on the ZelLink bus (type code 32,
// "Kalvex Vesk"), as plain data. Both ends use it: the family interface that
// talks to a monitor, and the device simulator that plays one.
//
// It measures one battery, keeps 20 settings in a single function dump and
// acknowledges nothing. Several requests are answered under another code
// than their own (81 by 113, 82 by 114, 95 by 127, 71 by 103).
namespace KalvexVesk {

constexpr uint8_t TypeCode = 32;
constexpr const char* ModelName = "Kalvex Vesk";

// The firmware versions whose replies or values differ.
constexpr int32_t HoursMinutesVersion = 100; // time remaining only while discharging, see TimeRemainingCoding
constexpr int32_t AlarmPolarityVersion = 101; // has the alarm contact polarity setting
constexpr int32_t DischargeSocVersion = 103;  // its history dump carries the discharge states of charge
constexpr int32_t TemperatureUnitsVersion = 110; // has the temperature units setting

// ---------------------------------------------------------------- replies --
namespace Reply {
constexpr uint8_t InstallerLockPassword = 47;
constexpr uint8_t BatteryVoltage = 96;
constexpr uint8_t BatteryCurrent = 97;
constexpr uint8_t BatteryAmpHours = 98;
constexpr uint8_t StateOfCharge = 100;
constexpr uint8_t TimeRemaining = 101;
constexpr uint8_t Temperature = 102;
constexpr uint8_t StatusWord = 103;
constexpr uint8_t FunctionDump = 113; // all 20 settings
constexpr uint8_t HistoryDump = 114;
using CommonReply::Identification; // the monitor's version number
} // namespace Reply

// The replies that carry one number; none switches its coding.
using TValueReply = TValueReplyFormat;

inline constexpr TValueReply ValueReplies[] = {
    {Reply::InstallerLockPassword, 3, -1}, // 0..65535
    {Reply::BatteryVoltage, 3, -1},        // hundredths of a volt
    {Reply::BatteryCurrent, 3, 16},        // hundredths of an ampere
    {Reply::BatteryAmpHours, 3, 16},       // tenths of an amp-hour
    {Reply::StateOfCharge, 3, -1},         // tenths of a percent
    {Reply::TimeRemaining, 3, 16},         // see TimeRemainingCoding
    {Reply::Temperature, 3, -1},           // see TemperatureCoding
    {Reply::StatusWord, 3, -1},            // see StatusWordBits
    {Reply::Identification, 2, -1},
};

namespace TimeRemainingCoding {
// Hours x 100 + minutes, shown as minutes. The sign bit (0x04 of data byte 0)
// marks "not available". Monitors of HoursMinutesVersion send it unsigned
// and mean it only while the battery is being discharged.
constexpr uint8_t NotAvailableMark = 0x04;
} // namespace TimeRemainingCoding

// The sign bit of a value reply from a monitor of Version.
constexpr int SignBitFor(const TValueReply& Format, int32_t Version)
{
    return Format.Code == Reply::TimeRemaining && Version == HoursMinutesVersion ? -1 : Format.SignBit;
}

namespace TemperatureCoding {
// 256ths of a degree Celsius, unsigned; kept in tenths, rounded to half degrees.
constexpr int Fraction = 256;
} // namespace TemperatureCoding

// The status word bits the monitor uses, in the order they are kept.
inline constexpr uint8_t StatusWordBits[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 17, 18};
constexpr int StatusBitCount = static_cast<int>(std::size(StatusWordBits));
constexpr int InstallerLockBit = 8;

// --------------------------------------------------------------- commands --
namespace Command {
constexpr uint8_t ResetBatteryFirst = 49; // then ResetBattery
constexpr uint8_t ResetBattery = 50;
constexpr uint8_t InstallerLockPassword = 47;
constexpr uint8_t GetStatusWord = 71;
constexpr uint8_t GetAllParameters = 79;
constexpr uint8_t GetFunctionDump = 81;
constexpr uint8_t GetHistoryDump = 82;
constexpr uint8_t GetId = 95;
constexpr uint8_t FunctionDump = 113; // with the 24 bytes: program all settings
constexpr uint8_t InstallerLockOff = 115;
constexpr uint8_t InstallerLockOn = 116;
} // namespace Command

// The interface's received flags, numbered by the reply that raises each.
enum TFlag : uint8_t {
    PasswordReceived = Reply::InstallerLockPassword,
    VoltageReceived = Reply::BatteryVoltage,
    CurrentReceived = Reply::BatteryCurrent,
    AmpHoursReceived = Reply::BatteryAmpHours,
    StateOfChargeReceived = Reply::StateOfCharge,
    TimeRemainingReceived = Reply::TimeRemaining,
    TemperatureReceived = Reply::Temperature,
    StatusWordReceived = Reply::StatusWord,
    FunctionsReceived = Reply::FunctionDump,
    HistoryReceived = Reply::HistoryDump,
    IdReceived = Reply::Identification,
};

// Nothing is acknowledged: a command is done once it is handed over, and a
// request waits only for its answer.
constexpr uint16_t AnswerMs = 500;

inline constexpr TFamilyCommand Commands[] = {
    RequestCommand("CMD_ALARM_OFF", 18),
    RequestCommand("CMD_ALARM_ON", 19),
    RequestCommand("CMD_DISPLAY_TEST_OFF", 32),
    RequestCommand("CMD_DISPLAY_TEST_ON", 33),
    RequestCommand("CMD_BACKLIGHT_OFF", 34),
    RequestCommand("CMD_BACKLIGHT_ON", 35),
    RequestCommand("CMD_REQUEST_MODE_OFF", 38),
    RequestCommand("CMD_REQUEST_MODE_ON", 39),
    RequestCommand("CMD_RESET_FUNCTIONS", 48),
    RequestCommand("CMD_RESET_BATTERY", Command::ResetBatteryFirst),
    RequestCommand("CMD_RESET_BATTERY", Command::ResetBattery),
    FlagCommand("CMD_GET_INSTALLER_LOCK_PASSWORD", Command::InstallerLockPassword, PasswordReceived, 1, AnswerMs),
    RequestCommand("CMD_GET_ALL_PARAMETERS", Command::GetAllParameters),
    FlagCommand("CMD_GET_FUNCTION_DUMP", Command::GetFunctionDump, FunctionsReceived, 1, AnswerMs),
    FlagCommand("CMD_GET_HISTORY_DUMP", Command::GetHistoryDump, HistoryReceived, 1, AnswerMs),
    FlagCommand("CMD_GET_STATUS_DUMP", Command::GetStatusWord, StatusWordReceived, 1, AnswerMs),
    FlagCommand("CMD_GET_STATUS_DUMP", Command::GetHistoryDump, HistoryReceived, 1, AnswerMs),
    FlagCommand("CMD_GET_ID", Command::GetId, IdReceived, 1, AnswerMs),
    FamilyDataCommand("CMD_INSTALLER_LOCK_OFF", Command::InstallerLockOff, 3, TCommandWait::None, 0), // the password
    FamilyDataCommand("CMD_INSTALLER_LOCK_ON", Command::InstallerLockOn, 3, TCommandWait::None, 0),   // the password
};

// --------------------------------------------------------------- settings --
// One function dump of 24 data bytes carries all 20 settings, in both
// directions, from data byte 0 (no group byte). Two-byte fields carry the
// high 7 bits first; a one-byte field carries the low 7 bits of its code.
constexpr int SettingCount = 20;
constexpr uint8_t FunctionDumpLength = 24;

using TSettingCodes = std::array<int32_t, SettingCount>;

// Every range starts at 0. A setting travels as its code + WireOffset.
struct TSetting {
    const char* Name;
    uint8_t Index;
    uint8_t FirstByte;
    uint8_t Bytes;
    uint16_t Largest;
    uint8_t WireOffset;
};

inline constexpr TSetting Settings[SettingCount] = {
    {"FUNC_BATTERY_CAPACITY", 0, 0, 2, 1980, 20}, // 20..2000 Ah, travels as the amp-hours
    {"FUNC_AUTO_SYNC_VOLTAGE", 1, 2, 2, 250, 0},
    {"FUNC_AUTO_SYNC_CURRENT", 2, 4, 1, 19, 0},
    {"FUNC_AUTO_SYNC_TIME", 3, 5, 1, 3, 0},
    {"FUNC_LOW_BATTERY_ALARM_ON", 4, 6, 1, 99, 0},
    {"FUNC_LOW_BATTERY_ALARM_OFF", 5, 7, 1, 100, 0},
    {"FUNC_LOW_VOLTAGE_ALARM_ON", 6, 8, 2, 251, 0},
    {"FUNC_HIGH_VOLTAGE_ALARM_ON", 7, 10, 2, 251, 0},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", 8, 12, 1, 51, 0},
    {"FUNC_PEUKERT_EXPONENT", 9, 13, 1, 50, 0},
    {"FUNC_BATTERY_TEMPERATURE", 10, 14, 1, 51, 0},
    {"FUNC_TEMPERATURE_COEFFICIENT", 11, 15, 1, 19, 0},
    {"FUNC_TIME_REMAINING_AVERAGE", 12, 16, 1, 4, 0},
    {"FUNC_CURRENT_THRESHOLD", 13, 17, 1, 20, 0},
    {"FUNC_TEMPERATURE_UNITS", 14, 18, 1, 1, 0},
    {"FUNC_VOLTAGE_PRESCALER", 15, 19, 1, 2, 0},
    {"FUNC_BACKLIGHT_MODE", 16, 20, 1, 8, 0},
    {"FUNC_ALARM_CONTACT_POLARITY", 17, 21, 1, 1, 0},
    {"FUNC_DISPLAY_PARAMETER", 18, 22, 1, 255, 0}, // only the low 7 bits travel
    {"FUNC_SETUP_LOCK", 19, 23, 1, 1, 0},
};

constexpr int BatteryTemperatureSetting = 10;
constexpr int32_t AutomaticTemperature = 51; // measured by the sensor
constexpr int VoltagePrescalerSetting = 15;

// The table is its own layout: each row at its index, the fields one after
// another, filling the dump exactly.
constexpr bool SettingsTileTheDump()
{
    size_t at = 0;
    for (size_t i = 0; i < std::size(Settings); ++i) {
        if (Settings[i].Index != i || Settings[i].FirstByte != at)
            return false;
        at += Settings[i].Bytes;
    }
    return at == FunctionDumpLength;
}
static_assert(SettingsTileTheDump());

// The dump's data bytes for Codes; returns the data length.
inline uint8_t WriteFunctionDump(const TSettingCodes& Codes, TMessageData& Data)
{
    for (const TSetting& s : Settings)
        WriteGroups(Data, s.FirstByte, s.Bytes, static_cast<uint32_t>(Codes[s.Index] + s.WireOffset));
    return FunctionDumpLength;
}

// The codes a dump carries.
inline TSettingCodes ReadFunctionDump(const TMessageData& Data)
{
    TSettingCodes codes{};
    for (const TSetting& s : Settings)
        codes[s.Index] = static_cast<int32_t>(ReadGroups(Data, s.FirstByte, s.Bytes)) - s.WireOffset;
    return codes;
}

// ------------------------------------------------------------ history dump --
// Reply 114, from data byte 0. Amp-hours are tenths, states of charge tenths
// of a percent, all unsigned.
enum THistoryField : uint8_t {
    AverageDischargeAh,
    DeepestDischargeAh,
    NumberOfCycles,
    NumberOfSynchronizations,
    NumberOfFullDischarges,
    NumberOfLowVoltageAlarms,
    NumberOfHighVoltageAlarms,
    AverageDischargeSoc,
    DeepestDischargeSoc,
    HistoryFieldCount
};

struct THistorySlot {
    uint8_t FirstByte;
    uint8_t Bytes;
    THistoryField Field;
    int32_t MinimumVersion; // older monitors do not send it: kept as -1
};

// The charge efficiency leads the dump, as a fraction of ChargeEfficiencyOne.
namespace ChargeEfficiencyCoding {
constexpr uint8_t FirstByte = 0;
constexpr int Bytes = 3;
constexpr int32_t One = 65536; // 100.0 %
} // namespace ChargeEfficiencyCoding

inline constexpr THistorySlot HistoryLayout[] = {
    {3, 3, AverageDischargeAh, 0},
    {6, 3, DeepestDischargeAh, 0},
    {9, 2, NumberOfCycles, 0},
    {11, 2, NumberOfSynchronizations, 0},
    {13, 2, NumberOfFullDischarges, 0},
    {15, 2, NumberOfLowVoltageAlarms, 0},
    {17, 2, NumberOfHighVoltageAlarms, 0},
    {19, 3, AverageDischargeSoc, DischargeSocVersion},
    {22, 3, DeepestDischargeSoc, DischargeSocVersion},
};

// Whether a monitor of Version (-1 while unknown) sends the slot.
constexpr bool HistorySlotSent(const THistorySlot& Slot, int32_t Version)
{
    return Slot.MinimumVersion == 0 || Version >= Slot.MinimumVersion;
}

// The data length of a monitor of Version's history dump (19 or 25).
constexpr uint8_t HistoryDumpLength(int32_t Version)
{
    uint8_t length = ChargeEfficiencyCoding::FirstByte + ChargeEfficiencyCoding::Bytes;
    for (const THistorySlot& slot : HistoryLayout)
        if (HistorySlotSent(slot, Version) && slot.FirstByte + slot.Bytes > length)
            length = static_cast<uint8_t>(slot.FirstByte + slot.Bytes);
    return length;
}

} // namespace KalvexVesk
