#pragma once

#include "link/ZelLinkCommon.h"

#include <array>
#include <cstdint>
#include <string>

// The presentation of one named device value, filled by a device family.
struct TDeviceParameter {
    std::string Group;     // "Parameter", "Status", "Setup", ...
    std::string Subgroup;  // may be empty
    std::string Caption;
    std::string ValueText; // the value formatted for display
    std::string Units;     // may be empty
    int32_t Value = 0;     // raw, scaled by 10^Decimals
    int32_t Minimum = 0;
    int32_t Maximum = 0;
    int32_t Decimals = 0;
    // Minimum and Maximum are in Value's own numbers (a setting's codes);
    // these are the same ends shown as the value is, in its units.
    std::string MinimumText;
    std::string MaximumText;
};

// One row of a device's value listing: a named value as GetParameter gives
// it, and whether the reply it is read from has arrived since contact was
// last (re)gained. A value not received shows its state's initial number,
// which is not a reading.
struct TNamedValue {
    std::string Name;
    TDeviceParameter Parameter;
    bool Received = false;
};

// The names the device list's callers know these records by: the list hands
// out what the family filled, as it is.
using TParameter = TDeviceParameter;
using TValueRow = TNamedValue;

// Why an exchange with a device (a command, a settings write) did not end
// well. Kept as a type, so that each front end words it once.
enum class TExchangeFailure : uint8_t {
    None,            // it succeeded
    NotAcknowledged, // the answer did not come within its time (after any repeats)
    Refused,         // the device answered with a negative acknowledgement
    PortGone,        // the port failed or went away
    NoDevice,        // there was no device, or it takes no such request
};

// How the last command or settings write of a device ended. A settings write
// goes in groups: Group is the one it stopped at (1..GroupCount), 0 when it
// stopped before the first or did not stop; the groups before it were
// acknowledged. Repeats counts the groups sent again because their
// acknowledgement did not come or came spoilt.
struct TExchangeOutcome {
    TExchangeFailure Failure = TExchangeFailure::None;
    int Group = 0;
    int GroupCount = 0;
    int Repeats = 0;
    uint32_t TimeoutMs = 0; // the answer's time, for the operator's text
    bool Ok() const { return Failure == TExchangeFailure::None; }
};

TDeviceParameter MakeParameter(const std::string& Group, const std::string& Subgroup, const std::string& Caption,
    const std::string& ValueText, const std::string& Units, int32_t Value, int32_t Minimum, int32_t Maximum,
    int32_t Decimals);

std::string YesNoText(bool Flag);
std::string OnOffText(bool Flag);

// A request: Value cut into Count 7-bit groups, most significant first, as
// two's complement bits (no sign-magnitude on the way out). Start gets the
// high bit added. Count is limited to the 128 data bytes.
TZelLinkMessage PackMessage(uint8_t Start, uint8_t Address, uint8_t DeviceType, uint8_t Code, int64_t Value,
    uint8_t Count);

// Reads a value of Length 7-bit groups, most significant first. A reply of
// the wrong length raises EGeneralCommError "Error in message reception!".
// With SignBit > 0 and that bit set, the bits below it are the magnitude of a
// negative value; SignBit <= 0 means unsigned.
int32_t UnpackValue(const std::array<uint8_t, 128>& Data, int32_t Length, int32_t ExpectedLength, int32_t SignBit);

// The same for replies whose first data byte is a flag byte of its own.
int32_t UnpackFlaggedValue(const std::array<uint8_t, 128>& Data, int32_t Length, int32_t ExpectedLength,
    int32_t SignBit, int32_t& Flags);
