// The zelsim program's command line, read without starting the program:
// device specifications, the options that follow a device, and the messages
// that say what is wrong.

#include "common/Common.h"
#include "zelsim/SimOptions.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelsim;

namespace {

// One row of an accepted specification. Text is what ParseDeviceSpec reads, and the other four
// fields are what it must return, so a row that leaves out the type or the version states the
// default of its kind.
struct TGoodSpec {
    const char* Text;
    EKind Kind;
    uint8_t Address;
    uint8_t Type;
    int32_t Version;
};

// One row of a refused specification. Only a fragment of the message is compared, so the wording
// around it may change without breaking the row.
struct TBadSpec {
    const char* Text;
    const char* Says; // part of the message
};

// Runs Parse and turns its refusal into text the tests can search. Only EOptionError is caught; an
// exception that is not one leaves this function and fails the test.
std::string RefusalOf(const std::function<void()>& Parse)
{
    try {
        Parse();
    } catch (const EOptionError& e) {
        return e.what();
    }
    // No expected fragment occurs in this text, so input that was wrongly accepted fails the
    // search and the failure output says so.
    return "(accepted)";
}

} // namespace

TEST(SimOptions, DeviceSpecsNameKindAddressTypeAndVersion)
{
    // The short rows fix the defaults: 34 and 103 for a monitor, 32 and 110 for a vesk, 4 and 500
    // for an inverter, 90 and 105 for a charger. Giving a type leaves the default version alone,
    // as "inverter:2:9" still has 500. Addresses 0 and 127 are the two ends of the accepted range.
    const TGoodSpec cases[] = {
        {"monitor:5", EKind::Monitor, 5, 34, 103},
        {"monitor:5:33:102", EKind::Monitor, 5, 33, 102},
        {"vesk:3", EKind::OlderMonitor, 3, 32, 110},
        {"vesk:0:32:100", EKind::OlderMonitor, 0, 32, 100},
        {"inverter:127", EKind::Inverter, 127, 4, 500},
        {"inverter:2:9", EKind::Inverter, 2, 9, 500},
        {"inverter:2:5:501", EKind::Inverter, 2, 5, 501},
        {"charger:6", EKind::Charger, 6, 90, 105},
        {"charger:6:91", EKind::Charger, 6, 91, 105},
        {"charger:6:96:120", EKind::Charger, 6, 96, 120},
        {"charger:6:97", EKind::Charger, 6, 97, 105},
    };
    for (const TGoodSpec& c : cases) {
        SCOPED_TRACE(c.Text);
        const TDeviceOptions d = ParseDeviceSpec(c.Text);
        EXPECT_EQ(d.Kind, c.Kind);
        EXPECT_EQ(d.Address, c.Address);
        EXPECT_EQ(d.Type, c.Type);
        EXPECT_EQ(d.Version, c.Version);
    }
}

TEST(SimOptions, BadDeviceSpecsAreRefusedWithWhatToGive)
{
    // The rows go through the fields from left to right: kind, number of fields, address, type,
    // version. Kinds are matched with their case, so "Charger" is as unknown as "toaster". An
    // empty field after a colon is refused and not taken as the default. 16384 is one more than
    // two seven-bit groups can hold.
    const TBadSpec cases[] = {
        {"", "begins with its kind, one of monitor, vesk, inverter, charger"},
        {"toaster:1", "begins with its kind"},
        {"Charger:1", "begins with its kind"},
        {"Inverter:1", "begins with its kind"},
        {"vesk", "give ADDR[:TYPE[:VERSION]] after the kind"},
        {"vesk:1:32:110:4", "give ADDR[:TYPE[:VERSION]] after the kind"},
        {"vesk:128", "bad address '128': give a whole number from 0 to 127"},
        {"vesk:x", "bad address 'x'"},
        {"vesk:1:33", "device type 33 does not fit the kind vesk: give type 32"},
        {"inverter:1:10", "give type 4 to 9"},
        {"monitor:1:32", "give type 33 or 34"},
        // The charger's codes are no range: those between them are refused too.
        {"charger:1:92", "device type 92 does not fit the kind charger: give type 90, 91, 96 or 97"},
        {"charger:1:95", "give type 90, 91, 96 or 97"},
        {"charger:1:98", "give type 90, 91, 96 or 97"},
        {"charger:1:4", "does not fit the kind charger"},
        {"monitor:1:", "bad device type ''"},
        {"inverter:1:5:x", "bad version 'x'"},
        {"inverter:1:5:16384", "from 0 to 16383"},
    };
    for (const TBadSpec& c : cases) {
        SCOPED_TRACE(c.Text);
        // The second call is only made when the search fails, because the streamed message is
        // evaluated on failure alone. It repeats the parse to show the whole text.
        EXPECT_NE(RefusalOf([&c] { ParseDeviceSpec(c.Text); }).find(c.Says), std::string::npos)
            << RefusalOf([&c] { ParseDeviceSpec(c.Text); });
    }
}

