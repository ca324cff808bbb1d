// What the values window shows of a listing, without the window: lines kept
// in place, the texts of values not received and of ranges, the filter, the
// copied text and the chart's readings.
#include "app/DeviceValues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TValueRow Row(const std::string& Name, const std::string& Text, int32_t Value, bool Received,
    const std::string& Subgroup = "Main Battery", int32_t Decimals = 2)
{
    TValueRow row;
    row.Name = Name;
    row.Parameter.Group = "Parameter";
    row.Parameter.Subgroup = Subgroup;
    row.Parameter.Caption = "Voltage";
    row.Parameter.ValueText = Text;
    row.Parameter.Units = "V";
    row.Parameter.Value = Value;
    row.Parameter.Minimum = 0;
    row.Parameter.Maximum = 3500;
    row.Parameter.Decimals = Decimals;
    row.Parameter.MinimumText = Decimals == 2 ? "0.00" : "0";
    row.Parameter.MaximumText = Decimals == 2 ? "35.00" : "3500";
    row.Received = Received;
    return row;
}

TEST(DeviceValues, AValueNotReceivedIsSaidSoWhateverItsNumber)
{
    TDeviceValues values;
    std::vector<size_t> changed;
    ASSERT_TRUE(values.Update({Row("A", "0.00", 0, false), Row("B", "12.87", 1287, true)}, changed));
    EXPECT_EQ(values.Lines()[0].Value, "not received");
    EXPECT_FALSE(values.Lines()[0].Received);
    EXPECT_EQ(values.Lines()[1].Value, "12.87");
    EXPECT_DOUBLE_EQ(values.Lines()[1].Number, 12.87);
}

