// zelsim: battery monitors on a simulated ZelLink bus, served on a
// pseudo-terminal that the program opens like a serial port.

#include "common/Common.h"
#include "zelsim/SimBus.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const Usage = R"(Usage: zelsim [options]

Plays battery monitors (device types 33 and 34) on a simulated ZelLink bus at
the far end of a pseudo-terminal. Prints the path of the pseudo-terminal on
standard output, then serves it until SIGINT or SIGTERM.

Bus:
  --fast                send at once (default: paced at 2400 baud, 11 bits a byte)
  --link PATH           also make PATH a symbolic link to the pseudo-terminal;
                        removed at the end
  --garbage N           put N bytes of rubbish before every frame sent
  --unplugged           start silent: nothing is sent or answered
  --verbose             print every message on standard error

Monitors (each option below applies to the monitor named last, or to the
default monitor 1:34:103 when none is named yet):
  --monitor ADDR[:TYPE[:VERSION]]
                        add a monitor at bus address ADDR (0..127), of type
                        33 or 34 (default 34), reporting identification
                        version VERSION (default 103; below 103 the older
                        layout of function group 5)
  --lock-password TEXT  start with the installer lock on, with the code of TEXT
  --alt-encoding        set status bit 15: the alternative encodings of
                        current, amp-hours, time remaining and temperature
  --period MS           measured values and status word every MS ms (default
                        1000; 0 for none)
  --reply-delay MS      answer every request MS ms late
  --no-reply CODE[/GROUP]
                        ignore requests with command CODE (and, for function
                        group writes, group GROUP)
  --nak CODE[/GROUP]    refuse such requests with a negative acknowledgement
  --wrong-length CODE[/GROUP]
                        send replies with code CODE one data byte short

  --help                show this text

Signals: SIGINT and SIGTERM end zelsim; SIGUSR1 unplugs and plugs the bus.
)";

struct TMonitorOptions {
    uint8_t Address = 1;
    uint8_t Type = 34;
    int32_t Version = 103;
    bool Locked = false;
    int32_t LockCode = 0;
    bool AltEncoding = false;
    int PeriodMs = 1000;
    int ReplyDelayMs = 0;
    std::vector<zelsim::TFault> Faults;
};

struct TOptions {
    bool Fast = false;
    std::string Link;
    int Garbage = 0;
    bool Unplugged = false;
    bool Verbose = false;
    std::vector<TMonitorOptions> Monitors;
};

[[noreturn]] void BadOption(const std::string& Text)
{
    std::cerr << "zelsim: " << Text << "\nTry 'zelsim --help'.\n";
    std::exit(2);
}

long Number(const std::string& Text, long Low, long High, const char* What)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(Text.c_str(), &end, 10);
    if (Text.empty() || *end != '\0' || errno != 0 || v < Low || v > High)
        BadOption(std::string("bad ") + What + ": '" + Text + "'");
    return v;
}

std::vector<std::string> Split(const std::string& Text, char Separator)
{
    std::vector<std::string> parts;
    std::stringstream in(Text);
    std::string part;
    while (std::getline(in, part, Separator))
        parts.push_back(part);
    return parts;
}

TMonitorOptions ParseMonitor(const std::string& Text)
{
    const std::vector<std::string> parts = Split(Text, ':');
    if (parts.empty() || parts.size() > 3)
        BadOption("bad monitor: '" + Text + "'");
    TMonitorOptions m;
    m.Address = static_cast<uint8_t>(Number(parts[0], 0, 127, "address"));
    if (parts.size() > 1)
        m.Type = static_cast<uint8_t>(Number(parts[1], 33, 34, "monitor type"));
    if (parts.size() > 2)
        m.Version = static_cast<int32_t>(Number(parts[2], 0, 16383, "version"));
    return m;
}

zelsim::TFault ParseFault(zelsim::EFault Kind, const std::string& Text)
{
    const std::vector<std::string> parts = Split(Text, '/');
    if (parts.empty() || parts.size() > 2)
        BadOption("bad fault: '" + Text + "'");
    zelsim::TFault f;
    f.Kind = Kind;
    f.Code = static_cast<uint8_t>(Number(parts[0], 0, 127, "code"));
    if (parts.size() > 1)
        f.Group = static_cast<int>(Number(parts[1], 1, 127, "group"));
    return f;
}

