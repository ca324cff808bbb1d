#pragma once

#include "link/ZelLinkCommon.h"
#include "platform/SerialPort.h"

#include <map>
#include <string>
#include <vector>

// The operator's explanation of a port that could not be opened: Label names
// the port ("COM3", "USB Interface Kit QK0042"), Path its device node. A busy
// port names its Holders where the system says; a refused one the group
// that owns the node.
TPortFault DescribePortOpenFailure(const std::string& Label, const std::string& Path, const TPortOpenError& Error,
                                   const std::vector<std::string>& Holders, const TPortGroup& Group);

// The same, looking the holders and the group up. Each port's explanation is
// kept while it fails for the same cause, so that a port tried at every
// refresh does not search the system's processes each time.
class TPortFaults {
public:
    TPortFault Describe(const std::string& PortID, const std::string& Label, const std::string& Path,
                        const TPortOpenError& Error);
    // The port opened: its next failure is looked at afresh.
    void Forget(const std::string& PortID) { Known.erase(PortID); }

private:
    struct TKnown {
        TPortOpenError Error;
        TPortFault Fault;
    };
    std::map<std::string, TKnown> Known;
};
