// The charger's catalogue, shown from a state record built by hand: the
// catalogue sends nothing, so no charger is needed.

#include "FamilyFixture.h"

#include "families/BrannocInterface.h"

#include <set>
#include <string>
#include <vector>

using namespace Brannoc;
using TState = TBrannocInterface::TState;

namespace {

// EXPECT_TRUE does not stop the test, so a refused name still returns a record and the caller's
// own checks run on it. The streamed name tells which lookup failed in tests that loop over many
// names.
TDeviceParameter Show(const TState& State, const std::string& Name)
{
    TDeviceParameter p;
    EXPECT_TRUE(TBrannocInterface::CatalogueParameter(Name, State, p)) << Name;
    return p;
}

// False, and the record as it was.
void ExpectMissing(const TState& State, const std::string& Name)
{
    // Both marks differ from anything the catalogue shows in these tests, so a lookup that fills
    // in part of the record before answering false is caught. Caption and Value are the two fields
    // compared afterwards.
    TDeviceParameter p;
    p.Caption = "untouched";
    p.Value = 77;
    EXPECT_FALSE(TBrannocInterface::CatalogueParameter(Name, State, p)) << Name;
    EXPECT_EQ(p.Caption, "untouched") << Name;
    EXPECT_EQ(p.Value, 77) << Name;
}

// A row and what it shows.
struct Item {
    // Filled in the order name, group, subgroup, caption, units, minimum, maximum, decimals.
    CatalogueRowCase Row;
    const char* Text;
    // The raw number from the state, before the decimals are applied: 138 stands beside the text
    // "13.8". Where the text is a word, this is still the code, as 2 beside "Bulk".
    int32_t Value;
};

// Only for the fixture's checks: the catalogue itself needs no charger.
class BrannocCatalogueTest : public FamilyTest<TBrannocInterface, 90> {
protected:
    // The row's description is compared by the fixture's ExpectShownAs, then the text and the raw
    // number here. Each failure carries the row's name, as one test may pass many rows through
    // this.
    static void ExpectItem(const TDeviceParameter& P, const Item& Expected)
    {
        ExpectShownAs(P, Expected.Row);
        EXPECT_EQ(P.ValueText, Expected.Text) << Expected.Row.Name;
        EXPECT_EQ(P.Value, Expected.Value) << Expected.Row.Name;
    }
};

// A 12 V, 25 A charger in the middle of its bulk stage, with alarm settings.
TState BusyCharger()
{
    // Fields not set below keep their constructed values, and FixedItems relies on that: normal,
    // error and standby mode, for example, are expected as "Off" with 0.
    TState s;
    // The type code picks the output ranges. 90 gives 0..200 for the voltage and 0..400 for the
    // current, which the first two rows of FixedItems expect; another code here would break those
    // rows.
    s.TypeCode = 90;
    s.NominalBatteryVoltage = 12;
    // Voltage, current and temperature are held in tenths: 138 shows as 13.8 V, 215 as 21.5 A and
    // the -10 below as -1.0 °C. The percentage is a whole number.
    s.DCOutVoltage = 138;
    s.DCOutCurrent = 215;
    s.DCOutCurrentPercent = 86;
    s.ChargerBatteryTemperature = -10;
    // A stage number, not an index into the Stages array: Bulk is number 2 here but sits at index
    // 1 of a charge program.
    s.ChargeStage = 2;
    s.ForcedFloatMode = true;
    s.FanRunning = true;
    s.ExternalProgrammingEnabled = true;
    s.PowerSwitchPosition = 1;
    // 2 is steady green, 1 flashing green and 0 off. The five entries run from the 5% LED to the
    // 100% LED, the four below from 0% to 100%.
    s.PowerBarLeds = {2, 2, 2, 0, 0};
    s.ChargeStatusLeds = {1, 2, 0, 0};
    // The array counts from 0 and the names from 1, so indexes 1 and 6 are STAT_EXTERNAL_ALARM_2
    // and STAT_EXTERNAL_ALARM_7. Two separated alarms make a shifted index visible.
    s.ExternalAlarms[1] = true;
    s.ExternalAlarms[6] = true;
    s.InstallerLock = true;
    s.InstallerLockPassword = 4321;
    TSetup& r = s.ReceivedSetup;
    r.ChargeProgramSelect = 2;
    r.BuzzerEnable = 1;
    // A code in the shared time table, not a number of minutes: 7 shows as "1 min. and 30 sec.".
    // The two alarm delays below use the same table, 23 being "1 hr." and 4 being "30 sec.".
    r.ACFailMemoryTime = 7;
    r.LowBatteryVoltageAlarmEnable = 1;
    r.LowBatteryVoltageAlarmOn = 105;
    r.LowBatteryVoltageAlarmOff = 118;
    r.LowBatteryVoltageAlarmOnDelay = 23;
    r.LowBatteryVoltageAlarmContact = 1;
    r.HighBatteryVoltageAlarmEnable = 0;
    r.HighBatteryVoltageAlarmOn = 152;
    r.HighBatteryVoltageAlarmOff = 144;
    r.HighBatteryVoltageAlarmOnDelay = 4;
    // Contact codes are 0 for none, 1 for the internal one and from 2 on the external ones, one
    // lower than the code: 9 is "External 8" and the 2 further down is "External 1".
    r.HighBatteryVoltageAlarmContact = 9;
    r.LowBatteryTemperatureAlarmEnable = 1;
    // Alarm temperatures count whole degrees from -20 °C, so 15 is shown as -5 and the 65 below as
    // 45. The raw codes stay in Value.
    r.LowBatteryTemperatureAlarmOn = 15;
    r.LowBatteryTemperatureAlarmContact = 2;
    r.HighBatteryTemperatureAlarmEnable = 1;
    r.HighBatteryTemperatureAlarmOn = 65;
    r.HighBatteryTemperatureAlarmContact = 0;
    r.SetupLock = 1;
    return s;
}

// Group names shared by the rows of FixedItems, kept short so that a row fits on a line.
const char* const P = "Parameter";
const char* const St = "Status";
const char* const Su = "Setup";

// Every name outside the charge programs, on BusyCharger.
const Item FixedItems[] = {
    {{"PAR_DC_OUT_VOLTAGE", P, "DC Out", "Voltage", "V", 0, 200, 1}, "13.8", 138},
    {{"PAR_DC_OUT_CURRENT", P, "DC Out", "Current", "A", 0, 400, 1}, "21.5", 215},
    {{"PAR_DC_OUT_CURRENT_PERCENT", P, "DC Out", "Current", "%", 0, 100, 0}, "86", 86},
    {{"PAR_BATTERY_TEMPERATURE", P, "Battery", "Temperature", "°C", -200, 500, 1}, "-1.0", -10},
    {{"SPEC_NOMINAL_BATTERY_VOLTAGE", "Specification", "", "Nominal Battery Voltage", "", 0, 48, 0}, "12", 12},
    {{"STAT_CHARGE_STAGE", St, "", "Charge Stage", "", 0, 15, 0}, "Bulk", 2},
    {{"STAT_NORMAL_MODE", St, "", "Normal Mode", "", 0, 1, 0}, "Off", 0},
    {{"STAT_FORCED_FLOAT_MODE", St, "", "Forced Float Mode", "", 0, 1, 0}, "On", 1},
    {{"STAT_ERROR_MODE", St, "", "Error Mode", "", 0, 1, 0}, "Off", 0},
    {{"STAT_STANDBY_MODE", St, "", "Standby Mode", "", 0, 1, 0}, "Off", 0},
    {{"STAT_ALARM_CONTACT_TRIGGERED", St, "", "Alarm Contact Triggered", "", 0, 1, 0}, "No", 0},
    {{"STAT_FAN_RUNNING", St, "", "Fan Running", "", 0, 1, 0}, "Yes", 1},
    {{"STAT_EXTERNAL_PROGRAMMING_ENABLED", St, "", "External Programming", "", 0, 1, 0}, "On", 1},
    {{"STAT_POWER_SWITCH_POSITION", St, "", "Power Switch Position", "", 0, 2, 0}, "I", 1},
    {{"STAT_POWER_BAR_LED_5_PERCENT", St, "", "Power Bar Led 5%", "", 0, 2, 0}, "On (Green)", 2},
    {{"STAT_POWER_BAR_LED_25_PERCENT", St, "", "Power Bar Led 25%", "", 0, 2, 0}, "On (Green)", 2},
    {{"STAT_POWER_BAR_LED_50_PERCENT", St, "", "Power Bar Led 50%", "", 0, 2, 0}, "On (Green)", 2},
    {{"STAT_POWER_BAR_LED_75_PERCENT", St, "", "Power Bar Led 75%", "", 0, 2, 0}, "Off", 0},
    {{"STAT_POWER_BAR_LED_100_PERCENT", St, "", "Power Bar Led 100%", "", 0, 2, 0}, "Off", 0},
    {{"STAT_CHARGE_STATUS_LED_0_PERCENT", St, "", "Charge Status Bar Led 0%", "", 0, 2, 0}, "Flashing (Green)", 1},
    {{"STAT_CHARGE_STATUS_LED_50_PERCENT", St, "", "Charge Status Bar Led 50%", "", 0, 2, 0}, "On (Green)", 2},
    {{"STAT_CHARGE_STATUS_LED_80_PERCENT", St, "", "Charge Status Bar Led 80%", "", 0, 2, 0}, "Off", 0},
    {{"STAT_CHARGE_STATUS_LED_100_PERCENT", St, "", "Charge Status Bar Led 100%", "", 0, 2, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_1", St, "", "External Alarm 1", "", 0, 1, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_2", St, "", "External Alarm 2", "", 0, 1, 0}, "On", 1},
    {{"STAT_EXTERNAL_ALARM_3", St, "", "External Alarm 3", "", 0, 1, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_4", St, "", "External Alarm 4", "", 0, 1, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_5", St, "", "External Alarm 5", "", 0, 1, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_6", St, "", "External Alarm 6", "", 0, 1, 0}, "Off", 0},
    {{"STAT_EXTERNAL_ALARM_7", St, "", "External Alarm 7", "", 0, 1, 0}, "On", 1},
    {{"STAT_EXTERNAL_ALARM_8", St, "", "External Alarm 8", "", 0, 1, 0}, "Off", 0},
    {{"STAT_INSTALLER_LOCK", St, "", "Installer Lock", "", 0, 1, 0}, "On", 1},
    {{"STAT_INSTALLER_LOCK_PASSWORD", St, "", "Installer Lock Password", "", 0, 65535, 0}, "4321", 4321},
    {{"FUNC_CHARGE_PROGRAM_SELECT", Su, "", "Charge Program", "", 0, 3, 0}, "2", 2},
    {{"FUNC_BUZZER_ENABLE", Su, "", "Buzzer Enable", "", 0, 1, 0}, "Yes", 1},
    {{"FUNC_AC_FAIL_MEMORY_TIME", Su, "", "AC Fail Memory Time", "", 0, 50, 0}, "1 min. and 30 sec.", 7},
    {{"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ENABLE", Su, "", "Low Battery Voltage Alarm Enable", "", 0, 1, 0}, "Yes", 1},
    {{"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", Su, "", "Low Battery Voltage Alarm On", "V", 0, 200, 1}, "10.5", 105},
    {{"FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF", Su, "", "Low Battery Voltage Alarm Off", "V", 0, 200, 1}, "11.8", 118},
    {{"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON_DELAY", Su, "", "Low Battery Voltage Alarm On Delay", "", 0, 23, 0},
        "1 hr.", 23},
    {{"FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT", Su, "", "Low Battery Voltage Alarm Contact", "", 0, 13, 0},
        "Internal", 1},
    {{"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE", Su, "", "High Battery Voltage Alarm Enable", "", 0, 1, 0}, "No", 0},
    {{"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", Su, "", "High Battery Voltage Alarm On", "V", 0, 200, 1}, "15.2", 152},
    {{"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF", Su, "", "High Battery Voltage Alarm Off", "V", 0, 200, 1}, "14.4", 144},
    {{"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON_DELAY", Su, "", "High Battery Voltage Alarm On Delay", "", 0, 23, 0},
        "30 sec.", 4},
    {{"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_CONTACT", Su, "", "High Battery Voltage Alarm Contact", "", 0, 13, 0},
        "External 8", 9},
    {{"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ENABLE", Su, "", "Low Battery Temperature Alarm Enable", "", 0, 1, 0},
        "Yes", 1},
    {{"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", Su, "", "Low Battery Temperature Alarm On", "°C", 0, 70, 0}, "-5", 15},
    {{"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", Su, "", "Low Battery Temperature Alarm Contact", "", 0, 13, 0},
        "External 1", 2},
    {{"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ENABLE", Su, "", "High Battery Temperature Alarm Enable", "", 0, 1, 0},
        "Yes", 1},
    {{"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON", Su, "", "High Battery Temperature Alarm On", "°C", 0, 70, 0}, "45",
        65},
    {{"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT", Su, "", "High Battery Temperature Alarm Contact", "", 0, 13, 0},
        "None", 0},
    {{"FUNC_SETUP_LOCK", Su, "", "Setup Lock", "", 0, 1, 0}, "On", 1},
};

// The items of a charge program, with their place in the record. Captions
// of stage items follow the stage's own caption.
struct ProgramItem {
    // The middle part of the full name: "CCP2", this and Item are joined with underscores, as in
    // CCP2_GENERAL_FIRST_STAGE.
    const char* Section; // HEADER or GENERAL
    const char* Item;
    // A pointer to member lets one loop both fill the field and read it back. Code that uses it
    // must test for null first, since the name row has no number field and is expected to show 0.
    int32_t TChargeProgram::*Member; // none for the name
    const char* Caption;
    const char* Units;
    // The minimum has no column because the test expects 0 for every program and stage item.
    int32_t Maximum;
    int32_t Decimals;
};

// A row's position becomes part of the code stored in its field, so moving rows changes the
// numbers but not the result. Adding or dropping a row also changes the total of names that the
// test counts at its end.
const ProgramItem ProgramItemCases[] = {
    {"HEADER", "PROGRAM_NAME", nullptr, "Program Name", "", 0, 0},
    {"HEADER", "PROGRAM_TYPE", &TChargeProgram::ProgramType, "Program Type", "", 15, 0},
    {"HEADER", "PROGRAM_VERSION", &TChargeProgram::ProgramVersion, "Program Version", "", 15, 0},
    {"GENERAL", "NOMINAL_BATTERY_TEMPERATURE", &TChargeProgram::NominalBatteryTemperature,
        "Nominal Battery Temperature", "°C", 70, 0},
    {"GENERAL", "TEMPERATURE_COMPENSATION", &TChargeProgram::TemperatureCompensation, "Temperature Compensation",
        "V/°C", 10, 2},
    {"GENERAL", "MAXIMUM_ALLOWED_POSITIVE_COMPENSATION", &TChargeProgram::MaximumAllowedPositiveCompensation,
        "Maximum Allowed Positive Compensation", "V", 100, 2},
    {"GENERAL", "MAXIMUM_ALLOWED_NEGATIVE_COMPENSATION", &TChargeProgram::MaximumAllowedNegativeCompensation,
        "Maximum Allowed Negative Compensation", "V", 100, 2},
    {"GENERAL", "MAXIMUM_CHARGE_TIME", &TChargeProgram::MaximumChargeTime, "Maximum Charge Time", "", 50, 0},
    {"GENERAL", "MAXIMUM_CHARGE_TIMER_START_CONDITION", &TChargeProgram::MaximumChargeTimerStartCondition,
        "Maximum Charge Timer Start Condition", "", 5, 0},
    // Its condition below is "Current >=": a percentage.
    {"GENERAL", "MAXIMUM_CHARGE_TIMER_START_VALUE", &TChargeProgram::MaximumChargeTimerStartValue,
        "Maximum Charge Timer Start Value", "%", 100, 0},
    {"GENERAL", "ON_MAXIMUM_CHARGE_TIME_OUT_GO_TO", &TChargeProgram::OnMaximumChargeTimeOutGoTo,
        "On Maximum Charge Time-out Go To", "", 15, 0},
    {"GENERAL", "FIRST_STAGE", &TChargeProgram::FirstStage, "First Stage", "", 15, 0},
};

// The same idea as ProgramItem without a section: the middle part of the name comes from
// StageNames, so each row here stands for one item in each of the ten stages.
struct StageItem {
    const char* Item;
    // Unlike in ProgramItem this is never null, so the loops use it without a test.
    int32_t TChargeStage::*Member;
    const char* Caption;
    const char* Units;
    int32_t Maximum;
    int32_t Decimals;
};

// The captions start with a space because they are appended directly to the stage's caption:
// "Bulk" and " Voltage" make "Bulk Voltage".
const StageItem StageItemCases[] = {
    {"ENABLED", &TChargeStage::Enabled, " Enabled", "", 1, 0},
    {"ALARM_STATUS", &TChargeStage::AlarmStatus, " Alarm Status", "", 1024, 0},
    {"VOLTAGE", &TChargeStage::Voltage, " Voltage", "V", 110, 2},
    {"CURRENT", &TChargeStage::Current, " Current", "%", 100, 0},
    {"MINIMUM_STAGE_TIME", &TChargeStage::MinimumStageTime, " Minimum Stage Time", "", 50, 0},
    {"MAXIMUM_STAGE_TIME", &TChargeStage::MaximumStageTime, " Maximum Stage Time", "", 83, 0},
    {"MAXIMUM_STAGE_TIMER_START_CONDITION", &TChargeStage::MaximumStageTimerStartCondition,
        " Maximum Stage Timer Start Condition", "", 5, 0},
    // Its condition below is "Voltage <=": the stage-voltage form.
    {"MAXIMUM_STAGE_TIMER_START_VALUE", &TChargeStage::MaximumStageTimerStartValue,
        " Maximum Stage Timer Start Value", "V", 110, 2},
    {"ON_STAGE_TIME_OUT_GO_TO", &TChargeStage::OnStageTimeOutGoTo, " On Maximum Stage Time-out Go To", "", 15, 0},
    {"STAGE_END_CONDITION", &TChargeStage::StageEndCondition, " Stage End Condition", "", 5, 0},
    // Its condition below is "Current <=": a percentage.
    {"STAGE_END_VALUE", &TChargeStage::StageEndValue, " Stage End Value", "%", 100, 0},
    {"STAGE_END_DELAY", &TChargeStage::StageEndDelay, " Stage End Delay", "", 23, 0},
    {"ON_STAGE_END_GO_TO", &TChargeStage::OnStageEndGoTo, " On Stage End Go To", "", 15, 0},
};

// The key is the stage's part of the name, the caption its readable form. They can differ in more
// than letter case: SOFTSTART is one word, "Soft Start" is two.
struct StageName {
    const char* Key;
    const char* Caption;
};

// The order must be that of TChargeProgram::Stages, since the test reads Stages[i] for the name at
// position i. These are positions, not the stage numbers that ChargeStage holds: Float is sixth
// here but has number 8.
const StageName StageNames[] = {{"SOFTSTART", "Soft Start"}, {"BULK", "Bulk"}, {"EXTENDEDBULK", "Extended Bulk"},
    {"ABSORPTION", "Absorption"}, {"ANALYZE", "Analyze"}, {"FLOAT", "Float"}, {"PULSE", "Pulse"},
    {"EQUALIZE", "Equalize"}, {"STOP", "Stop"}, {"ERROR", "Error"}};

// Every number field of every program and stage holds a code of its own, the
// conditions aside (which pick how their values are shown).
int32_t CodeOf(int Program, int Stage, int Item) { return Program * 10000 + (Stage + 1) * 100 + Item; }

// The codes cannot collide: items stay below 100, stage parts run from 100 to 1000 and programs
// are 10000 apart. Item 2 of stage index 3 in program 2 gets 20000 + 400 + 2 = 20402; item 4 of
// the program itself, passed as stage -1, gets 20004. A lookup that reads a neighbour's field
// therefore returns a recognisably wrong number.
TState ChargerWithDistinctPrograms()
{
    TState s;
    for (int p = 0; p < ProgramCount; ++p) {
        // The array counts from 0, while the names and codes use p + 1 so that they agree with the
        // CCP1 to CCP4 of the catalogue.
        TChargeProgram& program = s.ReceivedSetup.ChargePrograms[static_cast<size_t>(p)];
        program.Name = "Program " + std::to_string(p + 1);
        // The name row has no member to write to and is skipped, but it still takes index 0, so
        // the program type starts at 1.
        for (size_t i = 0; i < std::size(ProgramItemCases); ++i)
            if (ProgramItemCases[i].Member)
                program.*ProgramItemCases[i].Member = CodeOf(p + 1, -1, static_cast<int>(i));
        // Set after the loop, which has just put a code such as 10008 into this field. 3 is
        // "Current >=", so the start value is shown as a percentage, as its table row expects;
        // with no known condition it would show "n/a" and 0 instead of its code.
        program.MaximumChargeTimerStartCondition = 3;
        for (int stage = 0; stage < StageCount; ++stage) {
            TChargeStage& st = program.Stages[static_cast<size_t>(stage)];
            for (size_t i = 0; i < std::size(StageItemCases); ++i)
                st.*StageItemCases[i].Member = CodeOf(p + 1, stage, static_cast<int>(i));
            // The two conditions are of different kinds on purpose: 2 makes the start value a
            // voltage and 4 makes the end value a percentage. A value shown by the other's
            // condition would get the wrong units and maximum. As above, they must follow the loop
            // that overwrites them.
            st.MaximumStageTimerStartCondition = 2;
            st.StageEndCondition = 4;
        }
    }
    return s;
}

} // namespace

TEST_F(BrannocCatalogueTest, EveryNameShowsItsValueWithItsCaptionUnitsAndRange)
{
    // One state serves all rows, since a lookup takes it by const reference and cannot change it.
    const TState s = BusyCharger();
    for (const Item& c : FixedItems)
        ExpectItem(Show(s, c.Row.Name), c);
}

// 4 programs x (3 header + 9 general + 10 stages x 13) items, each reading
// its own field of its own program.
TEST_F(BrannocCatalogueTest, EveryChargeProgramItemReadsItsOwnField)
{
    // What a program item shows beside its value.
    struct Shown {
        // The names and captions are put together at run time, so the struct owns them as strings
        // instead of pointing to literals.
        std::string Name;
        std::string Group;
        std::string Subgroup;
        std::string Caption;
        std::string Units;
        int32_t Minimum;
        int32_t Maximum;
        int32_t Decimals;
    };
    const TState s = ChargerWithDistinctPrograms();
    // Collects each name that was looked up, so that a repeated key in the tables is noticed and
    // the final count means distinct names.
    std::set<std::string> names;
    // Takes the expected number apart from the row because it is read from the state, while the
    // rest of the row comes from the tables. The text is left out here; the tests further down
    // cover it.
    const auto expect = [&](const Shown& Row, int32_t Value) {
        EXPECT_TRUE(names.insert(Row.Name).second) << Row.Name;
        const TDeviceParameter shown = Show(s, Row.Name);
        ExpectShownAs(shown, Row);
        EXPECT_EQ(shown.Value, Value) << Row.Name;
    };
    for (int p = 1; p <= ProgramCount; ++p) {
        const std::string key = "CCP" + std::to_string(p);
        const std::string subgroup = "Charge Program " + std::to_string(p);
        // The expected values are read straight from this program's record, past the catalogue.
        // Program p of the names is element p - 1.
        const TChargeProgram& program = s.ReceivedSetup.ChargePrograms[static_cast<size_t>(p - 1)];
        for (const ProgramItem& c : ProgramItemCases)
            expect({key + "_" + c.Section + "_" + c.Item, "Setup", subgroup, c.Caption, c.Units, 0, c.Maximum,
                       c.Decimals},
                c.Member ? program.*c.Member : 0);
        // Walks the names and the Stages array by the same index, which ties the key "BULK" to
        // Stages[1].
        for (size_t stage = 0; stage < std::size(StageNames); ++stage)
            for (const StageItem& c : StageItemCases)
                expect({key + "_" + StageNames[stage].Key + "_" + c.Item, "Setup", subgroup,
                           std::string(StageNames[stage].Caption) + c.Caption, c.Units, 0, c.Maximum, c.Decimals},
                    program.Stages[stage].*c.Member);
    }
    // 3 + 9 + 130 is 142 names for a program and 568 for the four. The numbers are written out so
    // that a row lost from a table, or a changed program count, fails here and does not just
    // shorten the loops.
    EXPECT_EQ(names.size(), 4u * (3 + 9 + 10 * 13));
}

// The name travels in ValueText alone; Value, both ends of the range and the decimals are 0. The
// digits in "Gel 14.1V" must not find their way into the number.
TEST_F(BrannocCatalogueTest, TheProgramNameIsTextWithNoNumber)
{
    TState s;
    s.ReceivedSetup.ChargePrograms[2].Name = "Gel 14.1V";
    ExpectItem(Show(s, "CCP3_HEADER_PROGRAM_NAME"),
        {{"CCP3_HEADER_PROGRAM_NAME", "Setup", "Charge Program 3", "Program Name", "", 0, 0, 0}, "Gel 14.1V", 0});
    // Program 4 was never named, so it shows an empty text, and the name given to program 3 does
    // not leak into it. The lookup itself still succeeds.
    EXPECT_EQ(Show(s, "CCP4_HEADER_PROGRAM_NAME").ValueText, "");
}

// Only the upper ends depend on the type code; the reading, its text and its units stay the same
// for each model.
TEST_F(BrannocCatalogueTest, TheOutputRangesFollowTheModel)
{
    struct Case {
        // The maxima below are in tenths, like the readings: 200 is 20.0 V and 400 is 40.0 A for
        // type 90.
        int32_t Type;
        int32_t Volts;
        int32_t Amps;
    };
    for (const Case& c : {Case{90, 200, 400}, Case{91, 400, 200}, Case{96, 200, 600}, Case{97, 400, 300}}) {
        TState s;
        s.TypeCode = c.Type;
        s.DCOutVoltage = 138;
        // Less than one whole ampere, so the text has to supply the leading zero: 7 becomes "0.7".
        s.DCOutCurrent = 7;
        const TDeviceParameter volts = Show(s, "PAR_DC_OUT_VOLTAGE");
        EXPECT_EQ(volts.ValueText, "13.8") << c.Type;
        EXPECT_EQ(volts.Value, 138) << c.Type;
        EXPECT_EQ(volts.Units, "V") << c.Type;
        EXPECT_EQ(volts.Minimum, 0) << c.Type;
        EXPECT_EQ(volts.Maximum, c.Volts) << c.Type;
        const TDeviceParameter amps = Show(s, "PAR_DC_OUT_CURRENT");
        EXPECT_EQ(amps.ValueText, "0.7") << c.Type;
        EXPECT_EQ(amps.Maximum, c.Amps) << c.Type;
    }
}

// Before the first message the type code is -1: no model, no output values;
// everything else shows the zeros of construction.
TEST_F(BrannocCatalogueTest, WithoutAChargerModelTheOutputValuesAreMissing)
{
    // 89 and 92 lie just outside the pair 90 and 91, and 98 just above 97, so a range check that
    // is too wide by one is caught.
    for (int32_t type : {-1, 0, 89, 92, 98, 33}) {
        TState s;
        s.TypeCode = type;
        // A real reading is present, so the missing parameter can only come from the type code and
        // not from an empty value.
        s.DCOutVoltage = 138;
        ExpectMissing(s, "PAR_DC_OUT_VOLTAGE");
        ExpectMissing(s, "PAR_DC_OUT_CURRENT");
        // The percentage has a fixed range of 0..100 and needs no model, so it is still shown for
        // these types.
        EXPECT_EQ(Show(s, "PAR_DC_OUT_CURRENT_PERCENT").ValueText, "0") << type;
    }
    // Nothing is set at all here, to pin down how zeros read. They do not all look like zero:
    // stage 0 is no known stage, voltage code 0 is the 10.50 V base, and condition 0 leaves the
    // end value without a meaning.
    const TState fresh;
    EXPECT_EQ(Show(fresh, "PAR_BATTERY_TEMPERATURE").ValueText, "0.0");
    EXPECT_EQ(Show(fresh, "STAT_CHARGE_STAGE").ValueText, "Unknown Stage");
    EXPECT_EQ(Show(fresh, "CCP4_BULK_VOLTAGE").ValueText, "10.50");
    EXPECT_EQ(Show(fresh, "CCP4_BULK_STAGE_END_VALUE").ValueText, "n/a");
}

TEST_F(BrannocCatalogueTest, TheBatteryTemperatureShowsTenthsWithItsSign)
{
    struct Case {
        int32_t Tenths;
        const char* Text;
    };
    // -5 is the delicate case: in whole-number division -5 / 10 is 0, which has no sign, so the
    // minus of "-0.5" has to be added separately. -200 is the lower end of the range.
    const Case cases[] = {{-10, "-1.0"}, {-5, "-0.5"}, {0, "0.0"}, {253, "25.3"}, {-200, "-20.0"}};
    for (const Case& c : cases) {
        TState s;
        s.ChargerBatteryTemperature = c.Tenths;
        const TDeviceParameter t = Show(s, "PAR_BATTERY_TEMPERATURE");
        EXPECT_EQ(t.ValueText, c.Text);
        EXPECT_EQ(t.Value, c.Tenths);
    }
}

// 5 mV steps above 10.50 V.
TEST_F(BrannocCatalogueTest, AStageVoltageCountsFiveMillivoltStepsFrom10Point50)
{
    struct Case {
        int32_t Code;
        const char* Text;
    };
    // The text is 10.50 plus 0.05 for each count: 42 gives 10.50 + 2.10 = 12.60 and code 1 gives
    // 10.55. 110 is the top of the range, 10.50 + 5.50 = 16.00. Value keeps the count, not the
    // volts.
    for (const Case& c : {Case{42, "12.60"}, Case{0, "10.50"}, Case{1, "10.55"}, Case{110, "16.00"}}) {
        TState s;
        // Index 1 is the Bulk stage of the program, and index 3 of the programs is CCP4.
        s.ReceivedSetup.ChargePrograms[3].Stages[1].Voltage = c.Code;
        ExpectItem(Show(s, "CCP4_BULK_VOLTAGE"),
            {{"CCP4_BULK_VOLTAGE", "Setup", "Charge Program 4", "Bulk Voltage", "V", 0, 110, 2}, c.Text, c.Code});
    }
}

// A start or end value is a voltage, a current or nothing, as its own
// condition says; each value follows its own condition, not another's.
TEST_F(BrannocCatalogueTest, AStartOrEndValueIsShownAsItsConditionSays)
{
    struct Case {
        int32_t Condition;
        const char* Units;
        int32_t Maximum;
        int32_t Decimals;
        const char* Text;
        int32_t Value;
    };
    // One raw code for all three values, so that a difference in the result can only come from the
    // condition. 42 reads as 12.60 V in the voltage form and as 42 in the percentage form.
    const int32_t code = 42;
    // Conditions 1 and 2 give the voltage form, 3 and 4 the percentage. For 0, 5 and 15 the value
    // has no meaning: the text is "n/a", and Value and the maximum are 0 even though the record
    // holds 42.
    const Case cases[] = {{0, "", 0, 0, "n/a", 0}, {1, "V", 110, 2, "12.60", code}, {2, "V", 110, 2, "12.60", code},
        {3, "%", 100, 0, "42", code}, {4, "%", 100, 0, "42", code}, {5, "", 0, 0, "n/a", 0},
        {15, "", 0, 0, "n/a", 0}};
    for (const Case& c : cases) {
        TState s;
        TChargeProgram& program = s.ReceivedSetup.ChargePrograms[1];
        TChargeStage& stage = program.Stages[3];
        program.MaximumChargeTimerStartValue = code;
        stage.MaximumStageTimerStartValue = code;
        stage.StageEndValue = code;
        // The conditions that do not belong to the value asked for pick another form.
        const int32_t other = c.Condition == 1 || c.Condition == 2 ? 3 : 1;
        // First of three rounds. The condition under test sits with the program's start value,
        // while the two stage conditions hold the other form: 3 when a voltage is expected,
        // otherwise 1. Where "n/a" is expected, a mix-up would show 12.60 V.
        program.MaximumChargeTimerStartCondition = c.Condition;
        stage.MaximumStageTimerStartCondition = other;
        stage.StageEndCondition = other;
        ExpectItem(Show(s, "CCP2_GENERAL_MAXIMUM_CHARGE_TIMER_START_VALUE"),
            {{"CCP2_GENERAL_MAXIMUM_CHARGE_TIMER_START_VALUE", "Setup", "Charge Program 2",
                 "Maximum Charge Timer Start Value", c.Units, 0, c.Maximum, c.Decimals},
                c.Text, c.Value});

        // Second round: the program's condition goes back to the other form before the stage timer
        // takes the tested one. The stage end condition still holds the other form from the first
        // round.
        program.MaximumChargeTimerStartCondition = other;
        stage.MaximumStageTimerStartCondition = c.Condition;
        ExpectItem(Show(s, "CCP2_ABSORPTION_MAXIMUM_STAGE_TIMER_START_VALUE"),
            {{"CCP2_ABSORPTION_MAXIMUM_STAGE_TIMER_START_VALUE", "Setup", "Charge Program 2",
                 "Absorption Maximum Stage Timer Start Value", c.Units, 0, c.Maximum, c.Decimals},
                c.Text, c.Value});

        // Third round, moved on in the same way, so that only the end condition can produce the
        // expected form.
        stage.MaximumStageTimerStartCondition = other;
        stage.StageEndCondition = c.Condition;
        ExpectItem(Show(s, "CCP2_ABSORPTION_STAGE_END_VALUE"),
            {{"CCP2_ABSORPTION_STAGE_END_VALUE", "Setup", "Charge Program 2", "Absorption Stage End Value", c.Units,
                 0, c.Maximum, c.Decimals},
                c.Text, c.Value});
    }
}

// Start and end conditions share the texts for 1 to 4 and differ for every other code tested,
// hence the two columns: a timer without a condition starts "Always", an end without one is
// "Disabled".
TEST_F(BrannocCatalogueTest, ConditionTexts)
{
    struct Case {
        int32_t Code;
        const char* Start;
        const char* End;
    };
    const Case cases[] = {{0, "Always", "Disabled"}, {1, "Voltage >=", "Voltage >="}, {2, "Voltage <=", "Voltage <="},
        {3, "Current >=", "Current >="}, {4, "Current <=", "Current <="}, {5, "Always", "Disabled"},
        {15, "Always", "Disabled"}, {-1, "Always", "Disabled"}};
    for (const Case& c : cases) {
        TState s;
        s.ReceivedSetup.ChargePrograms[0].MaximumChargeTimerStartCondition = c.Code;
        // Index 5 is the Float stage, the one named in the lookups below.
        s.ReceivedSetup.ChargePrograms[0].Stages[5].MaximumStageTimerStartCondition = c.Code;
        s.ReceivedSetup.ChargePrograms[0].Stages[5].StageEndCondition = c.Code;
        EXPECT_EQ(Show(s, "CCP1_GENERAL_MAXIMUM_CHARGE_TIMER_START_CONDITION").ValueText, c.Start) << c.Code;
        EXPECT_EQ(Show(s, "CCP1_FLOAT_MAXIMUM_STAGE_TIMER_START_CONDITION").ValueText, c.Start) << c.Code;
        const TDeviceParameter end = Show(s, "CCP1_FLOAT_STAGE_END_CONDITION");
        EXPECT_EQ(end.ValueText, c.End) << c.Code;
        // An unknown condition is replaced in the text only. Value still reports the code as
        // received, -1 and 15 included.
        EXPECT_EQ(end.Value, c.Code);
    }
}

// The steps widen as the codes rise, so the cases sit on both sides of many of the changes: 14 is
// 5 minutes and 15 is 6, 19 is 10 minutes and 20 is 15, 31 is 5 hours and 32 is 6, 58 is 5 days
// and 59 is 6. From 84 on the text is "Infinite".
TEST_F(BrannocCatalogueTest, TimeTexts)
{
    struct Case {
        int32_t Code;
        const char* Text;
    };
    const Case cases[] = {{0, "0 sec."}, {1, "5 sec."}, {2, "10 sec."}, {3, "15 sec."}, {4, "30 sec."},
        {5, "45 sec."}, {6, "1 min."}, {7, "1 min. and 30 sec."}, {8, "2 min."}, {13, "4 min. and 30 sec."},
        {14, "5 min."}, {15, "6 min."}, {19, "10 min."}, {20, "15 min."}, {21, "30 min."}, {22, "45 min."},
        {23, "1 hr."}, {24, "1 hr. and 30 min."}, {25, "2 hrs."}, {26, "2 hrs. and 30 min."}, {31, "5 hrs."},
        {32, "6 hrs."}, {49, "23 hrs."}, {50, "1 day"}, {51, "1 day and 12 hrs."}, {52, "2 days"},
        {57, "4 days and 12 hrs."}, {58, "5 days"}, {59, "6 days"}, {83, "30 days"}, {84, "Infinite"},
        {85, "Infinite"}, {127, "Infinite"}};
    for (const Case& c : cases) {
        TState s;
        // A setting, a program item and a stage item get the same code, to show that all three
        // read the same table. Index 6 is the Pulse stage.
        s.ReceivedSetup.ACFailMemoryTime = c.Code;
        s.ReceivedSetup.ChargePrograms[3].MaximumChargeTime = c.Code;
        s.ReceivedSetup.ChargePrograms[3].Stages[6].MaximumStageTime = c.Code;
        const TDeviceParameter memory = Show(s, "FUNC_AC_FAIL_MEMORY_TIME");
        EXPECT_EQ(memory.ValueText, c.Text) << c.Code;
        EXPECT_EQ(memory.Value, c.Code);
        EXPECT_EQ(Show(s, "CCP4_GENERAL_MAXIMUM_CHARGE_TIME").ValueText, c.Text) << c.Code;
        EXPECT_EQ(Show(s, "CCP4_PULSE_MAXIMUM_STAGE_TIME").ValueText, c.Text) << c.Code;
    }
}

// The whole table steps up: no two codes below 84 share a text.
TEST_F(BrannocCatalogueTest, EveryTimeCodeHasATextOfItsOwn)
{
    std::set<std::string> texts;
    // 84 is left out because it is the first "Infinite", a text that it shares with the codes
    // above it.
    for (int32_t code = 0; code < 84; ++code) {
        TState s;
        // This item's range ends at 23, yet the codes above that are still put into words, so one
        // field is enough to walk through the whole table.
        s.ReceivedSetup.ChargePrograms[0].Stages[0].StageEndDelay = code;
        const std::string text = Show(s, "CCP1_SOFTSTART_STAGE_END_DELAY").ValueText;
        EXPECT_NE(text, "Infinite") << code;
        // The insert reports false for a text already in the set, and the message then gives the
        // second code that produced it.
        EXPECT_TRUE(texts.insert(text).second) << code << " " << text;
    }
}

// Bits 0 to 7 the external alarms, 8 and 9 the contacts. The range 0..1024
// is kept although ten bits end at 1023.
TEST_F(BrannocCatalogueTest, AlarmStatusTexts)
{
    struct Case {
        int32_t Code;
        const char* Text;
    };
    // An external alarm is written as "[ ]" and its number, a contact as its number within the
    // brackets. 1 + 256 sets bits 0 and 8 and so gives "[ ]1 [1]". 1024 is bit 10, which stands
    // for nothing: the text is "None" while Value remains 1024.
    const Case cases[] = {{0, "None"}, {(1 << 0) | (1 << 8), "[ ]1 [1]"}, {1 << 7, "[ ]8"}, {1 << 9, "[2]"},
        {(1 << 2) | (1 << 9), "[ ]3 [2]"}, {1023, "[ ]1 [ ]2 [ ]3 [ ]4 [ ]5 [ ]6 [ ]7 [ ]8 [1] [2]"},
        {1024, "None"}};
    for (const Case& c : cases) {
        TState s;
        s.ReceivedSetup.ChargePrograms[3].Stages[9].AlarmStatus = c.Code;
        ExpectItem(Show(s, "CCP4_ERROR_ALARM_STATUS"),
            {{"CCP4_ERROR_ALARM_STATUS", "Setup", "Charge Program 4", "Error Alarm Status", "", 0, 1024, 0}, c.Text,
                c.Code});
    }
}

// Each name of the front panel shows its own switch or LED through the
// shared texts (CatalogueTest has every state). The range stays 0..2
// although the LEDs have six lit states.
TEST_F(BrannocCatalogueTest, EachPanelItemShowsItsOwnState)
{
    // Each lambda names the field that its item should read. The written return type matters:
    // without it the lambda would return a copy of the number, not the field inside the state.
    // LEDs next to each other get different states, so a shifted index changes the text; the
    // states 3 to 6 lie above the shown maximum of 2.
    const PanelCase cases[] = {
        {"STAT_POWER_SWITCH_POSITION", [](TState& s) -> int32_t& { return s.PowerSwitchPosition; }, 2, "II"},
        {"STAT_POWER_BAR_LED_5_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[0]; }, 1,
            "Flashing (Green)"},
        {"STAT_POWER_BAR_LED_25_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[1]; }, 2, "On (Green)"},
        {"STAT_POWER_BAR_LED_50_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[2]; }, 3,
            "Flashing (Red)"},
        {"STAT_POWER_BAR_LED_75_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[3]; }, 4, "On (Red)"},
        {"STAT_POWER_BAR_LED_100_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[4]; }, 5,
            "Flashing (Orange)"},
        {"STAT_CHARGE_STATUS_LED_0_PERCENT", [](TState& s) -> int32_t& { return s.ChargeStatusLeds[0]; }, 6,
            "On (Orange)"},
        {"STAT_CHARGE_STATUS_LED_50_PERCENT", [](TState& s) -> int32_t& { return s.ChargeStatusLeds[1]; }, 1,
            "Flashing (Green)"},
        {"STAT_CHARGE_STATUS_LED_80_PERCENT", [](TState& s) -> int32_t& { return s.ChargeStatusLeds[2]; }, 4,
            "On (Red)"},
        {"STAT_CHARGE_STATUS_LED_100_PERCENT", [](TState& s) -> int32_t& { return s.ChargeStatusLeds[3]; }, 2,
            "On (Green)"},
    };
    ExpectPanelItems(cases);
}

TEST_F(BrannocCatalogueTest, ContactTexts)
{
    struct Case {
        int32_t Code;
        const char* Text;
    };
    // From 2 on the external number is the code less one, so 5 is "External 4". It stops at 8: 13,
    // the top of the item's range, still reads "External 8", while Value keeps 13.
    const Case cases[] = {{0, "None"}, {1, "Internal"}, {2, "External 1"}, {5, "External 4"}, {8, "External 7"},
        {9, "External 8"}, {13, "External 8"}};
    for (const Case& c : cases) {
        TState s;
        // Two unrelated alarms get the code, the first and the last of the four, to show that they
        // share the texts.
        s.ReceivedSetup.LowBatteryVoltageAlarmContact = c.Code;
        s.ReceivedSetup.HighBatteryTemperatureAlarmContact = c.Code;
        const TDeviceParameter low = Show(s, "FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT");
        EXPECT_EQ(low.ValueText, c.Text) << c.Code;
        EXPECT_EQ(low.Value, c.Code);
        EXPECT_EQ(Show(s, "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT").ValueText, c.Text) << c.Code;
    }
}

// Stage numbers, not positions: the numbers between the stages have none.
TEST_F(BrannocCatalogueTest, StageCaptionsByStageNumber)
{
    struct Case {
        int32_t Number;
        const char* Caption;
    };
    // The known numbers have gaps at 5, 7, 10, 12 and 14. Each gap is listed, together with 0, 16
    // and -1 outside the range, because a lookup by position would give some of them a caption.
    const Case cases[] = {{1, "Soft Start"}, {2, "Bulk"}, {3, "Extended Bulk"}, {4, "Absorption"}, {6, "Analyze"},
        {8, "Float"}, {9, "Pulse"}, {11, "Equalize"}, {13, "Stop"}, {15, "Error"}, {0, "Unknown Stage"},
        {5, "Unknown Stage"}, {7, "Unknown Stage"}, {10, "Unknown Stage"}, {12, "Unknown Stage"},
        {14, "Unknown Stage"}, {16, "Unknown Stage"}, {-1, "Unknown Stage"}};
    for (const Case& c : cases) {
        TState s;
        s.ChargeStage = c.Number;
        s.ReceivedSetup.ChargePrograms[0].FirstStage = c.Number;
        s.ReceivedSetup.ChargePrograms[0].OnMaximumChargeTimeOutGoTo = c.Number;
        // Index 7 is the Equalize stage, whose own number is 11. The index says which stage holds
        // the setting, the number stored in it which stage to go to.
        s.ReceivedSetup.ChargePrograms[2].Stages[7].OnStageTimeOutGoTo = c.Number;
        s.ReceivedSetup.ChargePrograms[2].Stages[7].OnStageEndGoTo = c.Number;
        const TDeviceParameter stage = Show(s, "STAT_CHARGE_STAGE");
        EXPECT_EQ(stage.ValueText, c.Caption) << c.Number;
        EXPECT_EQ(stage.Value, c.Number);
        // The current stage and these four settings must use one set of captions, so each of them
        // is checked with every number.
        for (const char* name : {"CCP1_GENERAL_FIRST_STAGE", "CCP1_GENERAL_ON_MAXIMUM_CHARGE_TIME_OUT_GO_TO",
                 "CCP3_EQUALIZE_ON_STAGE_TIME_OUT_GO_TO", "CCP3_EQUALIZE_ON_STAGE_END_GO_TO"})
            EXPECT_EQ(Show(s, name).ValueText, c.Caption) << name << " " << c.Number;
    }
}

// A setting's Value is its code, whatever its text says; temperatures count
// from -20 °C.
TEST_F(BrannocCatalogueTest, SettingsKeepTheirCodeBesideTheirText)
{
    struct Case {
        const char* Name;
        int32_t TSetup::*Member;
        int32_t Code;
        const char* Text;
    };
    // Switches count as on for codes other than 1 too: 2, 3 and 5 read "Yes" or "On", and Value is
    // not reduced to 1. The two temperatures are the ends of the range, 0 - 20 = -20 and 70 - 20 =
    // 50.
    const Case cases[] = {{"FUNC_BUZZER_ENABLE", &TSetup::BuzzerEnable, 2, "Yes"},
        {"FUNC_BUZZER_ENABLE", &TSetup::BuzzerEnable, 0, "No"},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE", &TSetup::HighBatteryVoltageAlarmEnable, 3, "Yes"},
        {"FUNC_SETUP_LOCK", &TSetup::SetupLock, 5, "On"}, {"FUNC_SETUP_LOCK", &TSetup::SetupLock, 0, "Off"},
        {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::LowBatteryTemperatureAlarmOn, 0, "-20"},
        {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::HighBatteryTemperatureAlarmOn, 70, "50"}};
    for (const Case& c : cases) {
        TState s;
        s.ReceivedSetup.*c.Member = c.Code;
        const TDeviceParameter shown = Show(s, c.Name);
        EXPECT_EQ(shown.ValueText, c.Text) << c.Name << " " << c.Code;
        EXPECT_EQ(shown.Value, c.Code) << c.Name;
    }
}

TEST_F(BrannocCatalogueTest, ProgramItemTexts)
{
    TState s;
    TChargeProgram& program = s.ReceivedSetup.ChargePrograms[3];
    program.ProgramType = 5;
    program.ProgramVersion = 12;
    // Counts from -20 °C like the alarm temperatures, so 45 is shown as 25. The compensations
    // below are hundredths: 3 is 0.03 and 75 is 0.75.
    program.NominalBatteryTemperature = 45;
    program.TemperatureCompensation = 3;
    program.MaximumAllowedPositiveCompensation = 75;
    // Index 2 is Extended Bulk. 2 is neither of the usual switch values, and it must read "True"
    // and stay 2 in Value.
    program.Stages[2].Enabled = 2;
    program.Stages[2].Current = 80;
    program.Stages[2].MinimumStageTime = 14;
    struct Case {
        const char* Name;
        const char* Text;
        int32_t Value;
    };
    // The rows that expect 0 or "False" guard against reading a neighbour: the negative
    // compensation next to the positive one, Absorption next to Extended Bulk, and program 3 next
    // to program 4.
    const Case cases[] = {{"CCP4_HEADER_PROGRAM_TYPE", "5", 5}, {"CCP4_HEADER_PROGRAM_VERSION", "12", 12},
        {"CCP4_GENERAL_NOMINAL_BATTERY_TEMPERATURE", "25", 45}, {"CCP4_GENERAL_TEMPERATURE_COMPENSATION", "0.03", 3},
        {"CCP4_GENERAL_MAXIMUM_ALLOWED_POSITIVE_COMPENSATION", "0.75", 75},
        {"CCP4_GENERAL_MAXIMUM_ALLOWED_NEGATIVE_COMPENSATION", "0.00", 0},
        {"CCP4_EXTENDEDBULK_ENABLED", "True", 2}, {"CCP4_ABSORPTION_ENABLED", "False", 0},
        {"CCP4_EXTENDEDBULK_CURRENT", "80", 80}, {"CCP4_EXTENDEDBULK_MINIMUM_STAGE_TIME", "5 min.", 14},
        {"CCP3_EXTENDEDBULK_CURRENT", "0", 0}};
    for (const Case& c : cases) {
        const TDeviceParameter shown = Show(s, c.Name);
        EXPECT_EQ(shown.ValueText, c.Text) << c.Name;
        EXPECT_EQ(shown.Value, c.Value) << c.Name;
    }
}

// No such program, section or item, a missing item part, letter case, a
// stage's item in the general block and the other way round.
TEST_F(BrannocCatalogueTest, OtherNamesAnswerFalseAndLeaveTheRecord)
{
    // A charger with a known model, so a false answer below can only be due to the name.
    const TState s = BusyCharger();
    // Names must match in full and in exact case: one trailing space is enough to be refused, and
    // so is SOFT_START for SOFTSTART. CCP0, CCP5 and external alarm 9 lie just outside the valid
    // numbers, where a missing bounds check would read past an array.
    for (const char* name : {"CCP5_BULK_VOLTAGE", "CCP4_BOOST_VOLTAGE", "CCP4_BULK_SPEED", "CCP4_BULK",
             "CCP0_BULK_VOLTAGE", "CCP_BULK_VOLTAGE", "CCP4_BULK_", "CCP4__VOLTAGE", "ccp4_bulk_voltage",
             "CCP4_Bulk_VOLTAGE",
             "CCP4_BULK_VOLTAGE ", "CCP4_GENERAL_VOLTAGE", "CCP4_BULK_FIRST_STAGE", "CCP4_HEADER_FIRST_STAGE",
             "CCP4_GENERAL_PROGRAM_NAME", "CCP4_SOFT_START_VOLTAGE", "CCP4_HEADER", "CCP4", "STAT_EXTERNAL_ALARM_9",
             "stat_fan_running", "PAR_DC_IN_VOLTAGE", "FUNC_UNKNOWN", ""})
        ExpectMissing(s, name);
}
