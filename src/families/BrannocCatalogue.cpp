// The chargers' catalogue of named values: measured values, status, the
// alarm settings and the items of the four charge programs, all shown from
// what the charger last told us (its received settings for the setup).

#include "families/BrannocInterface.h"
#include "families/Catalogue.h"

#include "common/Common.h"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace Brannoc;
using TState = TBrannocInterface::TState;

namespace {

// ------------------------------------------------------------ formatters --

std::string StageCaption(int64_t Number)
{
    for (const TStage& stage : Stages)
        if (stage.Number == Number)
            return stage.Caption;
    return UnknownStageCaption;
}

std::string ContactText(int64_t Code) { return AlarmContactText(Code, "None"); }

// Conditions 1 to 4 test the voltage or the current; any other code tests
// nothing: a timer then always starts, a stage never ends by its value.
constexpr const char* ConditionTexts[] = {"Voltage >=", "Voltage <=", "Current >=", "Current <="};
std::string StartConditionText(int64_t Code) { return PickText(ConditionTexts, Code - 1, "Always"); }
std::string EndConditionText(int64_t Code) { return PickText(ConditionTexts, Code - 1, "Disabled"); }

// Bits 0 to 7 the external alarms, bits 8 and 9 the two alarm contacts.
constexpr const char* AlarmStatusWords[] = {
    "[ ]1 ", "[ ]2 ", "[ ]3 ", "[ ]4 ", "[ ]5 ", "[ ]6 ", "[ ]7 ", "[ ]8 ", "[1] ", "[2] "};
std::string AlarmStatusText(int64_t Code)
{
    const std::string text = SetBitWords(AlarmStatusWords, Code);
    return text.empty() ? "None" : text;
}

// A time code stands for a duration that grows in coarser steps: each span
// starts at its first code and adds its step per code up to the next span.
struct TTimeSpan {
    int32_t FirstCode;
    int64_t FirstSeconds;
    int64_t StepSeconds;
};

constexpr int64_t Minute = 60;
constexpr int64_t Hour = 60 * Minute;
constexpr int64_t Day = 24 * Hour;

constexpr TTimeSpan TimeSpans[] = {
    {0, 0, 5},                      // 0, 5, 10 s
    {3, 15, 15},                    // 15, 30, 45 s
    {6, Minute, 30},                // 1 to 5 min. in half minutes
    {15, 6 * Minute, Minute},       // 6 to 10 min.
    {20, 15 * Minute, 15 * Minute}, // 15, 30, 45 min.
    {23, Hour, 30 * Minute},        // 1 to 5 hrs. in half hours
    {32, 6 * Hour, Hour},           // 6 to 23 hrs.
    {50, Day, 12 * Hour},           // 1 to 5 days in half days
    {59, 6 * Day, Day},             // 6 to 30 days
};
constexpr int32_t InfiniteTimeCode = 84;

struct TTimeUnit {
    int64_t Seconds;
    const char* One;
    const char* Many;
};

constexpr TTimeUnit TimeUnits[] = {{Day, "day", "days"}, {Hour, "hr.", "hrs."}, {Minute, "min.", "min."},
    {1, "sec.", "sec."}};

std::string CountText(int64_t Seconds, const TTimeUnit& Unit)
{
    const int64_t count = Seconds / Unit.Seconds;
    return std::to_string(count) + " " + (count == 1 ? Unit.One : Unit.Many);
}

// In the largest unit that fits, and what remains, if anything, in the next
// smaller one: "1 day and 12 hrs.".
std::string DurationText(int64_t Seconds)
{
    size_t unit = 0;
    while (unit + 1 < std::size(TimeUnits) && Seconds < TimeUnits[unit].Seconds)
        ++unit;
    const std::string text = CountText(Seconds, TimeUnits[unit]);
    const int64_t rest = Seconds % TimeUnits[unit].Seconds;
    return rest == 0 ? text : text + " and " + CountText(rest, TimeUnits[unit + 1]);
}

// Codes from InfiniteTimeCode up, and codes below 0, mean no limit.
std::string TimeText(int64_t Code)
{
    if (Code < 0 || Code >= InfiniteTimeCode)
        return "Infinite";
    const TTimeSpan* span = &TimeSpans[0];
    for (const TTimeSpan& s : TimeSpans)
        if (Code >= s.FirstCode)
            span = &s;
    return DurationText(span->FirstSeconds + (Code - span->FirstCode) * span->StepSeconds);
}

// A stage's voltage: 5 mV steps above 10.50 V.
constexpr int StageVoltageStep = 5;
constexpr int StageVoltageOffset = 1050;
constexpr int32_t LargestStageVoltageCode = 110; // 16.00 V

std::string StageVoltageText(int64_t Code) { return Fixed64ToText(Code * StageVoltageStep + StageVoltageOffset, 2); }

std::string DecimalText(int64_t Number) { return std::to_string(Number); }

// A timer's start value or a stage's end value is a voltage or a current as
// its condition says, and means nothing when the condition tests neither;
// its range's ends are shown as the value is.
void ShowConditionValue(int32_t Condition, TDeviceParameter& Parameter)
{
    enum : int32_t { VoltageAbove = 1, VoltageBelow = 2, CurrentAbove = 3, CurrentBelow = 4 };
    std::string (*text)(int64_t) = DecimalText;
    if (Condition == VoltageAbove || Condition == VoltageBelow) {
        text = StageVoltageText;
        Parameter.ValueText = text(Parameter.Value);
        Parameter.Units = "V";
        Parameter.Maximum = LargestStageVoltageCode;
        Parameter.Decimals = 2;
    } else if (Condition == CurrentAbove || Condition == CurrentBelow) {
        Parameter.ValueText = text(Parameter.Value);
        Parameter.Units = "%";
        Parameter.Maximum = 100;
        Parameter.Decimals = 0;
    } else {
        Parameter.ValueText = "n/a";
        Parameter.Units.clear();
        Parameter.Value = 0;
        Parameter.Maximum = 0;
        Parameter.Decimals = 0;
    }
    Parameter.Minimum = 0;
    Parameter.MinimumText = text(Parameter.Minimum);
    Parameter.MaximumText = text(Parameter.Maximum);
}

// The tables below are constant expressions, so their shared captions must be too.
constexpr const char* Parameter = "Parameter";
constexpr const char* Status = "Status";
constexpr const char* Setup = "Setup";
constexpr const char* DCOut = "DC Out";

// ------------------------------------------------------ the charger's rows --

using TContext = TCatalogueContext<TState>;
using TRow = TCatalogueRow<TState>;
using TSource = int64_t (*)(const TContext&);
using TFormat = std::string (*)(int64_t, const TContext&);

constexpr TFormat StageFormat = PlainFormat<StageCaption, TState>;
constexpr TFormat SwitchFormat = PlainFormat<SwitchText, TState>;
constexpr TFormat LedFormat = PlainFormat<LedText, TState>;
constexpr TFormat TimeFormat = PlainFormat<TimeText, TState>;
constexpr TFormat ContactFormat = PlainFormat<ContactText, TState>;
constexpr TFormat YesNoCode = YesNoCodeFormat<TState>;
constexpr TFormat OnOffCode = OnOffCodeFormat<TState>;
constexpr TFormat Celsius = FixedFormat<0, -20, TState>; // codes count degrees from -20 °C

// The output's ranges follow the model; a device of no charger model has no
// output values to show.
constexpr auto DCOutVoltageRange = MaximumByModel<FindModel, &TFamilyModel::MaximumVoltage, TState>;
constexpr auto DCOutCurrentRange = MaximumByModel<FindModel, &TFamilyModel::MaximumCurrent, TState>;

// A field of the received settings.
template <auto Member>
int64_t Setting(const TContext& Context)
{
    return Context.State.ReceivedSetup.*Member;
}

constexpr TRow StatusItem(const char* Name, const char* Caption, TSource Source, TShow Show,
    int Flag = StatusWordReceived)
{
    return {Name, Status, "", Caption, "", Source, Show, nullptr, 0, 1, 0, TReceivedBy(Flag)};
}

// Only displayed ranges: the LEDs can show all six states, but the range
// stays the green one; stored files do not depend on it.
constexpr TRow LedItem(const char* Name, const char* Caption, TSource Source)
{
    return {Name, Status, "", Caption, "", Source, TShow::Formatted, LedFormat, 0, 2, 0, TReceivedBy(LedWordShownFlag)};
}

// Block is the flag of the setup block that carries the setting.
template <auto Member>
constexpr TRow SettingItem(const char* Name, const char* Caption, const char* Units, TFormat Format,
    int32_t Maximum, int Block, int32_t Decimals = 0)
{
    return {Name, Setup, "", Caption, Units, Setting<Member>, TShow::Formatted, Format, 0, Maximum, Decimals,
        TReceivedBy(Block)};
}

constexpr TShow Number = TShow::Number;
constexpr TShow YesNo = TShow::YesNo;
constexpr TShow OnOff = TShow::OnOff;
constexpr TFormat Decimal = FixedFormat<0, 0, TState>;
constexpr TFormat Tenths = FixedFormat<1, 0, TState>;

constexpr TRow Catalogue[] = {
    {"PAR_DC_OUT_VOLTAGE", Parameter, DCOut, "Voltage", "V", Field<&TState::DCOutVoltage>, Number, nullptr, 0,
        0 /* by model */, 1, TReceivedBy(DCOutVoltageReceived), 0, DCOutVoltageRange},
    {"PAR_DC_OUT_CURRENT", Parameter, DCOut, "Current", "A", Field<&TState::DCOutCurrent>, Number, nullptr, 0,
        0 /* by model */, 1, TReceivedBy(DCOutCurrentReceived), 0, DCOutCurrentRange},
    {"PAR_DC_OUT_CURRENT_PERCENT", Parameter, DCOut, "Current", "%", Field<&TState::DCOutCurrentPercent>, Number,
        nullptr, 0, 100, 0, TReceivedBy(DCOutCurrentPercentReceived)},
    {"PAR_BATTERY_TEMPERATURE", Parameter, "Battery", "Temperature", "°C", Field<&TState::ChargerBatteryTemperature>,
        Number, nullptr, -200, 500, 1, TReceivedBy(BatteryTemperatureReceived)},
    {"SPEC_NOMINAL_BATTERY_VOLTAGE", "Specification", "", "Nominal Battery Voltage", "",
        Field<&TState::NominalBatteryVoltage>, Number, nullptr, 0, 48, 0},

    {"STAT_CHARGE_STAGE", Status, "", "Charge Stage", "", Field<&TState::ChargeStage>, TShow::Formatted, StageFormat,
        0, 15, 0, TReceivedBy(ChargeStageReceived)},
    StatusItem("STAT_NORMAL_MODE", "Normal Mode", Field<&TState::NormalMode>, OnOff),
    StatusItem("STAT_FORCED_FLOAT_MODE", "Forced Float Mode", Field<&TState::ForcedFloatMode>, OnOff),
    StatusItem("STAT_ERROR_MODE", "Error Mode", Field<&TState::ErrorMode>, OnOff),
    StatusItem("STAT_STANDBY_MODE", "Standby Mode", Field<&TState::StandbyMode>, OnOff),
    StatusItem("STAT_ALARM_CONTACT_TRIGGERED", "Alarm Contact Triggered", Field<&TState::AlarmContactTriggered>, YesNo),
    StatusItem("STAT_FAN_RUNNING", "Fan Running", Field<&TState::FanRunning>, YesNo),
    StatusItem("STAT_EXTERNAL_PROGRAMMING_ENABLED", "External Programming", Field<&TState::ExternalProgrammingEnabled>,
        OnOff),
    {"STAT_POWER_SWITCH_POSITION", Status, "", "Power Switch Position", "", Field<&TState::PowerSwitchPosition>,
        TShow::Formatted, SwitchFormat, 0, 2, 0, TReceivedBy(LedWordShownFlag)},
    LedItem("STAT_POWER_BAR_LED_5_PERCENT", "Power Bar Led 5%", Element<&TState::PowerBarLeds, 0>),
    LedItem("STAT_POWER_BAR_LED_25_PERCENT", "Power Bar Led 25%", Element<&TState::PowerBarLeds, 1>),
    LedItem("STAT_POWER_BAR_LED_50_PERCENT", "Power Bar Led 50%", Element<&TState::PowerBarLeds, 2>),
    LedItem("STAT_POWER_BAR_LED_75_PERCENT", "Power Bar Led 75%", Element<&TState::PowerBarLeds, 3>),
    LedItem("STAT_POWER_BAR_LED_100_PERCENT", "Power Bar Led 100%", Element<&TState::PowerBarLeds, 4>),
    LedItem("STAT_CHARGE_STATUS_LED_0_PERCENT", "Charge Status Bar Led 0%", Element<&TState::ChargeStatusLeds, 0>),
    LedItem("STAT_CHARGE_STATUS_LED_50_PERCENT", "Charge Status Bar Led 50%", Element<&TState::ChargeStatusLeds, 1>),
    LedItem("STAT_CHARGE_STATUS_LED_80_PERCENT", "Charge Status Bar Led 80%", Element<&TState::ChargeStatusLeds, 2>),
    LedItem("STAT_CHARGE_STATUS_LED_100_PERCENT", "Charge Status Bar Led 100%", Element<&TState::ChargeStatusLeds, 3>),
    StatusItem("STAT_EXTERNAL_ALARM_1", "External Alarm 1", Element<&TState::ExternalAlarms, 0>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_2", "External Alarm 2", Element<&TState::ExternalAlarms, 1>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_3", "External Alarm 3", Element<&TState::ExternalAlarms, 2>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_4", "External Alarm 4", Element<&TState::ExternalAlarms, 3>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_5", "External Alarm 5", Element<&TState::ExternalAlarms, 4>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_6", "External Alarm 6", Element<&TState::ExternalAlarms, 5>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_7", "External Alarm 7", Element<&TState::ExternalAlarms, 6>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_EXTERNAL_ALARM_8", "External Alarm 8", Element<&TState::ExternalAlarms, 7>, OnOff,
        ExternalAlarmsReceived),
    StatusItem("STAT_INSTALLER_LOCK", "Installer Lock", Field<&TState::InstallerLock>, OnOff),
    {"STAT_INSTALLER_LOCK_PASSWORD", Status, "", "Installer Lock Password", "", Field<&TState::InstallerLockPassword>,
        Number, nullptr, 0, 65535, 0, TReceivedBy(PasswordReceived)},

    SettingItem<&TSetup::ChargeProgramSelect>("FUNC_CHARGE_PROGRAM_SELECT", "Charge Program", "", Decimal, 3,
        Block115Received),
    SettingItem<&TSetup::BuzzerEnable>("FUNC_BUZZER_ENABLE", "Buzzer Enable", "", YesNoCode, 1, Block56Received),
    SettingItem<&TSetup::ACFailMemoryTime>("FUNC_AC_FAIL_MEMORY_TIME", "AC Fail Memory Time", "", TimeFormat, 50,
        Block56Received),
    SettingItem<&TSetup::LowBatteryVoltageAlarmEnable>(
        "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ENABLE", "Low Battery Voltage Alarm Enable", "", YesNoCode, 1, Block64Received),
    SettingItem<&TSetup::LowBatteryVoltageAlarmOn>(
        "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", "Low Battery Voltage Alarm On", "V", Tenths, 200, Block64Received, 1),
    SettingItem<&TSetup::LowBatteryVoltageAlarmOff>(
        "FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF", "Low Battery Voltage Alarm Off", "V", Tenths, 200, Block64Received, 1),
    SettingItem<&TSetup::LowBatteryVoltageAlarmOnDelay>(
        "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON_DELAY", "Low Battery Voltage Alarm On Delay", "", TimeFormat, 23,
        Block64Received),
    SettingItem<&TSetup::LowBatteryVoltageAlarmContact>(
        "FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT", "Low Battery Voltage Alarm Contact", "", ContactFormat, 13,
        Block64Received),
    SettingItem<&TSetup::HighBatteryVoltageAlarmEnable>(
        "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE", "High Battery Voltage Alarm Enable", "", YesNoCode, 1,
        Block65Received),
    SettingItem<&TSetup::HighBatteryVoltageAlarmOn>(
        "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", "High Battery Voltage Alarm On", "V", Tenths, 200, Block65Received, 1),
    SettingItem<&TSetup::HighBatteryVoltageAlarmOff>(
        "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF", "High Battery Voltage Alarm Off", "V", Tenths, 200, Block65Received, 1),
    SettingItem<&TSetup::HighBatteryVoltageAlarmOnDelay>(
        "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON_DELAY", "High Battery Voltage Alarm On Delay", "", TimeFormat, 23,
        Block65Received),
    SettingItem<&TSetup::HighBatteryVoltageAlarmContact>(
        "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_CONTACT", "High Battery Voltage Alarm Contact", "", ContactFormat, 13,
        Block65Received),
    SettingItem<&TSetup::LowBatteryTemperatureAlarmEnable>(
        "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ENABLE", "Low Battery Temperature Alarm Enable", "", YesNoCode, 1,
        Block70Received),
    SettingItem<&TSetup::LowBatteryTemperatureAlarmOn>(
        "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", "Low Battery Temperature Alarm On", "°C", Celsius, 70,
        Block70Received),
    SettingItem<&TSetup::LowBatteryTemperatureAlarmContact>(
        "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", "Low Battery Temperature Alarm Contact", "", ContactFormat, 13,
        Block70Received),
    SettingItem<&TSetup::HighBatteryTemperatureAlarmEnable>(
        "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ENABLE", "High Battery Temperature Alarm Enable", "", YesNoCode, 1,
        Block71Received),
    SettingItem<&TSetup::HighBatteryTemperatureAlarmOn>(
        "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON", "High Battery Temperature Alarm On", "°C", Celsius, 70,
        Block71Received),
    SettingItem<&TSetup::HighBatteryTemperatureAlarmContact>(
        "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT", "High Battery Temperature Alarm Contact", "", ContactFormat,
        13, Block71Received),
    SettingItem<&TSetup::SetupLock>("FUNC_SETUP_LOCK", "Setup Lock", "", OnOffCode, 1, NeverReceived.Flag),
};

// ------------------------------------------------- charge program items --
// Rows by item name, one table per section. Their context is the received
// settings with the parsed name; the subgroup, and a stage's caption in
// front of its item's, come from the name.

struct TProgramItemView {
    const TSetup& Setup;
    TProgramItemName Name;

