#pragma once

// A sine-wave inverter (types 4 to 9) as the simulator plays it: measured
// values and status words that it speaks on its own, its identification,
// and the one-byte commands that switch its modes, fan and buzzer. It has no
// settings and no lock. Its codes, bits and models are the family's own
// tables (TarvixProtocol.h), as the charger's are; the simulator's tests
// check its replies as literal bytes.

#include "families/TarvixProtocol.h"
#include "zelsim/DeviceModel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

// The program polls inverters of this version with its poll request.
constexpr int32_t InverterPolledVersion = Tarvix::PolledVersion;
constexpr uint8_t InverterPollCode = Tarvix::Command::Poll;
constexpr int InverterNameLength = NameReplyLength;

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
constexpr uint8_t InverterReadingCodes[InverterReadingCount] = {Tarvix::Reply::DCInVoltage,
    Tarvix::Reply::DCInCurrent, Tarvix::Reply::Reply21, Tarvix::Reply::ACOutVoltage, Tarvix::Reply::ACOutCurrent,
    Tarvix::Reply::ACOutPowerVA, Tarvix::Reply::ACOutPowerPercent, Tarvix::Reply::ACOutFrequency};

// Status word bits, by reply, as masks.
namespace InverterBits {
constexpr uint32_t Bit(int N) { return 1u << N; }
// Reply 31, DC input.
constexpr uint32_t LowDCInVoltage = Bit(Tarvix::DCStatusBit::LowDCInVoltage),
                   HighDCInVoltage = Bit(Tarvix::DCStatusBit::HighDCInVoltage),
                   HighDCInCurrent = Bit(Tarvix::DCStatusBit::HighDCInCurrent),
                   HighDCInRipple = Bit(Tarvix::DCStatusBit::HighDCInRipple), DCFail = Bit(Tarvix::DCStatusBit::DCFail);
// Reply 47, AC output. The program reads its AC failure from bit 29, which
// a 28-bit number never has; the device sends the bits it has.
constexpr uint32_t LowACOutVoltage = Bit(Tarvix::ACStatusBit::LowACOutVoltage);
// Reply 110: the power switch, the power bar LEDs 5 %, 25 %, 50 %, 75 %,
// 100 % green, all red.
constexpr uint32_t SwitchI = Bit(FrontPanel::Bit::SwitchI), SwitchII = Bit(FrontPanel::Bit::SwitchII),
                   LedsRed = Bit(FrontPanel::Bit::PowerBarAllRed);
constexpr uint32_t Led(int Index) { return Bit(FrontPanel::Bit::FirstPowerBarLed + Index); }
// Reply 111, modes.
constexpr uint32_t ContinuousMode = Bit(Tarvix::ModeBit::Continuous), ASBMode = Bit(Tarvix::ModeBit::ASB),
                   ErrorMode = Bit(Tarvix::ModeBit::Error), StandbyMode = Bit(Tarvix::ModeBit::Standby),
                   AlarmContact = Bit(Tarvix::ModeBit::AlarmContactTriggered),
                   FanRunning = Bit(Tarvix::ModeBit::FanRunning),
                   ExternalProgramming = Bit(Tarvix::ModeBit::ExternalProgrammingEnabled),
                   LowBatteryProtect = Bit(Tarvix::ModeBit::LowBatteryProtectEnabled);
// Reply 112, errors.
constexpr uint32_t ShortCircuit = Bit(Tarvix::ErrorBit::ShortCircuit), Overload = Bit(Tarvix::ErrorBit::Overload),
                   FatalError = Bit(Tarvix::ErrorBit::Fatal);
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
