/*
 * Converts Kalvex Pro setting codes to the text the setup editor shows, and typed text back to
 * codes. Two tables drive it: one gives each edit box its number format and limits, the other says
 * how each setting is shown and which list or box it uses. Typed text goes through ValidateFixed,
 * which rounds and limits it, and then ParseFixed, which turns the accepted text into a code.
 * SettingText and TopSettingCode look a setting up in both tables, so an edit box, a setting's
 * text and its highest code follow the same rules.
 */
#include "setup/KalvexProSetupCodes.h"

#include "common/Common.h"
#include "families/KalvexProCodes.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace {

// Typed numbers are held as integers; anything longer than this saturates,
// which is harmless because every box limits its value to a small range.
constexpr uint64_t SaturatedMagnitude = 100000000000000000ULL; // 10^17

// Digits must hold digits alone; an empty string gives 0.
uint64_t DigitsToMagnitude(const std::string& Digits)
{
    uint64_t value = 0;
    for (char ch : Digits) {
        value = value * 10 + static_cast<uint64_t>(ch - '0');
        // Stopping here keeps value below 10^17 before each multiplication, so the next step stays
        // under 10^18 + 10 and cannot overflow 64 bits.
        if (value >= SaturatedMagnitude)
            return SaturatedMagnitude;
    }
    return value;
}

// A plain range test, so the bytes of a multi-byte UTF-8 character such as the degree sign are not
// taken for digits, whatever the locale or the signedness of char.
bool IsDigit(char Ch) { return Ch >= '0' && Ch <= '9'; }

} // namespace

// Code 52 in a box with Base 80, Step 1 and one decimal is 52 x 1 + 80 = 132, shown as "13.2".
std::string FormatFixed(int64_t Code, int64_t Base, int64_t Step, int Decimals)
{
    return Fixed64ToText(Code * Step + Base, Decimals);
}

// Works on digit strings and integers throughout, so no binary fraction can shift a rounding.
// Example with Base 80, Step 1, one decimal and Max 330: "13.25" splits into 13 and 25, gives 132
// units with "5" left over, rounds to 133 and returns "13.3".
std::optional<std::string> ValidateFixed(const std::string& Text, int64_t Base, int64_t Step, int Decimals, int64_t Max)
{
    std::string whole;
    std::string fraction;
    bool point = false;
    bool negative = false;
    // A second point changes nothing, and the digits after it still join the fraction: "1.2.3"
    // reads as 1.23.
    for (char ch : Text) {
        if (IsDigit(ch))
            (point ? fraction : whole) += ch;
        else if (ch == '.' || ch == ',')
            point = true;
        else if (ch == '-')
            negative = true;
    }
    // Other text without digits, the empty string included, passes on as zero and ends at the
    // limit nearest to it.
    if (negative && !point && whole.empty() && fraction.empty())
        return std::nullopt;
    if (Step < 1)
        Step = 1;

    // x x 10^d exactly: the whole part gains the first d fraction digits; the
    // rest of the fraction only decides the rounding.
    const size_t decimals = static_cast<size_t>(std::max(Decimals, 0));
    std::string shifted = fraction.substr(0, std::min(decimals, fraction.size()));
    // Missing decimals are filled with zeros, so "13" with one decimal becomes 130 units, not 13.
    shifted.append(decimals - shifted.size(), '0');
    const std::string rest = fraction.size() > decimals ? fraction.substr(decimals) : std::string();
    const size_t firstNonZero = whole.find_first_not_of('0');
    const std::string significant = firstNonZero == std::string::npos ? std::string() : whole.substr(firstNonZero);
    const uint64_t units = DigitsToMagnitude(significant + shifted);

    // Round units / step half away from zero: up when 2 x (remainder + rest)
    // reaches the step. The sign is put on afterwards, so halves of negative
    // numbers go away from zero too.
    const uint64_t step = static_cast<uint64_t>(Step);
    uint64_t steps = units / step;
    // The margin is what twice the remainder lacks to reach the step. At 1 a leftover fraction of
    // one half or more closes the gap, and its first digit settles that; at 2 or more no fraction
    // can. With step 5, 4992.5 has remainder 2 and margin 1, so it goes up to 4995, while 4992.4
    // goes down to 4990.
    const int64_t margin = Step - 2 * static_cast<int64_t>(units % step);
    if (margin <= 0 || (margin == 1 && !rest.empty() && rest[0] >= '5'))
        ++steps;
    // Multiples are counted from zero, not from Base, so Base and Max have to be multiples of Step
    // for the result to fall on a code.
    int64_t n = static_cast<int64_t>(steps * step);
    if (negative)
        n = -n;
    // std::clamp requires its lower limit not to exceed the upper one; the inner max ensures that,
    // and a Max below Base yields Base.
    n = std::clamp(n, Base, std::max(Base, Max));
    return FormatFixed(n, 0, 1, Decimals);
}

