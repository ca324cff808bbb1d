#pragma once

#include "common/Common.h"
#include "devices/DeviceInterfaceCommon.h"
#include "families/FamilyTables.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A family's named values as rows of data: each row says where its value
// comes from, how it is shown and within which range. Sources and
// formatters see a small context, never the family object, so that a row
// can serve any record of the family's state (a preset's settings too).

template <class TState>
struct TCatalogueContext {
    const TState& State;
    int32_t Version; // the device's firmware version; -1 while unknown
};

// Which received flag (the family's numbering) says that a row's value has
// come: that of the reply which fills it. Explicit, so that a number meant
// for another member of a row cannot land here.
struct TReceivedBy {
    constexpr explicit TReceivedBy(int ReplyFlag) : Flag(ReplyFlag) {}
    int Flag;
};

// The identification reply's flag, which every family numbers alike: values
// the family knows from the device's type or identification.
constexpr TReceivedBy ByIdentification{CommonReply::Identification};
// A value no reply fills (the device never reports it): never received.
constexpr TReceivedBy NeverReceived{-1};

// How a row's number becomes its Value and text.
enum class TShow : uint8_t {
    Number,    // fixed-point with the row's decimals; Value the number (low 32 bits)
    Negated,   // Value minus the number, text "-" and the number's text
    YesNo,     // Value 1 or 0, "Yes" or "No"
    OnOff,     // Value 1 or 0, "On" or "Off"
    Formatted, // Value the number, text from the row's formatter
};

template <class TState>
struct TCatalogueRow {
    using TContext = TCatalogueContext<TState>;
    const char* Name;
    const char* Group;
    const char* Subgroup;
    const char* Caption;
    const char* Units;
    int64_t (*Source)(const TContext&);
    TShow Show;
    std::string (*Format)(int64_t Number, const TContext&); // for TShow::Formatted
    int32_t Minimum;
    int32_t Maximum;
    int32_t Decimals;
    TReceivedBy ReceivedBy = ByIdentification;
    int32_t MinimumVersion = 0; // older devices do not have the value
    // Where the device decides more (a range by model, whether the value
    // exists at all): adjusts the made record, or gives false for "no such
    // value here". Null for most rows.
    bool (*Adjust)(const TContext&, TDeviceParameter&) = nullptr;
};

// How a row shows a number of its own: its value's, or an end of its range,
// so that the range reads in the value's units. A negated row's ends are
// already values (negative), shown as they are.
template <class TState>
std::string RowText(const TCatalogueRow<TState>& Row, int64_t Number, const TCatalogueContext<TState>& Context)
{
    switch (Row.Show) {
    case TShow::YesNo:
        return YesNoText(Number != 0);
    case TShow::OnOff:
        return OnOffText(Number != 0);
    case TShow::Formatted:
        if (Row.Format)
            return Row.Format(Number, Context);
        break;
    case TShow::Number:
    case TShow::Negated:
        break;
    }
    // Wide numbers (64-bit totals) are shown whole.
    return Fixed64ToText(Number, Row.Decimals);
}

// The row's value for the device in Context. False (Parameter untouched)
// when the device does not have it.
template <class TState>
bool MakeCatalogueItem(const TCatalogueRow<TState>& Row, const TCatalogueContext<TState>& Context,
    TDeviceParameter& Parameter)
{
    if (Row.MinimumVersion > 0 && Context.Version < Row.MinimumVersion)
        return false;
    const int64_t number = Row.Source(Context);
    int32_t value = 0;
    switch (Row.Show) {
    case TShow::Negated:
        value = static_cast<int32_t>(-number);
        break;
    case TShow::YesNo:
    case TShow::OnOff:
        value = number != 0 ? 1 : 0;
        break;
    case TShow::Formatted:
    case TShow::Number:
        // Value keeps the low 32 bits of a wide number.
        value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number)));
        break;
    }
    const std::string text = Row.Show == TShow::Negated ? "-" + RowText(Row, number, Context) : RowText(Row, number, Context);
    TDeviceParameter made = MakeParameter(
        Row.Group, Row.Subgroup, Row.Caption, text, Row.Units, value, Row.Minimum, Row.Maximum, Row.Decimals);
    if (Row.Adjust && !Row.Adjust(Context, made))
        return false;
    // After Adjust, which may set the range by model. An Adjust that shows
    // the value its own way shows the range's ends too.
    if (made.MinimumText.empty() && made.MaximumText.empty()) {
        made.MinimumText = RowText(Row, made.Minimum, Context);
        made.MaximumText = RowText(Row, made.Maximum, Context);
    }
    Parameter = made;
    return true;
}

// The row named Name (letter case counts), or none.
template <class TState>
const TCatalogueRow<TState>* FindCatalogueRow(TRows<TCatalogueRow<TState>> Rows, const std::string& Name)
{
    for (const TCatalogueRow<TState>& row : Rows)
        if (Name == row.Name)
            return &row;
    return nullptr;
}

// GetParameter over a table: false for a name it lacks or a value the
// device does not have, the record then untouched.
template <class TState>
bool LookUpCatalogue(TRows<TCatalogueRow<TState>> Rows, const std::string& Name,
    const TCatalogueContext<TState>& Context, TDeviceParameter& Parameter)
{
    const TCatalogueRow<TState>* row = FindCatalogueRow(Rows, Name);
    return row && MakeCatalogueItem(*row, Context, Parameter);
}

