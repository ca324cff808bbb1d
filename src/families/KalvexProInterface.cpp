#include "families/KalvexProInterface.h"

#include "common/Common.h"

#include <iterator>

using namespace KalvexPro;
using TState = TKalvexProInterface::TState;

namespace {

// The long exchanges, as the window names them while they run.
const char* const WritingSettingsStep = "Writing settings";
const char* const ReadingSettingsStep = "Reading settings";

constexpr uint32_t ProgramAcknowledgeMs = 1000;

// The history and the status dump are asked for every 10 s, 2 s sooner
// while the monitor does not answer.
constexpr TPeriodicRequest PeriodicRequests[] = {
    {Command::GetHistoryDump, 10000, 2000},
    {Command::GetStatusDump, 10000, 2000},
};

// The replies whose coding the status word's encoding bit selects.
constexpr int EncodingDependentFlags[] = {
    MainBatteryCurrentFlag, MainBatteryAmpHoursFlag, TimeRemainingFlag, TemperatureFlag};

// What the completeness test needs, and ResetData clears; the aux voltage
// is needed only under the alternative encoding.
constexpr int AlwaysRequiredFlags[] = {MainBatteryVoltageFlag, MainBatteryCurrentFlag, MainBatteryAmpHoursFlag,
    StateOfChargeFlag, TimeRemainingFlag, TemperatureFlag, StatusWordFlag, StatusDumpFlag, ExternalAlarmsFlag,
    TKalvexProInterface::HistoryPartFlag(1), TKalvexProInterface::HistoryPartFlag(2),
    TKalvexProInterface::FunctionGroupFlag(1), TKalvexProInterface::FunctionGroupFlag(2),
    TKalvexProInterface::FunctionGroupFlag(3), TKalvexProInterface::FunctionGroupFlag(4),
    TKalvexProInterface::FunctionGroupFlag(5), TKalvexProInterface::FunctionGroupFlag(6), IdentificationFlag};
constexpr int SometimesRequiredFlags[] = {AuxBatteryVoltageFlag};

constexpr TFamilyBase::TTables MonitorTables = {
    Rows(Commands), Rows(PeriodicRequests), Rows(AlwaysRequiredFlags), Rows(SometimesRequiredFlags)};

// A dump's command waits for every one of its groups or parts.
constexpr bool AwaitsAll(uint8_t FirstFlag, int Count)
{
    for (const TCommand& c : Commands)
        if (c.Wait == TCommandWait::Flags && c.Flag == FirstFlag && c.FlagCount != Count)
            return false;
    return true;
}
static_assert(AwaitsAll(FunctionGroupsFlag, FunctionGroupCount) && AwaitsAll(HistoryPartsFlag, HistoryPartCount));

// The group and part flags sit below every data reply code.
static_assert(TKalvexProInterface::HistoryPartFlag(HistoryPartCount) < Reply::InstallerLockPassword);
static_assert(TKalvexProInterface::FunctionGroupFlag(1) > Reply::Refused2);

// ------------------------------------------------------- value replies --

using TStore = void (*)(TState&, int32_t Value, const TZelLinkMessage& Msg);

struct TValueHandler {
    uint8_t Code;
    TStore Store;
};

template <int32_t TState::*Member>
void StoreIn(TState& S, int32_t Value, const TZelLinkMessage&)
{
    S.*Member = Value;
}

void StoreTimeRemaining(TState& S, int32_t Value, const TZelLinkMessage& Msg)
{
    if (!S.AltEncoding) {
        S.MainBatteryTimeRemaining = (Msg.Data[0] & TimeRemainingCoding::NotAvailableMark) ? -1 : Value;
        return;
    }
    // Hours x 100 + minutes.
    S.MainBatteryTimeRemaining =
        (Msg.Data[0] & TimeRemainingCoding::AltNotAvailableMark) ? -1 : (Value / 100) * 60 + Value % 100;
}

void StoreTemperature(TState& S, int32_t Value, const TZelLinkMessage&)
{
    if (!S.AltEncoding) {
        S.MainBatteryTemperature = Value;
        return;
    }
    // 256ths of a degree to tenths, in half degrees.
    constexpr double halfDegree = TemperatureCoding::AltFraction / 2.0;
    S.MainBatteryTemperature = static_cast<int32_t>(RoundHalfAway(Value / halfDegree) * 5);
}

void StoreStatusWord(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (int bit = 0; bit < StatusWordBits::Count; ++bit) {
        const bool set = (Value >> bit) & 1;
        if (bit == StatusWordBits::AltEncodingBit)
            S.AltEncoding = set;
        else
            S.StatusBits[static_cast<size_t>(bit < StatusWordBits::AltEncodingBit ? bit : bit - 1)] = set;
    }
}

void StoreExternalAlarms(TState& S, int32_t Value, const TZelLinkMessage&)
{
    for (size_t i = 0; i < S.ExternalAlarms.size(); ++i)
        S.ExternalAlarms[i] = (Value >> i) & 1;
}

void StoreVersion(TState& S, int32_t Value, const TZelLinkMessage&) { S.Id.Version = Value; }

constexpr TValueHandler ValueHandlers[] = {
    {Reply::InstallerLockPassword, StoreIn<&TState::InstallerLockPassword>},
    {Reply::MainBatteryVoltage, StoreIn<&TState::MainBatteryVoltage>},
    {Reply::MainBatteryCurrent, StoreIn<&TState::MainBatteryCurrent>},
    {Reply::MainBatteryAmpHours, StoreIn<&TState::MainBatteryAmpHours>},
    {Reply::StateOfCharge, StoreIn<&TState::MainBatteryStateOfCharge>},
    {Reply::TimeRemaining, StoreTimeRemaining},
    {Reply::Temperature, StoreTemperature},
    {Reply::StatusWord, StoreStatusWord},
    {Reply::AuxBatteryVoltage, StoreIn<&TState::AuxBatteryVoltage>},
    {Reply::ExternalAlarms, StoreExternalAlarms},
    {Reply::Identification, StoreVersion},
};

TStore FindStore(uint8_t Code)
{
    for (const TValueHandler& h : ValueHandlers)
        if (h.Code == Code)
            return h.Store;
    return nullptr;
}

// ------------------------------------------------------------- catalogue --

using TSource = int64_t (*)(const TState&);

enum class TText : uint8_t {
    Number,  // fixed-point with the row's decimals
    Negated, // Value is minus the source, text "-" and the source's text
    YesNo,
    OnOff,
};

struct TItem {
    const char* Name;
    const char* Group;
    const char* Subgroup;
    const char* Caption;
    const char* Units;
    TSource Source;
    TText Text;
    int32_t Minimum;
    int32_t Maximum;
    int32_t Decimals;
};

template <int32_t TState::*Member>
int64_t Field(const TState& S)
{
    return S.*Member;
}

template <int Bit>
int64_t StatusBitOf(const TState& S)
{
    return S.StatusBit(Bit);
}

template <int Alarm>
int64_t ExternalAlarm(const TState& S)
{
    return S.ExternalAlarms[Alarm - 1];
}

template <THistoryField F>
int64_t HistoryOf(const TState& S)
{
    return S.History[F];
}

constexpr int DischargeFloorSetting = 3;
constexpr int BatteryTemperatureSetting = 4;
constexpr int32_t AutomaticTemperature = 71;

// The monitor says so, or the state of charge is down at the discharge floor.
int64_t ChargeBattery(const TState& S)
{
    return S.StatusBit(2)
        || static_cast<int64_t>(S.Functions[DischargeFloorSetting]) * 10 >= S.MainBatteryStateOfCharge;
}

int64_t TemperatureSensorEnabled(const TState& S)
{
    return S.Functions[BatteryTemperatureSetting] == AutomaticTemperature;
}

// The tables below are constant expressions, so their shared captions must be too.
constexpr const char* Parameter = "Parameter";
constexpr const char* Status = "Status";
constexpr const char* History = "History";
constexpr const char* Setup = "Setup";
constexpr const char* Main = "Main Battery";
constexpr const char* Aux = "Aux. Battery";

constexpr TItem Items[] = {
    {"PAR_AUX_BATTERY_VOLTAGE", Parameter, Aux, "Voltage", "V", Field<&TState::AuxBatteryVoltage>, TText::Number, 0, 3500, 2},
    {"PAR_MAIN_BATTERY_VOLTAGE", Parameter, Main, "Voltage", "V", Field<&TState::MainBatteryVoltage>, TText::Number, 0, 3500, 2},
    {"PAR_MAIN_BATTERY_CURRENT", Parameter, Main, "Current", "A", Field<&TState::MainBatteryCurrent>, TText::Number, -50000, 50000, 2},
    {"PAR_MAIN_BATTERY_AMP_HOURS", Parameter, Main, "Amp-hours", "Ah", Field<&TState::MainBatteryAmpHours>, TText::Number, -100000, 100000, 1},
    {"PAR_MAIN_BATTERY_STATE_OF_CHARGE", Parameter, Main, "SOC", "%", Field<&TState::MainBatteryStateOfCharge>, TText::Number, 0, 1000, 1},
    {"PAR_MAIN_BATTERY_TIME_REMAINING", Parameter, Main, "Time remaining", "minutes", Field<&TState::MainBatteryTimeRemaining>, TText::Number, 0, 14400, 0},
    {"PAR_MAIN_BATTERY_TEMPERATURE", Parameter, Main, "Temperature", "°C", Field<&TState::MainBatteryTemperature>, TText::Number, -200, 500, 1},

    {"STAT_DAYS_RUNNING", Status, Main, "Days Running", "", Field<&TState::DaysRunning>, TText::Number, 0, 9999, 0},
    {"STAT_DAYS_SINCE_SYNCHRONIZED", Status, Main, "Days Since Synchronized", "", Field<&TState::DaysSinceSynchronized>, TText::Number, 0, 9999, 0},
    {"STAT_CHARGE_EFFICIENCY_FACTOR", Status, Main, "Charge Efficiency", "%", Field<&TState::ChargeEfficiency>, TText::Number, 0, 1000, 1},
    {"STAT_EXTENDED_VOLTAGE_MONITOR", Status, Main, "Extended Voltage Monitor", "", StatusBitOf<19>, TText::YesNo, 0, 1, 0},
    {"STAT_MONITOR_OUT_OF_SYNC", Status, Main, "Monitor Out-Of-Sync", "", StatusBitOf<1>, TText::YesNo, 0, 1, 0},
    {"STAT_CHARGE_BATTERY", Status, Main, "Charge Battery", "", ChargeBattery, TText::YesNo, 0, 1, 0},
    {"STAT_BATTERY_FULL", Status, Main, "Battery Full", "", StatusBitOf<3>, TText::YesNo, 0, 1, 0},
    {"STAT_LOW_BATTERY_ALARM", Status, Main, "Low Battery Alarm", "", StatusBitOf<5>, TText::OnOff, 0, 1, 0},
    {"STAT_MAIN_LOW_VOLTAGE_ALARM", Status, Main, "Low Voltage Alarm", "", StatusBitOf<6>, TText::OnOff, 0, 1, 0},
    {"STAT_MAIN_HIGH_VOLTAGE_ALARM", Status, Main, "High Voltage Alarm", "", StatusBitOf<7>, TText::OnOff, 0, 1, 0},
    {"STAT_AUX_LOW_VOLTAGE_ALARM", Status, Aux, "Low Voltage Alarm", "", StatusBitOf<9>, TText::OnOff, 0, 1, 0},
    {"STAT_AUX_HIGH_VOLTAGE_ALARM", Status, Aux, "High Voltage Alarm", "", StatusBitOf<10>, TText::OnOff, 0, 1, 0},
    {"STAT_NO_TEMPERATURE_SENSOR", Status, "", "No Temperature Sensor", "", StatusBitOf<11>, TText::YesNo, 0, 1, 0},
    {"STAT_TEMPERATURE_SENSOR_ENABLED", Status, "", "Temperature Sensor Enabled", "", TemperatureSensorEnabled, TText::YesNo, 0, 1, 0},
    {"STAT_INSTALLER_LOCK", Status, "", "Installer Lock", "", StatusBitOf<StatusWordBits::InstallerLockBit>, TText::OnOff, 0, 1, 0},
    {"STAT_INSTALLER_LOCK_PASSWORD", Status, "", "Installer Lock Password", "", Field<&TState::InstallerLockPassword>, TText::Number, 0, 65535, 0},
    {"STAT_EXTERNAL_ALARM_1", Status, "", "External Alarm 1", "", ExternalAlarm<1>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_2", Status, "", "External Alarm 2", "", ExternalAlarm<2>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_3", Status, "", "External Alarm 3", "", ExternalAlarm<3>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_4", Status, "", "External Alarm 4", "", ExternalAlarm<4>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_5", Status, "", "External Alarm 5", "", ExternalAlarm<5>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_6", Status, "", "External Alarm 6", "", ExternalAlarm<6>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_7", Status, "", "External Alarm 7", "", ExternalAlarm<7>, TText::OnOff, 0, 1, 0},
    {"STAT_EXTERNAL_ALARM_8", Status, "", "External Alarm 8", "", ExternalAlarm<8>, TText::OnOff, 0, 1, 0},

    {"HIST_AVERAGE_DISCHARGE_AH", History, "", "Average Discharge (Ah)", "Ah", HistoryOf<AverageDischargeAh>, TText::Negated, -100000, 0, 1},
    {"HIST_AVERAGE_DISCHARGE_SOC", History, "", "Average Discharge (%)", "%", HistoryOf<AverageDischargeSoc>, TText::Negated, -1000, 0, 1},
    {"HIST_DEEPEST_DISCHARGE_AH", History, "", "Deepest Discharge (Ah)", "Ah", HistoryOf<DeepestDischargeAh>, TText::Negated, -100000, 0, 1},
    {"HIST_DEEPEST_DISCHARGE_SOC", History, "", "Deepest Discharge (%)", "%", HistoryOf<DeepestDischargeSoc>, TText::Negated, -1000, 0, 1},
    {"HIST_TOTAL_AMPHOURS_REMOVED", History, "", "Total Amp-hours Removed", "Ah", HistoryOf<TotalAmpHoursRemoved>, TText::Number, 0, 2000000, 1},
    {"HIST_TOTAL_AMPHOURS_CHARGED", History, "", "Total Amp-hours Charged", "Ah", HistoryOf<TotalAmpHoursCharged>, TText::Number, 0, 2000000, 1},
    {"HIST_NUMBER_OF_CYCLES", History, "", "Number Of Cycles", "", HistoryOf<NumberOfCycles>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_SYNCHRONIZATIONS", History, "", "Number Of Synchronizations", "", HistoryOf<NumberOfSynchronizations>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_FULL_DISCHARGES", History, "", "Number Of Full Discharges", "", HistoryOf<NumberOfFullDischarges>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_LOW_BATTERY_ALARMS", History, "", "Number Of Low Battery Alarms", "", HistoryOf<NumberOfLowBatteryAlarms>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_MAIN_LOW_VOLTAGE_ALARMS", History, Main, "Number Of Low Voltage Alarms", "", HistoryOf<NumberOfMainLowVoltageAlarms>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_AUX_LOW_VOLTAGE_ALARMS", History, Aux, "Number Of Low Voltage Alarms", "", HistoryOf<NumberOfAuxLowVoltageAlarms>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_MAIN_HIGH_VOLTAGE_ALARMS", History, Main, "Number Of High Voltage Alarms", "", HistoryOf<NumberOfMainHighVoltageAlarms>, TText::Number, 0, 9999, 0},
    {"HIST_NUMBER_OF_AUX_HIGH_VOLTAGE_ALARMS", History, Aux, "Number Of High Voltage Alarms", "", HistoryOf<NumberOfAuxHighVoltageAlarms>, TText::Number, 0, 9999, 0},
};

TDeviceParameter MakeItem(const TItem& Item, const TState& S)
{
    const int64_t value = Item.Source(S);
    switch (Item.Text) {
    case TText::Negated:
        return MakeParameter(Item.Group, Item.Subgroup, Item.Caption, "-" + Fixed64ToText(value, Item.Decimals),
            Item.Units, static_cast<int32_t>(-value), Item.Minimum, Item.Maximum, Item.Decimals);
    case TText::YesNo:
    case TText::OnOff: {
        const bool set = value != 0;
        return MakeParameter(Item.Group, Item.Subgroup, Item.Caption,
            Item.Text == TText::YesNo ? YesNoText(set) : OnOffText(set), Item.Units, set ? 1 : 0, Item.Minimum,
            Item.Maximum, Item.Decimals);
    }
    case TText::Number:
        break;
    }
    // The 64-bit totals are shown whole; Value keeps their low 32 bits.
    return MakeParameter(Item.Group, Item.Subgroup, Item.Caption, Fixed64ToText(value, Item.Decimals), Item.Units,
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))), Item.Minimum, Item.Maximum,
        Item.Decimals);
}

