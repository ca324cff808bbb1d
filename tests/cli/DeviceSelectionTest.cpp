// Which device a command takes: the selector's text, and the choice among
// the devices heard.

#include "cli/DeviceSelection.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks how a selector's text is parsed and how one device is picked from a list, then how a
// device is named, how its missing data is described and how a list is sorted. Most tests walk a
// table of cases, with SCOPED_TRACE naming the row that failed. Monitor, Inverter and Heard build
// the device records, so a row states only what matters to it. The choice test gets its selectors
// from ParseDeviceSelector, so a parsing error shows up there too.
struct TParseCase {
    const char* Text;
    bool Valid;
    const char* Port;
    int Address; // -1: none given
};

TEST(DeviceSelector, ParsesPortsAndAddresses)
{
    // The rows fix the accepted addresses at 0 to 127: 127 passes and 128 is refused. Letter case
    // is folded, so "com3:17" must give port COM3.
    const TParseCase cases[] = {
        {"COM1", true, "COM1", -1},
        {"com3:17", true, "COM3", 17},
        {"COM10:0", true, "COM10", 0},
        {"QK12AB34", true, "QK12AB34", -1},
        {"QK12AB34:127", true, "QK12AB34", 127},
        {"COM1:128", false, "", -1},
        {"COM1:", false, "", -1},
        {"COM1:x", false, "", -1},
        {"COM1:-1", false, "", -1},
        {":5", false, "", -1},
        {"", false, "", -1},
        {"/dev/ttyS0", false, "", -1},
        {"COM1:2:3", false, "", -1},
    };
    for (const TParseCase& c : cases) {
        SCOPED_TRACE(c.Text);
        std::string error;
        const auto selector = ParseDeviceSelector(c.Text, error);
        // This must be an ASSERT: the code below dereferences selector, which would be undefined
        // on an empty optional.
        ASSERT_EQ(selector.has_value(), c.Valid) << error;
        if (!c.Valid) {
            EXPECT_NE(error.find(c.Text), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(selector->Port, c.Port);
        // A missing address becomes -1, which keeps "COM10" apart from "COM10:0", whose address is
        // a real 0.
        EXPECT_EQ(selector->Address.value_or(-1), c.Address);
    }
}

TFoundDevice Monitor(const char* Port, int32_t Address, bool Ready = true)
{
    // The values are positional and must follow the field order of TFoundDevice.
    return {Port, Address, 34, "Kalvex Pro", true, Ready};
}
TFoundDevice Inverter(const char* Port, int32_t Address)
{
    return {Port, Address, 5, "Tarvix 300", false, true};
}

struct TChoiceCase {
    const char* What;
    std::vector<TFoundDevice> Found;
    const char* Selector; // null: none given
    TDeviceChoice::TOutcome Outcome;
    int Index;
    // Indexes into Found of the devices that fit, expected even when none is chosen: a lone
    // monitor that is not ready gives Index -1 but Candidates {0}.
    std::vector<int> Candidates;
};

TEST(DeviceSelector, ChoosesTheOneDeviceThatFits)
{
    using O = TDeviceChoice::TOutcome;
    // Without a selector only monitors count, and one that is not ready still makes the choice
    // ambiguous. With a selector any kind fits, so "com2" picks the inverter at index 1.
    const TChoiceCase cases[] = {
        {"nothing heard", {}, nullptr, O::Waiting, -1, {}},
        {"the one monitor", {Inverter("COM1", 2), Monitor("COM1", 1)}, nullptr, O::Chosen, 1, {1}},
        {"a monitor not ready yet", {Monitor("COM1", 1, false)}, nullptr, O::Waiting, -1, {0}},
        {"an inverter is no monitor", {Inverter("COM1", 2)}, nullptr, O::Waiting, -1, {}},
        {"two monitors", {Monitor("COM1", 1), Monitor("COM2", 1, false)}, nullptr, O::Ambiguous, -1, {0, 1}},
        {"the port names one", {Monitor("COM1", 1), Monitor("COM2", 1)}, "COM2", O::Chosen, 1, {1}},
        {"any kind by its port", {Monitor("COM1", 1), Inverter("COM2", 4)}, "com2", O::Chosen, 1, {1}},
        {"port and address", {Monitor("COM1", 1), Monitor("COM1", 2)}, "COM1:2", O::Chosen, 1, {1}},
        {"a port with two devices", {Monitor("COM1", 1), Monitor("COM1", 2)}, "COM1", O::Ambiguous, -1, {0, 1}},
        {"an address nobody has", {Monitor("COM1", 1)}, "COM1:9", O::Waiting, -1, {}},
        {"a kit by serial number", {Monitor("COM1", 1), Monitor("QK7", 3)}, "QK7:3", O::Chosen, 1, {1}},
    };
    for (const TChoiceCase& c : cases) {
        SCOPED_TRACE(c.What);
        std::optional<TDeviceSelector> selector;
        if (c.Selector) {
            std::string error;
            selector = ParseDeviceSelector(c.Selector, error);
            // An empty selector means none was given, so a failed parse must stop here or the row
            // would test a different case.
            ASSERT_TRUE(selector) << error;
        }
        const TDeviceChoice choice = ChooseDevice(c.Found, selector);
        EXPECT_EQ(choice.Outcome, c.Outcome);
        EXPECT_EQ(choice.Index, c.Index);
        EXPECT_EQ(choice.Candidates, c.Candidates);
    }
}

TEST(DeviceSelector, NamesADeviceByWhereItIsAndWhatItIs)
{
    EXPECT_EQ(FoundDeviceText(Monitor("COM1", 17)), "COM1:17 Kalvex Pro (type 34)");
    // With an empty name the type stands alone, without parentheses.
    EXPECT_EQ(FoundDeviceText({"COM2", 3, 99, "", false, true}), "COM2:3 type 99");
}

struct TReadinessCase {
    const char* What;
    TFoundDevice Device;
    const char* Text;
};

TFoundDevice Heard(bool Identified, bool HasLock, bool LockKnown, int Missing)
{
    // Starts from a monitor that is not ready, because a ready one yields an empty text.
    TFoundDevice d = Monitor("COM1", 1, false);
    d.Identified = Identified;
    d.HasLock = HasLock;
    d.LockKnown = LockKnown;
    d.ValuesMissing = Missing;
    d.Values = 87;
    return d;
}

TEST(DeviceSelector, SaysWhatADeviceThatIsNotReadyLacks)
{
    // Differs from the "all in, not yet complete" row only in Heard, so that flag alone must
    // change the text.
    TFoundDevice silent = Heard(true, true, true, 0);
    silent.Heard = false;
    // Several lacks are joined by commas in a fixed order. An unknown lock state is mentioned only
    // if the device has a lock, and the general "not yet complete" text appears when no specific
    // lack is left.
    const TReadinessCase cases[] = {
        {"ready", Monitor("COM1", 1), ""},
        {"nothing yet", Heard(false, true, false, 87),
            "identification not complete (version unknown), lock state unknown, 87 of 87 values not yet received"},
        {"identified, lock known", Heard(true, true, true, 5), "5 of 87 values not yet received"},
        {"lock not yet", Heard(true, true, false, 0), "lock state unknown"},
        {"no lock to know", Heard(false, false, false, 0), "identification not complete (version unknown)"},
        {"all in, not yet complete", Heard(true, true, true, 0), "its data not yet complete"},
        {"fallen silent", silent, "not heard any more"},
    };
    for (const TReadinessCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(ReadinessText(c.Device), c.Text);
    }
}

TEST(DeviceSelector, OrdersByPortAsCountedThenByAddress)
{
    // COM ports sort by number, so COM2 precedes COM10, while QK12 precedes QK7 as plain text.
    // Case is ignored in sorting, yet "com1" keeps its spelling.
    std::vector<TFoundDevice> found = {Monitor("QK7", 1), Monitor("COM10", 1), Monitor("COM2", 5), Monitor("COM2", 3),
        Inverter("com1", 9), Monitor("QK12", 2)};
    std::stable_sort(found.begin(), found.end(), PlaceBefore);
    std::vector<std::string> places;
    for (const TFoundDevice& d : found)
        places.push_back(d.Port + ":" + std::to_string(d.Address));
    EXPECT_EQ(places, (std::vector<std::string>{"com1:9", "COM2:3", "COM2:5", "COM10:1", "QK12:2", "QK7:1"}));
}

} // namespace
