/*
 * Checks the catalogue: a table of rows, each naming a value, where to read it in a device's state
 * and how to show it. A small TProbe state and the Probes table stand in for a real family, and
 * each row exercises one way of showing or withholding a value. LookUpCatalogue finds a row by
 * name, applies its version floor, makes the record and lets the row's hook change or refuse it;
 * ListCatalogue gives the same records for the whole table. Refused look-ups are checked against a
 * Sentinel record that must stay as it was.
 */
#include "families/Catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Number is 64 bits wide so that the cases can go past the 32-bit Value of a record. Limit is read
// by the hook alone and Bits by the ONOFF row.
struct TProbe {
    int64_t Number = 0;
    std::array<bool, 3> Bits{};
    int32_t Limit = 0;
};
using TContext = TCatalogueContext<TProbe>;

// Shows the version the formatter was handed, so that a test sees it arrive.
std::string VersionedText(int64_t Number, const TContext& C)
{
    return std::to_string(Number) + " at v" + std::to_string(C.Version);
}

// The device decides the largest value; without one it has no such value.
bool LimitedByDevice(const TContext& C, TDeviceParameter& P)
{
    // The maximum is written before the decision, so it changes even when the answer is false. The
    // refusal cases below still expect the caller's record untouched.
    P.Maximum = C.State.Limit;
    return C.State.Limit > 0;
}

// After the formatter come the minimum, the maximum and the decimals, then optionally the received
// flag, the lowest version and the hook. A lowest version of 0 sets no floor, as in ADJUSTED,
// which needs the column filled just to reach the hook. The order of the rows matters, as the
// listing test expects it.
constexpr TCatalogueRow<TProbe> Probes[] = {
    {"NUMBER", "Parameter", "Main", "Amount", "V", Field<&TProbe::Number>, TShow::Number, nullptr, -500, 500, 2,
        TReceivedBy(1)},
    {"NEGATED", "History", "", "Deepest", "Ah", Field<&TProbe::Number>, TShow::Negated, nullptr, -1000, 0, 1,
        TReceivedBy(2)},
    {"YESNO", "Status", "Aux", "Full", "", Field<&TProbe::Number>, TShow::YesNo, nullptr, 0, 1, 0},
    {"ONOFF", "Status", "", "Alarm", "", Element<&TProbe::Bits, 1>, TShow::OnOff, nullptr, 0, 1, 0},
    {"FORMATTED", "Setup", "", "Mode", "s", Field<&TProbe::Number>, TShow::Formatted, VersionedText, 0, 9, 0},
    {"NEWER", "Setup", "", "New", "", Field<&TProbe::Number>, TShow::Number, nullptr, 0, 9, 0, ByIdentification, 103},
    {"ADJUSTED", "Parameter", "", "Limited", "A", Field<&TProbe::Number>, TShow::Formatted, FixedFormat<1, 5>, 0, 9,
        1, ByIdentification, 0, LimitedByDevice},
    {"NEWER_ADJUSTED", "Parameter", "", "Both", "", Field<&TProbe::Number>, TShow::Number, nullptr, 0, 9, 0, ByIdentification,
        103, LimitedByDevice},
};

// A record no row makes, to see that a refused look-up leaves it alone.
TDeviceParameter Sentinel() { return MakeParameter("g", "s", "c", "t", "u", 11, 22, 33, 44); }

// Compares member by member, so a failure tells which one differs. A member added to
// TDeviceParameter needs a line here, or a difference in it goes unseen.
void ExpectSame(const TDeviceParameter& A, const TDeviceParameter& B, const std::string& What)
{
    EXPECT_EQ(A.Group, B.Group) << What;
    EXPECT_EQ(A.Subgroup, B.Subgroup) << What;
    EXPECT_EQ(A.Caption, B.Caption) << What;
    EXPECT_EQ(A.ValueText, B.ValueText) << What;
    EXPECT_EQ(A.Units, B.Units) << What;
    EXPECT_EQ(A.Value, B.Value) << What;
    EXPECT_EQ(A.Minimum, B.Minimum) << What;
    EXPECT_EQ(A.Maximum, B.Maximum) << What;
    EXPECT_EQ(A.Decimals, B.Decimals) << What;
}

// Both inputs are set for every case although a row reads only one of them; Text and Value are
// what the record must show.
struct ShowCase {
    const char* Name;
    int64_t Number;
    bool Bit;
    const char* Text;
    int32_t Value;
};

} // namespace