// ------------------------------------------------------ setting formatters --

// A setting's text may depend on other settings of the same monitor (the
// voltage prescaler), so each formatter sees all of its codes.
using TFormat = std::string (*)(int64_t Argument, const TSettingCodes& Codes);

template <size_t N>
std::string Pick(const char* const (&Texts)[N], int64_t Argument, const char* Otherwise)
{
    return Argument >= 0 && Argument < static_cast<int64_t>(N) ? Texts[Argument] : Otherwise;
}

std::string DecimalText(int64_t A, const TSettingCodes&) { return Fixed64ToText(A, 0); }
std::string Fixed1Text(int64_t A, const TSettingCodes&) { return Fixed64ToText(A, 1); }
std::string Fixed2Text(int64_t A, const TSettingCodes&) { return Fixed64ToText(A, 2); }

// Tenths of a volt from 8.0 V up, scaled by the voltage prescaler (1:5, 1:10).
std::string VoltageText(int64_t A, const TSettingCodes& Codes)
{
    const int32_t prescaler = Codes[VoltagePrescalerSetting];
    const int64_t factor = prescaler == 1 ? 5 : prescaler == 2 ? 10 : 1;
    return Fixed64ToText((A + 80) * factor, 1);
}

constexpr const char* DelayTexts[] = {"0", "5", "10", "15", "30", "45", "60", "90", "120", "150", "180", "240"};
std::string DelayText(int64_t A, const TSettingCodes&) { return Pick(DelayTexts, A, "300"); }