    const TChargeProgram& Program() const { return Setup.ChargePrograms[static_cast<size_t>(Name.Program - 1)]; }
    const TChargeStage& Stage() const { return Program().Stages[static_cast<size_t>(Name.StagePosition)]; }
};

using TItemContext = TCatalogueContext<TProgramItemView>;
using TItemRow = TCatalogueRow<TProgramItemView>;
using TItemFormat = std::string (*)(int64_t, const TItemContext&);
using TItemAdjust = bool (*)(const TItemContext&, TDeviceParameter&);

// The field the name's item is held in: every numeric row below has one
// (checked at compile time).
int64_t ItemValue(const TItemContext& Context)
{
    return *ProgramItemField(Context.State.Name, Context.State.Setup);
}

int64_t NoNumber(const TItemContext&) { return 0; }
std::string ProgramName(int64_t, const TItemContext& Context) { return Context.State.Program().Name; }

bool ChargeTimerStartValue(const TItemContext& Context, TDeviceParameter& Parameter)
{
    ShowConditionValue(Context.State.Program().MaximumChargeTimerStartCondition, Parameter);
    return true;
}

bool StageTimerStartValue(const TItemContext& Context, TDeviceParameter& Parameter)
{
    ShowConditionValue(Context.State.Stage().MaximumStageTimerStartCondition, Parameter);
    return true;
}

bool StageEndValue(const TItemContext& Context, TDeviceParameter& Parameter)
{
    ShowConditionValue(Context.State.Stage().StageEndCondition, Parameter);
    return true;
}

constexpr TItemFormat ItemDecimal = FixedFormat<0, 0, TProgramItemView>;
constexpr TItemFormat ItemHundredths = FixedFormat<2, 0, TProgramItemView>;
constexpr TItemFormat ItemCelsius = FixedFormat<0, -20, TProgramItemView>;
constexpr TItemFormat ItemTime = PlainFormat<TimeText, TProgramItemView>;
constexpr TItemFormat ItemStage = PlainFormat<StageCaption, TProgramItemView>;
constexpr TItemFormat ItemStartCondition = PlainFormat<StartConditionText, TProgramItemView>;
constexpr TItemFormat ItemEndCondition = PlainFormat<EndConditionText, TProgramItemView>;
constexpr TItemFormat ItemAlarmStatus = PlainFormat<AlarmStatusText, TProgramItemView>;
constexpr TItemFormat ItemTrueFalse = TrueFalseCodeFormat<TProgramItemView>;
constexpr TItemFormat ItemStageVoltage = PlainFormat<StageVoltageText, TProgramItemView>;

// No reply flag of a row says whether an item has come, but its part of the
// program (ListSection): the rows keep the default.
constexpr TItemRow Item(const char* Name, const char* Caption, const char* Units, TItemFormat Format, int32_t Maximum,
    int32_t Decimals = 0, TItemAdjust Adjust = nullptr)
{
    return {Name, Setup, "", Caption, Units, ItemValue, TShow::Formatted, Format, 0, Maximum, Decimals,
        ByIdentification, 0, Adjust};
}

// Shown as its condition says (ShowConditionValue).
constexpr TItemRow ConditionValueItem(const char* Name, const char* Caption, TItemAdjust Adjust)
{
    return Item(Name, Caption, "", ItemDecimal, 0, 0, Adjust);
}

constexpr TItemRow HeaderItems[] = {
    {"PROGRAM_NAME", Setup, "", "Program Name", "", NoNumber, TShow::Formatted, ProgramName, 0, 0, 0},
    Item("PROGRAM_TYPE", "Program Type", "", ItemDecimal, 15),
    Item("PROGRAM_VERSION", "Program Version", "", ItemDecimal, 15),
};

constexpr TItemRow GeneralItems[] = {
    Item("NOMINAL_BATTERY_TEMPERATURE", "Nominal Battery Temperature", "°C", ItemCelsius, 70),
    Item("TEMPERATURE_COMPENSATION", "Temperature Compensation", "V/°C", ItemHundredths, 10, 2),
    Item("MAXIMUM_ALLOWED_POSITIVE_COMPENSATION", "Maximum Allowed Positive Compensation", "V", ItemHundredths, 100, 2),
    Item("MAXIMUM_ALLOWED_NEGATIVE_COMPENSATION", "Maximum Allowed Negative Compensation", "V", ItemHundredths, 100, 2),
    Item("MAXIMUM_CHARGE_TIME", "Maximum Charge Time", "", ItemTime, 50),
    Item("MAXIMUM_CHARGE_TIMER_START_CONDITION", "Maximum Charge Timer Start Condition", "", ItemStartCondition, 5),
    ConditionValueItem(
        "MAXIMUM_CHARGE_TIMER_START_VALUE", "Maximum Charge Timer Start Value", ChargeTimerStartValue),
    Item("ON_MAXIMUM_CHARGE_TIME_OUT_GO_TO", "On Maximum Charge Time-out Go To", "", ItemStage, 15),
    Item("FIRST_STAGE", "First Stage", "", ItemStage, 15),
};

// Captions follow the stage's own.
constexpr TItemRow StageItemRows[] = {
    Item("ENABLED", " Enabled", "", ItemTrueFalse, 1),
    // Only a displayed range: ten bits would end at 1023; stored files do
    // not depend on it.
    Item("ALARM_STATUS", " Alarm Status", "", ItemAlarmStatus, 1024),
    Item("VOLTAGE", " Voltage", "V", ItemStageVoltage, LargestStageVoltageCode, 2),
    Item("CURRENT", " Current", "%", ItemDecimal, 100),
    Item("MINIMUM_STAGE_TIME", " Minimum Stage Time", "", ItemTime, 50),
    Item("MAXIMUM_STAGE_TIME", " Maximum Stage Time", "", ItemTime, 83),
    Item("MAXIMUM_STAGE_TIMER_START_CONDITION", " Maximum Stage Timer Start Condition", "", ItemStartCondition, 5),
    ConditionValueItem("MAXIMUM_STAGE_TIMER_START_VALUE", " Maximum Stage Timer Start Value", StageTimerStartValue),
    Item("ON_STAGE_TIME_OUT_GO_TO", " On Maximum Stage Time-out Go To", "", ItemStage, 15),
    Item("STAGE_END_CONDITION", " Stage End Condition", "", ItemEndCondition, 5),
    ConditionValueItem("STAGE_END_VALUE", " Stage End Value", StageEndValue),
    Item("STAGE_END_DELAY", " Stage End Delay", "", ItemTime, 23),
    Item("ON_STAGE_END_GO_TO", " On Stage End Go To", "", ItemStage, 15),
};

// ItemValue reads the field of the row's item: each numeric row must name
// an item of its section that the settings record holds.
constexpr bool SameName(const char* A, const char* B)
{
    while (*A && *A == *B)
        ++A, ++B;
    return *A == *B;
}

template <size_t N>
constexpr bool ProgramRowsHaveFields(const TItemRow (&Items)[N], TSection Section)
{
    for (const TItemRow& row : Items) {
        bool found = row.Source != ItemValue;
        for (const TProgramItem& item : ProgramItems)
            found = found || (item.Section == Section && SameName(item.Name, row.Name));
        if (!found)
            return false;
    }
    return true;
}

constexpr bool StageRowsHaveFields()
{
    for (const TItemRow& row : StageItemRows) {
        bool found = false;
        for (const TStageItem& item : StageItems)
            found = found || SameName(item.Name, row.Name);
        if (!found)
            return false;
    }
    return true;
}

static_assert(ProgramRowsHaveFields(HeaderItems, TSection::Header));
static_assert(ProgramRowsHaveFields(GeneralItems, TSection::General));
static_assert(StageRowsHaveFields());

TRows<TItemRow> SectionRows(TSection Section)
{
    switch (Section) {
    case TSection::Header:
        return Rows(HeaderItems);
    case TSection::General:
        return Rows(GeneralItems);
    case TSection::Stage:
        break;
    }
    return Rows(StageItemRows);
}

// Row's item of the program and section that Name says: the row's record,
// headed by the program, a stage's caption in front of its item's.
bool MakeProgramItem(
    const TItemRow& Row, const TProgramItemName& Name, const TState& State, TDeviceParameter& Parameter)
{
    const TProgramItemView view{State.ReceivedSetup, Name};
    TDeviceParameter made;
    if (!MakeCatalogueItem(Row, TItemContext{view, State.Id.Version}, made))
        return false;
    made.Subgroup = "Charge Program " + std::to_string(Name.Program);
    if (Name.Section == TSection::Stage)
        made.Caption = Stages[static_cast<size_t>(Name.StagePosition)].Caption + made.Caption;
    Parameter = made;
    return true;
}

bool ProgramItemParameter(const std::string& Name, const TState& State, TDeviceParameter& Parameter)
{
    TProgramItemName parsed;
    if (!ParseProgramItemName(Name, parsed))
        return false;
    const TItemRow* row = FindCatalogueRow(SectionRows(parsed.Section), parsed.Item);
    return row && MakeProgramItem(*row, parsed, State, Parameter);
}

// Whether the part of a program that holds Name's item has come.
bool PartReceived(const TChargeProgram& Program, const TProgramItemName& Name)
{
    switch (Name.Section) {
    case TSection::Header:
        return Program.HeaderReceived;
    case TSection::General:
        return Program.GeneralReceived;
    case TSection::Stage:
        break;
    }
    return Program.Stages[static_cast<size_t>(Name.StagePosition)].Received;
}

// Appends the items of one section of a program, named as
// ParseProgramItemName reads them (Prefix is "CCPn_" and the section's key).
void ListSection(const TState& State, TProgramItemName Name, const std::string& Prefix, bool ProgramReceived,
    std::vector<TNamedValue>& Values)
{
    const TChargeProgram& program = State.ReceivedSetup.ChargePrograms[static_cast<size_t>(Name.Program - 1)];
    const bool received = ProgramReceived && PartReceived(program, Name);
    for (const TItemRow& row : SectionRows(Name.Section)) {
        Name.Item = row.Name;
        TNamedValue value;
        if (!MakeProgramItem(row, Name, State, value.Parameter))
            continue;
        value.Name = Prefix + "_" + row.Name;
        value.Received = received;
        Values.push_back(std::move(value));
    }
}

} // namespace