// Appends every row's value that the device in Context has, in table order,
// named as GetParameter takes it, with Received(row's flag) for whether its
// reply has come. One pass over the rows: no lookups by name.
template <class TState, class TReceived>
void ListCatalogue(TRows<TCatalogueRow<TState>> Rows, const TCatalogueContext<TState>& Context,
    TReceived&& Received, std::vector<TNamedValue>& Values)
{
    for (const TCatalogueRow<TState>& row : Rows) {
        TNamedValue value;
        if (!MakeCatalogueItem(row, Context, value.Parameter))
            continue;
        value.Name = row.Name;
        value.Received = Received(row.ReceivedBy.Flag);
        Values.push_back(std::move(value));
    }
}

// ------------------------------------------------------- common sources --

// A member of the state record.
template <auto Member, class TState>
int64_t Field(const TCatalogueContext<TState>& Context)
{
    return Context.State.*Member;
}

// Element Index of an array member of the state record.
template <auto Member, size_t Index, class TState>
int64_t Element(const TCatalogueContext<TState>& Context)
{
    return (Context.State.*Member)[Index];
}

// Element Index of a state that is itself an array, such as a set of
// setting codes.
template <size_t Index, class TState>
int64_t ArrayElement(const TCatalogueContext<TState>& Context)
{
    return Context.State[Index];
}

// ------------------------------------------------------ common adjusters --

// The top of the range is the model's (the member Maximum of the row that
// FindModel gives for the device's type code); a device of no known model
// does not have the value.
template <auto FindModel, auto Maximum, class TState>
bool MaximumByModel(const TCatalogueContext<TState>& Context, TDeviceParameter& Parameter)
{
    const auto* model = FindModel(Context.State.TypeCode);
    if (!model)
        return false;
    Parameter.Maximum = model->*Maximum;
    return true;
}

// ---------------------------------------------------- common formatters --

// Texts[Number], or Otherwise beyond the list.
template <size_t N>
std::string PickText(const char* const (&Texts)[N], int64_t Number, const char* Otherwise)
{
    return Number >= 0 && Number < static_cast<int64_t>(N) ? Texts[Number] : Otherwise;
}

// The plain text of Number + Offset with Decimals.
template <int Decimals, int Offset = 0, class TState>
std::string FixedFormat(int64_t Number, const TCatalogueContext<TState>&)
{
    return Fixed64ToText(Number + Offset, Decimals);
}

// The plain text of Number x Step + Offset with Decimals: a code that stands
// for a value in steps.
template <int Decimals, int Step, int Offset = 0, class TState>
std::string ScaledFormat(int64_t Number, const TCatalogueContext<TState>&)
{
    return Fixed64ToText(Number * Step + Offset, Decimals);
}

// A formatter from a text of the number alone, for rows of any state.
template <std::string (*Text)(int64_t), class TState>
std::string PlainFormat(int64_t Number, const TCatalogueContext<TState>&)
{
    return Text(Number);
}

// A setting whose code stays its Value while its text says only whether it
// is set.
template <class TState>
std::string OnOffCodeFormat(int64_t Code, const TCatalogueContext<TState>&)
{
    return OnOffText(Code != 0);
}

template <class TState>
std::string YesNoCodeFormat(int64_t Code, const TCatalogueContext<TState>&)
{
    return YesNoText(Code != 0);
}

template <class TState>
std::string TrueFalseCodeFormat(int64_t Code, const TCatalogueContext<TState>&)
{
    return BoolToText(Code != 0);
}

// A front panel's power switch: 1 "I", 2 "II", anything else "0".
inline std::string SwitchText(int64_t Position)
{
    static constexpr const char* Texts[] = {"0", "I", "II"};
    return PickText(Texts, Position, "0");
}

// A front panel LED's state: 0 off, then flashing and steady in green, red
// and orange.
inline std::string LedText(int64_t State)
{
    static constexpr const char* Texts[] = {"Off", "Flashing (Green)", "On (Green)", "Flashing (Red)", "On (Red)",
        "Flashing (Orange)", "On (Orange)"};
    return PickText(Texts, State, "Off");
}

// Which contact an alarm switches: 0 none (NoContact says it), 1 the
// internal one, 2 to 8 the external contacts 1 to 7; above that external 8.
inline std::string AlarmContactText(int64_t Code, const char* NoContact)
{
    static constexpr const char* Texts[] = {
        "External 1", "External 2", "External 3", "External 4", "External 5", "External 6", "External 7"};
    if (Code == 0)
        return NoContact;
    return Code == 1 ? "Internal" : PickText(Texts, Code - 2, "External 8");
}

// The words of Number's set bits, in bit order, without blanks at either
// end: the words carry their separating blank at their end, and a bit
// without a word has the empty one.
template <size_t N>
std::string SetBitWords(const char* const (&Words)[N], int64_t Number)
{
    std::string text;
    for (size_t bit = 0; bit < N; ++bit)
        if ((Number >> bit) & 1)
            text += Words[bit];
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}