constexpr const char* RunTimeTexts[] = {"0:00", "0:05", "0:10", "0:15", "0:30", "0:45", "1:00", "1:30", "2:00",
    "2:30", "3:00", "4:00", "5:00", "6:00", "7:00", "8:00", "9:00", "10:00", "11:00", "12:00"};
std::string RunTimeText(int64_t A, const TSettingCodes&) { return Pick(RunTimeTexts, A, "--:--"); }

std::string TemperatureSettingText(int64_t A, const TSettingCodes&)
{
    return A == AutomaticTemperature ? "Automatic" : Fixed64ToText(A - 20, 0);
}

std::string AlarmOffLevelText(int64_t A, const TSettingCodes&) { return A == 100 ? "Full" : Fixed64ToText(A + 1, 0); }

constexpr const char* ContactTexts[] = {"Off", "Internal", "External 1", "External 2", "External 3", "External 4",
    "External 5", "External 6", "External 7"};
std::string ContactText(int64_t A, const TSettingCodes&) { return Pick(ContactTexts, A, "External 8"); }

// Amp-hours in three step sizes; a code beyond the last range has no text.
struct TStepRange {
    uint32_t FirstCode;
    uint32_t EndCode; // one past the last code
    int64_t FirstValue;
    int64_t Step;
};