// Skips the point instead of reading it, so the text must already carry the box's full number of
// decimals: "13.2" gives 132 and, with Base 80, code 52, whereas a raw "13" would count as 13
// units. A negative text works with a negative Base: "-5" with Base -20 gives code 15.
int64_t ParseFixed(const std::string& Text, int64_t Base, int64_t Step)
{
    std::string digits;
    bool negative = false;
    for (char ch : Text) {
        if (IsDigit(ch))
            digits += ch;
        else if (ch == '-')
            negative = true;
    }
    const int64_t magnitude = static_cast<int64_t>(DigitsToMagnitude(digits));
    const int64_t t = negative ? -magnitude : magnitude;
    return (t - Base) / (Step < 1 ? 1 : Step);
}

// Word must be given in capitals, since Text alone is converted. Just the ASCII letters change;
// bytes of UTF-8 characters stay as they are. The word may stand anywhere, so "turned off" holds
// "OFF".
bool ContainsWord(const std::string& Text, const std::string& Word)
{
    std::string upper = Text;
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return upper.find(Word) != std::string::npos;
}

int VoltageFactor(bool ExtendedVoltage, uint32_t VoltagePrescaler)
{
    // The extended input takes precedence, whatever prescaler code the record holds.
    if (ExtendedVoltage)
        return 2;
    switch (VoltagePrescaler) {
    case 1:
        return 5;
    case 2:
        return 10;
    default:
        return 1;
    }
}

using R = TKalvexProSetupRecord;

// Base and Max are in shown units, with the decimals folded in, and not in codes: 80 to 330 with
// one decimal means 8.0 to 33.0 and codes 0 to 250. Changing a Base shifts the meaning of every
// stored code of that box. The limits also leave room for the automatic codes: temperatures -20 to
// 50 take codes 0 to 70, so 71 is free, and efficiencies 50 to 100 take 0 to 50, so 51 is free.
const std::array<TFixedBox, 18> SetupEditBoxes = {{
    {1, &R::AutoSyncVoltage, TBoxKind::Scaled, 1, 80, 1, 330},
    {2, &R::AutoSyncCurrent, TBoxKind::Plain, 1, 5, 1, 100},
    {3, &R::DischargeFloor, TBoxKind::Plain, 0, 0, 1, 99},
    {4, &R::BatteryTemperature, TBoxKind::Plain, 0, -20, 1, 50},
    {5, &R::LowBatteryAlarmOnSOC, TBoxKind::Plain, 0, 0, 1, 99},
    {6, &R::LowBatteryAlarmOnVolt, TBoxKind::Scaled, 1, 80, 1, 330},
    {7, &R::LowBatteryAlarmOffSOC, TBoxKind::Full, 0, 1, 1, 100},
    {8, &R::MainLowVoltageAlarmOn, TBoxKind::Scaled, 1, 80, 1, 330},
    {9, &R::MainHighVoltageAlarmOn, TBoxKind::Scaled, 1, 100, 1, 350},
    {10, &R::AuxLowVoltageAlarmOn, TBoxKind::Plain, 1, 80, 1, 330},
    {11, &R::AuxHighVoltageAlarmOn, TBoxKind::Plain, 1, 100, 1, 350},
    // Any amp-hours of the capacity's ranges; the range then sets the step.
    {12, &R::BatteryCapacity, TBoxKind::Capacity, 0, KalvexPro::CapacityRanges[0].FirstValue, 1,
        std::end(KalvexPro::CapacityRanges)[-1].LastValue()},
    {13, &R::NominalDischargeRate, TBoxKind::Plain, 0, 1, 1, 20},
    {14, &R::NominalTemperature, TBoxKind::Plain, 0, 0, 1, 40},
    {15, &R::TemperatureCoefficient, TBoxKind::Off, 2, 0, 1, 100},
    {16, &R::PeukertExponent, TBoxKind::Plain, 2, 100, 1, 150},
    {17, &R::SelfDischargeRate, TBoxKind::Off, 1, 0, 1, 250},
    {18, &R::ChargeEfficiencyFactor, TBoxKind::Plain, 0, 50, 1, 100},
}};