TEST(CatalogueTest, EachShowKindMakesItsTextAndValue)
{
    // The row's limits are copied into the record and not applied to the value: NUMBER ends at
    // 500, yet 1234 is shown. With two decimals 1234 reads 12.34, and 0x100000005, which is
    // 4294967301, reads 42949673.01. NEGATED puts its minus before zero too, giving -0.0 while the
    // Value stays 0. YESNO stores 1 for whatever is not zero, so 7 does not reach the Value.
    const ShowCase cases[] = {
        {"NUMBER", 1234, false, "12.34", 1234},
        {"NUMBER", -5, false, "-0.05", -5},
        {"NUMBER", 0, false, "0.00", 0},
        // A 64-bit total is shown whole; its Value keeps the low 32 bits.
        {"NUMBER", 0x100000005LL, false, "42949673.01", 5},
        {"NUMBER", 0xFFFFFFFFLL, false, "42949672.95", -1},
        {"NEGATED", 1234, false, "-123.4", -1234},
        {"NEGATED", 0, false, "-0.0", 0},
        {"YESNO", 0, false, "No", 0},
        {"YESNO", 7, false, "Yes", 1},
        {"YESNO", -1, false, "Yes", 1},
        {"YESNO", 0x100000000LL, false, "Yes", 1}, // set only above the low 32 bits
        {"ONOFF", 0, true, "On", 1},
        {"ONOFF", 5, false, "Off", 0}, // the element, not the number
        {"FORMATTED", 3, false, "3 at v104", 3},
        {"FORMATTED", 0x100000003LL, false, "4294967299 at v104", 3},
    };
    for (const ShowCase& c : cases) {
        TProbe probe;
        probe.Number = c.Number;
        probe.Bits[1] = c.Bit;
        // Starting from the sentinel shows a member that the look-up failed to fill.
        TDeviceParameter p = Sentinel();
        ASSERT_TRUE(LookUpCatalogue(Rows(Probes), c.Name, TContext{probe, 104}, p)) << c.Name;
        // Reading through the pointer relies on the ASSERT above: the look-up succeeded, so the
        // row exists.
        const TCatalogueRow<TProbe>& row = *FindCatalogueRow(Rows(Probes), c.Name);
        const std::string what = std::string(c.Name) + " of " + std::to_string(c.Number);
        ExpectSame(p, MakeParameter(row.Group, row.Subgroup, row.Caption, c.Text, row.Units, c.Value, row.Minimum,
                          row.Maximum, row.Decimals),
            what);
    }
}

// Whether the row called Name is there for a device of this Version; -1 is a device that has not
// been identified.
struct FloorCase {
    const char* Name;
    int32_t Version;
    bool Present;
};

TEST(CatalogueTest, MinimumVersionHidesTheValueFromOlderAndUnknownDevices)
{
    // 102 and 103 lie on either side of NEWER's floor, which is itself included.
    const FloorCase cases[] = {
        {"NEWER", -1, false}, // not identified yet
        {"NEWER", 0, false},
        {"NEWER", 102, false},
        {"NEWER", 103, true},
        {"NEWER", 250, true},
        {"NUMBER", -1, true}, // a row without a floor is there before identification too
        {"NUMBER", 0, true},
    };
    for (const FloorCase& c : cases) {
        TProbe probe;
        probe.Number = 7;
        TDeviceParameter p = Sentinel();
        EXPECT_EQ(LookUpCatalogue(Rows(Probes), c.Name, TContext{probe, c.Version}, p), c.Present)
            << c.Name << " at version " << c.Version;
        if (c.Present)
            EXPECT_EQ(p.Value, 7) << c.Name << " at version " << c.Version;
        else
            ExpectSame(p, Sentinel(), std::string(c.Name) + " at version " + std::to_string(c.Version));
    }
}

// Limit goes into the probe, where LimitedByDevice takes it as the maximum and refuses zero or
// less.
struct AdjustCase {
    const char* Name;
    int32_t Version;
    int32_t Limit;
    bool Present;
};