template <size_t N>
std::string SteppedText(const TStepRange (&Ranges)[N], int64_t A, const char* Otherwise)
{
    // Compared without sign, so negative codes fall beyond every range.
    const uint32_t code = static_cast<uint32_t>(A);
    for (const TStepRange& r : Ranges)
        if (code >= r.FirstCode && code < r.EndCode)
            return Fixed64ToText(r.FirstValue + r.Step * (code - r.FirstCode), 0);
    return Otherwise;
}

constexpr TStepRange CapacityRanges[] = {{0, 980, 20, 1}, {980, 1780, 1000, 5}, {1780, 2280, 5000, 10}};
std::string CapacityText(int64_t A, const TSettingCodes&) { return SteppedText(CapacityRanges, A, ""); }

constexpr TStepRange ShuntRanges[] = {{0, 16, 10, 1}, {16, 30, 30, 5}, {30, 46, 100, 10}, {46, 60, 300, 50},
    {60, 76, 1000, 100}, {76, 89, 3000, 500}};
std::string ShuntRatingText(int64_t A, const TSettingCodes&) { return SteppedText(ShuntRanges, A, "9000"); }

std::string CoefficientText(int64_t A, const TSettingCodes&) { return A == 0 ? "Off" : Fixed64ToText(A, 2); }

