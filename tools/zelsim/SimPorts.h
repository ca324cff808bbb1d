#pragma once

// The program's serial link with its COM ports served by simulated buses:
// COMn opens the pseudo-terminal given for n; the other numbers have no device.

#include "link/ZelLinkCOM.h"

#include <map>
#include <string>

namespace zelsim {

inline TSerialLinkOptions SerialLinkOptionsFor(std::map<int, std::string> PathsByComNumber)
{
    TSerialLinkOptions options;
    options.DevicePath = [paths = std::move(PathsByComNumber)](int Number) {
        const auto it = paths.find(Number);
        return it == paths.end() ? std::string() : it->second;
    };
    options.OpenPort = OpenSerialPort;
    options.ProbePort = ProbeSerialPort;
    return options;
}

} // namespace zelsim
