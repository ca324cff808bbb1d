#pragma once

#include "families/FamilyTables.h"
#include "families/FrontPanel.h"

#include <cstdint>

// The sine-wave inverters' vocabulary on the ZelLink bus (type codes 4 to 9),
// as plain data. Both ends use it: the family interface that talks to an
// inverter, and the device simulator that plays one.
//
// Numbers travel in 7-bit groups, most significant group first. Requests are
// sent with Start 0x80, Address 0 and DeviceType 127. The inverters take no
// settings: they are watched and switched by command only.
namespace Tarvix {

// ----------------------------------------------------------------- models --

// The default settings file lists the same names under [Supported Devices].
// The voltage range is that of the DC input; its current range is the
// catalogue's own.
inline constexpr TFamilyModel Models[] = {
    {4, "Tarvix 150", 12, 200},
    {5, "Tarvix 300", 24, 400},
    {6, "Tarvix 600", 48, 800},
    {7, "Tarvix 1200", 12, 200},
    {8, "Tarvix 1800", 24, 400},
    {9, "Tarvix 2500", 48, 800},
};

constexpr uint8_t FirstTypeCode = 4;
constexpr uint8_t LastTypeCode = 9;

constexpr const TFamilyModel* FindModel(int32_t TypeCode)
{
    return FindRow<&TFamilyModel::TypeCode>(Models, TypeCode);
}

constexpr bool ModelsCoverTheTypeCodes()
{
    for (int32_t code = FirstTypeCode; code <= LastTypeCode; ++code)
        if (!FindModel(code))
            return false;
    return sizeof(Models) / sizeof(Models[0]) == LastTypeCode - FirstTypeCode + 1;
}
static_assert(ModelsCoverTheTypeCodes(), "one model per type code");

// Inverters of this firmware version speak only when asked: they are sent
// the poll request once they have been silent for PollSilenceMs.
constexpr int32_t PolledVersion = 500;
constexpr uint32_t PollSilenceMs = 1500;

// ---------------------------------------------------------------- replies --
// Codes of what an inverter sends.
namespace Reply {
using CommonReply::Acknowledge;
using CommonReply::Refused;
using CommonReply::Refused2;
constexpr uint8_t DCInVoltage = 16;
constexpr uint8_t DCInCurrent = 17;
constexpr uint8_t Reply21 = 21; // scaled like the DC input voltage; nothing shows it
constexpr uint8_t DCStatus = 31;
constexpr uint8_t ACOutVoltage = 40;
constexpr uint8_t ACOutCurrent = 41;
constexpr uint8_t ACOutPowerVA = 42;
constexpr uint8_t ACOutPowerPercent = 44;
constexpr uint8_t ACOutFrequency = 45;
constexpr uint8_t ACStatus = 47;
constexpr uint8_t FrontPanel = 110; // power switch and power bar LEDs
constexpr uint8_t Modes = 111;
constexpr uint8_t Errors = 112;
constexpr uint8_t ExternalAlarms = 116; // bits 0..7: alarms 1..8
constexpr uint8_t DeviceName = 124;
constexpr uint8_t SerialNumber = 125;
constexpr uint8_t Revision = 126;
using CommonReply::Identification; // the firmware version
} // namespace Reply

// Every reply that carries something, with its coding (FamilyTables.h). The
// inverters' numbers are all unsigned.
inline constexpr TCodedReply Replies[] = {
    {Reply::DCInVoltage, TReplyCoding::Flagged, 100},        // to tenths of a volt
    {Reply::DCInCurrent, TReplyCoding::Flagged, 1000},       // to amperes
    {Reply::Reply21, TReplyCoding::Flagged, 100},
    {Reply::DCStatus, TReplyCoding::Flagged, 1},             // DCStatusBit
    {Reply::ACOutVoltage, TReplyCoding::Flagged, 1000},      // to volts
    {Reply::ACOutCurrent, TReplyCoding::Flagged, 100},       // to tenths of an ampere
    {Reply::ACOutPowerVA, TReplyCoding::Flagged, 1000},      // to volt-amperes
    {Reply::ACOutPowerPercent, TReplyCoding::Flagged, 1000}, // to percent of the rated power
    {Reply::ACOutFrequency, TReplyCoding::Flagged, 1000},    // to hertz
    {Reply::ACStatus, TReplyCoding::Flagged, 1},             // ACStatusBit
    {Reply::FrontPanel, TReplyCoding::Number4, 1},           // FrontPanel::Bit
    {Reply::Modes, TReplyCoding::Number4, 1},                // ModeBit
    {Reply::Errors, TReplyCoding::Number4, 1},               // ErrorBit
    {Reply::ExternalAlarms, TReplyCoding::Number4, 1},
    {Reply::DeviceName, TReplyCoding::Text, 1},
    {Reply::SerialNumber, TReplyCoding::Number4, 1},
    {Reply::Revision, TReplyCoding::Number2, 1},
    {Reply::Identification, TReplyCoding::Number2, 1},
};

constexpr const TCodedReply* FindReply(uint8_t Code) { return FindCode(Replies, Code); }

// Bit positions in the replies' numbers.
namespace DCStatusBit {
constexpr int LowDCInVoltage = 0;
constexpr int HighDCInVoltage = 1;
constexpr int HighDCInCurrent = 3;
constexpr int HighDCInRipple = 11;
constexpr int DCFail = 13;
} // namespace DCStatusBit

namespace ACStatusBit {
constexpr int LowACOutVoltage = 16;
// This lies above the 28 bits the reply carries, so it is never set and "AC
// Fail" always reads "No". Which bit an inverter really sets for an AC
// failure is not known; the position stays until it is.
constexpr int ACFail = 29;
} // namespace ACStatusBit

// The power switch and power bar (FrontPanel.h); the inverters' LED word
// has nothing more.
using FrontPanel::PowerBarLedCount;
namespace SwitchPosition = FrontPanel::SwitchPosition;
namespace Led = FrontPanel::Led;

namespace ModeBit {
constexpr int Continuous = 0;
constexpr int ASB = 1;
constexpr int Error = 4;
constexpr int Standby = 5;
constexpr int AlarmContactTriggered = 10;
constexpr int FanRunning = 14;
constexpr int ExternalProgrammingEnabled = 20;
constexpr int LowBatteryProtectEnabled = 21;
} // namespace ModeBit

namespace ErrorBit {
constexpr int LowDCInVoltage = 0;
constexpr int HighDCInVoltage = 1;
constexpr int HighDCInRipple = 2;
constexpr int ShortCircuit = 3;
constexpr int Overload = 4;
constexpr int HighTemperature = 5;
constexpr int Fatal = 7;
} // namespace ErrorBit

constexpr int ExternalAlarmCount = 8;

// --------------------------------------------------------------- commands --
namespace Command {
constexpr uint8_t Poll = 8; // "say something": the silent firmware answers with its values
constexpr uint8_t Control = FrontPanel::ControlCode;
constexpr uint8_t GetName = 124;
constexpr uint8_t GetSerialNumber = 125;
constexpr uint8_t GetId = 127;
} // namespace Command

using FrontPanel::ControlAcknowledgeMs;

inline constexpr TFamilyCommand RequestCommands[] = {
    RequestCommand("CMD_GET_NAME", Command::GetName),
    RequestCommand("CMD_GET_SERIAL_NUMBER", Command::GetSerialNumber),
    RequestCommand("CMD_GET_ID", Command::GetId),
};

// Commands by name: the control commands (FrontPanel.h), then the requests.
inline constexpr auto Commands = JoinRows(FrontPanel::ControlCommands, RequestCommands);

// Asked on every poll of a silent inverter of the polled firmware.
inline constexpr TPeriodicRequest PeriodicRequests[] = {
    {Command::Poll, PollSilenceMs, 0, TRequestTiming::Silence},
};

// ------------------------------------------------------------------ flags --
// The interface's received flags: each reply that counts raises the flag of
// its own code. The front panel reply raises none of its code, so that
// nothing takes it for an awaited reply; it raises FrontPanelShownFlag, which
// only the listing of values reads.
enum TFlag : uint8_t {
    FrontPanelShownFlag = 3,
    DCInVoltageFlag = Reply::DCInVoltage,
    DCInCurrentFlag = Reply::DCInCurrent,
    Reply21Flag = Reply::Reply21,
    DCStatusFlag = Reply::DCStatus,
    ACOutVoltageFlag = Reply::ACOutVoltage,
    ACOutCurrentFlag = Reply::ACOutCurrent,
    ACOutPowerVAFlag = Reply::ACOutPowerVA,
    ACOutPowerPercentFlag = Reply::ACOutPowerPercent,
    ACOutFrequencyFlag = Reply::ACOutFrequency,
    ACStatusFlag = Reply::ACStatus,
    ModesFlag = Reply::Modes,
    ErrorsFlag = Reply::Errors,
    ExternalAlarmsFlag = Reply::ExternalAlarms,
    DeviceNameFlag = Reply::DeviceName,
    SerialNumberFlag = Reply::SerialNumber,
    RevisionFlag = Reply::Revision,
    IdentificationFlag = Reply::Identification,
};

} // namespace Tarvix