std::string EfficiencyText(int64_t A, const TSettingCodes&) { return A == 51 ? "Automatic" : Fixed64ToText(A + 50, 0); }

constexpr const char* DisplayFlagWords[] = {
    "V.Aux ", "V.Main ", "Amps ", "Amp-hours ", "SOC ", "Time-remaining ", "Temperature "};
std::string DisplayFlagsText(int64_t A, const TSettingCodes&)
{
    std::string text;
    if (A == 127) {
        text = "All";
    } else {
        for (size_t bit = 0; bit < std::size(DisplayFlagWords); ++bit)
            if ((A >> bit) & 1)
                text += DisplayFlagWords[bit];
    }
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string BacklightText(int64_t A, const TSettingCodes& Codes)
{
    if (A == 0)
        return "Off";
    if (A >= 1 && A <= 12)
        return DelayText(A, Codes);
    return A == 13 ? "On" : A == 14 ? "Automatic" : "";
}

std::string PolarityText(int64_t A, const TSettingCodes&) { return A == 0 ? "Normally Open" : "Normally Closed"; }

constexpr const char* PrescalerTexts[] = {"1:1", "1:5", "1:10"};
std::string PrescalerText(int64_t A, const TSettingCodes&) { return Pick(PrescalerTexts, A, ""); }

std::string TemperatureUnitsText(int64_t A, const TSettingCodes&) { return A == 0 ? "°C" : "°F"; }

std::string SetupLockText(int64_t A, const TSettingCodes&) { return OnOffText(A != 0); }

// How a setting's code is shown: Format gets code x Multiplier + Offset.
struct TSettingItem {
    uint8_t Index;
    const char* Subgroup;
    const char* Caption;
    const char* Units;
    TFormat Format;
    int32_t Multiplier;
    int32_t Offset;
};

constexpr TSettingItem SettingItems[] = {
    {0, "", "Auto-Sync Voltage", "V", VoltageText, 1, 0},
    {1, "", "Auto-Sync Current", "%/cap", Fixed1Text, 1, 5},
    {2, "", "Auto-Sync Time", "s", DelayText, 1, 1},
    {3, "", "Discharge Floor", "%", DecimalText, 1, 0},
    {4, "", "Battery Temperature", "°C", TemperatureSettingText, 1, 0},
    {5, "", "Time Remaining Average", "", DecimalText, 1, 0},
    {6, "", "Low Battery Alarm On (SOC)", "%", DecimalText, 1, 0},
    {7, "", "Low Battery Alarm On (Volts)", "V", VoltageText, 1, 0},
    {8, "", "Low Battery Alarm Off (SOC)", "%", AlarmOffLevelText, 1, 0},
    {9, "", "Low Battery Alarm On Delay", "s", DelayText, 1, 0},
    {10, "", "Low Battery Alarm Minimum Run-time", "h:m", RunTimeText, 1, 0},
    {11, "", "Low Battery Alarm Maximum Run-time", "h:m", RunTimeText, 1, 1},
    {12, "", "Low Battery Alarm Contact", "", ContactText, 1, 0},
    {13, Main, "Low Voltage Alarm On", "V", VoltageText, 1, 0},
    {14, Main, "Low Voltage Alarm On Delay", "s", DelayText, 1, 0},
    {15, Main, "Low Voltage Alarm Contact", "", ContactText, 1, 0},
    {16, Aux, "Low Voltage Alarm On", "V", VoltageText, 1, 0},
    {17, Aux, "Low Voltage Alarm On Delay", "s", DelayText, 1, 0},
    {18, Aux, "Low Voltage Alarm Contact", "", ContactText, 1, 0},
    {19, Main, "High Voltage Alarm On", "V", VoltageText, 1, 20},
    {20, Main, "High Voltage Alarm On Delay", "s", DelayText, 1, 0},
    {21, Main, "High Voltage Alarm Contact", "", ContactText, 1, 0},
    {22, Aux, "High Voltage Alarm On", "V", VoltageText, 1, 20},
    {23, Aux, "High Voltage Alarm On Delay", "s", DelayText, 1, 0},
    {24, Aux, "High Voltage Alarm Contact", "", ContactText, 1, 0},
    {26, "", "Battery Capacity", "Ah", CapacityText, 1, 0},
    {27, "", "Nominal Discharge Rate", "h", DecimalText, 1, 1},
    {28, "", "Nominal Temperature", "°C", DecimalText, 1, 0},
    {29, "", "Temperature Coefficient", "%/°C", CoefficientText, 1, 0},
    {30, "", "Peukert Exponent", "", Fixed2Text, 1, 100},
    {31, "", "Self Discharge Rate", "%", Fixed1Text, 1, 0},
    {32, "", "Charge Efficiency Factor", "%", EfficiencyText, 1, 0},
    {33, "", "Display Parameter", "", DisplayFlagsText, 1, 0},
    {34, "", "Shunt Amp. Rating", "A", ShuntRatingText, 1, 0},
    {35, "", "Shunt mV Rating", "mV", DecimalText, 10, 50},
    {36, "", "Backlight Mode", "", BacklightText, 1, 0},
    {37, "", "Alarm Contact Polarity", "", PolarityText, 1, 0},
    {38, "", "Voltage Prescaler", "", PrescalerText, 1, 0},
    {39, "", "Temperature Units", "", TemperatureUnitsText, 1, 0},
    {40, "", "Aux. Input Mode", "", DecimalText, 1, 0},
    {41, "", "Communication Mode", "", DecimalText, 1, 0},
    {42, "", "Setup Lock", "", SetupLockText, 1, 0},
};

static_assert(std::size(SettingItems) == std::size(Settings), "every setting has one catalogue row");

const TSetting* FindSetting(const std::string& Name)
{
    for (const TSetting& s : Settings)
        if (Name == s.Name)
            return &s;
    return nullptr;
}

const TSettingItem* FindSettingItem(int Index)
{
    for (const TSettingItem& item : SettingItems)
        if (item.Index == Index)
            return &item;
    return nullptr;
}

} // namespace

