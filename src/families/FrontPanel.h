#pragma once

#include "families/FamilyTables.h"

#include <array>
#include <cstdint>

// What the inverters and the chargers have alike: the one-byte control
// commands, and the front panel's power switch and power bar as their LED
// word (reply 110) reports them. A family adds the bits of the word that
// only its devices have.
namespace FrontPanel {

constexpr uint8_t ControlCode = 115; // one data byte: what to switch
constexpr uint16_t ControlAcknowledgeMs = 250;

// A control command carries what to switch in its one data byte.
inline constexpr TFamilyCommand ControlCommands[] = {
    NumberCommand("CMD_OPERATING_MODE_1", ControlCode, 1, 0, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_OPERATING_MODE_2", ControlCode, 1, 1, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_STANDBY_MODE", ControlCode, 1, 5, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_ALARM_OFF", ControlCode, 1, 12, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_ALARM_ON", ControlCode, 1, 13, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_FAN_OFF", ControlCode, 1, 20, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_FAN_ON", ControlCode, 1, 21, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_BUZZER_OFF", ControlCode, 1, 26, TCommandWait::Acknowledge, ControlAcknowledgeMs),
    NumberCommand("CMD_BUZZER_ON", ControlCode, 1, 27, TCommandWait::Acknowledge, ControlAcknowledgeMs),
};

// Bit positions of the power switch and the power bar in the LED word.
namespace Bit {
constexpr int SwitchI = 0;
constexpr int SwitchII = 1;        // wins over SwitchI
constexpr int FirstPowerBarLed = 4; // the 5 % LED; 25 %, 50 %, 75 %, 100 % follow
constexpr int PowerBarAllRed = 9;  // wins over the power bar bits
} // namespace Bit

constexpr int PowerBarLedCount = 5; // 5 %, 25 %, 50 %, 75 %, 100 %

namespace SwitchPosition {
constexpr int32_t Off = 0;
constexpr int32_t I = 1;
constexpr int32_t II = 2;
} // namespace SwitchPosition

// An LED's state.
namespace Led {
constexpr int32_t Off = 0;
constexpr int32_t FlashingGreen = 1;
constexpr int32_t Green = 2;
constexpr int32_t FlashingRed = 3;
constexpr int32_t Red = 4;
constexpr int32_t FlashingOrange = 5;
constexpr int32_t Orange = 6;
} // namespace Led

using TPowerBarLeds = std::array<int32_t, PowerBarLedCount>;

constexpr bool BitOf(uint32_t Word, int Bit) { return Bit >= 0 && Bit < 32 && ((Word >> Bit) & 1u); }

// The switch position and the power bar LEDs that Word reports.
inline void DecodePowerPanel(uint32_t Word, int32_t& Position, TPowerBarLeds& PowerBar)
{
    Position = BitOf(Word, Bit::SwitchII) ? SwitchPosition::II
        : BitOf(Word, Bit::SwitchI)       ? SwitchPosition::I
                                          : SwitchPosition::Off;
    const bool allRed = BitOf(Word, Bit::PowerBarAllRed);
    for (size_t i = 0; i < PowerBar.size(); ++i)
        PowerBar[i] = allRed                                             ? Led::Red
            : BitOf(Word, Bit::FirstPowerBarLed + static_cast<int>(i)) ? Led::Green
                                                                         : Led::Off;
}

} // namespace FrontPanel
