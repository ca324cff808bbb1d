#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which device a command works on: "COM1", a kit's serial number, either
// with ":ADDR" for one bus address. Port names match without regard to case.
struct TDeviceSelector {
    std::string Port;
    std::optional<int32_t> Address;
};

// The selector of Text; no value, with Error saying why, when it is malformed.
std::optional<TDeviceSelector> ParseDeviceSelector(const std::string& Text, std::string& Error);
std::string SelectorText(const TDeviceSelector& Selector);

// A device as the command line sees it on the bus.
struct TFoundDevice {
    std::string Port;
    int32_t Address = 0;
    int32_t DeviceType = -1;
    std::string Model; // the settings file's name for the type; empty when it has none
    bool Monitor = false; // takes presets: what a command picks without a selector
    bool Ready = false;   // all of its data has come in
    // What a device that is not ready has and has not yet.
    bool Heard = true;       // within the connection's time-out
    bool Identified = false; // it answered its identification: its version is known
    bool HasLock = false;    // it has an installer lock
    bool LockKnown = false;  // and its state has come in
    int ValuesMissing = 0;   // of its named values, not yet received
    int Values = 0;
};

// "COM1:17 Kalvex Pro (type 34)"
std::string FoundDeviceText(const TFoundDevice& Device);

// What keeps a device that was heard from being ready ("identification not
// complete (version unknown), lock state unknown"); empty once it is ready.
std::string ReadinessText(const TFoundDevice& Device);

// Port order as the operator counts: COM2 before COM10, the serial ports
// before the kits; then by bus address.
bool PlaceBefore(const TFoundDevice& A, const TFoundDevice& B);

struct TDeviceChoice {
    enum class TOutcome {
        Chosen,    // Index names the device
        Waiting,   // nothing fits yet; may change as the bus is heard
        Ambiguous, // more than one fits: the selector must say which
    };
    TOutcome Outcome = TOutcome::Waiting;
    int Index = -1;                 // into the list given, when Chosen
    std::vector<int> Candidates;    // every device that fits, in list order
};

// The device that Selector names among Found, or without a selector the one
// monitor. A port alone names the one device on it (any kind); a port with
// an address names that device. A device is chosen only once it is ready.
TDeviceChoice ChooseDevice(const std::vector<TFoundDevice>& Found, const std::optional<TDeviceSelector>& Selector);
