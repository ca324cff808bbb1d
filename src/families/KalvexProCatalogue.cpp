// The monitors' catalogue of named values: the measured, status and history
// values over the interface's state, and the 43 settings over a set of
// setting codes, so that the same rows serve a preset's codes.

#include "families/Catalogue.h"
#include "families/KalvexProCodes.h"
#include "families/KalvexProInterface.h"

#include "common/Common.h"

#include <iterator>
#include <vector>

using namespace KalvexPro;
using TState = TKalvexProInterface::TState;
using TContext = TCatalogueContext<TState>;
using TSettingContext = TCatalogueContext<TSettingCodes>;

namespace {

// The group and subgroup texts that the rows below share. Inside GetParameter and SettingParameter
// the argument Parameter hides the constant of that name, so the text can't be used there.
constexpr const char* Parameter = "Parameter";
constexpr const char* Status = "Status";
constexpr const char* History = "History";
constexpr const char* Setup = "Setup";
constexpr const char* Main = "Main Battery";
constexpr const char* Aux = "Aux. Battery";

// Both numbers are indexes into the setting codes (TState::Functions) and at the same time the
// Index values of the settings table. They must agree with SettingRow<3> and SettingRow<4> below.
constexpr int DischargeFloorSetting = 3;
constexpr int BatteryTemperatureSetting = 4;
// The Battery Temperature code that stands for "Automatic". Lower codes are a temperature 20
// degrees above its value, so 70 is 50 °C; 71 must therefore be tested before that sum is made.
constexpr int32_t AutomaticTemperature = 71;

// ------------------------------------------------------- measured values --

template <int Bit>
int64_t StatusBitOf(const TContext& C)
{
    // The bit is a template argument, not a parameter, so that each bit gives a plain function of
    // the one signature that a row's value column takes.
    return C.State.StatusBit(Bit);
}

// The alarms are counted from 1 in their names but from 0 in the array: ExternalAlarm<8> reads
// element 7. The smallest valid Alarm is 1.
template <int Alarm>
constexpr auto ExternalAlarm = Element<&TState::ExternalAlarms, Alarm - 1, TState>;

// The field's enumerator serves directly as the index into History, so the enumerators and the
// array's order belong together.
template <THistoryField F>
constexpr auto HistoryOf = Element<&TState::History, F, TState>;

// The flag of the history part that carries field F.
template <THistoryField F>
constexpr TReceivedBy HistoryPart()
{
    // Evaluated for the rows' flag column. The first slot with the field decides, so the rows
    // follow the history layout by themselves when a field moves to another part.
    for (const THistorySlot& slot : HistoryLayout)
        if (slot.Field == F)
            return TReceivedBy(TKalvexProInterface::HistoryPartFlag(slot.Part));
    // A field without a slot in the layout belongs to no part, so it must not borrow the flag of
    // one.
    return NeverReceived;
}

// The flag of the function group that carries setting Index (the group is
// the same in every version's layout).
constexpr TReceivedBy FunctionGroupOf(int Index)
{
    // Only the older layout is searched. This holds as long as a newer layout keeps each setting
    // in its group; were one moved, its row would wait for the wrong group. The fields are matched
    // by their Index value, since their place within a group says nothing about the setting.
    for (const TFunctionGroupLayout& layout : OlderFunctionGroups)
        for (uint8_t i = 0; i < layout.FieldCount; ++i)
            if (layout.Fields[i].Index == Index)
                return TReceivedBy(TKalvexProInterface::FunctionGroupFlag(layout.Group));
    // Reached for an index that no group carries.
    return NeverReceived;
}

// The monitor says so, or the state of charge is down at the discharge floor.
int64_t ChargeBattery(const TContext& C)
{
    // The floor is in whole percent and the state of charge in tenths, hence the factor 10. With a
    // floor of 50 the comparison is 500 >= state of charge: 500 (50.0 %) gives true, 501 gives
    // false. The cast comes before the multiplication, so that the product is made in 64 bits.
    return C.State.StatusBit(2)
        || static_cast<int64_t>(C.State.Functions[DischargeFloorSetting]) * 10 >= C.State.MainBatteryStateOfCharge;
}

// Derived from a setting, not from the status word. That is why its row carries the flag of the
// setting's function group, where the rows around it carry StatusWordFlag.
int64_t TemperatureSensorEnabled(const TContext& C)
{
    // Any fixed temperature code gives 0. Whether the monitor misses its sensor is a separate row,
    // read from status bit 11.
    return C.State.Functions[BatteryTemperatureSetting] == AutomaticTemperature;
}

using TRow = TCatalogueRow<TState>;
// Short names that keep the table's rows readable.
constexpr TShow Number = TShow::Number;
constexpr TShow Negated = TShow::Negated;
constexpr TShow YesNo = TShow::YesNo;
constexpr TShow OnOff = TShow::OnOff;

// After the texts, each row has its value function, how it is shown, a formatter (none is needed
// here), the range, the decimals and the flag of the message that brings the value. Range and
// value are in units of the last decimal: 3500 with 2 decimals is 35.00 V, and 1000 with 1 decimal
// is 100.0 %. The discharge rows shown Negated have ranges that end at 0, so their lower limit is
// the largest discharge.
constexpr TRow Items[] = {
    {"PAR_AUX_BATTERY_VOLTAGE", Parameter, Aux, "Voltage", "V", Field<&TState::AuxBatteryVoltage>, Number, nullptr, 0, 3500, 2, TReceivedBy(AuxBatteryVoltageFlag)},
    {"PAR_MAIN_BATTERY_VOLTAGE", Parameter, Main, "Voltage", "V", Field<&TState::MainBatteryVoltage>, Number, nullptr, 0, 3500, 2, TReceivedBy(MainBatteryVoltageFlag)},
    {"PAR_MAIN_BATTERY_CURRENT", Parameter, Main, "Current", "A", Field<&TState::MainBatteryCurrent>, Number, nullptr, -50000, 50000, 2, TReceivedBy(MainBatteryCurrentFlag)},
    {"PAR_MAIN_BATTERY_AMP_HOURS", Parameter, Main, "Amp-hours", "Ah", Field<&TState::MainBatteryAmpHours>, Number, nullptr, -100000, 100000, 1, TReceivedBy(MainBatteryAmpHoursFlag)},
    {"PAR_MAIN_BATTERY_STATE_OF_CHARGE", Parameter, Main, "SOC", "%", Field<&TState::MainBatteryStateOfCharge>, Number, nullptr, 0, 1000, 1, TReceivedBy(StateOfChargeFlag)},
    {"PAR_MAIN_BATTERY_TIME_REMAINING", Parameter, Main, "Time remaining", "minutes", Field<&TState::MainBatteryTimeRemaining>, Number, nullptr, 0, 14400, 0, TReceivedBy(TimeRemainingFlag)},
    {"PAR_MAIN_BATTERY_TEMPERATURE", Parameter, Main, "Temperature", "°C", Field<&TState::MainBatteryTemperature>, Number, nullptr, -200, 500, 1, TReceivedBy(TemperatureFlag)},

    {"STAT_DAYS_RUNNING", Status, Main, "Days Running", "", Field<&TState::DaysRunning>, Number, nullptr, 0, 9999, 0, TReceivedBy(StatusDumpFlag)},
    {"STAT_DAYS_SINCE_SYNCHRONIZED", Status, Main, "Days Since Synchronized", "", Field<&TState::DaysSinceSynchronized>, Number, nullptr, 0, 9999, 0, TReceivedBy(StatusDumpFlag)},
    {"STAT_CHARGE_EFFICIENCY_FACTOR", Status, Main, "Charge Efficiency", "%", Field<&TState::ChargeEfficiency>, Number, nullptr, 0, 1000, 1, TReceivedBy(StatusDumpFlag)},
    {"STAT_EXTENDED_VOLTAGE_MONITOR", Status, Main, "Extended Voltage Monitor", "", StatusBitOf<StatusWordBits::ExtendedVoltageMonitorBit>, YesNo, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_MONITOR_OUT_OF_SYNC", Status, Main, "Monitor Out-Of-Sync", "", StatusBitOf<1>, YesNo, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_CHARGE_BATTERY", Status, Main, "Charge Battery", "", ChargeBattery, YesNo, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_BATTERY_FULL", Status, Main, "Battery Full", "", StatusBitOf<3>, YesNo, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_LOW_BATTERY_ALARM", Status, Main, "Low Battery Alarm", "", StatusBitOf<5>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_MAIN_LOW_VOLTAGE_ALARM", Status, Main, "Low Voltage Alarm", "", StatusBitOf<6>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_MAIN_HIGH_VOLTAGE_ALARM", Status, Main, "High Voltage Alarm", "", StatusBitOf<7>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_AUX_LOW_VOLTAGE_ALARM", Status, Aux, "Low Voltage Alarm", "", StatusBitOf<9>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_AUX_HIGH_VOLTAGE_ALARM", Status, Aux, "High Voltage Alarm", "", StatusBitOf<10>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_NO_TEMPERATURE_SENSOR", Status, "", "No Temperature Sensor", "", StatusBitOf<11>, YesNo, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_TEMPERATURE_SENSOR_ENABLED", Status, "", "Temperature Sensor Enabled", "", TemperatureSensorEnabled, YesNo, nullptr, 0, 1, 0, FunctionGroupOf(BatteryTemperatureSetting)},
    {"STAT_INSTALLER_LOCK", Status, "", "Installer Lock", "", StatusBitOf<StatusWordBits::InstallerLockBit>, OnOff, nullptr, 0, 1, 0, TReceivedBy(StatusWordFlag)},
    {"STAT_INSTALLER_LOCK_PASSWORD", Status, "", "Installer Lock Password", "", Field<&TState::InstallerLockPassword>, Number, nullptr, 0, 65535, 0, TReceivedBy(PasswordFlag)},
    {"STAT_EXTERNAL_ALARM_1", Status, "", "External Alarm 1", "", ExternalAlarm<1>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_2", Status, "", "External Alarm 2", "", ExternalAlarm<2>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_3", Status, "", "External Alarm 3", "", ExternalAlarm<3>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_4", Status, "", "External Alarm 4", "", ExternalAlarm<4>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_5", Status, "", "External Alarm 5", "", ExternalAlarm<5>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_6", Status, "", "External Alarm 6", "", ExternalAlarm<6>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_7", Status, "", "External Alarm 7", "", ExternalAlarm<7>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},
    {"STAT_EXTERNAL_ALARM_8", Status, "", "External Alarm 8", "", ExternalAlarm<8>, OnOff, nullptr, 0, 1, 0, TReceivedBy(ExternalAlarmsFlag)},

    {"HIST_AVERAGE_DISCHARGE_AH", History, "", "Average Discharge (Ah)", "Ah", HistoryOf<AverageDischargeAh>, Negated, nullptr, -100000, 0, 1, HistoryPart<AverageDischargeAh>()},
    {"HIST_AVERAGE_DISCHARGE_SOC", History, "", "Average Discharge (%)", "%", HistoryOf<AverageDischargeSoc>, Negated, nullptr, -1000, 0, 1, HistoryPart<AverageDischargeSoc>()},
    {"HIST_DEEPEST_DISCHARGE_AH", History, "", "Deepest Discharge (Ah)", "Ah", HistoryOf<DeepestDischargeAh>, Negated, nullptr, -100000, 0, 1, HistoryPart<DeepestDischargeAh>()},
    {"HIST_DEEPEST_DISCHARGE_SOC", History, "", "Deepest Discharge (%)", "%", HistoryOf<DeepestDischargeSoc>, Negated, nullptr, -1000, 0, 1, HistoryPart<DeepestDischargeSoc>()},
    {"HIST_TOTAL_AMPHOURS_REMOVED", History, "", "Total Amp-hours Removed", "Ah", HistoryOf<TotalAmpHoursRemoved>, Number, nullptr, 0, 2000000, 1, HistoryPart<TotalAmpHoursRemoved>()},
    {"HIST_TOTAL_AMPHOURS_CHARGED", History, "", "Total Amp-hours Charged", "Ah", HistoryOf<TotalAmpHoursCharged>, Number, nullptr, 0, 2000000, 1, HistoryPart<TotalAmpHoursCharged>()},
    {"HIST_NUMBER_OF_CYCLES", History, "", "Number Of Cycles", "", HistoryOf<NumberOfCycles>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfCycles>()},
    {"HIST_NUMBER_OF_SYNCHRONIZATIONS", History, "", "Number Of Synchronizations", "", HistoryOf<NumberOfSynchronizations>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfSynchronizations>()},
    {"HIST_NUMBER_OF_FULL_DISCHARGES", History, "", "Number Of Full Discharges", "", HistoryOf<NumberOfFullDischarges>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfFullDischarges>()},
    {"HIST_NUMBER_OF_LOW_BATTERY_ALARMS", History, "", "Number Of Low Battery Alarms", "", HistoryOf<NumberOfLowBatteryAlarms>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfLowBatteryAlarms>()},
    {"HIST_NUMBER_OF_MAIN_LOW_VOLTAGE_ALARMS", History, Main, "Number Of Low Voltage Alarms", "", HistoryOf<NumberOfMainLowVoltageAlarms>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfMainLowVoltageAlarms>()},
    {"HIST_NUMBER_OF_AUX_LOW_VOLTAGE_ALARMS", History, Aux, "Number Of Low Voltage Alarms", "", HistoryOf<NumberOfAuxLowVoltageAlarms>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfAuxLowVoltageAlarms>()},
    {"HIST_NUMBER_OF_MAIN_HIGH_VOLTAGE_ALARMS", History, Main, "Number Of High Voltage Alarms", "", HistoryOf<NumberOfMainHighVoltageAlarms>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfMainHighVoltageAlarms>()},
    {"HIST_NUMBER_OF_AUX_HIGH_VOLTAGE_ALARMS", History, Aux, "Number Of High Voltage Alarms", "", HistoryOf<NumberOfAuxHighVoltageAlarms>, Number, nullptr, 0, 9999, 0, HistoryPart<NumberOfAuxHighVoltageAlarms>()},
};

// ------------------------------------------------------ setting formatters --
// Each gets the setting's code; a setting's text may depend on other codes
// of the same monitor (the voltage prescaler), which the context holds.

// Tenths of a volt from 8.0 V up (Offset tenths higher for the high-voltage
// alarms), scaled by the voltage prescaler (1:5, 1:10).
template <int Offset>
std::string VoltageText(int64_t Code, const TSettingContext& C)
{
    // Taken from the same set of codes as the voltage itself. A preset's voltages are thus scaled
    // by the preset's own prescaler, not by the one of the connected monitor.
    const int32_t prescaler = C.State[VoltagePrescalerSetting];
    // Prescaler code 1 is 1:5 and code 2 is 1:10; code 0 and anything else leave the voltage
    // unscaled. The codes must keep to the order of PrescalerTexts.
    const int64_t factor = prescaler == 1 ? 5 : prescaler == 2 ? 10 : 1;
    // Code 50 with Offset 0 gives 130, shown as 13.0; with prescaler code 1 it gives 650, shown as
    // 65.0. With Offset 20, code 0 starts at 100, shown as 10.0.
    return Fixed64ToText((Code + Offset + 80) * factor, 1);
}

// Seconds by index. The steps are uneven, so the texts are listed and not calculated. The table
// ends at index 11; the longest delay, 300, is the text DelayText hands over for an index beyond
// it.
constexpr const char* DelayTexts[] = {"0", "5", "10", "15", "30", "45", "60", "90", "120", "150", "180", "240"};
// Offset skips the first entries for a setting whose lowest code is not 0 s. The Auto-Sync Time
// uses 1: its code 0 shows 5, and its code 11 reaches index 12 and shows 300.
template <int Offset>
std::string DelayText(int64_t Code, const TSettingContext&)
{
    return PickText(DelayTexts, Code + Offset, "300");
}

// Hours and minutes for the indexes 0 to 19, in uneven steps.
constexpr const char* RunTimeTexts[] = {"0:00", "0:05", "0:10", "0:15", "0:30", "0:45", "1:00", "1:30", "2:00",
    "2:30", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00", "11:00", "12:00"};
// The minimum run-time uses Offset 0 and starts at 0:00; the maximum uses 1 and starts at 0:05.
// For the maximum, code 18 is therefore 12:00 and code 19 is already beyond the table, which shows
// dashes.
template <int Offset>
std::string RunTimeText(int64_t Code, const TSettingContext&)
{
    return PickText(RunTimeTexts, Code + Offset, "--:--");
}

// Code 0 is -20 and code 45 is 25.
std::string TemperatureSettingText(int64_t Code, const TSettingContext&)
{
    return Code == AutomaticTemperature ? "Automatic" : Fixed64ToText(Code - 20, 0);
}

// The codes start at 1 %: code 0 shows 1 and code 99 shows 100. Code 100 would come out as 101, so
// it is caught first and shown as "Full".
std::string AlarmOffLevelText(int64_t Code, const TSettingContext&)
{
    return Code == 100 ? "Full" : Fixed64ToText(Code + 1, 0);
}

// Gives the shared AlarmContactText the signature of the format column, with "Off" as the text
// this family passes to it.
std::string ContactText(int64_t Code, const TSettingContext&) { return AlarmContactText(Code, "Off"); }

// A code beyond the table's last range shows Otherwise. Compared without
// sign, so negative codes fall beyond every range.
template <size_t N>
std::string SteppedText(const TStepRange (&Ranges)[N], int64_t Code, const char* Otherwise)
{
    // A code of -1 becomes 4294967295. Only the low 32 bits are kept, so a code has to fit in
    // them.
    const uint32_t code = static_cast<uint32_t>(Code);
    const TStepRange* range = FindStepRange(Ranges, code);
    // Otherwise is turned into a string here, so callers pass an empty text and not a null pointer
    // when there is nothing to show.
    return range ? Fixed64ToText(range->ValueOf(code), 0) : Otherwise;
}

// The two differ in what they show beyond their tables: the capacity nothing, the shunt rating
// 9000. The static_assert on SettingLargest below keeps every code up to a setting's largest
// within its table.
std::string CapacityText(int64_t Code, const TSettingContext&) { return SteppedText(CapacityRanges, Code, ""); }
std::string ShuntRatingText(int64_t Code, const TSettingContext&) { return SteppedText(ShuntRanges, Code, "9000"); }

// Hundredths: code 5 shows 0.05. Code 0 is a word of its own and not 0.00.
std::string CoefficientText(int64_t Code, const TSettingContext&)
{
    return Code == 0 ? "Off" : Fixed64ToText(Code, 2);
}

// Code 0 shows 50 and code 50 shows 100. Code 51 would be 101 %, so it is caught first as
// "Automatic".
std::string EfficiencyText(int64_t Code, const TSettingContext&)
{
    return Code == 51 ? "Automatic" : Fixed64ToText(Code + 50, 0);
}

// A word's index is its bit number in the code, so the order must not change. The space after each
// word separates it from the next one; DisplayFlagsText removes the last.
constexpr const char* DisplayFlagWords[] = {
    "V.Aux ", "V.Main ", "Amps ", "Amp-hours ", "SOC ", "Time-remaining ", "Temperature "};
// Joins the words of the bits that are set, lowest bit first. Code 5 has bits 0 and 2: it collects
// "V.Aux " and "Amps " and returns "V.Aux Amps".
std::string DisplayFlagsText(int64_t Code, const TSettingContext&)
{
    std::string text;
    // 127 is all seven bits set, which is shown as one word instead of the whole list.
    if (Code == 127) {
        text = "All";
    } else {
        // Bits above the last word are ignored, so a code with only such bits set gives an empty
        // text, as code 0 does.
        for (size_t bit = 0; bit < std::size(DisplayFlagWords); ++bit)
            if ((Code >> bit) & 1)
                text += DisplayFlagWords[bit];
    }
    // With no word collected there is no first character to find. The return below is needed then,
    // since substr throws when it is given npos as its start.
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Three kinds of code share one range: off, a delay in seconds, and two modes.
std::string BacklightText(int64_t Code, const TSettingContext& C)
{
    // Must come before the delays, whose entry 0 would show "0".
    if (Code == 0)
        return "Off";
    // Codes 1 to 12 are the delays of DelayTexts: 1 shows 5 and 12 shows 300. The upper limit
    // matters, since DelayText would show 300 for 13 and 14 too.
    if (Code >= 1 && Code <= 12)
        return DelayText<0>(Code, C);
    return Code == 13 ? "On" : Code == 14 ? "Automatic" : "";
}

// Any code other than 0 counts as normally closed.
std::string PolarityText(int64_t Code, const TSettingContext&) { return Code == 0 ? "Normally Open" : "Normally Closed"; }

// The index is the prescaler code. VoltageText turns the same codes into the factors 1, 5 and 10,
// so a change here needs one there.
constexpr const char* PrescalerTexts[] = {"1:1", "1:5", "1:10"};
std::string PrescalerText(int64_t Code, const TSettingContext&) { return PickText(PrescalerTexts, Code, ""); }

std::string TemperatureUnitsText(int64_t Code, const TSettingContext&) { return Code == 0 ? "°C" : "°F"; }

// ------------------------------------------------------------ setting rows --

using TSettingRow = TCatalogueRow<TSettingCodes>;
using TSettingFormat = std::string (*)(int64_t Code, const TSettingContext&);

// Searches by the Index member, because an index need not be the position in the table: the
// setting rows go from 24 to 26. Returns null for an index without a setting, which callers must
// rule out before they use the result.
constexpr const TSetting* FindSettingAt(int Index)
{
    for (const TSetting& s : Settings)
        if (s.Index == Index)
            return &s;
    return nullptr;
}

// The row of the setting at Index: its name and range are the settings
// table's, its Value the code, its text Format's. The shown range is the
// older monitors' for every version.
template <uint8_t Index>
constexpr TSettingRow SettingRow(const char* Subgroup, const char* Caption, const char* Units, TSettingFormat Format)
{
    // Stops a wrong index with a readable message, ahead of the null pointer that the next line
    // would dereference.
    static_assert(FindSettingAt(Index) != nullptr, "a setting row is for a setting of the table");
    constexpr const TSetting& setting = *FindSettingAt(Index);
    // One Index ties everything together: the settings table's entry, the element of the code
    // array that is the value, and the function group whose arrival makes it known. The range 0 to
    // Largest is that of the raw code, not of the shown text.
    return {setting.Name, Setup, Subgroup, Caption, Units, ArrayElement<Index, TSettingCodes>, TShow::Formatted, Format,
        0, setting.Largest, 0, FunctionGroupOf(Index)};
}

// The formatters' template arguments hold what differs between settings of one kind: the
// high-voltage alarms start 2 V above the low-voltage ones (20 tenths), and an offset of 1 leaves
// out a table's zero entry. Index 25 has no row.
constexpr TSettingRow SettingRows[] = {
    SettingRow<0>("", "Auto-Sync Voltage", "V", VoltageText<0>),
    SettingRow<1>("", "Auto-Sync Current", "%/cap", FixedFormat<1, 5>),
    SettingRow<2>("", "Auto-Sync Time", "s", DelayText<1>),
    SettingRow<3>("", "Discharge Floor", "%", FixedFormat<0>),
    SettingRow<4>("", "Battery Temperature", "°C", TemperatureSettingText),
    SettingRow<5>("", "Time Remaining Average", "", FixedFormat<0>),
    SettingRow<6>("", "Low Battery Alarm On (SOC)", "%", FixedFormat<0>),
    SettingRow<7>("", "Low Battery Alarm On (Volts)", "V", VoltageText<0>),
    SettingRow<8>("", "Low Battery Alarm Off (SOC)", "%", AlarmOffLevelText),
    SettingRow<9>("", "Low Battery Alarm On Delay", "s", DelayText<0>),
    SettingRow<10>("", "Low Battery Alarm Minimum Run-time", "h:m", RunTimeText<0>),
    SettingRow<11>("", "Low Battery Alarm Maximum Run-time", "h:m", RunTimeText<1>),
    SettingRow<12>("", "Low Battery Alarm Contact", "", ContactText),
    SettingRow<13>(Main, "Low Voltage Alarm On", "V", VoltageText<0>),
    SettingRow<14>(Main, "Low Voltage Alarm On Delay", "s", DelayText<0>),
    SettingRow<15>(Main, "Low Voltage Alarm Contact", "", ContactText),
    SettingRow<16>(Aux, "Low Voltage Alarm On", "V", VoltageText<0>),
    SettingRow<17>(Aux, "Low Voltage Alarm On Delay", "s", DelayText<0>),
    SettingRow<18>(Aux, "Low Voltage Alarm Contact", "", ContactText),
    SettingRow<19>(Main, "High Voltage Alarm On", "V", VoltageText<20>),
    SettingRow<20>(Main, "High Voltage Alarm On Delay", "s", DelayText<0>),
    SettingRow<21>(Main, "High Voltage Alarm Contact", "", ContactText),
    SettingRow<22>(Aux, "High Voltage Alarm On", "V", VoltageText<20>),
    SettingRow<23>(Aux, "High Voltage Alarm On Delay", "s", DelayText<0>),
    SettingRow<24>(Aux, "High Voltage Alarm Contact", "", ContactText),
    SettingRow<26>("", "Battery Capacity", "Ah", CapacityText),
    SettingRow<27>("", "Nominal Discharge Rate", "h", FixedFormat<0, 1>),
    SettingRow<28>("", "Nominal Temperature", "°C", FixedFormat<0>),
    SettingRow<29>("", "Temperature Coefficient", "%/°C", CoefficientText),
    SettingRow<30>("", "Peukert Exponent", "", FixedFormat<2, 100>),
    SettingRow<31>("", "Self Discharge Rate", "%", FixedFormat<1>),
    SettingRow<32>("", "Charge Efficiency Factor", "%", EfficiencyText),
    SettingRow<33>("", "Display Parameter", "", DisplayFlagsText),
    SettingRow<34>("", "Shunt Amp. Rating", "A", ShuntRatingText),
    SettingRow<35>("", "Shunt mV Rating", "mV", ScaledFormat<0, 10, 50>),
    SettingRow<36>("", "Backlight Mode", "", BacklightText),
    SettingRow<37>("", "Alarm Contact Polarity", "", PolarityText),
    SettingRow<38>("", "Voltage Prescaler", "", PrescalerText),
    SettingRow<39>("", "Temperature Units", "", TemperatureUnitsText),
    SettingRow<40>("", "Aux. Input Mode", "", FixedFormat<0>),
    SettingRow<41>("", "Communication Mode", "", FixedFormat<0>),
    SettingRow<42>("", "Setup Lock", "", OnOffCodeFormat),
};

// Compares the characters and not the pointers, since two equal literals need not share an
// address. Usable in a constant expression, where strcmp is not.
constexpr bool SameText(const char* A, const char* B)
{
    // Stops at the end of A or at the first difference. A shorter B ends the loop as well, because
    // its terminator differs from A's character, so neither text is read past its end.
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    // Equal only if both ended together: "AB" and "ABC" stop at the terminator and 'C', which
    // differ.
    return *A == *B;
}

// Every named setting has exactly one row.
constexpr bool OneRowPerSetting()
{
    // Counts the rows for each setting: 0 means that a row was forgotten, 2 that an index was used
    // twice.
    for (const TSetting& s : Settings) {
        int rows = 0;
        for (const TSettingRow& row : SettingRows)
            rows += SameText(row.Name, s.Name) ? 1 : 0;
        if (rows != 1)
            return false;
    }
    // The loop does not notice a row that matches no setting. Equal table sizes rule that out.
    return std::size(SettingRows) == std::size(Settings);
}
// Adding a setting without its row, or a row twice, fails to compile here instead of leaving a
// value out of the lists.
static_assert(OneRowPerSetting());

// The settings' largest codes are the stepped tables' last codes.
constexpr int32_t SettingLargest(int Index) { return FindSettingAt(Index)->Largest; }
// Ties each Largest to its range table. If one is extended without the other, codes that the
// setting allows would fall beyond the steps and show the fallback text, or steps would exist that
// no allowed code reaches.
static_assert(SettingLargest(26) == LastStepCode(CapacityRanges) && SettingLargest(34) == LastStepCode(ShuntRanges));

} // namespace

// Finds one value by name, whether or not it has been received: unlike ListValues, it hands no
// received check to the lookup.
bool TKalvexProInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    // The settings are searched only if the name is not among the measured, status and history
    // values. They get S.Functions as their context, where the first table gets the whole state.
    // False when neither table has the name.
    return LookUpCatalogue(Rows(Items), Name, TContext{S, S.Id.Version}, Parameter)
        || LookUpCatalogue(Rows(SettingRows), Name, TSettingContext{S.Functions, S.Id.Version}, Parameter);
}

// Collects the values of both tables in one vector, the settings after the measured, status and
// history values.
std::vector<TNamedValue> TKalvexProInterface::ListValues()
{
    std::vector<TNamedValue> values;
    // Lets the catalogue code ask about a row's flag without knowing this class. It captures this
    // and is used only during the two calls below.
    auto received = [this](int Flag) { return Received(Flag); };
    ListCatalogue(Rows(Items), TContext{S, S.Id.Version}, received, values);
    ListCatalogue(Rows(SettingRows), TSettingContext{S.Functions, S.Id.Version}, received, values);
    return values;
}

// Reads a setting from the caller's codes instead of the monitor's, so a preset can be shown with
// the same texts. Only the setting rows are searched: the name of a measured value gives false.
// Codes must be a full set, since a voltage's text also reads the prescaler from it.
bool TKalvexProInterface::SettingParameter(
    const std::string& Name, const TSettingCodes& Codes, TDeviceParameter& Parameter)
{
    // No row of the settings depends on the version.
    return LookUpCatalogue(Rows(SettingRows), Name, TSettingContext{Codes, -1}, Parameter);
}