TOptions ParseOptions(int argc, char** argv)
{
    enum {
        OptFast = 256, OptLink, OptGarbage, OptUnplugged, OptVerbose, OptMonitor, OptLockPassword,
        OptAltEncoding, OptPeriod, OptReplyDelay, OptNoReply, OptNak, OptWrongLength, OptHelp
    };
    static const option longOptions[] = {
        {"fast", no_argument, nullptr, OptFast},
        {"link", required_argument, nullptr, OptLink},
        {"garbage", required_argument, nullptr, OptGarbage},
        {"unplugged", no_argument, nullptr, OptUnplugged},
        {"verbose", no_argument, nullptr, OptVerbose},
        {"monitor", required_argument, nullptr, OptMonitor},
        {"lock-password", required_argument, nullptr, OptLockPassword},
        {"alt-encoding", no_argument, nullptr, OptAltEncoding},
        {"period", required_argument, nullptr, OptPeriod},
        {"reply-delay", required_argument, nullptr, OptReplyDelay},
        {"no-reply", required_argument, nullptr, OptNoReply},
        {"nak", required_argument, nullptr, OptNak},
        {"wrong-length", required_argument, nullptr, OptWrongLength},
        {"help", no_argument, nullptr, OptHelp},
        {nullptr, 0, nullptr, 0},
    };
    TOptions o;
    // The monitor that per-monitor options go to; the default one on demand.
    auto current = [&o]() -> TMonitorOptions& {
        if (o.Monitors.empty())
            o.Monitors.emplace_back();
        return o.Monitors.back();
    };
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case OptFast: o.Fast = true; break;
        case OptLink: o.Link = arg; break;
        case OptGarbage: o.Garbage = static_cast<int>(Number(arg, 0, 1000, "garbage count")); break;
        case OptUnplugged: o.Unplugged = true; break;
        case OptVerbose: o.Verbose = true; break;
        case OptMonitor: {
            const TMonitorOptions m = ParseMonitor(arg);
            for (const TMonitorOptions& other : o.Monitors)
                if (other.Address == m.Address)
                    BadOption("two monitors at address " + std::to_string(m.Address));
            o.Monitors.push_back(m);
            break;
        }
        case OptLockPassword:
            current().Locked = true;
            current().LockCode = InstallerLockCode(arg);
            break;
        case OptAltEncoding: current().AltEncoding = true; break;
        case OptPeriod: current().PeriodMs = static_cast<int>(Number(arg, 0, 3600000, "period")); break;
        case OptReplyDelay: current().ReplyDelayMs = static_cast<int>(Number(arg, 0, 3600000, "delay")); break;
        case OptNoReply: current().Faults.push_back(ParseFault(zelsim::EFault::NoReply, arg)); break;
        case OptNak: current().Faults.push_back(ParseFault(zelsim::EFault::NegativeReply, arg)); break;
        case OptWrongLength: current().Faults.push_back(ParseFault(zelsim::EFault::WrongLength, arg)); break;
        case OptHelp: std::cout << Usage; std::exit(0);
        default: BadOption(std::string("unknown or incomplete option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc)
        BadOption(std::string("unexpected argument '") + argv[optind] + "'");
    if (o.Monitors.empty())
        o.Monitors.emplace_back();
    return o;
}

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
    if (lstat(Link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            std::cerr << "zelsim: " << Link << " exists and is not a symbolic link\n";
            return false;
        }
        unlink(Link.c_str());
    }
    if (symlink(Target.c_str(), Link.c_str()) != 0) {
        std::cerr << "zelsim: cannot link " << Link << ": " << std::strerror(errno) << "\n";
        return false;
    }
    return true;
}

void RemoveLink(const std::string& Link, const std::string& Target)
{
    char buffer[4096];
    const ssize_t n = readlink(Link.c_str(), buffer, sizeof buffer - 1);
    if (n > 0 && std::string(buffer, static_cast<size_t>(n)) == Target)
        unlink(Link.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const TOptions options = ParseOptions(argc, argv);

    // The signals are taken by sigwait below; blocked before the bus's thread
    // starts, so that it inherits the mask and never sees them.
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zelsim::TSimBus bus;
    for (const TMonitorOptions& mo : options.Monitors) {
        zelsim::TSimMonitor& m = bus.AddMonitor(mo.Address, mo.Type, mo.Version);
        if (mo.Locked)
            m.Lock(mo.LockCode);
        if (mo.AltEncoding)
            m.Update([](zelsim::TMonitorState& s) { s.StatusWord |= zelsim::StatusAltEncodingBit; });
        m.SetSpontaneousPeriod(std::chrono::milliseconds(mo.PeriodMs));
        m.SetReplyDelay(std::chrono::milliseconds(mo.ReplyDelayMs));
        for (const zelsim::TFault& f : mo.Faults)
            m.AddFault(f);
    }
    bus.SetGarbage(options.Garbage);
    bus.Unplug(options.Unplugged);
    if (options.Verbose)
        bus.SetTrace([](const zelsim::TSimBus::TTraffic& t) { std::fprintf(stderr, "%s\n", Describe(t).c_str()); });

    try {
        bus.Start(options.Fast ? zelsim::TSimBus::Fast : zelsim::TSimBus::Paced);
    } catch (const std::exception& e) {
        std::cerr << "zelsim: " << e.what() << "\n";
        return 1;
    }
    const std::string path = bus.SlavePath();
    if (!options.Link.empty() && !MakeLink(options.Link, path)) {
        bus.Stop();
        return 1;
    }
    std::cout << path << std::endl;
    std::cerr << "zelsim: serving " << options.Monitors.size() << " monitor(s) on " << path
              << (options.Link.empty() ? "" : " (" + options.Link + ")") << (options.Fast ? ", fast" : ", paced")
              << "\n";

    bool unplugged = options.Unplugged;
    for (;;) {
        int s = 0;
        if (sigwait(&signals, &s) != 0)
            continue;
        if (s == SIGUSR1) {
            unplugged = !unplugged;
            bus.Unplug(unplugged);
            std::cerr << "zelsim: " << (unplugged ? "unplugged" : "plugged in") << "\n";
            continue;
        }
        break;
    }
    bus.Stop();
    if (!options.Link.empty())
        RemoveLink(options.Link, path);
    std::cerr << "zelsim: stopped\n";
    return 0;
}
