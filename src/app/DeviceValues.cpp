/*
 * Turns a device's parameter rows into lines of display text and keeps those lines in step with
 * later rows, reporting which ones changed. A filter and a tab-separated copy work on the finished
 * lines. The chart half holds series that refer to lines by name, not by position, so they still
 * find their values after the line list is rebuilt. Lines therefore need updating before the chart
 * samples them, or it records the previous numbers.
 */
#include "app/DeviceValues.h"

#include "common/Common.h"

#include <algorithm>
#include <cctype>
#include <cmath>

const std::string TDeviceValues::NotReceivedText = "not received";

std::string DevicePickerText(const TDevice& Device)
{
    // The first non-empty of Name and DeviceName wins; with both empty the type number stands in,
    // so the entry is never blank.
    const std::string name = !Device.Name.empty()   ? Device.Name
        : !Device.DeviceName.empty()                ? Device.DeviceName
                                                    : "Device type " + std::to_string(Device.DeviceType);
    return name + " (" + Device.PortID + ", address " + std::to_string(Device.Address) + ")" +
        (Device.Identified() ? "" : " (not identified)");
}

namespace {

// Tells whether a row still belongs to the line at its position. Captions, units and limits are
// left out because Update can refresh those in place.
bool SameShape(const TValueLine& Line, const TValueRow& Row)
{
    return Line.Name == Row.Name && Line.Group == Row.Parameter.Group && Line.Subgroup == Row.Parameter.Subgroup;
}

// Only Text is lowered during the search, so LowerPart must arrive in lower case or its capitals
// never match.
bool ContainsNoCase(const std::string& Text, const std::string& LowerPart)
{
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(Text.begin(), Text.end(), LowerPart.begin(), LowerPart.end(),
               [&](char a, char b) { return lower(a) == b; })
        != Text.end();
}

// The value in its units: the raw number carries its decimals.
double NumberOf(const TParameter& Parameter)
{
    // A raw 1234 with 2 decimals gives 12.34; negative decimals count as none.
    return Parameter.Value / std::pow(10.0, std::max(0, Parameter.Decimals));
}

} // namespace

std::string TDeviceValues::RangeText(const TParameter& Parameter)
{
    // A value without limits (texts, names) has both at zero; a choice whose
    // end has no text of its own (no display flag set) has no range to show.
    if ((Parameter.Minimum == 0 && Parameter.Maximum == 0) || Parameter.MinimumText.empty()
        || Parameter.MaximumText.empty())
        return std::string();
    return Parameter.MinimumText + " .. " + Parameter.MaximumText;
}

// Number is filled even for a row not received, so readers must check Received first. As for
// Chartable, a unitless whole number ranging 0 to 2 is a state, while 0 to 3 already counts as a
// quantity; the 64-bit subtraction keeps wide limits from overflowing.
TValueLine TDeviceValues::MakeLine(const TValueRow& Row)
{
    const TParameter& p = Row.Parameter;
    TValueLine line;
    line.Name = Row.Name;
    line.Group = p.Group;
    line.Subgroup = p.Subgroup;
    line.Caption = p.Caption;
    line.Value = Row.Received ? p.ValueText : NotReceivedText;
    line.Units = p.Units;
    line.Range = RangeText(p);
    line.Minimum = p.Minimum;
    line.Maximum = p.Maximum;
    line.Decimals = p.Decimals;
    line.MinimumText = p.MinimumText;
    line.MaximumText = p.MaximumText;
    line.Received = Row.Received;
    line.Number = NumberOf(p);
    // Flags and choices (a range of a few codes, no unit) are states, not
    // quantities worth a curve.
    line.Chartable = !p.Units.empty() || p.Decimals > 0 || int64_t(p.Maximum) - p.Minimum > 2;
    return line;
}

// Returns true when the list was rebuilt: Changed is then empty and earlier indexes and line
// pointers no longer hold. On false the positions stand, and Changed lists the lines whose shown
// content differs.
bool TDeviceValues::Update(const std::vector<TValueRow>& Rows, std::vector<size_t>& Changed)
{
    Changed.clear();
    // Comparing sizes first keeps Lines_[i] within bounds in the loop, which stops at the first
    // mismatch.
    bool same = Rows.size() == Lines_.size();
    for (size_t i = 0; same && i < Rows.size(); ++i)
        same = SameShape(Lines_[i], Rows[i]);
    if (!same) {
        Lines_.clear();
        Lines_.reserve(Rows.size());
        for (const TValueRow& row : Rows)
            Lines_.push_back(MakeLine(row));
        return true;
    }
    for (size_t i = 0; i < Rows.size(); ++i) {
        const TValueRow& row = Rows[i];
        TValueLine& line = Lines_[i];
        const TParameter& p = row.Parameter;
        const std::string& value = row.Received ? p.ValueText : NotReceivedText;
        // Ranges and units may follow the model once it is known. Compared
        // twice a second for hundreds of values: no texts made here.
        if (line.Received == row.Received && line.Value == value && line.Caption == p.Caption && line.Units == p.Units
            && line.Minimum == p.Minimum && line.Maximum == p.Maximum && line.Decimals == p.Decimals
            && line.MinimumText == p.MinimumText && line.MaximumText == p.MaximumText) {
            // The raw value can move without altering its text, so the number is refreshed for the
            // chart though the line is not reported as changed.
            line.Number = NumberOf(p);
            continue;
        }
        line = MakeLine(row);
        Changed.push_back(i);
    }
    return false;
}

