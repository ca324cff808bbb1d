#pragma once

#include "common/Progress.h"

#include <string>
#include <vector>

// The line under the log: what is open and answering while nothing runs,
// and how far a long step has got while one does.

// "Open: COM1, kit QK0001 · 1 device answering", or what to do when nothing
// is open.
std::string IdleStatusText(const std::vector<std::string>& Ports, const std::vector<std::string>& Kits, int Answering);

// "Writing settings: 3 of 6"; a step without a known end is named alone.
std::string ProgressText(const TProgress& Progress);
