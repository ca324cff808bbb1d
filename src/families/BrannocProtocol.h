#pragma once

#include "families/BrannocSetup.h"
#include "families/FamilyTables.h"
#include "families/FrontPanel.h"

#include <cstdint>

// The battery chargers' vocabulary on the ZelLink bus (type codes 90, 91, 96
// and 97), as plain data. Both ends use it: the family interface that talks
// to a charger, and the device simulator that plays one.
//
// Numbers travel in 7-bit groups, most significant group first. Requests are
// sent with Start 0x80, Address 0 and DeviceType 127. The charger's settings
// travel as setup blocks (BrannocSetup.h).
namespace Brannoc {

// ----------------------------------------------------------------- models --

// The default settings file lists the same names under [Supported Devices].
// The ranges are those of the DC output.
inline constexpr TFamilyModel Models[] = {
    {90, "Brannoc 12/25", 12, 200, 400},
    {91, "Brannoc 24/12", 24, 400, 200},
    {96, "Brannoc 12/50", 12, 200, 600},
    {97, "Brannoc 24/25", 24, 400, 300},
};

constexpr uint8_t FirstTypeCode = 90;
constexpr uint8_t LastTypeCode = 97;

constexpr const TFamilyModel* FindModel(int32_t TypeCode)
{
    return FindRow<&TFamilyModel::TypeCode>(Models, TypeCode);
}

// ---------------------------------------------------------------- replies --
// Codes of what a charger sends.
namespace Reply {
using CommonReply::Acknowledge;
using CommonReply::Refused;
using CommonReply::Refused2;
constexpr uint8_t DCOutVoltage = 24;
constexpr uint8_t DCOutCurrent = 25;
constexpr uint8_t DCOutCurrentPercent = 26;
constexpr uint8_t Reply31 = 31; // counted, not used
constexpr uint8_t Reply47 = 47; // counted, not used
constexpr uint8_t BatteryTemperature = 54;
constexpr uint8_t ChargeStage = 103;
constexpr uint8_t Reply106 = 106; // stored, not shown
constexpr uint8_t LedWord = 110;  // power switch, power bar and charge status LEDs
constexpr uint8_t StatusWord = 111;
constexpr uint8_t Reply112 = 112; // counted, not used
constexpr uint8_t SetupBlock = 113;
constexpr uint8_t ExternalAlarms = 116; // bits 0..7: alarms 1..8
constexpr uint8_t InstallerLock = 121;  // bit 27 the lock, the bits below the password
constexpr uint8_t DeviceName = 124;
constexpr uint8_t SerialNumber = 125;
constexpr uint8_t Revision = 126;
using CommonReply::Identification; // the firmware version
} // namespace Reply

// Every reply that carries something, with its coding (FamilyTables.h).
inline constexpr TCodedReply Replies[] = {
    {Reply::DCOutVoltage, TReplyCoding::Flagged, 100},           // to tenths of a volt
    {Reply::DCOutCurrent, TReplyCoding::Flagged, 100},           // to tenths of an ampere
    {Reply::DCOutCurrentPercent, TReplyCoding::Flagged, 1000},   // to percent of the rated current
    {Reply::Reply31, TReplyCoding::Flagged, 1},
    {Reply::Reply47, TReplyCoding::Flagged, 1},
    {Reply::BatteryTemperature, TReplyCoding::Flagged, 100, 27}, // to tenths of a degree
    {Reply::ChargeStage, TReplyCoding::Number4, 1},              // a stage number
    {Reply::Reply106, TReplyCoding::Number4, 1},
    {Reply::LedWord, TReplyCoding::Number4, 1},                  // LedBit
    {Reply::StatusWord, TReplyCoding::Number4, 1},               // StatusBit
    {Reply::Reply112, TReplyCoding::Number4, 1},
    {Reply::SetupBlock, TReplyCoding::Block, 1},
    {Reply::ExternalAlarms, TReplyCoding::Number4, 1},
    // Not sign and magnitude: bit 27 is the lock itself, so a lock over
    // password 0 still reads as locked (LockBit).
    {Reply::InstallerLock, TReplyCoding::Number4, 1},
    {Reply::DeviceName, TReplyCoding::Text, 1},
    {Reply::SerialNumber, TReplyCoding::Number4, 1},
    {Reply::Revision, TReplyCoding::Number2, 1},
    {Reply::Identification, TReplyCoding::Number2, 1},
};

constexpr const TCodedReply* FindReply(uint8_t Code) { return FindCode(Replies, Code); }

// The lock reply and the lock commands: bit 27 set is locked; the bits below
// carry the password.
constexpr int LockBit = 27;
constexpr uint32_t LockMask = 1u << LockBit;
constexpr uint32_t PasswordMask = LockMask - 1;
constexpr uint8_t LockDataCount = 4;

// Bit positions in the status word (reply 111).
namespace StatusBit {
constexpr int Normal = 0;
constexpr int ForcedFloat = 1;
constexpr int Error = 4;
constexpr int Standby = 5;
constexpr int AlarmContactTriggered = 10;
constexpr int FanRunning = 14;
constexpr int ExternalProgrammingEnabled = 19;
constexpr int InstallerLock = LockBit;
} // namespace StatusBit

// Bit positions in the LED word (reply 110).
namespace LedBit {
// The power switch and power bar, as the inverters have them (FrontPanel.h).
constexpr int SwitchI = FrontPanel::Bit::SwitchI;
constexpr int SwitchII = FrontPanel::Bit::SwitchII;
constexpr int FirstPowerBar = FrontPanel::Bit::FirstPowerBarLed;
constexpr int PowerBarAllRed = FrontPanel::Bit::PowerBarAllRed;
constexpr int Charge0Flashing = 16;
constexpr int Charge0On = 17;
constexpr int Charge50On = 18;
constexpr int Charge80On = 19;
constexpr int Charge100Flashing = 20;
constexpr int Charge100On = 21;
constexpr int ChargeAllFlashing = 22; // wins over the charge status bits
} // namespace LedBit

using FrontPanel::PowerBarLedCount;
constexpr int ChargeStatusLedCount = 4; // 0 %, 50 %, 80 %, 100 %
constexpr int ExternalAlarmCount = 8;

// What reception makes of the LED word, and an LED's state.
namespace SwitchPosition = FrontPanel::SwitchPosition;
namespace Led = FrontPanel::Led;

// --------------------------------------------------------------- commands --
namespace Command {
constexpr uint8_t Control = FrontPanel::ControlCode; // one data byte: what to switch
constexpr uint8_t GetFunctionDump = 113; // the charger answers with its setup blocks
constexpr uint8_t SetupBlock = 113;    // a setup block to program, as the dump carries it
constexpr uint8_t InstallerLock = 121; // no data: asks; four data bytes: switches
constexpr uint8_t GetName = 124;
constexpr uint8_t GetSerialNumber = 125;
constexpr uint8_t GetId = 127;
} // namespace Command

// ------------------------------------------------------------------ flags --
// The interface's received flags. A reply that counts raises the flag of its
// own code; a setup block raises the flag of its block number; a whole
// charge program raises its ProgramComplete flag. The LED word raises none
// of its code, so that nothing takes it for an awaited reply; it raises
// LedWordShownFlag, which only the listing of values reads.
enum TFlag : uint8_t {
    LedWordShownFlag = 3,
    ProgramComplete1 = 10, // ProgramComplete1 .. ProgramComplete1 + 3: programs 1..4
    DCOutVoltageReceived = Reply::DCOutVoltage,
    DCOutCurrentReceived = Reply::DCOutCurrent,
    DCOutCurrentPercentReceived = Reply::DCOutCurrentPercent,
    Reply31Received = Reply::Reply31,
    Reply47Received = Reply::Reply47,
    BatteryTemperatureReceived = Reply::BatteryTemperature,
    Block56Received = 56,
    Block64Received = 64,
    Block65Received = 65,
    Block70Received = 70,
    Block71Received = 71,
    ChargeStageReceived = Reply::ChargeStage,
    Reply106Received = Reply::Reply106,
    StatusWordReceived = Reply::StatusWord,
    Reply112Received = Reply::Reply112,
    Block115Received = 115,
    ExternalAlarmsReceived = Reply::ExternalAlarms,
    PasswordReceived = Reply::InstallerLock,
    DeviceNameReceived = Reply::DeviceName,
    SerialNumberReceived = Reply::SerialNumber,
    RevisionReceived = Reply::Revision,
    IdReceived = Reply::Identification,
};

using FrontPanel::ControlAcknowledgeMs;
constexpr uint16_t LockAcknowledgeMs = 500;
constexpr uint16_t PasswordAnswerMs = 500;
constexpr uint16_t FunctionDumpMs = 7000;
constexpr uint16_t BlockAcknowledgeMs = 500;

// Commands by name: the control commands (FrontPanel.h), then the
// charger's own. The lock switches carry the password, the switch on with
// the lock bit (the row's Number) set as well. The function dump clears what it waits for before it waits (the
// family does that), then waits for all four programs.
inline constexpr TFamilyCommand ChargerCommands[] = {
    NumberCommand(
        "CMD_UPDATE_CHARGE_PROGRAM_OFF", Command::Control, 1, 116, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand(
        "CMD_UPDATE_CHARGE_PROGRAM_ON", Command::Control, 1, 117, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    FamilyDataCommand("CMD_INSTALLER_LOCK_OFF", Command::InstallerLock, LockDataCount, TCommandWait::Acknowledge,
        LockAcknowledgeMs),
    FamilyDataCommand("CMD_INSTALLER_LOCK_ON", Command::InstallerLock, LockDataCount, TCommandWait::Acknowledge,
        LockAcknowledgeMs, static_cast<int32_t>(LockMask)),
    FlagCommand("CMD_GET_FUNCTION_DUMP", Command::GetFunctionDump, ProgramComplete1, ProgramCount, FunctionDumpMs),
    FlagCommand("CMD_GET_INSTALLER_LOCK_PASSWORD", Command::InstallerLock, PasswordReceived, 1, PasswordAnswerMs),
    RequestCommand("CMD_GET_NAME", Command::GetName),
    RequestCommand("CMD_GET_SERIAL_NUMBER", Command::GetSerialNumber),
    RequestCommand("CMD_GET_ID", Command::GetId),
};

inline constexpr auto Commands = JoinRows(FrontPanel::ControlCommands, ChargerCommands);

} // namespace Brannoc
