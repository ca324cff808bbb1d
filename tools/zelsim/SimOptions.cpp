/*
 * Turns a command line into TProgramOptions and sets up one simulated device from its
 * TDeviceOptions. ParseCommandLine takes the arguments in order, and an option about a device
 * changes the device added last, so the order on the command line matters. Small parsers split and
 * check the texts of devices, noise and faults, and what they cannot accept leaves through Refuse
 * as an EOptionError. Parsing touches no bus; AddConfiguredDevice does that afterwards, with
 * options that are already checked. The scan works on getopt_long's global variables, so only one
 * thread may parse at a time.
 */
#include "zelsim/SimOptions.h"

#include "common/Common.h"
#include "families/BrannocProtocol.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include <getopt.h>

namespace zelsim {

// The option names, defaults and limits in this text are typed by hand: a change to longOptions,
// to a limit given to Number or to the noise kinds needs the same change here.
const char* const ProgramUsage = R"(Usage: zelsim [options]

Plays devices on a simulated ZelLink bus at the far end of a pseudo-terminal:
battery monitors (types 33 and 34), the older battery monitor (type 32),
sine-wave inverters (types 4 to 9) and battery chargers (types 90, 91, 96
and 97). Prints the path of the pseudo-terminal on standard output, then
serves it until SIGINT or SIGTERM.

Bus:
  --fast                send at once (default: paced at 2400 baud, 11 bits a byte)
  --link PATH           also make PATH a symbolic link to the pseudo-terminal;
                        removed at the end
  --garbage N           put N bytes of rubbish before every frame sent
  --noise KIND:PERCENT  mix noise of a kind into PERCENT % of the frames the
                        devices send (repeat for several kinds):
                          truncated   a frame cut short before it
                          wrong-type  a well-formed frame before it, at any
                                      address, of a type code of no device
                                      on the bus (another family's or none)
                          parity      one of its bytes spoilt on the line:
                                      the top bit flipped (a pseudo-terminal
                                      carries no parity, so no error mark)
                          burst       a burst of bytes of any value before
                                      it or cutting into it
  --noise-burst N       bytes in a burst (default 32)
  --noise-every MS      also one item of noise alone every MS ms when the bus
                        is quiet
  --noise-seed N        start the noise's generator at N (default 12345):
                        the same seed gives the same noise
  --unplugged           start silent: nothing is sent or answered
  --verbose             print every message on standard error

Devices (each option below applies to the device named last, or to the
default monitor 1:34:103 when none is named yet):
  --device KIND:ADDR[:TYPE[:VERSION]]
                        add a device of a kind at bus address ADDR (0..127):
                          monitor   battery monitor, type 33 or 34
                                    (default 34), version default 103
                          vesk      older battery monitor, type 32,
                                    version default 110 (below 103 its
                                    history has no SOC figures)
                          inverter  sine-wave inverter, type 4 to 9
                                    (default 4), version default 500 (the
                                    version the program polls)
                          charger   battery charger, type 90, 91, 96 or
                                    97 (default 90), version default 105;
                                    its setup holds four charge programs
  --monitor ADDR[:TYPE[:VERSION]]
                        the same as --device monitor:ADDR[:TYPE[:VERSION]]
                        (below version 103 the older layout of function
                        group 5)
  --lock-password TEXT  start with the installer lock on, with the code of
                        TEXT (monitor, vesk and charger)
  --alt-encoding        set status bit 15: the alternative encodings of
                        current, amp-hours, time remaining and temperature
                        (battery monitors of type 33 and 34 only)
  --period MS           speak on its own every MS ms (0 for never); a
                        shorter period loads the bus more. Unasked, every
                        1600 ms by default (one of each kind: 67 % of the
                        line), each device says:
                          monitor   its measured values and status word
                                    (codes 96-98, 100-104)
                          vesk      its measured values and status word
                                    (96-98, 100-102, 103)
                          inverter  one turn of three: its values, its
                                    status words (31, 47, 110-112, 116),
                                    its identification (124-127)
                          charger   one turn of three: its values, its
                                    status words (103, 106, 110-112, 116),
                                    its identification (124-127)
                        Devices take turns on the line, a frame each.
  --reply-delay MS      answer every request MS ms late
  --no-reply CODE[/GROUP]
                        ignore requests with command CODE (and, for function
                        group writes, group GROUP; for a charger's setup
                        block writes, 113/BLOCK)
  --nak CODE[/GROUP]    refuse such requests with a negative acknowledgement
  --spoil-reply CODE[/GROUP]
                        serve such requests, but spoil the end byte of the
                        reply on the line, so that it never arrives whole
  --wrong-length CODE[/GROUP]
                        send replies with code CODE one data byte short

  --help                show this text
  --version             print the version

Signals: SIGINT and SIGTERM end zelsim; SIGUSR1 unplugs and plugs the bus;
SIGUSR2 prints how much noise was sent, which is also printed at the end
when there was any.
)";

namespace {

// Because it throws and is marked noreturn, callers need no else after it: the code below a
// refusal runs only with values that passed the test.
[[noreturn]] void Refuse(const std::string& Text) { throw EOptionError(Text); }

// Reads a decimal number that must fill the whole text: "12x" leaves end at the x and is refused.
// An empty text needs its own test, since strtol would give 0 with end already at the terminator.
// errno is cleared first because strtol sets it on overflow but never resets it. The limits are
// inclusive, and callers choose them so that their casts to narrower types lose nothing.
long Number(const std::string& Text, long Low, long High, const std::string& What)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(Text.c_str(), &end, 10);
    if (Text.empty() || *end != '\0' || errno != 0 || v < Low || v > High)
        Refuse("bad " + What + " '" + Text + "': give a whole number from " + std::to_string(Low) + " to "
            + std::to_string(High));
    return v;
}

// Empty parts are kept, so "1::103" gives "1", "" and "103". getline yields nothing after a final
// separator, hence the extra step at the end. An empty text gives an empty list, so callers must
// test for that before they look at the first part.
std::vector<std::string> Split(const std::string& Text, char Separator)
{
    std::vector<std::string> parts;
    std::stringstream in(Text);
    std::string part;
    while (std::getline(in, part, Separator))
        parts.push_back(part);
    if (!Text.empty() && Text.back() == Separator)
        parts.emplace_back(); // "1:" names an empty type, which is refused as such
    return parts;
}

// The kinds are listed by hand for the refusal in ParseDeviceSpec; a new kind has to be added here
// to be named there.
std::string KindList()
{
    std::string list;
    for (EKind k : {EKind::Monitor, EKind::OlderMonitor, EKind::Inverter, EKind::Charger})
        list += (list.empty() ? "" : ", ") + std::string(KindName(k));
    return list;
}

// ADDR[:TYPE[:VERSION]] after the kind.
TDeviceOptions ParseAddressTypeVersion(EKind Kind, const std::vector<std::string>& Parts, const std::string& Whole)
{
    // Parts is empty for "--device monitor", where only the kind was given, and for an empty
    // --monitor value. Four parts or more, as in "1:34:103:9", are refused rather than cut off.
    if (Parts.empty() || Parts.size() > 3)
        Refuse("bad device '" + Whole + "': give ADDR[:TYPE[:VERSION]] after the kind, for example "
            + KindName(Kind) + ":1");
    // The kind's defaults go in first and the parts given then overwrite them. The initialisers of
    // TDeviceOptions are those of a monitor, so leaving out one of these lines would give, say, an
    // inverter a monitor's period.
    TDeviceOptions d;
    d.Kind = Kind;
    d.Type = DefaultType(Kind);
    d.Version = DefaultVersion(Kind);
    d.PeriodMs = DefaultPeriodMs(Kind);
    d.Address = static_cast<uint8_t>(Number(Parts[0], 0, 127, "address"));
    if (Parts.size() > 1) {
        const long type = Number(Parts[1], 0, 127, "device type");
        // The range test alone would let through a type of another kind, such as 33 for an
        // inverter.
        if (!KindAcceptsType(Kind, static_cast<int>(type)))
            Refuse("device type " + Parts[1] + " does not fit the kind " + KindName(Kind) + ": give type "
                + KindTypes(Kind));
        d.Type = static_cast<uint8_t>(type);
    }
    if (Parts.size() > 2)
        d.Version = static_cast<int32_t>(Number(Parts[2], 0, 16383, "version"));
    return d;
}

// "113/2" gives code 113 and group 2; "113" alone leaves Group as TFault initialises it. Group 0
// is refused, and so is "113/", whose second part is empty and fails in Number.
TFault ParseFault(EFault Kind, const std::string& Text)
{
    const std::vector<std::string> parts = Split(Text, '/');
    if (parts.empty() || parts.size() > 2)
        Refuse("bad fault '" + Text + "': give CODE or CODE/GROUP, for example 113/2");
    TFault f;
    f.Kind = Kind;
    f.Code = static_cast<uint8_t>(Number(parts[0], 0, 127, "code"));
    if (parts.size() > 1)
        f.Group = static_cast<int>(Number(parts[1], 1, 127, "group"));
    return f;
}

// Holds argv for getopt_long, which wants writable C strings.
struct TArgv {
    // Strings must be complete before the first pointer is taken, because a vector that grows
    // moves its strings and would leave the pointers dangling. For the same reason nothing may be
    // added to Strings later, and a copy of a TArgv would still point into the original. The first
    // entry stands for the program's name, which getopt_long skips, and the null pointer ends the
    // list as in a real argv.
    explicit TArgv(const std::vector<std::string>& Arguments) : Strings{"zelsim"}
    {
        Strings.insert(Strings.end(), Arguments.begin(), Arguments.end());
        for (std::string& s : Strings)
            Pointers.push_back(s.data());
        Pointers.push_back(nullptr);
    }
    // Leaves out the closing null pointer, as argc does.
    int Count() const { return static_cast<int>(Strings.size()); }
    std::vector<std::string> Strings;
    std::vector<char*> Pointers;
};

} // namespace