namespace {

using KalvexPro::CapacityRanges;
using KalvexPro::TStepRange;

// The range of a code; codes past the last range go on in its step.
const TStepRange& CapacityRangeOfCode(uint32_t Code)
{
    // Keeps the last range whose FirstCode is not above Code, which needs the ranges in ascending
    // code order.
    const TStepRange* range = &CapacityRanges[0];
    for (const TStepRange& r : CapacityRanges)
        if (Code >= r.FirstCode)
            range = &r;
    return *range;
}

// Typed amp-hours go to the range whose values lie nearest: up to halfway
// to the next range's first value (4997 to 4995, 4998 to 5000).
const TStepRange& CapacityRangeOfAmpHours(int64_t AmpHours)
{
    // The last range takes whatever the others leave, so the loop stops before it and may look at
    // element i + 1.
    const size_t last = std::size(CapacityRanges) - 1;
    // Integer division puts the limit between 4995 and 5000 at 9995 / 2 = 4997, which therefore
    // still belongs to the lower range.
    for (size_t i = 0; i < last; ++i)
        if (AmpHours <= (CapacityRanges[i].LastValue() + CapacityRanges[i + 1].FirstValue) / 2)
            return CapacityRanges[i];
    return CapacityRanges[last];
}

// Needs two passes because the step depends on the range and the range on the number. The first
// pass limits the entry to the whole span in whole amp-hours, just to choose the range.
std::optional<TBoxEntry> CommitCapacity(const TFixedBox& Box, const std::string& Typed)
{
    const std::optional<std::string> rough = ValidateFixed(Typed, Box.Base, Box.Step, Box.Decimals, Box.Max);
    if (!rough)
        return std::nullopt;
    const TStepRange& range = CapacityRangeOfAmpHours(ParseFixed(*rough, 0, 1));
    // Starts again from the typed text so that it is rounded once: with a step of 10, 1004.5 gives
    // 1000, but rounded to 1005 first it would give 1010. The result can be dereferenced, because
    // a lone "-" is the sole refusal and the first pass has ruled it out.
    const std::string text = *ValidateFixed(Typed, range.FirstValue, range.Step, 0, range.LastValue());
    // ParseFixed counts from the start of the range; FirstCode turns that position into the
    // setting's code.
    return TBoxEntry{text, static_cast<uint32_t>(ParseFixed(text, range.FirstValue, range.Step) + range.FirstCode)};
}

// Kinds without a word also get "OFF" here, so callers check the kind first.
const char* BoxWord(TBoxKind Kind) { return Kind == TBoxKind::Full ? "FULL" : "OFF"; }

// The code that the box's word stands for.
uint32_t WordCode(TBoxKind Kind) { return Kind == TBoxKind::Full ? 100 : 0; }

} // namespace

// The reverse of CommitBoxText. K matters for Scaled boxes alone.
std::string BoxText(const TFixedBox& Box, uint32_t Code, int K)
{
    switch (Box.Kind) {
    case TBoxKind::Capacity:
        return FormatFixed(CapacityRangeOfCode(Code).ValueOf(Code), 0, 1, 0);
    case TBoxKind::Full:
    case TBoxKind::Off:
        // Must come before the number format, which would show code 100 of the Full box as 101 and
        // code 0 of an Off box as a zero.
        if (Code == WordCode(Box.Kind))
            return BoxWord(Box.Kind);
        return FormatFixed(Code, Box.Base, Box.Step, Box.Decimals);
    case TBoxKind::Scaled:
        // Base and step grow together, so a code keeps its place in the range: code 52 of a box
        // with Base 80 and one decimal reads "13.2" at K 1 and "26.4" at K 2.
        return FormatFixed(Code, Box.Base * K, Box.Step * K, Box.Decimals);
    case TBoxKind::Plain:
        break;
    }
    return FormatFixed(Code, Box.Base, Box.Step, Box.Decimals);
}

