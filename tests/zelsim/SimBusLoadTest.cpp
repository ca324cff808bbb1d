// How busy the simulated bus is with what its devices say on their own,
// computed from their schedule: the README's four-device bus leaves the
// line room for the program, and --period still loads it more.

#include "zelsim/SimBus.h"
#include "zelsim/SimOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zelsim;

namespace {

// The share of the line taken by a bus made from these command-line words.
double BusyShare(const std::vector<std::string>& Arguments)
{
    TSimBus bus;
    for (const TDeviceOptions& d : ParseCommandLine(Arguments).Devices)
        AddConfiguredDevice(bus, d);
    return bus.SpontaneousBusyShare();
}

const std::vector<std::string> ReadmeBus = {
    "--monitor", "1:34:103", "--device", "vesk:2:32:110", "--device", "inverter:3:5:500", "--device", "charger:4:90"};

// The README's bus with every device speaking every Period ms.
std::vector<std::string> ReadmeBusEvery(const char* Period)
{
    std::vector<std::string> words;
    for (size_t i = 0; i < ReadmeBus.size(); i += 2)
        words.insert(words.end(), {ReadmeBus[i], ReadmeBus[i + 1], "--period", Period});
    return words;
}

} // namespace

// A monitor says eight values of three data bytes a second: 8 frames of
// 8 bytes, 64 x 11 bits of the 2400 a second (a byte's time is kept in whole
// microseconds).
TEST(SimBusLoadTest, AMonitorsValuesTakeTheirFramesShareOfTheLine)
{
    EXPECT_NEAR(BusyShare({"--monitor", "1", "--period", "1000"}), 64 * 11 / 2400.0, 1e-4);
    EXPECT_NEAR(BusyShare({"--monitor", "1", "--period", "500"}), 2 * 64 * 11 / 2400.0, 1e-4);
}

TEST(SimBusLoadTest, TheReadmesFourDeviceBusLeavesRoomAndPeriodLoadsItMore)
{
    struct Case {
        const char* Name;
        std::vector<std::string> Words;
        double Least;
        double Most;
    };
    const Case cases[] = {
        {"the README's bus at the kinds' own periods", ReadmeBus, 0.3, 0.70},
        {"every device each second", ReadmeBusEvery("1000"), 1.0, 10},
        {"every device every 3 s", ReadmeBusEvery("3000"), 0.1, 0.4},
        {"every device silent", ReadmeBusEvery("0"), 0, 0},
    };
    for (const Case& c : cases) {
        const double share = BusyShare(c.Words);
        EXPECT_GE(share, c.Least) << c.Name;
        EXPECT_LE(share, c.Most) << c.Name;
    }
}