// ------------------------------------------------------------------ state --

bool TState::StatusBit(int Bit) const
{
    if (Bit == StatusWordBits::AltEncodingBit)
        return AltEncoding;
    if (Bit < 0 || Bit >= StatusWordBits::Count)
        return false;
    return StatusBits[static_cast<size_t>(Bit < StatusWordBits::AltEncodingBit ? Bit : Bit - 1)];
}

TKalvexProInterface::TKalvexProInterface() : TFamilyBase(S, MonitorTables) {}

// ------------------------------------------------------------- operations --

bool TKalvexProInterface::CompleteNow() { return !S.AltEncoding || Received(AuxBatteryVoltageFlag); }

int32_t TKalvexProInterface::Version() { return S.Id.Version; }
int32_t TKalvexProInterface::Revision() { return -1; }

bool TKalvexProInterface::SetName(const std::string& Name)
{
    S.Id.Name = Name;
    return true;
}

std::string TKalvexProInterface::GetName()
{
    if (!S.Id.Name.empty())
        return S.Id.Name;
    if (S.TypeCode == LiteTypeCode)
        return "Kalvex Lite";
    if (S.TypeCode == ProTypeCode)
        return "Kalvex Pro";
    return {};
}

std::string TKalvexProInterface::GetDeviceName() { return S.Id.DeviceName; }
std::string TKalvexProInterface::GetDescription() { return "Battery Monitor"; }