TEST(CatalogueTest, AdjustHookChangesTheMadeRecordOrRefusesIt)
{
    // ADJUSTED has no floor, so even at version -1 it gets as far as the hook, and it is the limit
    // of -3 that refuses it.
    const AdjustCase cases[] = {
        {"ADJUSTED", 100, 7, true},
        {"ADJUSTED", 100, 0, false},
        {"ADJUSTED", -1, -3, false},
        {"NEWER_ADJUSTED", 103, 7, true},
        {"NEWER_ADJUSTED", 102, 7, false}, // the floor is checked first
        {"NEWER_ADJUSTED", 103, 0, false},
    };
    for (const AdjustCase& c : cases) {
        const std::string what = std::string(c.Name) + " limit " + std::to_string(c.Limit);
        TProbe probe;
        probe.Number = 42;
        probe.Limit = c.Limit;
        TDeviceParameter p = Sentinel();
        EXPECT_EQ(LookUpCatalogue(Rows(Probes), c.Name, TContext{probe, c.Version}, p), c.Present) << what;
        if (!c.Present) {
            ExpectSame(p, Sentinel(), what);
            // A refused record holds nothing more to check; the lines below apply to made ones.
            continue;
        }
        // The hook replaced the row's maximum of 9. The value is not cut to the new one: 42 stays
        // 42 under a limit of 7.
        EXPECT_EQ(p.Maximum, c.Limit) << what;
        EXPECT_EQ(p.Value, 42) << what;
        EXPECT_EQ(p.Minimum, 0) << what;
    }
    // The hook works on the made record: the formatter's text is kept.
    TProbe probe;
    probe.Number = 42;
    probe.Limit = 9;
    TDeviceParameter p;
    ASSERT_TRUE(LookUpCatalogue(Rows(Probes), "ADJUSTED", TContext{probe, 100}, p));
    // FixedFormat<1, 5> adds 5 to 42 and shows 47 with one decimal, while the Value keeps the 42.
    EXPECT_EQ(p.ValueText, "4.7");
    EXPECT_EQ(p.Caption, "Limited");
}

// The rows the device has, in table order, each as the look-up makes it and
// received as the predicate says of its flag.
TEST(CatalogueTest, ListingHasTheRowsTheDeviceHasWithTheirReceivedFlags)
{
    struct ListCase {
        int32_t Version;
        int32_t Limit;
        std::vector<std::string> Names;
    };
    // At version 100 with limit 0, NEWER and NEWER_ADJUSTED are below their floor and ADJUSTED is
    // refused by its hook, so five rows are left. Version 103 with limit 7 admits all eight.
    const ListCase cases[] = {
        {100, 0, {"NUMBER", "NEGATED", "YESNO", "ONOFF", "FORMATTED"}},
        {103, 7, {"NUMBER", "NEGATED", "YESNO", "ONOFF", "FORMATTED", "NEWER", "ADJUSTED", "NEWER_ADJUSTED"}},
    };
    for (const ListCase& c : cases) {
        TProbe probe;
        probe.Number = 42;
        probe.Limit = c.Limit;
        const TContext context{probe, c.Version};
        std::vector<int> asked;
        std::vector<TNamedValue> values = {{"EARLIER", Sentinel(), true}};
        // The predicate notes each flag it is asked about and answers true for 2 alone, the flag
        // of NEGATED, so that row must be the one marked as received.
        ListCatalogue(Rows(Probes), context, [&asked](int Flag) { asked.push_back(Flag); return Flag == 2; }, values);
        // The extra one is the entry put in beforehand. The test has to stop here on a mismatch,
        // since the loop indexes values by the expected names.
        ASSERT_EQ(values.size(), c.Names.size() + 1) << c.Version;
        EXPECT_EQ(values[0].Name, "EARLIER"); // appended to, not replaced
        for (size_t i = 0; i < c.Names.size(); ++i) {
            const TNamedValue& v = values[i + 1];
            EXPECT_EQ(v.Name, c.Names[i]);
            TDeviceParameter looked;
            ASSERT_TRUE(LookUpCatalogue(Rows(Probes), v.Name, context, looked)) << v.Name;
            ExpectSame(v.Parameter, looked, v.Name);
            EXPECT_EQ(v.Received, v.Name == "NEGATED") << v.Name;
        }
        // The flags are asked in table order: NUMBER has 1, NEGATED has 2, and YESNO names none.
        EXPECT_EQ(asked.at(0), 1);
        EXPECT_EQ(asked.at(1), 2);
        EXPECT_EQ(asked.at(2), CommonReply::Identification); // the default
    }
}

