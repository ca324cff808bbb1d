#pragma once

#include "devices/DeviceList.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// What the values view shows of one device, without a window: its named
// values as lines of text, kept in place from one listing to the next so
// that the window changes only what changed, and the recent readings of the
// values chosen for the chart.

// How the device picker names a device: its type's name (or its own, or
// its type code) and where it is heard; and, for one that has not answered
// its identification, that it is not identified.
std::string DevicePickerText(const TDevice& Device);

// One value as shown.
struct TValueLine {
    std::string Name;
    std::string Group;
    std::string Subgroup;
    std::string Caption;
    std::string Value; // the formatter's text, or NotReceivedText
    std::string Units;
    std::string Range; // "minimum .. maximum" shown as the value is; empty without one
    bool Received = false;
    double Number = 0; // the value in its units; meaningful only when received
    bool Chartable = false;
    // What Range is made of, so that a new listing is compared without texts.
    int32_t Minimum = 0;
    int32_t Maximum = 0;
    int32_t Decimals = 0;
    std::string MinimumText;
    std::string MaximumText;
};

class TDeviceValues {
public:
    // Shown for a value whose reply has not come: its number is no reading.
    static const std::string NotReceivedText;

    // Takes a fresh listing. True when the values themselves (names and
    // grouping) differ from the last listing's: every line is new then.
    // Otherwise the lines are updated in place and Changed gets the index of
    // each line whose shown text or received state changed.
    bool Update(const std::vector<TValueRow>& Rows, std::vector<size_t>& Changed);
    void Clear() { Lines_.clear(); }
    const std::vector<TValueLine>& Lines() const { return Lines_; }
    // Index of the line of Name, or -1.
    int IndexOf(const std::string& Name) const;

    // Whether a line is shown under a filter text: a case-insensitive match
    // in its caption, name, group or subgroup. An empty filter shows all.
    static bool Matches(const TValueLine& Line, const std::string& Filter);
    // Lines as text, one a line, fields tab-separated: group, subgroup,
    // caption, value, units, range, name.
    static std::string CopyText(const std::vector<const TValueLine*>& Lines);
    static std::string RangeText(const TParameter& Parameter);
    static TValueLine MakeLine(const TValueRow& Row);

private:
    std::vector<TValueLine> Lines_;
};

// Readings of one value over the last minutes; a value not received is a
// gap, not a zero.
struct TChartSample {
    double Time = 0; // seconds on the caller's clock
    double Value = 0;
    bool Valid = false;
};

struct TChartSeries {
    std::string Name;
    std::string Label; // the caption, with its group when that tells values apart
    std::string Units;
    int Colour = 0; // index into the chart's palette, kept while the series lives
    std::deque<TChartSample> Samples;
};

class TValueChartData {
public:
    // How far back the chart looks.
    static constexpr double SpanSeconds = 300;

    // Adds a series for a line, or leaves an existing one; false when the
    // line is not a number.
    bool Add(const TValueLine& Line);
    void Remove(const std::string& Name);
    bool Has(const std::string& Name) const;
    void Clear() { Series_.clear(); }
    // One sample of every series from Values at Now; samples older than the
    // span are dropped. A series whose value is gone from Values gets a gap.
    // Connected false: the device is not heard, every series gets a gap.
    void Sample(const TDeviceValues& Values, double Now, bool Connected);
    const std::vector<TChartSeries>& Series() const { return Series_; }
    size_t PointCount() const;

    // The range of the valid samples of every series at or after From; false
    // when there is none. A flat range is widened so that it can be drawn.
    bool ValueRange(double From, double& Low, double& High) const;

private:
    std::vector<TChartSeries> Series_;
    int NextColour = 0;
};