// Returns the text and the code together, the code being taken from the rounded text, so that the
// box and the field agree.
std::optional<TBoxEntry> CommitBoxText(const TFixedBox& Box, const std::string& Typed, int K)
{
    if (Box.Kind == TBoxKind::Capacity)
        return CommitCapacity(Box, Typed);
    const bool hasWord = Box.Kind == TBoxKind::Full || Box.Kind == TBoxKind::Off;
    // The word wins over digits typed beside it. In a box without a word its letters are dropped
    // like other stray characters.
    if (hasWord && ContainsWord(Typed, BoxWord(Box.Kind)))
        return TBoxEntry{BoxWord(Box.Kind), WordCode(Box.Kind)};
    // Scaling all three limits keeps the codes independent of K. At K 2, Base 80 and Step 1 become
    // 160 and 2: "26.5" is 265, rounds to 266, shows "26.6" and stores (266 - 160) / 2 = 53.
    const int64_t scale = Box.Kind == TBoxKind::Scaled ? K : 1;
    const int64_t base = Box.Base * scale;
    const int64_t step = Box.Step * scale;
    std::optional<std::string> text = ValidateFixed(Typed, base, step, Box.Decimals, Box.Max * scale);
    if (!text)
        return std::nullopt;
    // A rate or coefficient of nothing is the setting switched off.
    if (Box.Kind == TBoxKind::Off && *text == FormatFixed(0, 0, 1, Box.Decimals))
        return TBoxEntry{BoxWord(Box.Kind), WordCode(Box.Kind)};
    // In the Full box, whose Base is 1, a typed 100 stores code 99; code 100 takes the word.
    return TBoxEntry{*text, static_cast<uint32_t>(ParseFixed(*text, base, step))};
}