TEST(SimOptions, MonitorSpecIsADeviceSpecOfAMonitor)
{
    // The same fields as "monitor:7:33:102" without the kind, with the same default type and the
    // same complaint about a type that does not fit.
    const TDeviceOptions d = ParseMonitorSpec("7:33:102");
    EXPECT_EQ(d.Kind, EKind::Monitor);
    EXPECT_EQ(d.Address, 7);
    EXPECT_EQ(d.Type, 33);
    EXPECT_EQ(d.Version, 102);
    EXPECT_EQ(ParseMonitorSpec("8").Type, 34);
    EXPECT_NE(RefusalOf([] { ParseMonitorSpec("1:35"); }).find("give type 33 or 34"), std::string::npos);
}

TEST(SimOptions, DeviceOptionsGoToTheDeviceNamedLast)
{
    // The options are read from left to right, and each device option belongs to the device most
    // recently named. Here --period comes before any device, --lock-password and --no-reply follow
    // the vesk, --alt-encoding follows the monitor at address 3, and the last two follow the
    // inverter.
    const TProgramOptions o = ParseCommandLine({"--fast", "--period", "250", "--device", "vesk:2",
        "--lock-password", "Secret7", "--no-reply", "95", "--monitor", "3:33", "--alt-encoding", "--device",
        "inverter:4:6:500", "--reply-delay", "40", "--wrong-length", "127"});
    EXPECT_TRUE(o.Fast);
    // Three devices are named, but --period needed one before them, so the default monitor is the
    // fourth and stands first. The count is asserted because the lines below index into the
    // vector.
    ASSERT_EQ(o.Devices.size(), 4u);
    // The options before any device went to the default monitor.
    EXPECT_EQ(o.Devices[0].Kind, EKind::Monitor);
    EXPECT_EQ(o.Devices[0].Address, 1);
    EXPECT_EQ(o.Devices[0].PeriodMs, 250);
    EXPECT_EQ(o.Devices[1].Kind, EKind::OlderMonitor);
    EXPECT_TRUE(o.Devices[1].Locked);
    // The options keep the code computed from the password, not its text.
    EXPECT_EQ(o.Devices[1].LockCode, InstallerLockCode("Secret7"));
    ASSERT_EQ(o.Devices[1].Faults.size(), 1u);
    EXPECT_EQ(o.Devices[1].Faults[0].Kind, EFault::NoReply);
    EXPECT_EQ(o.Devices[1].Faults[0].Code, 95);
    EXPECT_TRUE(o.Devices[2].AltEncoding);
    EXPECT_EQ(o.Devices[3].Kind, EKind::Inverter);
    EXPECT_EQ(o.Devices[3].Type, 6);
    EXPECT_EQ(o.Devices[3].ReplyDelayMs, 40);
    ASSERT_EQ(o.Devices[3].Faults.size(), 1u);
    EXPECT_EQ(o.Devices[3].Faults[0].Kind, EFault::WrongLength);
}

TEST(SimOptions, WithoutDevicesTheDefaultMonitorIsPlayed)
{
    // An empty command line still gives one device, so a bus built from the options is never
    // without one.
    const TProgramOptions o = ParseCommandLine({});
    ASSERT_EQ(o.Devices.size(), 1u);
    EXPECT_EQ(o.Devices[0].Kind, EKind::Monitor);
    EXPECT_EQ(o.Devices[0].Address, 1);
    EXPECT_EQ(o.Devices[0].Type, 34);
    EXPECT_EQ(o.Devices[0].Version, 103);
}