void ParseNoiseSpec(const std::string& Text, TNoise& Noise)
{
    // Each name is tied to the member of TNoise that it sets, so a further kind needs only a row
    // here and its name in the refusal below. For "parity:5" the third row matches and
    // Noise.Parity becomes 5; the other chances keep their values, which is why --noise can be
    // repeated. Naming the same kind twice leaves the later figure.
    static const struct {
        const char* Name;
        int TNoise::*Chance;
    } Kinds[] = {
        {"truncated", &TNoise::Truncated},
        {"wrong-type", &TNoise::WrongType},
        {"parity", &TNoise::Parity},
        {"burst", &TNoise::Burst},
    };
    const std::vector<std::string> parts = Split(Text, ':');
    for (const auto& k : Kinds)
        if (parts.size() == 2 && parts[0] == k.Name) {
            Noise.*k.Chance = static_cast<int>(Number(parts[1], 0, 100, "noise percentage"));
            return;
        }
    // Reached for an unknown kind and for a wrong number of parts; a bad percentage of a known
    // kind is refused earlier, by Number.
    Refuse("bad noise '" + Text + "': give KIND:PERCENT, KIND one of truncated, wrong-type, parity, burst, "
           "as in parity:5");
}

// "inverter:2:5:500" is split into four parts; the first picks the kind and is removed, and the
// rest give address 2, type 5 and version 500. The whole text goes along only to be quoted in a
// refusal.
TDeviceOptions ParseDeviceSpec(const std::string& Text)
{
    std::vector<std::string> parts = Split(Text, ':');
    EKind kind{};
    if (parts.empty() || !KindFromName(parts[0], kind))
        Refuse("bad device '" + Text + "': it begins with its kind, one of " + KindList()
            + ", as in inverter:2:5:500");
    parts.erase(parts.begin());
    return ParseAddressTypeVersion(kind, parts, Text);
}

