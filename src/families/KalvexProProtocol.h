#pragma once

#include "devices/DataFields.h"
#include "families/FamilyTables.h"

#include <array>
#include <cstddef>
#include <cstdint>

// The battery monitors' vocabulary on the ZelLink bus (type codes 33 "Kalvex
// Lite" and 34 "Kalvex Pro"), as plain data. Both ends use it: the family
// interface that talks to a monitor, and the device simulator that plays one.
//
// Every multi-byte number in a message is cut into 7-bit groups, most
// significant group first: 2 bytes carry 14 bits, 3 bytes 21, 4 bytes 28.
// Requests are sent with Start 0x80, Address 0 and DeviceType 127.
namespace KalvexPro {

constexpr uint8_t LiteTypeCode = 33;
constexpr uint8_t ProTypeCode = 34;

// Monitors whose identification reply carries this version or more use the
// newer layouts and ranges (group 5, the alarm delays).
constexpr int32_t NewerVersion = 103;

// ---------------------------------------------------------------- replies --
// Codes of what a monitor sends.
namespace Reply {
using CommonReply::Acknowledge;
using CommonReply::Refused;
using CommonReply::Refused2;
constexpr uint8_t InstallerLockPassword = 47;
constexpr uint8_t MainBatteryVoltage = 96;
constexpr uint8_t MainBatteryCurrent = 97;
constexpr uint8_t MainBatteryAmpHours = 98;
constexpr uint8_t StateOfCharge = 100;
constexpr uint8_t TimeRemaining = 101;
constexpr uint8_t Temperature = 102;
constexpr uint8_t StatusWord = 103;
constexpr uint8_t AuxBatteryVoltage = 104;
constexpr uint8_t FunctionGroup = 113; // one of six setting groups
constexpr uint8_t HistoryDump = 114;   // one of two parts
constexpr uint8_t StatusDump = 115;
constexpr uint8_t ExternalAlarms = 116; // bits 0..7: alarms 1..8
using CommonReply::Identification; // the monitor's version number
} // namespace Reply

// The replies that carry one number. Monitors that set bit 15 of their
// status word (the alternative encoding) read them by AltSignBit.
using TValueReply = TValueReplyFormat;

inline constexpr TValueReply ValueReplies[] = {
    {Reply::InstallerLockPassword, 3, -1, -1}, // 0..65535
    {Reply::MainBatteryVoltage, 3, -1, -1},    // hundredths of a volt
    {Reply::MainBatteryCurrent, 3, 20, 16},    // hundredths of an ampere
    {Reply::MainBatteryAmpHours, 3, 20, 16},   // tenths of an amp-hour
    {Reply::StateOfCharge, 3, -1, -1},         // tenths of a percent
    {Reply::TimeRemaining, 3, 20, 16},         // see TimeRemainingCoding
    {Reply::Temperature, 3, 20, -1},           // see TemperatureCoding
    {Reply::StatusWord, 3, -1, -1},            // bits 0..19, see StatusWordBits
    {Reply::AuxBatteryVoltage, 3, -1, -1},     // hundredths of a volt
    {Reply::ExternalAlarms, 2, -1, -1},
    {Reply::Identification, 2, -1, -1},
};

constexpr const TValueReply* FindValueReply(uint8_t Code) { return FindCode(ValueReplies, Code); }

namespace TimeRemainingCoding {
// Minutes. This bit of data byte 0 marks "not available" (the value is then
// shown as -1): 0x40 normally, 0x04 in the alternative encoding, which sends
// hours x 100 + minutes instead of minutes.
constexpr uint8_t NotAvailableMark = 0x40;
constexpr uint8_t AltNotAvailableMark = 0x04;
} // namespace TimeRemainingCoding

namespace TemperatureCoding {
// Tenths of a degree Celsius; the alternative encoding sends 256ths of a
// degree, unsigned, and the value is rounded to half degrees.
constexpr int AltFraction = 256;
} // namespace TemperatureCoding

namespace StatusWordBits {
constexpr int Count = 20;
// Set: the monitor uses the alternative encodings of replies 97, 98, 101, 102.
constexpr int AltEncodingBit = 15;
constexpr int ExtendedVoltageMonitorBit = 19;
constexpr int InstallerLockBit = 8;
} // namespace StatusWordBits

// --------------------------------------------------------------- commands --
namespace Command {
constexpr uint8_t InstallerLockOff = 46;
constexpr uint8_t InstallerLock = 47; // with 3 data bytes: lock on; without: ask for the password
constexpr uint8_t CalibrateZero = 56; // 2 data bytes: which input, 0..3
constexpr uint8_t CalibrateFull = 57;
constexpr uint8_t GetAllStatus = 110;
constexpr uint8_t GetAllParameters = 111;
constexpr uint8_t FunctionGroup = 113; // with a group: program it; without data: send all six
constexpr uint8_t GetHistoryDump = 114;
constexpr uint8_t GetStatusDump = 115;
constexpr uint8_t GetStatusWord = 103;
constexpr uint8_t GetExternalAlarms = 116;
constexpr uint8_t GetId = 127;
} // namespace Command

// The interface's received flags. A reply that carries one number raises the
// flag of its own code; the six groups of a settings dump and the two parts
// of the history dump, which share a code each, have flags of their own below
// every data reply code.
enum TFlag : uint8_t {
    FunctionGroupsFlag = 3, // group 1; groups 2..6 follow
    HistoryPartsFlag = 9,   // part 1; part 2 follows
    PasswordFlag = Reply::InstallerLockPassword,
    MainBatteryVoltageFlag = Reply::MainBatteryVoltage,
    MainBatteryCurrentFlag = Reply::MainBatteryCurrent,
    MainBatteryAmpHoursFlag = Reply::MainBatteryAmpHours,
    StateOfChargeFlag = Reply::StateOfCharge,
    TimeRemainingFlag = Reply::TimeRemaining,
    TemperatureFlag = Reply::Temperature,
    StatusWordFlag = Reply::StatusWord,
    AuxBatteryVoltageFlag = Reply::AuxBatteryVoltage,
    StatusDumpFlag = Reply::StatusDump,
    ExternalAlarmsFlag = Reply::ExternalAlarms,
    IdentificationFlag = Reply::Identification,
};

using TCommand = TFamilyCommand;
constexpr TCommandWait Ack = TCommandWait::Acknowledge;

// Commands by name. A name on several consecutive rows is sent as those
// messages in turn, each with its own wait.
inline constexpr TCommand Commands[] = {
    AckCommand("CMD_ALARM_OFF", 18, 1000),
    AckCommand("CMD_ALARM_ON", 19, 1000),
    AckCommand("CMD_DISPLAY_TEST_OFF", 32, 1000),
    AckCommand("CMD_DISPLAY_TEST_ON", 33, 1000),
    AckCommand("CMD_BACKLIGHT_OFF", 34, 1000),
    AckCommand("CMD_BACKLIGHT_ON", 35, 1000),
    AckCommand("CMD_CALIBRATION_MODE_OFF", 36, 1000),
    AckCommand("CMD_CALIBRATION_MODE_ON", 37, 1000),
    AckCommand("CMD_REQUEST_MODE_OFF", 38, 1000),
    AckCommand("CMD_REQUEST_MODE_ON", 39, 1000),
    AckCommand("CMD_SYNCHRONIZE", 44, 1000),
    AckCommand("CMD_SYNCHRONIZE_CEF", 45, 1000),
    FamilyDataCommand("CMD_INSTALLER_LOCK_OFF", Command::InstallerLockOff, 3, Ack, 1000), // the password
    FamilyDataCommand("CMD_INSTALLER_LOCK_ON", Command::InstallerLock, 3, Ack, 1000),     // the password
    AckCommand("CMD_RESET_FUNCTIONS", 48, 1000),
    AckCommand("CMD_RESET_BATTERY", 50, 1000),
    AckCommand("CMD_RESET_ALARMS", 51, 1000),
    NumberCommand("CMD_CALIBRATE_ZERO_V_AUX", Command::CalibrateZero, 2, 0, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_ZERO_V_MAIN", Command::CalibrateZero, 2, 1, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_ZERO_I_MAIN_LOW", Command::CalibrateZero, 2, 2, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_ZERO_I_MAIN_HIGH", Command::CalibrateZero, 2, 3, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_FULL_V_AUX", Command::CalibrateFull, 2, 0, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_FULL_V_MAIN", Command::CalibrateFull, 2, 1, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_FULL_I_MAIN_LOW", Command::CalibrateFull, 2, 2, Ack, 1000),
    NumberCommand("CMD_CALIBRATE_FULL_I_MAIN_HIGH", Command::CalibrateFull, 2, 3, Ack, 1000),
    FlagCommand("CMD_GET_INSTALLER_LOCK_PASSWORD", Command::InstallerLock, PasswordFlag, 1, 1000),
    RequestCommand("CMD_GET_ALL_STATUS", Command::GetAllStatus),
    RequestCommand("CMD_GET_ALL_PARAMETERS", Command::GetAllParameters),
    FlagCommand("CMD_GET_FUNCTION_DUMP", Command::FunctionGroup, FunctionGroupsFlag, 6, 6000),
    FlagCommand("CMD_GET_HISTORY_DUMP", Command::GetHistoryDump, HistoryPartsFlag, 2, 2000),
    FlagCommand("CMD_GET_STATUS_DUMP", Command::GetStatusWord, StatusWordFlag, 1, 1000),
    FlagCommand("CMD_GET_STATUS_DUMP", Command::GetStatusDump, StatusDumpFlag, 1, 1000),
    FlagCommand("CMD_GET_STATUS_DUMP", Command::GetExternalAlarms, ExternalAlarmsFlag, 1, 1000),
    FlagCommand("CMD_GET_EXTERNAL_ALARMS", Command::GetExternalAlarms, ExternalAlarmsFlag, 1, 1000),
    FlagCommand("CMD_GET_ID", Command::GetId, IdentificationFlag, 1, 1000),
};

// --------------------------------------------------------------- settings --
// A monitor holds 43 setting codes; index 25 has no name (it is read back but
// always programmed as 0).
constexpr int SettingCount = 43;
constexpr int UnnamedSetting = 25;
constexpr int SelfDischargeRateSetting = 31;
// Before NewerVersion the self-discharge rate travels in one byte, so it is
// limited to this code.
constexpr int32_t OneByteSelfDischargeLimit = 125;
constexpr int VoltagePrescalerSetting = 38;

using TSettingCodes = std::array<int32_t, SettingCount>;

// Every setting's range starts at 0. LargestNewer applies from NewerVersion.
struct TSetting {
    const char* Name;
    uint8_t Index;
    uint16_t Largest;
    uint16_t LargestNewer;
};

inline constexpr TSetting Settings[] = {
    {"FUNC_AUTO_SYNC_VOLTAGE", 0, 250, 250},
    {"FUNC_AUTO_SYNC_CURRENT", 1, 95, 95},
    {"FUNC_AUTO_SYNC_TIME", 2, 11, 11},
    {"FUNC_DISCHARGE_FLOOR", 3, 99, 99},
    {"FUNC_BATTERY_TEMPERATURE", 4, 71, 71},
    {"FUNC_TIME_REMAINING_AVERAGE", 5, 2, 2},
    {"FUNC_LOW_BATTERY_ALARM_ON_SOC", 6, 99, 99},
    {"FUNC_LOW_BATTERY_ALARM_ON_VOLT", 7, 250, 250},
    {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", 8, 100, 100},
    {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 9, 11, 12},
    {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", 10, 19, 19},
    {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", 11, 19, 19},
    {"FUNC_LOW_BATTERY_ALARM_CONTACT", 12, 9, 9},
    {"FUNC_MAIN_LOW_VOLTAGE_ALARM_ON", 13, 250, 250},
    {"FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY", 14, 11, 12},
    {"FUNC_MAIN_LOW_VOLTAGE_ALARM_CONTACT", 15, 9, 9},
    {"FUNC_AUX_LOW_VOLTAGE_ALARM_ON", 16, 250, 250},
    {"FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY", 17, 11, 12},
    {"FUNC_AUX_LOW_VOLTAGE_ALARM_CONTACT", 18, 9, 9},
    {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON", 19, 250, 250},
    {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY", 20, 11, 12},
    {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_CONTACT", 21, 9, 9},
    {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON", 22, 250, 250},
    {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY", 23, 11, 12},
    {"FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT", 24, 9, 9},
    {"FUNC_BATTERY_CAPACITY", 26, 2279, 2279},
    {"FUNC_NOMINAL_DISCHARGE_RATE", 27, 19, 19},
    {"FUNC_NOMINAL_TEMPERATURE", 28, 40, 40},
    {"FUNC_TEMPERATURE_COEFFICIENT", 29, 100, 100},
    {"FUNC_PEUKERT_EXPONENT", 30, 50, 50},
    {"FUNC_SELF_DISCHARGE_RATE", 31, 250, 250},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", 32, 51, 51},
    {"FUNC_DISPLAY_PARAMETER", 33, 255, 255}, // only the low 7 bits travel
    {"FUNC_SHUNT_AMP_RATING", 34, 88, 88},
    {"FUNC_SHUNT_MV_RATING", 35, 1, 1},
    {"FUNC_BACKLIGHT_MODE", 36, 14, 14},
    {"FUNC_ALARM_CONTACT_POLARITY", 37, 1, 1},
    {"FUNC_VOLTAGE_PRESCALER", 38, 2, 2},
    {"FUNC_TEMPERATURE_UNITS", 39, 1, 1},
    {"FUNC_AUX_MODE", 40, 1, 1},
    {"FUNC_COMMUNICATION_MODE", 41, 3, 3},
    {"FUNC_SETUP_LOCK", 42, 1, 1},
};

constexpr int32_t LargestCode(const TSetting& Setting, int32_t Version)
{
    return Version >= NewerVersion ? Setting.LargestNewer : Setting.Largest;
}

// A code as a monitor of Version takes it for Setting: within its range.
constexpr int32_t LimitedCode(const TSetting& Setting, int32_t Version, int32_t Code)
{
    const int32_t largest = LargestCode(Setting, Version);
    return Code < 0 ? 0 : (Code > largest ? largest : Code);
}

// The self-discharge rate as it is sent to a monitor of Version.
constexpr int32_t SentSelfDischargeRate(int32_t Code, int32_t Version)
{
    return Version < NewerVersion && Code > OneByteSelfDischargeLimit ? OneByteSelfDischargeLimit : Code;
}

// ---------------------------------------------------------- function groups --
// Command and reply 113 carry the settings in six groups: data byte 0 is the
// group number 1..6, then the settings in this order, each in one byte (code
// and 0x7F) or two (high 7 bits first). The data length counts the group byte.
constexpr int FunctionGroupCount = 6;

struct TFunctionField {
    uint8_t Index;
    uint8_t Bytes;
};

struct TFunctionGroupLayout {
    uint8_t Group;
    const TFunctionField* Fields;
    uint8_t FieldCount;

    constexpr uint8_t DataLength() const
    {
        uint8_t length = 1;
        for (uint8_t i = 0; i < FieldCount; ++i)
            length = static_cast<uint8_t>(length + Fields[i].Bytes);
        return length;
    }
};

inline constexpr TFunctionField Group1Fields[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}};
inline constexpr TFunctionField Group2Fields[] = {{6, 1}, {7, 2}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}};
inline constexpr TFunctionField Group3Fields[] = {{13, 2}, {14, 1}, {15, 1}, {16, 2}, {17, 1}, {18, 1}};
inline constexpr TFunctionField Group4Fields[] = {{19, 2}, {20, 1}, {21, 1}, {22, 2}, {23, 1}, {24, 1}};
// Group 5 differs by version: the self-discharge rate (31) is one byte before
// NewerVersion and two from it.
inline constexpr TFunctionField Group5OlderFields[] = {
    {25, 1}, {26, 2}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 1}, {32, 1}};
inline constexpr TFunctionField Group5NewerFields[] = {
    {25, 1}, {26, 2}, {27, 1}, {28, 1}, {29, 1}, {30, 1}, {31, 2}, {32, 1}};
inline constexpr TFunctionField Group6Fields[] = {
    {33, 1}, {34, 1}, {35, 1}, {36, 1}, {37, 1}, {38, 1}, {39, 1}, {40, 1}, {41, 1}, {42, 1}};

template <size_t N>
constexpr TFunctionGroupLayout MakeGroupLayout(uint8_t Group, const TFunctionField (&Fields)[N])
{
    return {Group, Fields, static_cast<uint8_t>(N)};
}

inline constexpr TFunctionGroupLayout OlderFunctionGroups[FunctionGroupCount] = {
    MakeGroupLayout(1, Group1Fields), MakeGroupLayout(2, Group2Fields), MakeGroupLayout(3, Group3Fields),
    MakeGroupLayout(4, Group4Fields), MakeGroupLayout(5, Group5OlderFields), MakeGroupLayout(6, Group6Fields)};
inline constexpr TFunctionGroupLayout NewerFunctionGroups[FunctionGroupCount] = {
    MakeGroupLayout(1, Group1Fields), MakeGroupLayout(2, Group2Fields), MakeGroupLayout(3, Group3Fields),
    MakeGroupLayout(4, Group4Fields), MakeGroupLayout(5, Group5NewerFields), MakeGroupLayout(6, Group6Fields)};

// The layout of Group (1..6) for a monitor of Version; nullptr for another group.
constexpr const TFunctionGroupLayout* FunctionGroupLayout(int Group, int32_t Version)
{
    if (Group < 1 || Group > FunctionGroupCount)
        return nullptr;
    return &(Version >= NewerVersion ? NewerFunctionGroups : OlderFunctionGroups)[Group - 1];
}

// ------------------------------------------------------------ history dump --
// Reply 114: data byte 0 is the part, 1 or 2; the counters follow at fixed
// positions, unsigned. Amp-hours are tenths, states of charge tenths of a percent.
enum THistoryField : uint8_t {
    AverageDischargeAh,
    AverageDischargeSoc,
    DeepestDischargeAh,
    DeepestDischargeSoc,
    TotalAmpHoursRemoved,
    TotalAmpHoursCharged,
    NumberOfCycles,
    NumberOfSynchronizations,
    NumberOfFullDischarges,
    NumberOfLowBatteryAlarms,
    NumberOfMainLowVoltageAlarms,
    NumberOfAuxLowVoltageAlarms,
    NumberOfMainHighVoltageAlarms,
    NumberOfAuxHighVoltageAlarms,
    HistoryFieldCount
};

constexpr int HistoryPartCount = 2;

struct THistorySlot {
    uint8_t Part;
    uint8_t FirstByte; // position in Data
    uint8_t Bytes;
    THistoryField Field;
};

inline constexpr THistorySlot HistoryLayout[] = {
    {1, 1, 3, AverageDischargeAh},
    {1, 4, 2, AverageDischargeSoc},
    {1, 6, 3, DeepestDischargeAh},
    {1, 9, 2, DeepestDischargeSoc},
    {1, 11, 4, TotalAmpHoursRemoved},
    {1, 15, 4, TotalAmpHoursCharged},
    {1, 19, 2, NumberOfCycles},
    {1, 21, 2, NumberOfSynchronizations},
    {1, 23, 2, NumberOfFullDischarges},
    {2, 1, 2, NumberOfLowBatteryAlarms},
    {2, 3, 2, NumberOfMainLowVoltageAlarms},
    {2, 5, 2, NumberOfAuxLowVoltageAlarms},
    {2, 7, 2, NumberOfMainHighVoltageAlarms},
    {2, 9, 2, NumberOfAuxHighVoltageAlarms},
};

// Data length of a history part, the part byte included (25 and 11).
constexpr uint8_t HistoryPartDataLength(int Part)
{
    uint8_t length = 1;
    for (const THistorySlot& slot : HistoryLayout)
        if (slot.Part == Part && slot.FirstByte + slot.Bytes > length)
            length = static_cast<uint8_t>(slot.FirstByte + slot.Bytes);
    return length;
}

// ------------------------------------------------------------- status dump --
// Reply 115: data byte 0 is always 1, then four 21-bit numbers of 3 bytes.
namespace StatusDumpLayout {
constexpr uint8_t Marker = 1;
constexpr int FieldBytes = 3;
constexpr uint8_t DaysRunningAt = 1;           // days x 4 (shifted left by DaysShift)
constexpr uint8_t DaysSinceSynchronizedAt = 4; // days x 4
constexpr uint8_t ChargeEfficiencyAt = 7;      // fraction of ChargeEfficiencyOne
constexpr uint8_t UnusedAt = 10;
constexpr uint8_t DataLength = 13;
constexpr int DaysShift = 2;
constexpr int32_t ChargeEfficiencyOne = 32768; // 100.0 %
} // namespace StatusDumpLayout

// ------------------------------------------------------------ 7-bit groups --
// The shared codec's, named here too for code written against this header.
using ::ReadGroups;
using ::WriteGroups;

// Fills a function group's data bytes from Codes; returns the data length.
inline uint8_t WriteFunctionGroup(const TFunctionGroupLayout& Layout, const TSettingCodes& Codes,
    TMessageData& Data)
{
    Data[0] = Layout.Group;
    size_t at = 1;
    for (uint8_t i = 0; i < Layout.FieldCount; ++i) {
        const TFunctionField& field = Layout.Fields[i];
        WriteGroups(Data, at, field.Bytes, static_cast<uint32_t>(Codes[field.Index]));
        at += field.Bytes;
    }
    return Layout.DataLength();
}

// Reads a function group's settings into Codes (the others stay).
inline void ReadFunctionGroup(const TFunctionGroupLayout& Layout, const TMessageData& Data,
    TSettingCodes& Codes)
{
    size_t at = 1;
    for (uint8_t i = 0; i < Layout.FieldCount; ++i) {
        const TFunctionField& field = Layout.Fields[i];
        Codes[field.Index] = static_cast<int32_t>(ReadGroups(Data, at, field.Bytes));
        at += field.Bytes;
    }
}

} // namespace KalvexPro
