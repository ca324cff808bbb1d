#pragma once

#include <string>
#include <vector>

// The window program's own options, read before any display is opened, so
// that --help and --version work without one. Options it does not know are
// left to the toolkit (-platform, -style and the like).
struct TWindowOptions {
    bool Help = false;
    bool Version = false;
    std::string SettingsFolder; // --settings DIR
};

// False, with Error saying what is wrong, for an option given badly.
bool ParseWindowOptions(const std::vector<std::string>& Arguments, TWindowOptions& Options, std::string& Error);

extern const char* const WindowUsage;