// The kind is fixed, so all parts belong to the address, type and version: "3:33" is address 3,
// type 33, with the default version.
TDeviceOptions ParseMonitorSpec(const std::string& Text)
{
    return ParseAddressTypeVersion(EKind::Monitor, Split(Text, ':'), Text);
}

TProgramOptions ParseCommandLine(const std::vector<std::string>& Arguments)
{
    // The values start above any character code, so none can be mistaken for the '?' that
    // getopt_long returns for an option it cannot take.
    enum {
        OptFast = 256, OptLink, OptGarbage, OptUnplugged, OptVerbose, OptMonitor, OptDevice, OptLockPassword,
        OptAltEncoding, OptPeriod, OptReplyDelay, OptNoReply, OptNak, OptSpoilReply, OptWrongLength, OptHelp,
        OptNoise, OptNoiseBurst, OptNoiseEvery, OptNoiseSeed, OptVersion
    };
    // With a null flag pointer getopt_long returns the last column, which the switch below tests;
    // the row of zeros ends the table. getopt_long also takes a shortened name when it fits one
    // option only, so a new name can make an abbreviation ambiguous. An exact name wins, so
    // --noise works beside --noise-burst.
    static const option longOptions[] = {
        {"fast", no_argument, nullptr, OptFast},
        {"link", required_argument, nullptr, OptLink},
        {"garbage", required_argument, nullptr, OptGarbage},
        {"unplugged", no_argument, nullptr, OptUnplugged},
        {"verbose", no_argument, nullptr, OptVerbose},
        {"monitor", required_argument, nullptr, OptMonitor},
        {"device", required_argument, nullptr, OptDevice},
        {"lock-password", required_argument, nullptr, OptLockPassword},
        {"alt-encoding", no_argument, nullptr, OptAltEncoding},
        {"period", required_argument, nullptr, OptPeriod},
        {"reply-delay", required_argument, nullptr, OptReplyDelay},
        {"no-reply", required_argument, nullptr, OptNoReply},
        {"nak", required_argument, nullptr, OptNak},
        {"spoil-reply", required_argument, nullptr, OptSpoilReply},
        {"wrong-length", required_argument, nullptr, OptWrongLength},
        {"help", no_argument, nullptr, OptHelp},
        {"version", no_argument, nullptr, OptVersion},
        {"noise", required_argument, nullptr, OptNoise},
        {"noise-burst", required_argument, nullptr, OptNoiseBurst},
        {"noise-every", required_argument, nullptr, OptNoiseEvery},
        {"noise-seed", required_argument, nullptr, OptNoiseSeed},
        {nullptr, 0, nullptr, 0},
    };
    TProgramOptions o;
    // The device that per-device options go to; the default monitor on demand.
    auto current = [&o]() -> TDeviceOptions& {
        // "--period 500 --device inverter:2" therefore gives two devices: the default monitor at
        // address 1 with the period of 500, and the inverter. With "--device monitor:1" instead,
        // the second device is refused, as address 1 is taken. The reference holds only until the
        // next device is added, since the vector may move its elements, so each case uses it at
        // once.
        if (o.Devices.empty())
            o.Devices.emplace_back();
        return o.Devices.back();
    };
    // Compares with every device so far, the default monitor included if an earlier option called
    // for it.
    auto add = [&o](const TDeviceOptions& d) {
        for (const TDeviceOptions& other : o.Devices)
            if (other.Address == d.Address)
                Refuse("two devices at address " + std::to_string(d.Address) + ": give each its own address");
        o.Devices.push_back(d);
    };
    // Must live to the end of the function: optarg and the texts quoted in the refusals point into
    // its strings.
    TArgv argv(Arguments);
    optind = 0; // a fresh scan, also when called again
    // Keeps getopt_long from printing its own message; the caller gets the text in the exception
    // instead.
    opterr = 0;
    int c;
    while ((c = getopt_long(argv.Count(), argv.Pointers.data(), "", longOptions, nullptr)) != -1) {
        // optarg is null for an option without a value, and a std::string must not be made from a
        // null pointer.
        const std::string arg = optarg ? optarg : "";
        switch (c) {
        case OptFast: o.Fast = true; break;
        case OptLink: o.Link = arg; break;
        case OptGarbage: o.Noise.Garbage = static_cast<int>(Number(arg, 0, 1000, "garbage count")); break;
        case OptNoise: ParseNoiseSpec(arg, o.Noise); break;
        case OptNoiseBurst: o.Noise.BurstBytes = static_cast<int>(Number(arg, 1, 4096, "burst length")); break;
        case OptNoiseEvery:
            o.Noise.Every = std::chrono::milliseconds(Number(arg, 0, 3600000, "noise interval"));
            break;
        case OptNoiseSeed:
            // The upper limit is the largest uint32_t, so the cast keeps every seed that is
            // accepted.
            o.Noise.Seed = static_cast<uint32_t>(Number(arg, 0, 4294967295L, "noise seed"));
            break;
        case OptUnplugged: o.Unplugged = true; break;
        case OptVerbose: o.Verbose = true; break;
        case OptMonitor: add(ParseMonitorSpec(arg)); break;
        case OptDevice: add(ParseDeviceSpec(arg)); break;
        // Only the code worked out from the text is kept, not the text itself. Given before any
        // device, the option locks the default monitor, which has a lock.
        case OptLockPassword:
            if (current().Kind == EKind::Inverter)
                Refuse("--lock-password: an inverter has no installer lock; name a monitor, vesk or charger "
                       "before it");
            current().Locked = true;
            current().LockCode = InstallerLockCode(arg);
            break;
        case OptAltEncoding:
            if (current().Kind != EKind::Monitor)
                Refuse(std::string("--alt-encoding: the kind ") + KindName(current().Kind)
                    + " has no alternative encoding; name a monitor before it");
            current().AltEncoding = true;
            break;
        case OptPeriod: current().PeriodMs = static_cast<int>(Number(arg, 0, 3600000, "period")); break;
        case OptReplyDelay: current().ReplyDelayMs = static_cast<int>(Number(arg, 0, 3600000, "delay")); break;
        // Faults add up, so one device can have several, of the same kind or of different ones;
        // they reach the device in the order given.
        case OptNoReply: current().Faults.push_back(ParseFault(EFault::NoReply, arg)); break;
        case OptNak: current().Faults.push_back(ParseFault(EFault::NegativeReply, arg)); break;
        case OptSpoilReply: current().Faults.push_back(ParseFault(EFault::SpoiltReply, arg)); break;
        case OptWrongLength: current().Faults.push_back(ParseFault(EFault::WrongLength, arg)); break;
        // Help and version end the scan at once: later arguments are not looked at, and Devices
        // may be empty. An error in an earlier argument has already been thrown.
        case OptHelp: o.Help = true; return o;
        case OptVersion: o.Version = true; return o;
        default:
            // For a long option optind has moved past it by now, so the entry before optind is the
            // one to quote.
            Refuse(std::string("unknown option, or one without its value: '") + argv.Pointers[optind - 1] + "'");
        }
    }
    // getopt_long moves arguments that are not options to the end of the list: "stray --fast" ends
    // with optind at "stray", which is refused here although --fast was read.
    if (optind < argv.Count())
        Refuse(std::string("unexpected argument '") + argv.Pointers[optind] + "': every value follows its option");
    // Apart from help and version, the options returned hold at least one device.
    if (o.Devices.empty())
        o.Devices.emplace_back();
    return o;
}