TEST(SimOptions, BadCommandLinesAreRefusedWithTheReason)
{
    // Some rows are refused for what they combine, not for a malformed value: addresses must be
    // unique across kinds, and the lock and the alternative encoding depend on the kind of the
    // device they follow. A noise percentage stops at 100, and a burst has at least one byte.
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--bogus"}, "unknown option"},
        {{"--device"}, "without its value"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--monitor", "1", "--device", "inverter:1"}, "two devices at address 1"},
        {{"--device", "inverter:2", "--lock-password", "x"}, "an inverter has no installer lock"},
        {{"--device", "vesk:2", "--alt-encoding"}, "the kind vesk has no alternative encoding"},
        {{"--period", "-1"}, "bad period '-1'"},
        {{"--nak", "113/2/1"}, "give CODE or CODE/GROUP"},
        {{"--noise", "static:5"}, "bad noise 'static:5'"},
        {{"--noise", "parity"}, "give KIND:PERCENT"},
        {{"--noise", "parity:5:1"}, "give KIND:PERCENT"},
        {{"--noise", "burst:101"}, "bad noise percentage '101'"},
        {{"--noise-burst", "0"}, "bad burst length '0'"},
        {{"--noise-seed", "x"}, "bad noise seed 'x'"},
    };
    for (const auto& [args, says] : cases) {
        // The first argument names the row in a failure, so each row needs at least one argument;
        // front() on an empty vector is undefined.
        SCOPED_TRACE(args.front());
        // The capture gives args a new name because a structured binding cannot be captured
        // directly in C++17.
        const std::string refusal = RefusalOf([&args = args] { ParseCommandLine(args); });
        EXPECT_NE(refusal.find(says), std::string::npos) << refusal;
    }
}

TEST(SimOptions, NoiseOptionsGatherIntoOneSetOfNoise)
{
    // The noise options belong to the whole bus, so no device is named here. The seed is above
    // 2147483647, the largest signed 32-bit number, and shows that it is read as unsigned. Parity
    // is given twice with another kind between, so the later value must replace the earlier and
    // not be added to it.
    const TProgramOptions o = ParseCommandLine({"--garbage", "7", "--noise", "truncated:4", "--noise", "wrong-type:5",
        "--noise", "parity:6", "--noise", "burst:100", "--noise", "parity:2", "--noise-burst", "9", "--noise-every",
        "250", "--noise-seed", "4000000000"});
    EXPECT_EQ(o.Noise.Garbage, 7);
    EXPECT_EQ(o.Noise.Truncated, 4);
    EXPECT_EQ(o.Noise.WrongType, 5);
    EXPECT_EQ(o.Noise.Parity, 2) << "the last word on a kind holds";
    EXPECT_EQ(o.Noise.Burst, 100);
    EXPECT_EQ(o.Noise.BurstBytes, 9);
    EXPECT_EQ(o.Noise.Every.count(), 250);
    EXPECT_EQ(o.Noise.Seed, 4000000000u);

    // Without noise options the amounts and the interval all stay at 0.
    const TNoise quiet = ParseCommandLine({}).Noise;
    EXPECT_EQ(quiet.Garbage + quiet.Truncated + quiet.WrongType + quiet.Parity + quiet.Burst, 0);
    EXPECT_EQ(quiet.Every.count(), 0);
}

// getopt keeps its place between calls; each reading must start afresh.
TEST(SimOptions, CommandLineMayBeReadAgain)
{
    // The result is dropped on purpose. This call only leaves a flag and a device behind that the
    // next one must not pick up.
    ParseCommandLine({"--fast", "--device", "vesk:2"});
    const TProgramOptions o = ParseCommandLine({"--device", "inverter:3"});
    EXPECT_FALSE(o.Fast);
    ASSERT_EQ(o.Devices.size(), 1u);
    EXPECT_EQ(o.Devices[0].Kind, EKind::Inverter);
    EXPECT_TRUE(ParseCommandLine({"--help"}).Help);
}

