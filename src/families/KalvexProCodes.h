#pragma once

#include <cstddef>
#include <cstdint>

// The monitors' stepped setting codes: what a code stands for in amp-hours
// or amperes. The catalogue shows them and the setup editor lists and types
// them, both from these tables.
namespace KalvexPro {

// Codes FirstCode .. EndCode - 1 stand for FirstValue, FirstValue + Step, ...
struct TStepRange {
    uint32_t FirstCode;
    uint32_t EndCode; // one past the last code
    int64_t FirstValue;
    int64_t Step;

    constexpr bool Holds(uint32_t Code) const { return Code >= FirstCode && Code < EndCode; }
    // Also past the range's end, where a table's last range goes on.
    constexpr int64_t ValueOf(uint32_t Code) const { return FirstValue + Step * (int64_t{Code} - FirstCode); }
    constexpr int64_t LastValue() const { return ValueOf(EndCode - 1); }
};

// Battery capacity, amp-hours: 20 .. 999 by 1, 1000 .. 4995 by 5, 5000 .. 9990 by 10.
inline constexpr TStepRange CapacityRanges[] = {{0, 980, 20, 1}, {980, 1780, 1000, 5}, {1780, 2280, 5000, 10}};

// Shunt rating, amperes: 10 .. 25 by 1, 30 .. 95 by 5, 100 .. 250 by 10,
// 300 .. 950 by 50, 1000 .. 2500 by 100, 3000 .. 9000 by 500.
inline constexpr TStepRange ShuntRanges[] = {{0, 16, 10, 1}, {16, 30, 30, 5}, {30, 46, 100, 10}, {46, 60, 300, 50},
    {60, 76, 1000, 100}, {76, 89, 3000, 500}};

// The range that holds Code, or none.
template <size_t N>
constexpr const TStepRange* FindStepRange(const TStepRange (&Ranges)[N], uint32_t Code)
{
    for (const TStepRange& r : Ranges)
        if (r.Holds(Code))
            return &r;
    return nullptr;
}

// The largest code of a table.
template <size_t N>
constexpr uint32_t LastStepCode(const TStepRange (&Ranges)[N])
{
    return Ranges[N - 1].EndCode - 1;
}

// Each range starts where the one before it ends, from code 0, and the
// values climb: every code up to the last has exactly one value.
template <size_t N>
constexpr bool StepRangesFollowOn(const TStepRange (&Ranges)[N])
{
    uint32_t next = 0;
    int64_t above = -1;
    for (const TStepRange& r : Ranges) {
        if (r.FirstCode != next || r.EndCode <= r.FirstCode || r.Step < 1 || r.FirstValue <= above)
            return false;
        next = r.EndCode;
        above = r.LastValue();
    }
    return true;
}
static_assert(StepRangesFollowOn(CapacityRanges) && StepRangesFollowOn(ShuntRanges));

} // namespace KalvexPro
