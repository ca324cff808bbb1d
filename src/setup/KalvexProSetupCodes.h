#pragma once

#include "setup/CommonFrameRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How the setup editor turns setting codes into text and typed text back into
// codes. Plain functions over UTF-8 strings, so that every rule can be tried
// without a window; the editor frame only wires them to its controls.
//
// An edit box shows a number with d decimals and handles it as the integer
// n = value x 10^d; its code relates to n by n = code x step + base.

// Text of a code: n = Code x Step + Base, with "." before the last d digits.
std::string FormatFixed(int64_t Code, int64_t Base, int64_t Step, int Decimals);

// The accepted text for what the operator typed: digits kept, the first "."
// or "," as the point, a "-" anywhere makes it negative, the rest dropped; the
// value is rounded (halves away from zero) to the step and limited to Base..Max.
// No value when the cleaned text is a lone "-": that is not a number.
std::optional<std::string> ValidateFixed(const std::string& Text, int64_t Base, int64_t Step, int Decimals, int64_t Max);

// Code of a text made by FormatFixed or ValidateFixed.
int64_t ParseFixed(const std::string& Text, int64_t Base, int64_t Step);

// True when Text, upper-cased, holds Word.
bool ContainsWord(const std::string& Text, const std::string& Word);

// The scale of main-battery voltages: 2 for a monitor with the extended
// voltage input, else 1, 5 or 10 by the prescaler (1 for an unknown code).
int VoltageFactor(bool ExtendedVoltage, uint32_t VoltagePrescaler);

// What one edit box shows and accepts.
enum class TBoxKind {
    Plain,
    Scaled,   // base, step and max are multiplied by the voltage factor
    Full,     // code 100 is "FULL"
    Off,      // code 0 is "OFF"
    Capacity, // three ranges of amp-hours
};

struct TFixedBox {
    int Number; // EditN
    uint32_t TKalvexProSetupRecord::*Field;
    TBoxKind Kind;
    int Decimals;
    int64_t Base;
    int64_t Step;
    int64_t Max;
};

// The eighteen edit boxes, Edit1 to Edit18 in order.
extern const std::array<TFixedBox, 18> SetupEditBoxes;

// The text a box shows for a code, with voltage factor K.
std::string BoxText(const TFixedBox& Box, uint32_t Code, int K);

struct TBoxEntry {
    std::string Text; // what the box shows afterwards
    uint32_t Code;    // what the field stores
};

// What a box shows and stores after the operator typed Typed and left it; no
// value when the text is not a number (the box and the field stay as they are).
std::optional<TBoxEntry> CommitBoxText(const TFixedBox& Box, const std::string& Typed, int K);

// Codes the editor stores beside what its lists and edit boxes give. The
// editor's controls and the preset text's ranges both take them from here.
// The automatic choice of a value that may also be typed:
constexpr uint32_t BatteryTemperatureMeasured = 71; // the sensor's, not a typed temperature
constexpr uint32_t ChargeEfficiencyAutomatic = 51;
// The backlight: off, a position of the time-out list plus one, on or automatic.
constexpr uint32_t BacklightOff = 0;
constexpr uint32_t BacklightOn = 13;
constexpr uint32_t BacklightAutomatic = 14;
// Fields whose bits are check boxes: the display's readouts and the two
// communication switches.
constexpr int ReadoutCount = 7;
constexpr int CommunicationCount = 2;
constexpr uint32_t AllBits(int Count) { return (uint32_t{1} << Count) - 1; }
// The setup lock is off (0) or on.
constexpr uint32_t SetupLockOn = 1;

// The items of the editor's drop-down lists.
using TItemList = std::vector<std::string>;
extern const TItemList SecondsItems;    // 5 .. 300 s (auto-sync time, backlight time-out)
extern const TItemList DelayItems;      // 0, then the seconds
extern const TItemList AveragingItems;  // 0, 1, 2
extern const TItemList ContactItems;    // Internal, External 1 .. 8
extern const TItemList MinimumTimeItems; // 0:00 .. 12:00
extern const TItemList MaximumTimeItems; // 0:05 .. 12:00, --:--
extern const TItemList ShuntAmpItems;   // the 89 shunt ratings in amperes
extern const TItemList ShuntMVItems;    // 50, 60

// The captions of the editor's buttons and check boxes that stand for codes,
// in code (or bit) order.
extern const TItemList BacklightItems;      // always off, timer, always on, automatic
extern const TItemList TemperatureUnitItems; // °C, °F
extern const TItemList PolarityItems;       // normally open, normally closed
extern const TItemList PrescalerItems;      // 1:1, 1:5, 1:10
extern const TItemList AuxModeItems;        // voltage input, backlight on/off
extern const TItemList ReadoutItems;        // the display's readouts, bit 0 first
extern const TItemList CommunicationItems;  // the two communication switches, bit 0 first
// The automatic choices' buttons.
extern const std::string MeasuredTemperatureText;
extern const std::string AutomaticEfficiencyText;

// The unit caption the editor shows beside the control of the setting held
// in Field ("V", "sec."); empty for none.
std::string SettingUnit(uint32_t TKalvexProSetupRecord::*Field);

// The items of the editor's list that picks Field's code: the list of a
// list setting, the contacts of an alarm's contact, the time-outs of the
// backlight's timer.
const TItemList& SettingListItems(uint32_t TKalvexProSetupRecord::*Field);

// A setting's code as the editor shows it, so that the preset text, the
// command line and Verify's differences read as the editor does: the edit
// box's text or the list's item with its unit caption after a number
// ("13.2 V", "30 sec.", "OFF", "FULL"), the caption of the selected button
// ("Always on", "Backlight on/off"), the captions of the ticked check boxes
// joined by ", " ("None" when none is), "Off" for an alarm without contact.
// Voltages of the main battery are scaled by K (VoltageFactor). Empty for a
// code the editor shows no value for (a list's code past its end).
std::string SettingText(const TKalvexProSetting& Setting, const TKalvexProSetupRecord& Setup, int K);

// The highest code the editor gives Setting; every code from 0 to it is one
// the editor can store.
uint32_t TopSettingCode(const TKalvexProSetting& Setting);
