// zelsim: devices on a simulated ZelLink bus, served on a pseudo-terminal
// that the program opens like a serial port.

#include "zelsim/SimBus.h"
#include "zelsim/SimOptions.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives one line without a newline: a message from the program to address 5, type 1, code 2 with
// data 10 and 20 reads "<- addr 5 type 1 code 2 data 10 20". The int casts make byte-sized fields
// print as numbers, not characters.
std::string Describe(const zelsim::TSimBus::TTraffic& T)
{
    std::ostringstream out;
    out << (T.FromProgram ? "<- " : "-> ") << "addr " << int(T.Message.Address) << " type "
        << int(T.Message.DeviceType) << " code " << int(T.Message.Code) << " data";
    for (int i = 0; i < T.Message.DataLength; ++i)
        out << ' ' << int(T.Message.Data[static_cast<size_t>(i)]);
    return out.str();
}

// Points Link at Target; an existing symbolic link is replaced, anything else is left alone.
bool MakeLink(const std::string& Link, const std::string& Target)
{
    struct stat st {};
    // lstat looks at the link itself, so a dangling link left by an earlier run is found and
    // replaced; stat would report it as absent, and symlink would then fail with EEXIST.
    if (lstat(Link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "zelsim: " << Link << " exists and is not a symbolic link\n";
            return false;
        }
        // The result can be ignored: if the old link stays, symlink below fails and reports it.
        unlink(Link.c_str());
    }
    if (symlink(Target.c_str(), Link.c_str()) != 0) {
        std::cerr << "zelsim: cannot link " << Link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

// Removes Link only while it still points at Target, so a link that another process has since
// redirected survives. Target must be the same string that MakeLink was given.
void RemoveLink(const std::string& Link, const std::string& Target)
{
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from n. It returns -1 if Link is
    // gone or is no symbolic link, and nothing is removed.
    const ssize_t n = readlink(Link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == Target)
        unlink(Link.c_str());
}

std::string DescribeNoise(const zelsim::TNoiseCounts& C)
{
    std::ostringstream out;
    out << "zelsim: noise sent: " << C.Bytes << " bytes, " << C.Items() << " items (garbage " << C.Garbage
        << ", truncated " << C.Truncated << ", wrong-type " << C.WrongType << ", parity " << C.Parity << ", burst "
        << C.Burst << ")";
    return out.str();
}

} // namespace

int main(int argc, char** argv)
{
    zelsim::TProgramOptions options;
    try {
        options = zelsim::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const zelsim::EOptionError& e) {
        std::cerr << "zelsim: " << e.what() << "\nTry 'zelsim --help'.\n";
        // Exit status 2 means a bad command line; 1 means that the bus or the link could not be
        // set up.
        return 2;
    }
    if (options.Help) {
        std::cout << zelsim::ProgramUsage;
        return 0;
    }
    if (options.Version) {
        std::cout << "zelsim " << QUARNEL_VERSION << "\n";
        return 0;
    }

    // The signals are taken by sigwait below; blocked before the bus's thread
    // starts, so that it inherits the mask and never sees them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zelsim::TSimBus bus;
    for (const zelsim::TDeviceOptions& device : options.Devices)
        zelsim::AddConfiguredDevice(bus, device);
    bus.SetNoise(options.Noise);
    bus.Unplug(options.Unplugged);
    if (options.Verbose)
        bus.SetTrace([](const zelsim::TSimBus::TTraffic& t) { std::fprintf(stderr, "%s\n", Describe(t).c_str()); });

    try {
        bus.Start(options.Fast ? zelsim::TSimBus::Fast : zelsim::TSimBus::Paced);
    } catch (const std::exception& e) {
        std::cerr << "zelsim: " << e.what() << "\n";
        return 1;
    }
    // Kept in a local because RemoveLink needs it after the bus has stopped.
    const std::string path = bus.SlavePath();
    if (!options.Link.empty() && !MakeLink(options.Link, path)) {
        bus.Stop();
        return 1;
    }
    // Printed once the link exists, so a reader of this line can open either name. endl flushes it
    // even into a pipe, before the wait below blocks.
    std::cout << path << std::endl;
    std::cerr << "zelsim: serving " << options.Devices.size() << " device(s) on " << path
              << (options.Link.empty() ? "" : " (" + options.Link + ")") << (options.Fast ? ", fast" : ", paced")
              << "\n";

    // Mirrors the state last passed to Unplug, so it must start from the same option: started
    // unplugged, the first SIGUSR1 plugs in.
    bool unplugged = options.Unplugged;
    for (;;) {
        int s = 0;
        // Signals arrive here as ordinary return values, not in a handler, so the branches may use
        // streams and call the bus.
        if (sigwait(&signals, &s) != 0)
            continue;
        if (s == SIGUSR1) {
            unplugged = !unplugged;
            bus.Unplug(unplugged);
            std::cerr << "zelsim: " << (unplugged ? "unplugged" : "plugged in") << "\n";
            continue;
        }
        if (s == SIGUSR2) {
            std::cerr << DescribeNoise(bus.NoiseCounts()) << std::endl;
            continue;
        }
        // SIGINT, SIGTERM and SIGHUP end the loop and lead to the orderly shutdown.
        break;
    }
    bus.Stop();
    if (bus.NoiseCounts().Items() > 0)
        std::cerr << DescribeNoise(bus.NoiseCounts()) << "\n";
    if (!options.Link.empty())
        RemoveLink(options.Link, path);
    std::cerr << "zelsim: stopped\n";
    return 0;
}
