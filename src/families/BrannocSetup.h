#pragma once

#include "devices/DataFields.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// A charger's settings and how they travel: the alarm blocks, the program
// selection and four charge programs of ten stages each, carried as bit
// fields in setup blocks (reply and command 113). Both ends use this: the
// family interface that reads and programs a charger, and the simulator that
// plays one.
namespace Brannoc {

// ----------------------------------------------------------------- stages --

enum class TStageKind : uint8_t { Full, Timed, Long, Final };

struct TStage {
    int32_t Number;      // names the stage in go-to items and the charge stage reply
    const char* Key;     // in item names: CCP4_<Key>_VOLTAGE
    const char* Caption; // also begins its items' captions
    TStageKind Kind;     // its block's layout
};

constexpr int StageCount = 10;

// In the order the programs hold their stages. A stage's program block is its
// number + StageBlockOffset.
inline constexpr TStage Stages[StageCount] = {
    {1, "SOFTSTART", "Soft Start", TStageKind::Full},
    {2, "BULK", "Bulk", TStageKind::Full},
    {3, "EXTENDEDBULK", "Extended Bulk", TStageKind::Full},
    {4, "ABSORPTION", "Absorption", TStageKind::Full},
    {6, "ANALYZE", "Analyze", TStageKind::Timed},
    {8, "FLOAT", "Float", TStageKind::Long},
    {9, "PULSE", "Pulse", TStageKind::Long},
    {11, "EQUALIZE", "Equalize", TStageKind::Full},
    {13, "STOP", "Stop", TStageKind::Timed},
    {15, "ERROR", "Error", TStageKind::Final},
};

constexpr const char* UnknownStageCaption = "Unknown Stage";

// The position (0..9) of the stage with this number, or -1.
constexpr int StagePosition(int32_t Number)
{
    for (int i = 0; i < StageCount; ++i)
        if (Stages[i].Number == Number)
            return i;
    return -1;
}

// ---------------------------------------------------------------- records --

struct TChargeStage {
    int32_t Enabled = 0;
    int32_t AlarmStatus = 0; // bits 0..7 external alarms 1..8, bits 8 and 9 the alarm contacts
    int32_t Voltage = 0;     // 5 mV steps above 10.50 V
    int32_t Current = 0;     // percent
    int32_t MinimumStageTime = 0;
    int32_t MaximumStageTime = 0;
    int32_t MaximumStageTimerStartCondition = 0;
    int32_t MaximumStageTimerStartValue = 0;
    int32_t OnStageTimeOutGoTo = 0;
    int32_t StageEndCondition = 0;
    int32_t StageEndValue = 0;
    int32_t StageEndDelay = 0;
    int32_t OnStageEndGoTo = 0;
    bool Received = false;
};

constexpr int ProgramNameLength = 16;

struct TChargeProgram {
    std::string Name;
    int32_t ProgramType = 0;
    int32_t ProgramVersion = 0;
    int32_t NominalBatteryTemperature = 0; // degrees + 20
    int32_t TemperatureCompensation = 0;
    int32_t MaximumAllowedPositiveCompensation = 0;
    int32_t MaximumAllowedNegativeCompensation = 0;
    int32_t MaximumChargeTime = 0;
    int32_t MaximumChargeTimerStartCondition = 0;
    int32_t MaximumChargeTimerStartValue = 0;
    int32_t OnMaximumChargeTimeOutGoTo = 0;
    int32_t FirstStage = 0;
    std::array<TChargeStage, StageCount> Stages{};
    bool HeaderReceived = false;
    bool GeneralReceived = false;
};

constexpr int ProgramCount = 4;
// The one program a charger lets us change.
constexpr int ProgrammableProgram = 4;

struct TSetup {
    int32_t ChargeProgramSelect = 0;
    int32_t BuzzerEnable = 0;
    int32_t ACFailMemoryTime = 0;
    int32_t LowBatteryVoltageAlarmEnable = 0;
    int32_t LowBatteryVoltageAlarmOn = 0;
    int32_t LowBatteryVoltageAlarmOff = 0;
    int32_t LowBatteryVoltageAlarmOnDelay = 0;
    int32_t LowBatteryVoltageAlarmContact = 0;
    int32_t HighBatteryVoltageAlarmEnable = 0;
    int32_t HighBatteryVoltageAlarmOn = 0;
    int32_t HighBatteryVoltageAlarmOff = 0;
    int32_t HighBatteryVoltageAlarmOnDelay = 0;
    int32_t HighBatteryVoltageAlarmContact = 0;
    int32_t LowBatteryTemperatureAlarmEnable = 0;
    int32_t LowBatteryTemperatureAlarmOn = 0;
    int32_t LowBatteryTemperatureAlarmContact = 0;
    int32_t HighBatteryTemperatureAlarmEnable = 0;
    int32_t HighBatteryTemperatureAlarmOn = 0;
    int32_t HighBatteryTemperatureAlarmContact = 0;
    int32_t SetupLock = 0; // kept here only: neither programmed nor received
    std::array<TChargeProgram, ProgramCount> ChargePrograms{}; // programs 1..4
};

// ------------------------------------------------------ items by name --

// A charge program's items are named <program key>_<section>_<item>, e.g.
// CCP4_BULK_VOLTAGE: program keys CCP1..CCP4, sections HEADER, GENERAL or a
// stage's key; the item may itself hold "_".
enum class TSection : uint8_t { Header, General, Stage };

struct TProgramItemName {
    int Program = 0;        // 1..4
    TSection Section = TSection::Header;
    int StagePosition = -1; // 0..9 for a stage's item
    std::string Item;       // not checked against the items here
};

// Cuts Name at its first "_" and the next one. False for a name that is not
// a program key, a known section and a non-empty item.
bool ParseProgramItemName(const std::string& Name, TProgramItemName& Parsed);

// The items a program holds as numbers, by name: the header's and general
// block's, and each stage's.
struct TProgramItem {
    const char* Name;
    TSection Section; // Header or General
    int32_t TChargeProgram::*Member;
};

inline constexpr TProgramItem ProgramItems[] = {
    {"PROGRAM_TYPE", TSection::Header, &TChargeProgram::ProgramType},
    {"PROGRAM_VERSION", TSection::Header, &TChargeProgram::ProgramVersion},
    {"NOMINAL_BATTERY_TEMPERATURE", TSection::General, &TChargeProgram::NominalBatteryTemperature},
    {"TEMPERATURE_COMPENSATION", TSection::General, &TChargeProgram::TemperatureCompensation},
    {"MAXIMUM_ALLOWED_POSITIVE_COMPENSATION", TSection::General, &TChargeProgram::MaximumAllowedPositiveCompensation},
    {"MAXIMUM_ALLOWED_NEGATIVE_COMPENSATION", TSection::General, &TChargeProgram::MaximumAllowedNegativeCompensation},
    {"MAXIMUM_CHARGE_TIME", TSection::General, &TChargeProgram::MaximumChargeTime},
    {"MAXIMUM_CHARGE_TIMER_START_CONDITION", TSection::General, &TChargeProgram::MaximumChargeTimerStartCondition},
    {"MAXIMUM_CHARGE_TIMER_START_VALUE", TSection::General, &TChargeProgram::MaximumChargeTimerStartValue},
    {"ON_MAXIMUM_CHARGE_TIME_OUT_GO_TO", TSection::General, &TChargeProgram::OnMaximumChargeTimeOutGoTo},
    {"FIRST_STAGE", TSection::General, &TChargeProgram::FirstStage},
};

struct TStageItem {
    const char* Name;
    int32_t TChargeStage::*Member;
};

inline constexpr TStageItem StageItems[] = {
    {"ENABLED", &TChargeStage::Enabled},
    {"ALARM_STATUS", &TChargeStage::AlarmStatus},
    {"VOLTAGE", &TChargeStage::Voltage},
    {"CURRENT", &TChargeStage::Current},
    {"MINIMUM_STAGE_TIME", &TChargeStage::MinimumStageTime},
    {"MAXIMUM_STAGE_TIME", &TChargeStage::MaximumStageTime},
    {"MAXIMUM_STAGE_TIMER_START_CONDITION", &TChargeStage::MaximumStageTimerStartCondition},
    {"MAXIMUM_STAGE_TIMER_START_VALUE", &TChargeStage::MaximumStageTimerStartValue},
    {"ON_STAGE_TIME_OUT_GO_TO", &TChargeStage::OnStageTimeOutGoTo},
    {"STAGE_END_CONDITION", &TChargeStage::StageEndCondition},
    {"STAGE_END_VALUE", &TChargeStage::StageEndValue},
    {"STAGE_END_DELAY", &TChargeStage::StageEndDelay},
    {"ON_STAGE_END_GO_TO", &TChargeStage::OnStageEndGoTo},
};

// The field a parsed name's item is held in, or none (the program name, and
// any item its section does not have, are no numbers).
int32_t* ProgramItemField(const TProgramItemName& Name, TSetup& Setup);
const int32_t* ProgramItemField(const TProgramItemName& Name, const TSetup& Setup);

// ----------------------------------------------------------------- blocks --

// Data byte 0 of every setup block is its number.
namespace Block {
constexpr uint8_t BuzzerAndACFail = 56;
constexpr uint8_t LowBatteryVoltageAlarm = 64;
constexpr uint8_t HighBatteryVoltageAlarm = 65;
constexpr uint8_t LowBatteryTemperatureAlarm = 70;
constexpr uint8_t HighBatteryTemperatureAlarm = 71;
constexpr uint8_t ProgramSelect = 115;  // data byte 1 the program, not a bit stream
constexpr uint8_t FirstProgram = 116;   // programs 1..4: 116..119
constexpr uint8_t LastProgram = FirstProgram + ProgramCount - 1;
} // namespace Block

// The settings blocks in the order the charger sends and takes them.
inline constexpr uint8_t SettingsBlocks[] = {Block::BuzzerAndACFail, Block::LowBatteryVoltageAlarm,
    Block::HighBatteryVoltageAlarm, Block::LowBatteryTemperatureAlarm, Block::HighBatteryTemperatureAlarm,
    Block::ProgramSelect};

constexpr int SettingsBlockLength = 11; // the number, then 70 bits
constexpr int ProgramSelectLength = 2;

// Data byte 1 of a program block says which part of the program it is.
namespace ProgramBlock {
constexpr uint8_t Header = 0;
constexpr uint8_t General = 1;
constexpr uint8_t StageOffset = 2; // a stage's block is its number + 2
} // namespace ProgramBlock

constexpr int HeaderLength = 19;       // number, part, type and version, 16 characters
constexpr int ProgramPartLength = 14;  // number, part, 84 bits

// What a received setup block was.
enum class TBlockRead : uint8_t {
    Settings,   // 56, 64, 65, 70, 71 or 115
    Header,     // a program's header
    General,    // a program's general block
    Stage,      // a program's stage
    Ignored,    // another block or program part: accepted, nothing stored
    BadLength,  // a program part of the wrong length: the message is malformed
};

struct TBlockResult {
    TBlockRead Read = TBlockRead::Ignored;
    int Program = 0;       // 1..4 for a program's block
    int StagePosition = -1; // 0..9 for a stage
};

// Reads a setup block of Length data bytes into Setup: only the fields it
// carries change. Sets no received flag; the caller does, from the result.
TBlockResult ReadSetupBlock(const TMessageData& Data, size_t Length, TSetup& Setup);

// A settings block (one of SettingsBlocks) from Setup, into Data; returns
// its data length. The enable fields are sent as they are held: the caller
// limits them.
size_t WriteSettingsBlock(uint8_t Number, const TSetup& Setup, TMessageData& Data);

// A part of program Program (1..4) into Data: ProgramBlock::Header, General,
// or a stage's block. Returns its data length, 0 for a part that does not
// exist.
size_t WriteProgramBlock(int Program, uint8_t Part, const TChargeProgram& ChargeProgram, TMessageData& Data);

// Copies the fields that the block written by the call above (or a settings
// block) carries from From into To, leaving the rest of To as it was.
void CopyBlockFields(uint8_t Number, uint8_t Part, const TSetup& From, TSetup& To);

} // namespace Brannoc
