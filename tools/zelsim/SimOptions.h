#pragma once

// The zelsim program's command line, read into plain options and applied to
// a bus. Kept out of main so that its rules can be tested without a process.

#include "zelsim/DeviceModel.h"
#include "zelsim/SimBus.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace zelsim {

extern const char* const ProgramUsage;

// A command line that cannot be served; the text says what is wrong and how
// to put it right.
class EOptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TDeviceOptions {
    EKind Kind = EKind::Monitor;
    uint8_t Address = 1;
    uint8_t Type = DefaultType(EKind::Monitor);
    int32_t Version = DefaultVersion(EKind::Monitor);
    bool Locked = false;
    int32_t LockCode = 0;
    bool AltEncoding = false;
    int PeriodMs = DefaultPeriodMs(EKind::Monitor);
    int ReplyDelayMs = 0;
    std::vector<TFault> Faults;
};

struct TProgramOptions {
    bool Help = false;
    bool Version = false;
    bool Fast = false;
    std::string Link;
    TNoise Noise; // its Garbage is --garbage
    bool Unplugged = false;
    bool Verbose = false;
    std::vector<TDeviceOptions> Devices;
};

// "KIND:ADDR[:TYPE[:VERSION]]", KIND one of KindName's words; the type and
// version default to the kind's.
TDeviceOptions ParseDeviceSpec(const std::string& Text);
// "ADDR[:TYPE[:VERSION]]" of a battery monitor.
TDeviceOptions ParseMonitorSpec(const std::string& Text);

// The arguments after the program's name. Raises EOptionError.
TProgramOptions ParseCommandLine(const std::vector<std::string>& Arguments);

// "KIND:PERCENT" of --noise: sets that kind's chance in Noise. KIND is one of
// truncated, wrong-type, parity, burst.
void ParseNoiseSpec(const std::string& Text, TNoise& Noise);

// Adds the device to the bus with its lock, encoding, pacing and faults.
TSimDevice& AddConfiguredDevice(TSimBus& Bus, const TDeviceOptions& Device);

} // namespace zelsim
