#pragma once

// Links that name serial devices the way /dev/serial/by-id names adapters:
// a test points one at a simulated bus's pseudo-terminal and re-points it,
// or takes it away, as udev does when an adapter is unplugged and plugged in.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// Points Link at Target in one step (a new link renamed over the old one),
// so that the program never sees the name missing in between. False when
// the file system refused.
inline bool PointLink(const std::string& Link, const std::string& Target)
{
    const std::string fresh = Link + ".new";
    std::error_code ec;
    std::filesystem::remove(fresh, ec);
    std::filesystem::create_symlink(Target, fresh, ec);
    return !ec && std::rename(fresh.c_str(), Link.c_str()) == 0;
}

// Takes the link away, as when the adapter is unplugged.
inline void RemoveLink(const std::string& Link)
{
    std::error_code ec;
    std::filesystem::remove(Link, ec);
}