namespace {

TItemList Numbers(std::initializer_list<int> Values)
{
    TItemList items;
    for (int v : Values)
        items.push_back(std::to_string(v));
    return items;
}

TItemList Concat(TItemList A, const TItemList& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// The spacing is uneven, so a code is a position and not a time: "3:00" is code 10, "4:00" is 11
// and "12:00" is 19. Inserting an item would change what the codes after it mean.
TItemList RunTimes()
{
    TItemList items = {"0:00", "0:05", "0:10", "0:15", "0:30", "0:45", "1:00", "1:30", "2:00", "2:30", "3:00"};
    for (int hour = 4; hour <= 12; ++hour)
        items.push_back(std::to_string(hour) + ":00");
    return items;
}

// One item per code, in code order.
TItemList ShuntRatings()
{
    // An item's position equals its code as long as the ranges start at code 0 and follow one
    // another without a gap; EndCode is one past a range's last code.
    TItemList items;
    for (const KalvexPro::TStepRange& range : KalvexPro::ShuntRanges)
        for (uint32_t code = range.FirstCode; code < range.EndCode; ++code)
            items.push_back(std::to_string(range.ValueOf(code)));
    return items;
}

// Positions are one below the stored codes, because code 0 means no contact: "Internal" is code 1
// and "External 1" code 2.
TItemList Contacts()
{
    TItemList items = {"Internal"};
    for (int i = 1; i <= 8; ++i)
        items.push_back("External " + std::to_string(i));
    return items;
}

} // namespace

// These lists are filled at program start in the order they stand here. DelayItems copies
// SecondsItems and MaximumTimeItems copies MinimumTimeItems, so each source has to stay above its
// copy.
const TItemList SecondsItems = Numbers({5, 10, 15, 30, 45, 60, 90, 120, 150, 180, 240, 300});
const TItemList DelayItems = Concat({"0"}, SecondsItems);
const TItemList AveragingItems = {"0", "1", "2"};
const TItemList ContactItems = Contacts();
const TItemList MinimumTimeItems = RunTimes();
// Without "0:00" every time moves down one code: "0:05" is code 0 here but 1 in the minimum list,
// and "--:--" takes code 19.
const TItemList MaximumTimeItems = Concat(TItemList(MinimumTimeItems.begin() + 1, MinimumTimeItems.end()), {"--:--"});
const TItemList ShuntAmpItems = ShuntRatings();
const TItemList ShuntMVItems = {"50", "60"};

// SettingText picks items 0, 2 and 3 by position, so their order must stay in step with it.
const TItemList BacklightItems = {"Always off", "Timer with time-out", "Always on", "Automatic"};
const TItemList TemperatureUnitItems = {"°C", "°F"};
const TItemList PolarityItems = {"Normally open", "Normally closed"};
const TItemList PrescalerItems = {"1:1", "1:5", "1:10"};
const TItemList AuxModeItems = {"Voltage input (for auxiliary battery)", "Backlight on/off"};
const TItemList ReadoutItems = {
    "Aux. Voltage", "Main Voltage", "Current", "Amphours", "State-of-charge", "Time remaining", "Temperature"};
const TItemList CommunicationItems = {"Request mode", "Kalvex Vesk compatibility mode"};
const std::string MeasuredTemperatureText = "Measure temperature (optional sensor needed)";
const std::string AutomaticEfficiencyText = "Automatic calculation";

namespace {

// How the editor shows a setting's code.
enum class TShownAs : uint8_t {
    Box,       // its edit box
    Automatic, // its edit box, or at AutoCode the automatic button (Text)
    List,      // item Code of Items
    Contact,   // off (0), else item Code - 1 of Items beside the ticked alarm box
    Buttons,   // the caption of button Code of Items; none past the last
    LastButton, // the same, but codes past the last show the last button
    Bits,      // the captions of the ticked boxes, bit by bit
    Backlight, // a button of Items, the timer's item (code - 1 of SecondsItems)
};

// AutoCode and AutoText count for Automatic rows alone, and the other rows leave them out.
struct TSettingView {
    uint32_t R::*Field;
    TShownAs As;
    const TItemList* Items; // lists and captions; unused for boxes
    const char* Unit;       // the caption beside the control
    uint32_t AutoCode = 0;
    const std::string* AutoText = nullptr;
};

// The setup lock has no control in the editor: off or on, as its button.
const TItemList SetupLockItems = {"Off", "On"};
const char* const NoContactText = "Off";
const char* const NoBitsText = "None";
const char* const Seconds = "sec.";

// Rows are found by Field, so their order does not matter to the lookups here. A row too few would
// still compile, leaving an empty one at the end, and would show up as the exception in ViewOf.
const std::array<TSettingView, KalvexProSettingCount>& SettingViews()
{
    using S = TShownAs;
    static const std::array<TSettingView, KalvexProSettingCount> views = {{
        {&R::AutoSyncVoltage, S::Box, nullptr, "V"},
        {&R::AutoSyncCurrent, S::Box, nullptr, "%"},
        {&R::AutoSyncTime, S::List, &SecondsItems, Seconds},
        {&R::DischargeFloor, S::Box, nullptr, "%"},
        {&R::BatteryTemperature, S::Automatic, nullptr, "°C", BatteryTemperatureMeasured, &MeasuredTemperatureText},
        {&R::TimeRemainingAverage, S::List, &AveragingItems, ""},
        {&R::LowBatteryAlarmOnSOC, S::Box, nullptr, "%"},
        {&R::LowBatteryAlarmOnVolt, S::Box, nullptr, "V"},
        {&R::LowBatteryAlarmOffSOC, S::Box, nullptr, "%"},
        {&R::LowBatteryAlarmOnDelay, S::List, &DelayItems, Seconds},
        {&R::LowBatteryAlarmMinTime, S::List, &MinimumTimeItems, "h:m"},
        {&R::LowBatteryAlarmMaxTime, S::List, &MaximumTimeItems, "h:m"},
        {&R::LowBatteryAlarmContact, S::Contact, &ContactItems, ""},
        {&R::MainLowVoltageAlarmOn, S::Box, nullptr, "V"},
        {&R::MainLowVoltageAlarmOnDelay, S::List, &DelayItems, Seconds},
        {&R::MainLowVoltageAlarmContact, S::Contact, &ContactItems, ""},
        {&R::AuxLowVoltageAlarmOn, S::Box, nullptr, "V"},
        {&R::AuxLowVoltageAlarmOnDelay, S::List, &DelayItems, Seconds},
        {&R::AuxLowVoltageAlarmContact, S::Contact, &ContactItems, ""},
        {&R::MainHighVoltageAlarmOn, S::Box, nullptr, "V"},
        {&R::MainHighVoltageAlarmOnDelay, S::List, &DelayItems, Seconds},
        {&R::MainHighVoltageAlarmContact, S::Contact, &ContactItems, ""},
        {&R::AuxHighVoltageAlarmOn, S::Box, nullptr, "V"},
        {&R::AuxHighVoltageAlarmOnDelay, S::List, &DelayItems, Seconds},
        {&R::AuxHighVoltageAlarmContact, S::Contact, &ContactItems, ""},
        {&R::BatteryCapacity, S::Box, nullptr, "Ah"},
        {&R::NominalDischargeRate, S::Box, nullptr, "hr"},
        {&R::NominalTemperature, S::Box, nullptr, "°C"},
        {&R::TemperatureCoefficient, S::Box, nullptr, "%/°C"},
        {&R::PeukertExponent, S::Box, nullptr, ""},
        {&R::SelfDischargeRate, S::Box, nullptr, "%/m"},
        {&R::ChargeEfficiencyFactor, S::Automatic, nullptr, "%", ChargeEfficiencyAutomatic, &AutomaticEfficiencyText},
        {&R::DisplayParameter, S::Bits, &ReadoutItems, ""},
        {&R::ShuntAmpRating, S::List, &ShuntAmpItems, "A"},
        {&R::ShuntMVRating, S::List, &ShuntMVItems, "mV"},
        {&R::BacklightMode, S::Backlight, &BacklightItems, Seconds},
        {&R::AlarmContactPolarity, S::LastButton, &PolarityItems, ""},
        {&R::VoltagePrescaler, S::Buttons, &PrescalerItems, ""},
        {&R::TemperatureUnits, S::LastButton, &TemperatureUnitItems, ""},
        {&R::AuxMode, S::LastButton, &AuxModeItems, ""},
        {&R::CommunicationMode, S::Bits, &CommunicationItems, ""},
        {&R::SetupLock, S::LastButton, &SetupLockItems, ""},
    }};
    return views;
}

const TSettingView& ViewOf(uint32_t R::*Field)
{
    for (const TSettingView& view : SettingViews())
        if (view.Field == Field)
            return view;
    throw std::logic_error("a setting without a view");
}

// Each Box or Automatic row of SettingViews needs a row in SetupEditBoxes; the exception marks a
// mismatch between the tables, not bad input.
const TFixedBox& BoxOf(uint32_t R::*Field)
{
    for (const TFixedBox& box : SetupEditBoxes)
        if (box.Field == Field)
            return box;
    throw std::logic_error("a setting without an edit box");
}

// Item Code of Items, else empty.
std::string Item(const TItemList& Items, uint64_t Code) { return Code < Items.size() ? Items[Code] : std::string(); }

// The unit after a number; a word ("OFF", "--:--", "Automatic") stands alone.
std::string WithUnit(const std::string& Text, const char* Unit)
{
    // The last character decides, so "1:30" gets its "h:m" while "--:--" and an empty text stay
    // bare.
    const bool number = !Text.empty() && IsDigit(Text.back());
    return number && *Unit ? Text + " " + Unit : Text;
}

// Max is handed over without its decimal point, so 330 in a one-decimal box reads as 330.0 and is
// cut back to 33.0, code 250. K 1 serves for every factor, since scaling leaves the codes
// unchanged.
uint32_t BoxTop(const TFixedBox& Box)
{
    // The editor limits whatever is typed to the box's top; "FULL" stands
    // for the code past it.
    const uint32_t typed = CommitBoxText(Box, std::to_string(Box.Max), 1)->Code;
    // For the Full box the typed top gives 99 and the word 100.
    return Box.Kind == TBoxKind::Full ? std::max(typed, CommitBoxText(Box, "FULL", 1)->Code) : typed;
}

} // namespace

std::string SettingUnit(uint32_t R::*Field) { return ViewOf(Field).Unit; }

// For a contact or the backlight's timer an item's position is its code minus one; for a list
// setting it is the code itself. A setting of another kind raises std::logic_error.
const TItemList& SettingListItems(uint32_t R::*Field)
{
    const TSettingView& view = ViewOf(Field);
    switch (view.As) {
    case TShownAs::List:
    case TShownAs::Contact:
        return *view.Items;
    case TShownAs::Backlight:
        // The row's own Items hold the button captions, not the time-outs.
        return SecondsItems;
    default:
        throw std::logic_error("a setting without a list");
    }
}

std::string SettingText(const TKalvexProSetting& Setting, const TKalvexProSetupRecord& Setup, int K)
{
    const TSettingView& view = ViewOf(Setting.Field);
    const uint32_t code = Setup.*Setting.Field;
    switch (view.As) {
    case TShownAs::Automatic:
        // Tested before the box text, which would show the measured temperature's code 71 as 51
        // °C.
        if (code == view.AutoCode)
            return *view.AutoText;
        [[fallthrough]];
    case TShownAs::Box:
        return WithUnit(BoxText(BoxOf(Setting.Field), code, K), view.Unit);
    case TShownAs::List:
        return WithUnit(Item(*view.Items, code), view.Unit);
    case TShownAs::Contact:
        // Code 0 is handled first, so the subtraction cannot wrap: code 3 shows item 2, "External
        // 2".
        return code == 0 ? NoContactText : Item(*view.Items, uint64_t{code} - 1);
    case TShownAs::Buttons:
        return Item(*view.Items, code);
    case TShownAs::LastButton:
        return Item(*view.Items, std::min<uint64_t>(code, view.Items->size() - 1));
    case TShownAs::Bits: {
        std::string text;
        // Bits beyond the list are ignored. Code 5 of the readouts has bits 0 and 2 set and gives
        // "Aux. Voltage, Current".
        for (size_t bit = 0; bit < view.Items->size(); ++bit)
            if ((code >> bit) & 1U)
                text += (text.empty() ? "" : ", ") + (*view.Items)[bit];
        return text.empty() ? NoBitsText : text;
    }
    case TShownAs::Backlight:
        if (code == BacklightOff || code == BacklightOn || code == BacklightAutomatic)
            return (*view.Items)[code == BacklightOff ? 0 : code == BacklightOn ? 2 : 3];
        // Codes 1 to 12 are the timer's: code 4 is item 3, "30 sec.". A code above 14 falls past
        // the list and gives an empty text.
        return WithUnit(Item(SecondsItems, uint64_t{code} - 1), view.Unit);
    }
    return {};
}

uint32_t TopSettingCode(const TKalvexProSetting& Setting)
{
    const TSettingView& view = ViewOf(Setting.Field);
    const auto last = [&view] { return static_cast<uint32_t>(view.Items->size()) - 1; };
    switch (view.As) {
    case TShownAs::Automatic:
        // The automatic code lies one above the typed range, 71 over 70 and 51 over 50; taking the
        // larger keeps it included.
        return std::max(view.AutoCode, BoxTop(BoxOf(Setting.Field)));
    case TShownAs::Box:
        return BoxTop(BoxOf(Setting.Field));
    case TShownAs::List:
    case TShownAs::Buttons:
    case TShownAs::LastButton:
        return last();
    case TShownAs::Contact:
        // One more than the last position, because code 0 is off: nine contacts give codes up to
        // 9.
        return last() + 1;
    case TShownAs::Bits:
        // The top is every box ticked: seven readouts give 127, two communication switches 3.
        return AllBits(static_cast<int>(view.Items->size()));
    case TShownAs::Backlight:
        return BacklightAutomatic;
    }
    return 0;
}
