#pragma once

// A battery charger (types 90, 91, 96 and 97) as the simulator plays it:
// measured values, status and LED words that it speaks on its own, its
// identification, the one-byte control commands, the installer lock with its
// password, and its setup: alarm settings, the selected program and four
// charge programs, sent as setup blocks on request and taken back block by
// block. Only program 4 may be changed. Its codes, bits, models and setup
// blocks are the family's own tables (BrannocProtocol.h, BrannocSetup.h), as
// the other models' are; the simulator's tests check them as literal bytes.

#include "families/BrannocProtocol.h"
#include "families/BrannocSetup.h"
#include "zelsim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

constexpr uint8_t ChargerDefaultType = 90;
constexpr int32_t ChargerDefaultVersion = 105;
bool IsChargerType(int DeviceType);

// The measured values, each a 28-bit number in thousandths of its unit
// (millivolts, milliamperes, thousandths of a percent, of a degree); the
// temperature may be below zero. Replies 31 and 47 are plain words.
enum EChargerReading : int {
    ChargerDCOutVoltage,        // reply 24
    ChargerDCOutCurrent,        // reply 25
    ChargerDCOutCurrentPercent, // reply 26
    ChargerReply31,             // reply 31
    ChargerReply47,             // reply 47
    ChargerBatteryTemperature,  // reply 54, sign at bit 27
    ChargerReadingCount
};
constexpr uint8_t ChargerReadingCodes[ChargerReadingCount] = {Brannoc::Reply::DCOutVoltage,
    Brannoc::Reply::DCOutCurrent, Brannoc::Reply::DCOutCurrentPercent, Brannoc::Reply::Reply31,
    Brannoc::Reply::Reply47, Brannoc::Reply::BatteryTemperature};

// No block or program part is refused or withheld.
constexpr int ChargerNone = -1;

struct TChargerState {
    uint8_t Address = 1;
    uint8_t DeviceType = ChargerDefaultType;
    int32_t Version = ChargerDefaultVersion;
    int32_t Revision = 4;
    uint32_t SerialNumber = 2345678;
    std::string Name = "Charger"; // UTF-8; sent in the device's characters, 16 of them
    std::array<int32_t, ChargerReadingCount> Readings{};
    // The flag byte of each reading; anything but 0 marks it not valid.
    std::array<uint8_t, ChargerReadingCount> ReadingFlags{};
    uint32_t ChargeStage = 0;    // reply 103, a stage number
    uint32_t Reply106 = 0;
    uint32_t Leds = 0;           // reply 110 (Brannoc::LedBit)
    uint32_t Status = 0;         // reply 111 (Brannoc::StatusBit) but for the lock bit, which Locked gives
    uint32_t Reply112 = 0;
    uint32_t ExternalAlarms = 0; // reply 116, bit n alarm n + 1
    bool Locked = false;
    uint32_t Password = 0;       // the bits below the lock bit
    Brannoc::TSetup Setup;       // what the dump sends and block writes change
    std::vector<uint8_t> Controls; // the control commands taken, in order
    int BlockWrites = 0;           // setup blocks taken

    // Faults of this family, on demand. A write of block RefuseBlock, or of
    // program part RefuseProgramPart of any program, is refused (reply 1)
    // and changes nothing. The dump leaves out the block of the stage
    // numbered WithheldStage of program WithheldProgram, so that the
    // program never arrives whole.
    int RefuseBlock = ChargerNone;
    int RefuseProgramPart = ChargerNone;
    int WithheldProgram = Brannoc::ProgrammableProgram;
    int WithheldStage = ChargerNone;

    // The status word as sent: bit 27 is the lock.
    uint32_t StatusWord() const;
    // The lock reply: bit 27 the lock, the password below it.
    uint32_t LockWord() const;
};

// A charger of a type floating a battery: its nominal voltage by type, a
// light current, switch at I, and factory setup with four named programs.
TChargerState DefaultChargerState(uint8_t Address, uint8_t DeviceType, int32_t Version);
const Brannoc::TSetup& DefaultChargerSetup();

std::vector<TZelLinkMessage> AnswerRequest(TChargerState& State, const TZelLinkMessage& Request);

// The charger speaks in turns, one page a period: its measured values, then
// its stage, LED, status and alarm words, then its identification (name,
// serial number, revision, version), then again from the start.
constexpr int ChargerPageCount = 3;
std::vector<TZelLinkMessage> SpontaneousMessages(const TChargerState& State, int Page);

// Single replies and the dump, also used by the tests.
TZelLinkMessage ChargerReading(const TChargerState& State, EChargerReading Reading);
std::vector<TZelLinkMessage> ChargerFunctionDump(const TChargerState& State);

using TChargerModel = TPagedModel<TChargerState, EKind::Charger, ChargerPageCount>;

} // namespace zelsim