// A listing of the same values updates the lines in place and names the
// lines that changed; another set of values (or grouping) starts over.
TEST(DeviceValues, SameValuesAreUpdatedInPlaceOtherValuesStartOver)
{
    struct TCase {
        const char* What;
        std::vector<TValueRow> Next;
        bool Shape;
        std::vector<size_t> Changed;
    };
    const std::vector<TValueRow> first = {Row("A", "12.87", 1287, true), Row("B", "0.00", 0, false)};
    const TCase cases[] = {
        {"nothing new", first, false, {}},
        {"a new reading", {Row("A", "13.00", 1300, true), Row("B", "0.00", 0, false)}, false, {0}},
        {"a value arrives", {Row("A", "12.87", 1287, true), Row("B", "0.00", 0, true)}, false, {1}},
        {"a value is lost", {Row("A", "12.87", 1287, false), Row("B", "0.00", 0, false)}, false, {0}},
        {"another value", {Row("A", "12.87", 1287, true), Row("C", "0.00", 0, false)}, true, {}},
        {"one value more", {Row("A", "12.87", 1287, true), Row("B", "0.00", 0, false), Row("C", "1", 1, true)}, true, {}},
        {"regrouped", {Row("A", "12.87", 1287, true), Row("B", "0.00", 0, false, "Aux. Battery")}, true, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TDeviceValues values;
        std::vector<size_t> changed;
        values.Update(first, changed);
        EXPECT_EQ(values.Update(c.Next, changed), c.Shape);
        EXPECT_EQ(changed, c.Changed);
        ASSERT_EQ(values.Lines().size(), c.Next.size());
        for (size_t i = 0; i < c.Next.size(); ++i)
            EXPECT_EQ(values.Lines()[i].Value, c.Next[i].Received ? c.Next[i].Parameter.ValueText : "not received");
    }
}

// The range's ends come as the family shows the value; a value without
// limits, or a choice whose end has no text, shows none.
TEST(DeviceValues, RangeJoinsTheEndsAsShown)
{
    struct TCase {
        int32_t Minimum, Maximum;
        const char* MinimumText;
        const char* MaximumText;
        const char* Text;
    };
    const TCase cases[] = {
        {0, 250, "8.0", "33.0", "8.0 .. 33.0"},
        {0, 71, "-20", "Automatic", "-20 .. Automatic"},
        {0, 0, "0", "0", ""},       // no limits: a text or a name
        {0, 127, "", "All", ""},    // nothing set has no text
    };
    for (const TCase& c : cases) {
        TParameter p;
        p.Minimum = c.Minimum;
        p.Maximum = c.Maximum;
        p.MinimumText = c.MinimumText;
        p.MaximumText = c.MaximumText;
        EXPECT_EQ(TDeviceValues::RangeText(p), c.Text) << c.Text;
    }
}

// The same codes may read otherwise once another setting has come (the
// voltage prescaler): the line is changed with its range.
TEST(DeviceValues, ARangeThatReadsOtherwiseChangesItsLine)
{
    TDeviceValues values;
    std::vector<size_t> changed;
    TValueRow row = Row("A", "12.87", 1287, true);
    values.Update({row}, changed);
    row.Parameter.MaximumText = "175.00";
    EXPECT_FALSE(values.Update({row}, changed));
    EXPECT_EQ(changed, std::vector<size_t>{0});
    EXPECT_EQ(values.Lines()[0].Range, "0.00 .. 175.00");
}

TEST(DeviceValues, TheFilterMatchesCaptionNameGroupAndSubgroupInAnyCase)
{
    const TValueLine line = TDeviceValues::MakeLine(Row("PAR_MAIN_BATTERY_VOLTAGE", "12.87", 1287, true));
    struct TCase {
        const char* Filter;
        bool Shown;
    };
    const TCase cases[] = {
        {"", true}, {"volt", true}, {"VOLTAGE", true}, {"par_main", true}, {"parameter", true},
        {"main batt", true}, {"current", false}, {"12.87", false}, {"voltagex", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TDeviceValues::Matches(line, c.Filter), c.Shown) << c.Filter;
}

TEST(DeviceValues, CopyGivesATabSeparatedLineARow)
{
    const TValueLine a = TDeviceValues::MakeLine(Row("A", "12.87", 1287, true));
    const TValueLine b = TDeviceValues::MakeLine(Row("B", "0.00", 0, false, ""));
    EXPECT_EQ(TDeviceValues::CopyText({&a, &b}),
        "Parameter\tMain Battery\tVoltage\t12.87\tV\t0.00 .. 35.00\tA\n"
        "Parameter\t\tVoltage\tnot received\tV\t0.00 .. 35.00\tB\n");
    EXPECT_EQ(TDeviceValues::CopyText({}), "");
}

TEST(DeviceValues, FlagsAndChoicesAreNotCharted)
{
    TValueRow flag = Row("F", "On", 1, true, "", 0);
    flag.Parameter.Units = "";
    flag.Parameter.Maximum = 1;
    TValueChartData chart;
    EXPECT_FALSE(chart.Add(TDeviceValues::MakeLine(flag)));
    EXPECT_TRUE(chart.Add(TDeviceValues::MakeLine(Row("V", "12.87", 1287, true))));
    EXPECT_TRUE(chart.Add(TDeviceValues::MakeLine(Row("V", "12.87", 1287, true)))) << "added once";
    EXPECT_EQ(chart.Series().size(), 1u);
}

// Readings are sampled from the lines: a value not received, or a device
// not heard, is a gap; samples older than the span are dropped.
TEST(DeviceValues, TheChartKeepsTheLastMinutesWithGaps)
{
    TDeviceValues values;
    std::vector<size_t> changed;
    values.Update({Row("V", "12.87", 1287, true)}, changed);
    TValueChartData chart;
    ASSERT_TRUE(chart.Add(values.Lines()[0]));
    chart.Sample(values, 0, true);
    values.Update({Row("V", "0.00", 0, false)}, changed);
    chart.Sample(values, 1, true);
    values.Update({Row("V", "13.00", 1300, true)}, changed);
    chart.Sample(values, 2, false);
    chart.Sample(values, 3, true);

    const auto& samples = chart.Series()[0].Samples;
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_TRUE(samples[0].Valid);
    EXPECT_DOUBLE_EQ(samples[0].Value, 12.87);
    EXPECT_FALSE(samples[1].Valid) << "not received";
    EXPECT_FALSE(samples[2].Valid) << "not heard";
    EXPECT_TRUE(samples[3].Valid);
    EXPECT_EQ(chart.PointCount(), 2u);
    double low = 0, high = 0;
    ASSERT_TRUE(chart.ValueRange(0, low, high));
    EXPECT_DOUBLE_EQ(low, 12.87);
    EXPECT_DOUBLE_EQ(high, 13.00);

    chart.Sample(values, 3 + TValueChartData::SpanSeconds, true);
    EXPECT_EQ(samples.size(), 2u) << "older than the span";
    EXPECT_EQ(samples.front().Time, 3);

    // A flat curve still gets a range to be drawn in.
    ASSERT_TRUE(chart.ValueRange(3, low, high));
    EXPECT_LT(low, 13.00);
    EXPECT_GT(high, 13.00);
}

TEST(DeviceValues, ThePickerNamesADeviceByTypeAndPlace)
{
    TDevice device;
    device.PortID = "COM1";
    device.Address = 2;
    device.DeviceType = 90;
    device.Version = 105; // from its identification reply
    EXPECT_EQ(DevicePickerText(device), "Device type 90 (COM1, address 2)");
    device.DeviceName = "Charger";
    EXPECT_EQ(DevicePickerText(device), "Charger (COM1, address 2)");
    device.Name = "Brannoc 12/25";
    EXPECT_EQ(DevicePickerText(device), "Brannoc 12/25 (COM1, address 2)");
    // Heard, but it never answered who it is.
    device.Version = -1;
    EXPECT_EQ(DevicePickerText(device), "Brannoc 12/25 (COM1, address 2) (not identified)");
}

} // namespace
