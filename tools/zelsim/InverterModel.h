#pragma once

// A sine-wave inverter (types 4 to 9) as the simulator plays it: measured
// values and status words that it speaks on its own, its identification,
// and the one-byte commands that switch its modes, fan and buzzer. It has no
// settings and no lock.

#include "zelsim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

// The program polls inverters of this version with request 8.
constexpr int32_t InverterPolledVersion = 500;
constexpr uint8_t InverterPollCode = 8;
constexpr int InverterNameLength = 16;

// The measured values, each as a 28-bit number in thousandths of its unit
// (millivolts, milliamperes, thousandths of a VA, of a percent, of a hertz).
enum EInverterReading : int {
    DCInVoltage,       // reply 16
    DCInCurrent,       // reply 17
    DCInVoltage2,      // reply 21, scaled like 16
    ACOutVoltage,      // reply 40
    ACOutCurrent,      // reply 41
    ACOutPowerVA,      // reply 42
    ACOutPowerPercent, // reply 44
    ACOutFrequency,    // reply 45
    InverterReadingCount
};
constexpr uint8_t InverterReadingCodes[InverterReadingCount] = {16, 17, 21, 40, 41, 42, 44, 45};

// Status word bits, by reply.
namespace InverterBits {
// Reply 31, DC input.
constexpr uint32_t LowDCInVoltage = 1u << 0, HighDCInVoltage = 1u << 1, HighDCInCurrent = 1u << 3,
                   HighDCInRipple = 1u << 11, DCFail = 1u << 13;
// Reply 47, AC output. The program reads its AC failure from bit 29, which
// a 28-bit number never has; the device sends the bits it has.
constexpr uint32_t LowACOutVoltage = 1u << 16;
// Reply 110: the power switch (bit 0 position I, bit 1 position II), the
// power bar LEDs 5 %, 25 %, 50 %, 75 %, 100 % green in bits 4 to 8, all red in bit 9.
constexpr uint32_t SwitchI = 1u << 0, SwitchII = 1u << 1, LedsRed = 1u << 9;
constexpr uint32_t Led(int Index) { return 1u << (4 + Index); }
// Reply 111, modes.
constexpr uint32_t ContinuousMode = 1u << 0, ASBMode = 1u << 1, ErrorMode = 1u << 4, StandbyMode = 1u << 5,
                   AlarmContact = 1u << 10, FanRunning = 1u << 14, ExternalProgramming = 1u << 20,
                   LowBatteryProtect = 1u << 21;
// Reply 112, errors: bits 0 to 5 and 7.
constexpr uint32_t ShortCircuit = 1u << 3, Overload = 1u << 4, FatalError = 1u << 7;
} // namespace InverterBits

struct TInverterState {
    uint8_t Address = 1;
    uint8_t DeviceType = 4;
    int32_t Version = InverterPolledVersion;
    int32_t Revision = 3;
    uint32_t SerialNumber = 1234567;
    std::string Name = "Sinewave 12V"; // UTF-8; sent in the device's characters, 16 of them
    std::array<uint32_t, InverterReadingCount> Readings{};
    // The flag byte of each reading; anything but 0 marks it not valid.
    std::array<uint8_t, InverterReadingCount> ReadingFlags{};
    uint32_t DCStatus = 0;       // reply 31
    uint8_t DCStatusFlag = 0;
    uint32_t ACStatus = 0;       // reply 47
    uint8_t ACStatusFlag = 0;
    uint32_t Leds = 0;           // reply 110
    uint32_t Modes = 0;          // reply 111
    uint32_t Errors = 0;         // reply 112
    uint32_t ExternalAlarms = 0; // reply 116, bit n alarm n + 1
    bool Buzzer = true;
    int Commands = 0;            // one-byte commands taken
};

// An inverter of a type running: nominal DC voltage by type (12, 24, 48 V),
// 230 V 50 Hz out, switch at I, continuous mode.
TInverterState DefaultInverterState(uint8_t Address, uint8_t DeviceType, int32_t Version);

std::vector<TZelLinkMessage> AnswerRequest(TInverterState& State, const TZelLinkMessage& Request);

// The inverter speaks in turns, one page a period: its measured values, then
// its status words, then its identification (name, serial number, revision,
// version), then again from the start.
constexpr int InverterPageCount = 3;
std::vector<TZelLinkMessage> SpontaneousMessages(const TInverterState& State, int Page);

// Single replies, also used by the tests.
TZelLinkMessage InverterReading(const TInverterState& State, EInverterReading Reading);
TZelLinkMessage InverterNameMessage(const TInverterState& State);

using TInverterModel = TPagedModel<TInverterState, EKind::Inverter, InverterPageCount>;

} // namespace zelsim