bool TBrannocInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return CatalogueParameter(Name, S, Parameter);
}

bool TBrannocInterface::CatalogueParameter(const std::string& Name, const TState& State, TDeviceParameter& Parameter)
{
    return LookUpCatalogue(Rows(Catalogue), Name, TContext{State, State.Id.Version}, Parameter)
        || ProgramItemParameter(Name, State, Parameter);
}

// A program part's own mark stays over a reset of the data; the program's
// flag does not, so both must say it has come.
std::vector<TNamedValue> TBrannocInterface::ListValues()
{
    std::vector<TNamedValue> values;
    ListCatalogue(Rows(Catalogue), TContext{S, S.Id.Version}, [this](int Flag) { return Received(Flag); }, values);
    for (int program = 1; program <= ProgramCount; ++program) {
        const std::string key = "CCP" + std::to_string(program) + "_";
        const bool programReceived = Received(ProgramComplete1 + program - 1);
        ListSection(S, {program, TSection::Header, -1, {}}, key + "HEADER", programReceived, values);
        ListSection(S, {program, TSection::General, -1, {}}, key + "GENERAL", programReceived, values);
        for (int stage = 0; stage < StageCount; ++stage)
            ListSection(S, {program, TSection::Stage, stage, {}}, key + Stages[stage].Key, programReceived, values);
    }
    return values;
}