namespace {

// Serves the states that keep the lock as a code and a status bit. Both are needed:
// TVeskState::Locked() looks at the bit alone, so a code without it would leave the device open.
template <typename TState>
void LockWith(TSimDevice& Device, int32_t Code)
{
    Device.As<TState>().Update([Code](TState& s) {
        s.LockCode = Code;
        s.StatusWord |= StatusInstallerLockBit;
    });
}

} // namespace

// The kind decides which state type As is asked for, so each lock test must pair a kind with its
// own state. An inverter matches none of them, and its Locked flag has no effect.
TSimDevice& AddConfiguredDevice(TSimBus& Bus, const TDeviceOptions& Options)
{
    TSimDevice& d = Bus.AddDevice(Options.Kind, Options.Address, Options.Type, Options.Version);
    if (Options.Locked && Options.Kind == EKind::Monitor)
        LockWith<TMonitorState>(d, Options.LockCode);
    if (Options.Locked && Options.Kind == EKind::OlderMonitor)
        LockWith<TVeskState>(d, Options.LockCode);
    // The charger state has a flag of its own instead of the status bit, and its password takes
    // only the bits of the code that PasswordMask lets through.
    if (Options.Locked && Options.Kind == EKind::Charger)
        d.As<TChargerState>().Update([&Options](TChargerState& s) {
            s.Locked = true;
            s.Password = static_cast<uint32_t>(Options.LockCode) & Brannoc::PasswordMask;
        });
    // The kind is not tested here: ParseCommandLine refuses the option for other kinds, and a
    // caller that fills in TDeviceOptions itself must set AltEncoding for EKind::Monitor only.
    if (Options.AltEncoding)
        d.As<TMonitorState>().Update([](TMonitorState& s) { s.StatusWord |= StatusAltEncodingBit; });
    d.SetSpontaneousPeriod(std::chrono::milliseconds(Options.PeriodMs));
    d.SetReplyDelay(std::chrono::milliseconds(Options.ReplyDelayMs));
    for (const TFault& f : Options.Faults)
        d.AddFault(f);
    return d;
}

} // namespace zelsim