int TDeviceValues::IndexOf(const std::string& Name) const
{
    for (size_t i = 0; i < Lines_.size(); ++i)
        if (Lines_[i].Name == Name)
            return static_cast<int>(i);
    return -1;
}

bool TDeviceValues::Matches(const TValueLine& Line, const std::string& Filter)
{
    std::string lower;
    for (char c : Filter)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty())
        return true;
    // Each field is searched separately, so a filter spanning the end of a group and the start of
    // a caption finds nothing. The value is not searched.
    for (const std::string* field : {&Line.Caption, &Line.Name, &Line.Group, &Line.Subgroup})
        if (ContainsNoCase(*field, lower))
            return true;
    return false;
}

std::string TDeviceValues::CopyText(const std::vector<const TValueLine*>& Lines)
{
    std::string text;
    for (const TValueLine* line : Lines) {
        // A tab follows every field, even an empty one, so the name always lands in the seventh
        // column.
        for (const std::string* field :
            {&line->Group, &line->Subgroup, &line->Caption, &line->Value, &line->Units, &line->Range}) {
            text += *field;
            text += '\t';
        }
        text += line->Name;
        text += '\n';
    }
    return text;
}

// ---------------------------------------------------------------------------

bool TValueChartData::Add(const TValueLine& Line)
{
    if (!Line.Chartable)
        return false;
    // A line already charted counts as success, but keeps its existing series and samples.
    if (Has(Line.Name))
        return true;
    TChartSeries series;
    series.Name = Line.Name;
    series.Label = Line.Subgroup.empty() ? Line.Caption : Line.Subgroup + " " + Line.Caption;
    series.Units = Line.Units;
    // Remove does not hand the number back, so a series added later does not take the colour
    // number of one still shown.
    series.Colour = NextColour++;
    Series_.push_back(std::move(series));
    return true;
}

void TValueChartData::Remove(const std::string& Name)
{
    Series_.erase(std::remove_if(Series_.begin(), Series_.end(), [&](const TChartSeries& s) { return s.Name == Name; }),
        Series_.end());
}

bool TValueChartData::Has(const std::string& Name) const
{
    return std::any_of(Series_.begin(), Series_.end(), [&](const TChartSeries& s) { return s.Name == Name; });
}

// Every series gets a sample on each call, even when disconnected or without a value; Valid is set
// only for a received one, so gaps stay in the time line.
void TValueChartData::Sample(const TDeviceValues& Values, double Now, bool Connected)
{
    for (TChartSeries& series : Series_) {
        TChartSample sample;
        sample.Time = Now;
        const int index = Connected ? Values.IndexOf(series.Name) : -1;
        if (index >= 0 && Values.Lines()[static_cast<size_t>(index)].Received) {
            sample.Value = Values.Lines()[static_cast<size_t>(index)].Number;
            sample.Valid = true;
        }
        series.Samples.push_back(sample);
        // Trimming from the front relies on Now not running backwards between calls. A sample
        // exactly SpanSeconds old is kept.
        while (!series.Samples.empty() && series.Samples.front().Time < Now - SpanSeconds)
            series.Samples.pop_front();
    }
}

size_t TValueChartData::PointCount() const
{
    size_t count = 0;
    for (const TChartSeries& series : Series_)
        count += static_cast<size_t>(
            std::count_if(series.Samples.begin(), series.Samples.end(), [](const TChartSample& s) { return s.Valid; }));
    return count;
}

// Spans the valid samples of all series from From onwards, whatever their units. When there are
// none it returns false and leaves Low and High untouched.
bool TValueChartData::ValueRange(double From, double& Low, double& High) const
{
    bool any = false;
    for (const TChartSeries& series : Series_)
        for (const TChartSample& s : series.Samples) {
            if (!s.Valid || s.Time < From)
                continue;
            Low = any ? std::min(Low, s.Value) : s.Value;
            High = any ? std::max(High, s.Value) : s.Value;
            any = true;
        }
    // A flat curve would give a range of no height, so it is widened by 5 % of the value, at least
    // 1: 100 becomes 95 to 105, and 0 becomes -1 to 1.
    if (any && High - Low < 1e-9) {
        const double margin = std::max(1.0, std::fabs(High) * 0.05);
        Low -= margin;
        High += margin;
    }
    return any;
}
