/*
 * Checks settings changed by name: where the value lands, how it is held to its limits, and which
 * names are refused. The path is from Charger->SetParameter into State().ProgramSetup, where
 * SettingField finds the field again by the same name so that a test can compare the stored
 * number. BeginSettings replaces the edited setup with the received one, so edits have to come
 * after it. The tests that look at Sent expect it empty, since changing a setting here only alters
 * the held state.
 */
#include "BrannocFixture.h"

using namespace Brannoc;

namespace {

// One value given to SetParameter under Name, and what the field must hold afterwards. Stored
// differs from Value just where a limit cuts it, as with 65536 stored as 65535.
struct ClampCase {
    const char* Name;
    int32_t Value;
    int32_t Stored;
};

// Where the setting of Name is held in ProgramSetup.
const int32_t* SettingField(const TSetup& S, const std::string& Name)
{
    struct Row {
        const char* Name;
        // A pointer to member, so the one static table serves whichever TSetup is passed in; the
        // returned pointer leads into S and lasts only as long as S does.
        int32_t TSetup::*Member;
    };
    static const Row rows[] = {
        {"FUNC_CHARGE_PROGRAM_SELECT", &TSetup::ChargeProgramSelect},
        {"FUNC_BUZZER_ENABLE", &TSetup::BuzzerEnable},
        {"FUNC_AC_FAIL_MEMORY_TIME", &TSetup::ACFailMemoryTime},
        {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ENABLE", &TSetup::LowBatteryVoltageAlarmEnable},
        {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", &TSetup::LowBatteryVoltageAlarmOn},
        {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF", &TSetup::LowBatteryVoltageAlarmOff},
        {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON_DELAY", &TSetup::LowBatteryVoltageAlarmOnDelay},
        {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT", &TSetup::LowBatteryVoltageAlarmContact},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE", &TSetup::HighBatteryVoltageAlarmEnable},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", &TSetup::HighBatteryVoltageAlarmOn},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF", &TSetup::HighBatteryVoltageAlarmOff},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON_DELAY", &TSetup::HighBatteryVoltageAlarmOnDelay},
        {"FUNC_HIGH_BATTERY_VOLTAGE_ALARM_CONTACT", &TSetup::HighBatteryVoltageAlarmContact},
        {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ENABLE", &TSetup::LowBatteryTemperatureAlarmEnable},
        {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::LowBatteryTemperatureAlarmOn},
        {"FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", &TSetup::LowBatteryTemperatureAlarmContact},
        {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ENABLE", &TSetup::HighBatteryTemperatureAlarmEnable},
        {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON", &TSetup::HighBatteryTemperatureAlarmOn},
        {"FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT", &TSetup::HighBatteryTemperatureAlarmContact},
        {"FUNC_SETUP_LOCK", &TSetup::SetupLock},
    };
    // The settings outside the charge programs are matched first, by the exact text of the name.
    for (const Row& row : rows)
        if (Name == row.Name)
            return &(S.*row.Member);
    // Whatever the table lacks is tried as a program item, such as CCP4_BULK_VOLTAGE. A name that
    // does not parse gives nullptr, so callers must check the result before reading through it.
    TProgramItemName parsed;
    return ParseProgramItemName(Name, parsed) ? ProgramItemField(parsed, S) : nullptr;
}

// Names whose field is held to 0..1: a 2 or a 65535 is stored as 1.
const char* const EnableNames[] = {"FUNC_LOW_BATTERY_VOLTAGE_ALARM_ENABLE", "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ENABLE",
    "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ENABLE", "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ENABLE", "FUNC_SETUP_LOCK"};

// Names held to 0..65535. FUNC_BUZZER_ENABLE and CCP4_SOFTSTART_ENABLED belong here in spite of
// their endings: 65535 stays 65535 in them. The program items are a sample taken across programs,
// sections and stages.
const char* const WideNames[] = {"FUNC_CHARGE_PROGRAM_SELECT", "FUNC_BUZZER_ENABLE", "FUNC_AC_FAIL_MEMORY_TIME",
    "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", "FUNC_LOW_BATTERY_VOLTAGE_ALARM_OFF",
    "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON_DELAY",
    "FUNC_LOW_BATTERY_VOLTAGE_ALARM_CONTACT", "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON",
    "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_OFF", "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON_DELAY",
    "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_CONTACT", "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_ON",
    "FUNC_LOW_BATTERY_TEMPERATURE_ALARM_CONTACT", "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_ON",
    "FUNC_HIGH_BATTERY_TEMPERATURE_ALARM_CONTACT", "CCP4_GENERAL_NOMINAL_BATTERY_TEMPERATURE",
    "CCP1_GENERAL_ON_MAXIMUM_CHARGE_TIME_OUT_GO_TO", "CCP4_BULK_VOLTAGE", "CCP4_SOFTSTART_ENABLED",
    "CCP2_EXTENDEDBULK_MAXIMUM_STAGE_TIMER_START_VALUE", "CCP3_ERROR_ON_STAGE_END_GO_TO", "CCP4_FLOAT_ALARM_STATUS"};

} // namespace

TEST_F(BrannocTest, BeginSettingsStartsFromTheReceivedSetup)
{
    for (const TZelLinkMessage& m : Dump(SampleSetup()))
        ASSERT_TRUE(Feed(m));
    // An edit made before BeginSettings, so that the held setup differs from the received one in a
    // known field. Without it the comparison below could pass even if BeginSettings copied
    // nothing.
    ASSERT_TRUE(Charger->SetParameter("CCP4_BULK_VOLTAGE", 7));
    EXPECT_TRUE(Charger->BeginSettings());
    ExpectSameValues(State().ProgramSetup, State().ReceivedSetup);
    // Programs are numbered from 1 in names and from 0 in the array, so index 3 is the program
    // that CCP4 names.
    EXPECT_EQ(State().ProgramSetup.ChargePrograms[3].Name, "Program 4");
    EXPECT_TRUE(Sent.empty());
}

// Every setting by name goes into ProgramSetup within its limits: the
// enables and the setup lock 0..1, the others 0..65535; the header's type
// and version as they come.
TEST_F(BrannocTest, SettingsByNameAreHeldWithinTheirLimits)
{
    std::vector<ClampCase> cases;
    for (const char* name : EnableNames)
        for (const ClampCase& c : {ClampCase{name, -1, 0}, ClampCase{name, 0, 0}, ClampCase{name, 1, 1},
                 ClampCase{name, 2, 1}, ClampCase{name, 65535, 1}})
            cases.push_back(c);
    // The fields keep the full range here, although some are far narrower in the message: the AC
    // fail time has 6 bits there, yet 300 is held as 300. The cut to the field's width belongs to
    // the block writer.
    for (const char* name : WideNames)
        for (const ClampCase& c : {ClampCase{name, -1, 0}, ClampCase{name, 0, 0}, ClampCase{name, 65535, 65535},
                 ClampCase{name, 65536, 65535}, ClampCase{name, 300, 300}})
            cases.push_back(c);
    // These two pass through without limits, so -7 and 70000 must both come back unchanged.
    for (const char* name : {"CCP4_HEADER_PROGRAM_TYPE", "CCP1_HEADER_PROGRAM_VERSION"})
        for (const ClampCase& c : {ClampCase{name, -7, -7}, ClampCase{name, 70000, 70000}, ClampCase{name, 3, 3}})
            cases.push_back(c);
    for (const ClampCase& c : cases) {
        EXPECT_TRUE(Charger->SetParameter(c.Name, c.Value)) << c.Name;
        const int32_t* field = SettingField(State().ProgramSetup, c.Name);
        // Stops the test before the null pointer is read, should a name above be missing from
        // SettingField.
        ASSERT_NE(field, nullptr) << c.Name;
        EXPECT_EQ(*field, c.Stored) << c.Name << " = " << c.Value;
    }
    EXPECT_TRUE(Sent.empty());
}

// Only the program named changes, and only the item named.
TEST_F(BrannocTest, AProgramItemChangesItsOwnFieldAlone)
{
    // CCP3 is index 2 and PULSE is index 6 of the stages. The setup starts out empty, so a fresh
    // TSetup with this one field set is the whole expected state, and a stray write elsewhere
    // shows as a difference.
    ASSERT_TRUE(Charger->SetParameter("CCP3_PULSE_CURRENT", 77));
    const TSetup& setup = State().ProgramSetup;
    EXPECT_EQ(setup.ChargePrograms[2].Stages[6].Current, 77);
    TSetup expected;
    expected.ChargePrograms[2].Stages[6].Current = 77;
    ExpectSameValues(setup, expected);
}

TEST_F(BrannocTest, ThePasswordIsHeldWithinZeroTo65535)
{
    for (const ClampCase& c : {ClampCase{"", -1, 0}, ClampCase{"", 0, 0}, ClampCase{"", 4321, 4321},
             ClampCase{"", 65535, 65535}, ClampCase{"", 65536, 65535}}) {
        EXPECT_TRUE(Charger->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", c.Value));
        EXPECT_EQ(State().InstallerLockPassword, c.Stored) << c.Value;
    }
    // Holding a password does not by itself turn the installer lock on.
    EXPECT_FALSE(State().InstallerLock);
}

// Names that are not settings are refused and change nothing; those that
// name nothing at all give false from GetParameter too.
TEST_F(BrannocTest, NamesThatAreNoSettingsGiveFalse)
{
    // Covers the ways a name can fail: a program number past either end (0 and 5), an unknown
    // stage or item, a missing item, an item of another section (BULK with PROGRAM_TYPE), wrong
    // case, a name cut short and a trailing blank.
    for (const char* name : {"CCP5_BULK_VOLTAGE", "CCP4_BOOST_VOLTAGE", "CCP4_BULK_SPEED", "CCP4_BULK", "CCP4_BULK_",
             "CCP0_BULK_VOLTAGE", "CCP4_HEADER_VOLTAGE", "CCP4_GENERAL_VOLTAGE", "CCP4_BULK_PROGRAM_TYPE",
             "ccp4_bulk_voltage", "CCP4", "FUNC_BUZZER", "func_buzzer_enable", "FUNC_BUZZER_ENABLE ", ""}) {
        EXPECT_FALSE(Charger->SetParameter(name, 1)) << name;
        ExpectNoParameter(name);
    }
    // Shown, but not set by name.
    for (const char* name : {"CCP4_HEADER_PROGRAM_NAME", "STAT_INSTALLER_LOCK", "STAT_CHARGE_STAGE"}) {
        EXPECT_FALSE(Charger->SetParameter(name, 1)) << name;
        Parameter(name);
    }
    // Compares the whole setup once at the end, so a refused name that still wrote its 1 somewhere
    // is caught, whichever name it was.
    ExpectSameValues(State().ProgramSetup, TSetup{});
    EXPECT_EQ(State().InstallerLockPassword, 0);
    EXPECT_FALSE(State().InstallerLock);
}