// --------------------------------------------------------------- commands --

int64_t TKalvexProInterface::CommandData(const TFamilyCommand&) { return S.InstallerLockPassword; }

bool TKalvexProInterface::AwaitFlags(const TFamilyCommand& Command)
{
    if (Command.Flag != FunctionGroupsFlag)
        return TFamilyBase::AwaitFlags(Command);
    // The dump takes seconds on the bus; each group is reported as it comes.
    ReportProgress(ReadingSettingsStep, 0, FunctionGroupCount);
    ReadingSettings = true;
    const bool received = TFamilyBase::AwaitFlags(Command);
    ReadingSettings = false;
    return received;
}

bool TKalvexProInterface::SendCommand(const std::string& Name)
{
    const bool result = TFamilyBase::SendCommand(Name);
    if (result && (Name == "CMD_INSTALLER_LOCK_ON" || Name == "CMD_INSTALLER_LOCK_OFF"))
        TakeAcknowledgedLock(Name == "CMD_INSTALLER_LOCK_ON");
    return result;
}

// The monitor has acknowledged a lock change, but the status word stored
// may be one it sent before: what is read of the lock from now on must not
// contradict the acknowledgement. Take the acknowledged state, then ask for
// the status word so that everything else in it is the monitor's own too.
void TKalvexProInterface::TakeAcknowledgedLock(bool Locked)
{
    const size_t bit = StatusWordBits::InstallerLockBit; // below the encoding bit: stored at its own index
    S.StatusBits[bit] = Locked;
    if (const TFamilyCommand* ask = FindCommand(Command::GetStatusWord, TCommandWait::Flags))
        RunCommandStep(*ask);
}

// -------------------------------------------------------------- reception --

// Identified: ask for everything. Sent once the reply is fully taken in,
// so that a link that fails to write loses none of it.
void TKalvexProInterface::Accepted(const TZelLinkMessage& Msg)
{
    if (Msg.Code == Reply::Identification)
        SendCommand("CMD_GET_ALL_STATUS");
}

void TKalvexProInterface::Decode(const TZelLinkMessage& Msg)
{
    switch (Msg.Code) {
    case Reply::FunctionGroup:
        DecodeFunctionGroup(Msg);
        return;
    case Reply::HistoryDump:
        DecodeHistory(Msg);
        return;
    case Reply::StatusDump:
        DecodeStatusDump(Msg);
        return;
    default:
        break;
    }
    if (const TValueReply* format = FindValueReply(Msg.Code))
        DecodeValue(Msg, *format);
    // Other codes are accepted and carry nothing for us.
}

void TKalvexProInterface::DecodeValue(const TZelLinkMessage& Msg, const TValueReply& Format)
{
    const int32_t value = UnpackValue(
        Msg.Data, Msg.DataLength, Format.DataLength, S.AltEncoding ? Format.AltSignBit : Format.SignBit);
    const bool altEncoding = S.AltEncoding;
    if (TStore store = FindStore(Msg.Code))
        store(S, value, Msg);
    Flags.SetData(Msg.Code);
    // Values that came before the status word named the other encoding were
    // read in the wrong one: the device is not complete until they come again.
    if (S.AltEncoding != altEncoding && !S.Complete)
        for (int flag : EncodingDependentFlags)
            Flags.Data.reset(static_cast<size_t>(flag));
}

// The dumps are read from fixed positions. A dump shorter than its layout is
// refused: the bytes past its end were never sent, and taking them would put
// stale data into the settings or counters.
void TKalvexProInterface::DecodeFunctionGroup(const TZelLinkMessage& Msg)
{
    const TFunctionGroupLayout* layout =
        Msg.DataLength > 0 ? FunctionGroupLayout(Msg.Data[0], S.Id.Version) : nullptr;
    if (!layout || Msg.DataLength < layout->DataLength())
        throw EGeneralCommError(ReceptionErrorText);
    ReadFunctionGroup(*layout, Msg.Data, S.Functions);
    Flags.SetData(FunctionGroupFlag(layout->Group));
    if (ReadingSettings)
        ReportProgress(ReadingSettingsStep, FunctionGroupsReceived(), FunctionGroupCount);
}

int TKalvexProInterface::FunctionGroupsReceived() const
{
    int count = 0;
    for (int group = 1; group <= FunctionGroupCount; ++group)
        count += Flags.Data.test(static_cast<size_t>(FunctionGroupFlag(group))) ? 1 : 0;
    return count;
}