TEST(SimOptions, ConfiguredDevicesTakeTheirLockAndEncoding)
{
    // The bus is never started: the devices are looked at as AddConfiguredDevice leaves them.
    TSimBus bus;
    // The monitor takes two options, which must both reach it, and its password differs from the
    // vesk's, so a lock code given to the wrong device would show.
    const TProgramOptions o = ParseCommandLine(
        {"--device", "vesk:2", "--lock-password", "Secret7", "--monitor", "3", "--alt-encoding", "--lock-password",
            "x", "--device", "inverter:4:8", "--period", "0"});
    for (const TDeviceOptions& d : o.Devices)
        AddConfiguredDevice(bus, d);
    const TVeskState vesk = bus.Device(2)->As<TVeskState>().State();
    EXPECT_TRUE(vesk.Locked());
    EXPECT_EQ(vesk.LockCode, InstallerLockCode("Secret7"));
    const TMonitorState monitor = bus.Monitor(3)->State();
    EXPECT_TRUE(monitor.AltEncoding());
    EXPECT_EQ(monitor.LockCode, InstallerLockCode("x"));
    EXPECT_EQ(bus.Device(4)->Kind(), EKind::Inverter);
    EXPECT_EQ(bus.Device(4)->DeviceType(), 8);
}

TEST(SimOptions, ChargerTakesTheLockAndTheSharedFaults)
{
    TSimBus bus;
    // The lock and the fault follow the first charger only. The second one must come out unlocked,
    // which shows that options do not carry over to the next device.
    const TProgramOptions o = ParseCommandLine({"--device", "charger:5:91", "--lock-password", "Secret7", "--nak",
        "113/65", "--device", "charger:6:97", "--period", "0"});
    ASSERT_EQ(o.Devices.size(), 2u);
    ASSERT_EQ(o.Devices[0].Faults.size(), 1u);
    // --nak takes CODE/GROUP: "113/65" is split into code 113 and group 65.
    EXPECT_EQ(o.Devices[0].Faults[0].Kind, EFault::NegativeReply);
    EXPECT_EQ(o.Devices[0].Faults[0].Code, 113);
    EXPECT_EQ(o.Devices[0].Faults[0].Group, 65);
    for (const TDeviceOptions& d : o.Devices)
        AddConfiguredDevice(bus, d);
    const TChargerState locked = bus.Device(5)->As<TChargerState>().State();
    EXPECT_EQ(locked.DeviceType, 91);
    EXPECT_TRUE(locked.Locked);
    // The state's password field holds the computed code, as the LockCode of the other kinds does.
    // The cast only brings it to the type that InstallerLockCode returns.
    EXPECT_EQ(static_cast<int32_t>(locked.Password), InstallerLockCode("Secret7"));
    const TChargerState open = bus.Device(6)->As<TChargerState>().State();
    EXPECT_EQ(open.DeviceType, 97);
    EXPECT_FALSE(open.Locked);
}

TEST(SimOptions, SpoilReplyTakesACodeAndAGroup)
{
    // The value has the same CODE/GROUP form as that of --nak, but must be stored as another kind
    // of fault.
    const TProgramOptions o = ParseCommandLine({"--monitor", "2", "--spoil-reply", "113/3"});
    ASSERT_EQ(o.Devices.size(), 1u);
    ASSERT_EQ(o.Devices[0].Faults.size(), 1u);
    EXPECT_EQ(o.Devices[0].Faults[0].Kind, EFault::SpoiltReply);
    EXPECT_EQ(o.Devices[0].Faults[0].Code, 113);
    EXPECT_EQ(o.Devices[0].Faults[0].Group, 3);
}

TEST(SimOptions, HelpNamesTheCharger)
{
    // The fragments are matched character by character, including the run of spaces after the
    // kind, so realigning or rewording the usage text means changing them here too.
    const std::string usage = ProgramUsage;
    EXPECT_NE(usage.find("charger   battery charger, type 90, 91, 96 or"), std::string::npos);
    EXPECT_NE(usage.find("(monitor, vesk and charger)"), std::string::npos);
}