TEST(CatalogueTest, OnlyTheExactNameFindsARow)
{
    TProbe probe;
    probe.Number = 1;
    // Differences in case, blanks at either end, a letter too few or too many, and a trailing line
    // break must all miss, so names are neither trimmed nor matched by their beginning.
    for (const char* name : {"number", "Number", "NUMBER ", " NUMBER", "NUMBE", "NUMBERS", "", "NUMBER\n"}) {
        TDeviceParameter p = Sentinel();
        EXPECT_EQ(FindCatalogueRow(Rows(Probes), name), nullptr) << "'" << name << "'";
        EXPECT_FALSE(LookUpCatalogue(Rows(Probes), name, TContext{probe, 104}, p)) << "'" << name << "'";
        ExpectSame(p, Sentinel(), name);
    }
    // The other direction: a longer name with the same beginning is in the table, and the shorter
    // one must still get its own row.
    const TCatalogueRow<TProbe>* row = FindCatalogueRow(Rows(Probes), "NEWER");
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->Name, "NEWER") << "not NEWER_ADJUSTED, which starts alike";
}

// A state that is itself an array, as a set of setting codes is.
using TCodes = std::array<int32_t, 4>;
using TCodesContext = TCatalogueContext<TCodes>;

// The pointer's type ties the formatters to TCodesContext; FixedFormat<1, 5> serves the TProbe row
// ADJUSTED as well.
struct FormatCase {
    std::string (*Format)(int64_t, const TCodesContext&);
    int64_t Number;
    const char* Text;
};

std::string Modes(int64_t Number, const TCodesContext&)
{
    // Numbers 0 to 2 pick a text; 3 and -1 lie outside the array and give the fallback.
    static const char* const texts[] = {"Off", "Slow", "Fast"};
    return PickText(texts, Number, "Other");
}

TEST(CatalogueTest, CommonFormattersAndArraySource)
{
    // FixedFormat adds its second argument and then places the decimals: 25 + 100 is 125, shown as
    // 1.25. ScaledFormat multiplies first and adds afterwards: 1 * 10 + 50 is 60, and 2 * 2 - 10
    // is -6. Left out, the added part is 0, so 3 * 5 is 15 and reads 1.5.
    const FormatCase cases[] = {
        {FixedFormat<0>, 42, "42"},
        {FixedFormat<1, 5>, 0, "0.5"},
        {FixedFormat<2, 100>, 25, "1.25"},
        {FixedFormat<0, 1>, -1, "0"},
        {ScaledFormat<0, 10, 50>, 0, "50"},
        {ScaledFormat<0, 10, 50>, 1, "60"},
        {ScaledFormat<1, 5>, 3, "1.5"},
        {ScaledFormat<0, 2, -10>, 2, "-6"},
        {Modes, 0, "Off"},
        {Modes, 2, "Fast"},
        {Modes, 3, "Other"},
        {Modes, -1, "Other"},
    };
    const TCodes codes{};
    for (const FormatCase& c : cases)
        EXPECT_EQ(c.Format(c.Number, TCodesContext{codes, -1}), c.Text) << c.Number << " to " << c.Text;

    // ArrayElement<2, TCodes> reads index 2 of the state. In the array below that is the only 1,
    // so a neighbouring element would give Off in place of Slow.
    const TCatalogueRow<TCodes> rows[] = {
        {"FUNC_MODE", "Setup", "", "Mode", "", ArrayElement<2, TCodes>, TShow::Formatted, Modes, 0, 2, 0},
    };
    TDeviceParameter p;
    ASSERT_TRUE(LookUpCatalogue(Rows(rows), "FUNC_MODE", TCodesContext{TCodes{0, 0, 1, 0}, -1}, p));
    EXPECT_EQ(p.ValueText, "Slow");
    EXPECT_EQ(p.Value, 1);
}

// The front panel texts the charger and the inverter both show: each family's
// test checks only that its names reach them.
TEST(CatalogueTest, SwitchAndLedTextsCoverEveryState)
{
    struct Case {
        int64_t Number;
        const char* Switch;
        const char* Led;
    };
    // The switch has a text of its own just for 1 and 2; the LED has one for each of 0 to 6. The
    // last two cases, 7 and -1, lie beyond both ends and fall back to 0 and Off.
    const Case cases[] = {{0, "0", "Off"}, {1, "I", "Flashing (Green)"}, {2, "II", "On (Green)"},
        {3, "0", "Flashing (Red)"}, {4, "0", "On (Red)"}, {5, "0", "Flashing (Orange)"}, {6, "0", "On (Orange)"},
        {7, "0", "Off"}, {-1, "0", "Off"}};
    for (const Case& c : cases) {
        EXPECT_EQ(SwitchText(c.Number), c.Switch) << c.Number;
        EXPECT_EQ(LedText(c.Number), c.Led) << c.Number;
    }
}