void TKalvexProInterface::DecodeHistory(const TZelLinkMessage& Msg)
{
    const int part = Msg.DataLength > 0 ? Msg.Data[0] : 0;
    if (part < 1 || part > HistoryPartCount || Msg.DataLength < HistoryPartDataLength(part))
        throw EGeneralCommError(ReceptionErrorText);
    for (const THistorySlot& slot : HistoryLayout)
        if (slot.Part == part)
            S.History[slot.Field] = ReadGroups(Msg.Data, slot.FirstByte, slot.Bytes);
    Flags.SetData(HistoryPartFlag(part));
    RequestAnswered(Command::GetHistoryDump);
}

void TKalvexProInterface::DecodeStatusDump(const TZelLinkMessage& Msg)
{
    using namespace StatusDumpLayout;
    if (Msg.DataLength < DataLength || Msg.Data[0] != Marker)
        throw EGeneralCommError(ReceptionErrorText);
    S.DaysRunning = static_cast<int32_t>(ReadGroups(Msg.Data, DaysRunningAt, FieldBytes) >> DaysShift);
    S.DaysSinceSynchronized =
        static_cast<int32_t>(ReadGroups(Msg.Data, DaysSinceSynchronizedAt, FieldBytes) >> DaysShift);
    const double efficiency = ReadGroups(Msg.Data, ChargeEfficiencyAt, FieldBytes);
    S.ChargeEfficiency = static_cast<int32_t>(RoundHalfAway(efficiency / ChargeEfficiencyOne * 1000));
    Flags.SetData(StatusDumpFlag);
    RequestAnswered(Command::GetStatusDump);
}

// --------------------------------------------------------------- settings --

bool TKalvexProInterface::BeginSettings()
{
    S.ProgramFunctions = S.Functions;
    return true;
}

bool TKalvexProInterface::SetParameter(const std::string& Name, int32_t Value)
{
    if (const TSetting* setting = FindSetting(Name)) {
        S.ProgramFunctions[setting->Index] =
            static_cast<int32_t>(Clamp(0, LargestCode(*setting, S.Id.Version), Value));
        return true;
    }
    if (Name == "STAT_INSTALLER_LOCK_PASSWORD") {
        S.InstallerLockPassword = static_cast<int32_t>(Clamp(0, 65535, Value));
        return true;
    }
    return false;
}

bool TKalvexProInterface::ProgramSettings()
{
    try {
        for (int group = 1; group <= FunctionGroupCount; ++group) {
            ReportProgress(WritingSettingsStep, group - 1, FunctionGroupCount);
            // The version is read per group: an identification reply may
            // arrive during the previous group's wait.
            const int32_t version = S.Id.Version;
            const TFunctionGroupLayout& layout = *FunctionGroupLayout(group, version);
            // The self-discharge rate travels in group 5; only that group's
            // write cuts it, so a write that stops earlier leaves it as set.
            if (group == 5 && version < NewerVersion &&
                S.ProgramFunctions[SelfDischargeRateSetting] > OneByteSelfDischargeLimit)
                S.ProgramFunctions[SelfDischargeRateSetting] = OneByteSelfDischargeLimit;

            // What this group sends; SetParameter calls during the wait do
            // not change what is recorded as programmed.
            const TSettingCodes sent = S.ProgramFunctions;
            TSettingCodes onWire = sent;
            onWire[UnnamedSetting] = 0;
            TZelLinkMessage msg = Request(Command::FunctionGroup);
            msg.DataLength = WriteFunctionGroup(layout, onWire, msg.Data);

            if (!Transmit(msg, ProgramAcknowledgeMs))
                throw EGeneralCommError(
                    "Error programming settings (function group " + std::to_string(group) + ")!");
            for (uint8_t i = 0; i < layout.FieldCount; ++i) {
                const uint8_t index = layout.Fields[i].Index;
                S.Functions[index] = sent[index];
            }
        }
    } catch (const EGeneralCommError&) {
        return false;
    }
    ReportProgress(WritingSettingsStep, FunctionGroupCount, FunctionGroupCount);
    return true;
}

// -------------------------------------------------------------- catalogue --

bool TKalvexProInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    for (const TItem& item : Items) {
        if (Name == item.Name) {
            Parameter = MakeItem(item, S);
            return true;
        }
    }
    return SettingParameter(Name, S.Functions, Parameter);
}

bool TKalvexProInterface::SettingParameter(
    const std::string& Name, const TSettingCodes& Codes, TDeviceParameter& Parameter)
{
    const TSetting* setting = FindSetting(Name);
    const TSettingItem* item = setting ? FindSettingItem(setting->Index) : nullptr;
    if (!item)
        return false;
    const int32_t code = Codes[item->Index];
    const int64_t argument = static_cast<int64_t>(code) * item->Multiplier + item->Offset;
    Parameter = MakeParameter(Setup, item->Subgroup, item->Caption, item->Format(argument, Codes), item->Units, code,
        0, setting->Largest, 0);
    return true;
}
