/*
 * Checks what the inverter answers when asked for a value by name: its caption, group, units,
 * range, text and number. Replies are fed in as messages, the interface decodes them into its
 * state, and the tests read the result back by name. One table of expected answers serves two
 * tests, one for the values and one that holds the table against the fixture's list of names. The
 * device type carried by a message decides the nominal voltage and the DC range, so tests of other
 * models start with a fresh inverter.
 */
#include "TarvixFixture.h"

#include "common/SettingsFile.h"

#include <set>

using namespace Tarvix;
using TState = TTarvixInterface::TState;

namespace {

// A catalogue row with its value after ShowSomething.
struct Item {
    const char* Name;
    const char* Group;
    const char* Subgroup;
    const char* Caption;
    const char* Units;
    int32_t Minimum;
    int32_t Maximum;
    // Digits after the point in Text: with 1 the stored 125 reads 12.5, with 0 the stored 42 reads
    // 42.
    int32_t Decimals;
    const char* Text;
    int32_t Value;
};

const char* const P = "Parameter";
const char* const S = "Status";

// The catalogue of a 12 V inverter after the replies of ShowSomething.
const Item Items[] = {
    {"PAR_DC_IN_VOLTAGE", P, "DC In", "Voltage", "V", 0, 200, 1, "12.5", 125},
    {"PAR_DC_IN_CURRENT", P, "DC In", "Current", "A", 0, 500, 0, "42", 42},
    {"PAR_AC_OUT_VOLTAGE", P, "AC Out", "Voltage", "V", 0, 260, 0, "230", 230},
    {"PAR_AC_OUT_CURRENT", P, "AC Out", "Current", "A", 0, 25, 1, "0.7", 7},
    {"PAR_AC_OUT_POWER_VA", P, "AC Out", "Power", "VA", 0, 3000, 0, "1500", 1500},
    {"PAR_AC_OUT_POWER_PERCENT", P, "AC Out", "Power", "%", 0, 200, 0, "75", 75},
    {"PAR_AC_OUT_FREQUENCY", P, "AC Out", "Frequency", "Hz", 50, 60, 0, "50", 50},
    {"SPEC_NOMINAL_BATTERY_VOLTAGE", "Specification", "", "Nominal Battery Voltage", "", 0, 48, 0, "12", 12},
    {"STAT_LOW_DC_IN_VOLTAGE", S, "", "Low DC In Voltage", "", 0, 1, 0, "Yes", 1},
    {"STAT_HIGH_DC_IN_VOLTAGE", S, "", "High DC In Voltage", "", 0, 1, 0, "No", 0},
    {"STAT_HIGH_DC_IN_CURRENT", S, "", "High DC In Current", "", 0, 1, 0, "No", 0},
    {"STAT_HIGH_DC_IN_RIPPLE", S, "", "High DC In Ripple", "", 0, 1, 0, "No", 0},
    {"STAT_DC_FAIL", S, "", "DC Fail", "", 0, 1, 0, "Yes", 1},
    {"STAT_LOW_AC_OUT_VOLTAGE", S, "", "Low AC Out Voltage", "", 0, 1, 0, "Yes", 1},
    {"STAT_AC_FAIL", S, "", "AC Fail", "", 0, 1, 0, "No", 0},
    {"STAT_CONTINOUS_MODE", S, "", "Continuous Mode", "", 0, 1, 0, "On", 1},
    {"STAT_ASB_MODE", S, "", "ASB Mode", "", 0, 1, 0, "Off", 0},
    {"STAT_ERROR_MODE", S, "", "Error Mode", "", 0, 1, 0, "Off", 0},
    {"STAT_STANDBY_MODE", S, "", "Standby Mode", "", 0, 1, 0, "Off", 0},
    {"STAT_ALARM_CONTACT_TRIGGERED", S, "", "Alarm Contact Triggered", "", 0, 1, 0, "No", 0},
    {"STAT_FAN_RUNNING", S, "", "Fan Running", "", 0, 1, 0, "Yes", 1},
    {"STAT_EXTERNAL_PROGRAMMING_ENABLED", S, "", "External Programming", "", 0, 1, 0, "Off", 0},
    {"STAT_LOW_BATTERY_PROTECT_ENABLED", S, "", "Low Battery Protect", "", 0, 1, 0, "On", 1},
    {"STAT_POWER_SWITCH_POSITION", S, "", "Power Switch Position", "", 0, 2, 0, "II", 2},
    {"STAT_POWER_BAR_LED_5_PERCENT", S, "", "Power Bar Led 5%", "", 0, 2, 0, "On (Green)", 2},
    {"STAT_POWER_BAR_LED_25_PERCENT", S, "", "Power Bar Led 25%", "", 0, 2, 0, "On (Green)", 2},
    {"STAT_POWER_BAR_LED_50_PERCENT", S, "", "Power Bar Led 50%", "", 0, 2, 0, "Off", 0},
    {"STAT_POWER_BAR_LED_75_PERCENT", S, "", "Power Bar Led 75%", "", 0, 2, 0, "Off", 0},
    {"STAT_POWER_BAR_LED_100_PERCENT", S, "", "Power Bar Led 100%", "", 0, 2, 0, "Off", 0},
    {"STAT_LOW_DC_IN_VOLTAGE_ERROR", S, "", "Low DC In Voltage Error", "", 0, 1, 0, "Off", 0},
    {"STAT_HIGH_DC_IN_VOLTAGE_ERROR", S, "", "High DC In Voltage Error", "", 0, 1, 0, "Off", 0},
    {"STAT_HIGH_DC_IN_RIPPLE_ERROR", S, "", "High DC In Ripple Error", "", 0, 1, 0, "Off", 0},
    {"STAT_SHORT_CIRCUIT_ERROR", S, "", "Short Circuit Error", "", 0, 1, 0, "On", 1},
    {"STAT_OVERLOAD_ERROR", S, "", "Overload Error", "", 0, 1, 0, "Off", 0},
    {"STAT_HIGH_TEMPERATURE_ERROR", S, "", "High Temperature Error", "", 0, 1, 0, "Off", 0},
    {"STAT_FATAL_ERROR", S, "", "Fatal Error", "", 0, 1, 0, "On", 1},
    {"STAT_EXTERNAL_ALARM_1", S, "", "External Alarm 1", "", 0, 1, 0, "On", 1},
    {"STAT_EXTERNAL_ALARM_2", S, "", "External Alarm 2", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_3", S, "", "External Alarm 3", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_4", S, "", "External Alarm 4", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_5", S, "", "External Alarm 5", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_6", S, "", "External Alarm 6", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_7", S, "", "External Alarm 7", "", 0, 1, 0, "Off", 0},
    {"STAT_EXTERNAL_ALARM_8", S, "", "External Alarm 8", "", 0, 1, 0, "On", 1},
};

} // namespace

// Tests that call ShowSomething keep the default device, type 4, which is why the table expects 12
// V and a DC maximum of 200.
class TarvixCatalogueTest : public TarvixTest {
protected:
    // Must return void, because a failed ASSERT_TRUE leaves the function with a plain return. It
    // ends this helper only, and the calling test goes on to its own checks.
    void ShowSomething()
    {
        // Measurements arrive in thousandths: 12500 is 12.5 V, kept as 125 tenths, and 650 is 0.65
        // A, which is 6.5 tenths and rounds up to 7. Status replies are sets of bits, so DCStatus
        // bits 0 and 13 give low DC voltage and DC fail. FrontPanel bit 1 puts the switch at II,
        // and bits 4 and 5 light the 5% and 25% LEDs. A change here needs the matching change in
        // Items.
        for (const TZelLinkMessage& m : {Flagged(Reply::DCInVoltage, 12500), Flagged(Reply::DCInCurrent, 42000),
                 Flagged(Reply::ACOutVoltage, 230000), Flagged(Reply::ACOutCurrent, 650),
                 Flagged(Reply::ACOutPowerVA, 1500000), Flagged(Reply::ACOutPowerPercent, 75000),
                 Flagged(Reply::ACOutFrequency, 50000), Flagged(Reply::DCStatus, (1u << 0) | (1u << 13)),
                 Flagged(Reply::ACStatus, 1u << 16), Number4(Reply::Modes, (1u << 0) | (1u << 14) | (1u << 21)),
                 Number4(Reply::Errors, (1u << 3) | (1u << 7)), Number4(Reply::ExternalAlarms, (1u << 0) | (1u << 7)),
                 Number4(Reply::FrontPanel, (1u << 1) | (1u << 4) | (1u << 5))})
            ASSERT_TRUE(Feed(m)) << int(m.Code);
    }
};

TEST_F(TarvixCatalogueTest, EveryNameShowsItsValueWithItsCaptionUnitsAndRange)
{
    ShowSomething();
    for (const Item& c : Items) {
        TDeviceParameter p;
        ASSERT_TRUE(Inverter->GetParameter(c.Name, p)) << c.Name;
        ExpectShownAs(p, c);
        EXPECT_EQ(p.ValueText, c.Text) << c.Name;
        EXPECT_EQ(p.Value, c.Value) << c.Name;
    }
}

// The table above and the fixture's list are the whole catalogue.
TEST_F(TarvixCatalogueTest, TheTablesNameEveryItemOnce)
{
    std::set<std::string> tested;
    // The second member of insert's result is false when the name is already there, so a row
    // entered twice fails here; the set alone would hide it from the comparison below.
    for (const Item& c : Items)
        EXPECT_TRUE(tested.insert(c.Name).second) << c.Name;
    std::set<std::string> listed(std::begin(TarvixCatalogueNames), std::end(TarvixCatalogueNames));
    EXPECT_EQ(tested, listed);
}

TEST_F(TarvixCatalogueTest, OtherNamesAnswerFalseAndLeaveTheRecord)
{
    ShowSomething();
    // Near misses of real names. Case and trailing blanks matter, the catalogue's own spelling is
    // STAT_CONTINOUS_MODE, so the usual spelling finds nothing, and the external alarms end at 8.
    for (const char* name : {"par_dc_in_voltage", "PAR_DC_IN_VOLTAGE ", "STAT_CONTINUOUS_MODE", "STAT_EXTERNAL_ALARM_9",
             "PAR_MAIN_BATTERY_VOLTAGE", "FUNC_AUTO_SYNC_VOLTAGE", ""})
        ExpectNoParameter(name);
}

// Before any message the values are zeros; the DC input voltage has no
// range to show until the model is known.
TEST_F(TarvixCatalogueTest, BeforeTheFirstMessageValuesAreZeroAndTheDCVoltageIsMissing)
{
    ExpectNoParameter("PAR_DC_IN_VOLTAGE");
    // No message has told the device type yet, which gives 0 here; a type that is no model gives
    // -1 instead.
    EXPECT_EQ(Parameter("SPEC_NOMINAL_BATTERY_VOLTAGE").ValueText, "0");
    EXPECT_EQ(Parameter("PAR_AC_OUT_CURRENT").ValueText, "0.0");
    EXPECT_EQ(Parameter("STAT_POWER_SWITCH_POSITION").ValueText, "0");
    EXPECT_EQ(Parameter("STAT_POWER_BAR_LED_100_PERCENT").ValueText, "Off");
}

TEST_F(TarvixCatalogueTest, EachModelHasItsNominalVoltageAndDCRangeAndName)
{
    struct Case {
        uint8_t Type;
        int32_t Nominal;
        int32_t Maximum;
        const char* Name;
    };
    // The upper end of the DC range doubles with the nominal voltage: 200 at 12 V, 400 at 24 V and
    // 800 at 48 V. Types 7 to 9 repeat the voltages of types 4 to 6 under other names.
    const Case cases[] = {{4, 12, 200, "Tarvix 150"}, {5, 24, 400, "Tarvix 300"}, {6, 48, 800, "Tarvix 600"},
        {7, 12, 200, "Tarvix 1200"}, {8, 24, 400, "Tarvix 1800"}, {9, 48, 800, "Tarvix 2500"}};
    for (const Case& c : cases) {
        // Each type needs a new object, because an inverter keeps the type of its first message
        // and rejects messages of another. The message fed has no data, so the checks below rest
        // on the device type alone.
        FreshInverter(c.Type);
        const TDeviceParameter nominal = Parameter("SPEC_NOMINAL_BATTERY_VOLTAGE");
        EXPECT_EQ(nominal.Value, c.Nominal) << int(c.Type);
        EXPECT_EQ(nominal.ValueText, std::to_string(c.Nominal)) << int(c.Type);
        const TDeviceParameter voltage = Parameter("PAR_DC_IN_VOLTAGE");
        EXPECT_EQ(voltage.Minimum, 0) << int(c.Type);
        EXPECT_EQ(voltage.Maximum, c.Maximum) << int(c.Type);
        EXPECT_EQ(Inverter->GetName(), c.Name) << int(c.Type);
    }
}

// A device of a code that is no inverter model (the family is never made
// for one, but its record may say so) has no DC input voltage and no
// nominal voltage.
TEST_F(TarvixCatalogueTest, ACodeOfNoModelHasNoDCVoltage)
{
    // 3 and 10 lie just outside the model codes 4 to 9, and 33 lies well away from them.
    for (uint8_t type : {3, 10, 33}) {
        FreshInverter(type);
        TDeviceParameter p;
        EXPECT_FALSE(Inverter->GetParameter("PAR_DC_IN_VOLTAGE", p)) << int(type);
        // Unlike the DC voltage, this item is still answered, with -1 for no model.
        EXPECT_EQ(Parameter("SPEC_NOMINAL_BATTERY_VOLTAGE").Value, -1) << int(type);
        EXPECT_EQ(Inverter->GetName(), "") << int(type);
    }
}

// Each name of the front panel shows its own switch or LED through the
// shared texts (CatalogueTest has every state).
TEST_F(TarvixCatalogueTest, EachPanelItemShowsItsOwnState)
{
    // Each lambda returns a reference to one field of the state, so a case can set values that no
    // front panel reply in TarvixReceptionTest produces, such as 6 for orange. The five LED values
    // all differ, so a name tied to the wrong LED would show the wrong text.
    const PanelCase cases[] = {
        {"STAT_POWER_SWITCH_POSITION", [](TState& s) -> int32_t& { return s.PowerSwitchPosition; }, 1, "I"},
        {"STAT_POWER_BAR_LED_5_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[0]; }, 6, "On (Orange)"},
        {"STAT_POWER_BAR_LED_25_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[1]; }, 5,
            "Flashing (Orange)"},
        {"STAT_POWER_BAR_LED_50_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[2]; }, 4, "On (Red)"},
        {"STAT_POWER_BAR_LED_75_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[3]; }, 3,
            "Flashing (Red)"},
        {"STAT_POWER_BAR_LED_100_PERCENT", [](TState& s) -> int32_t& { return s.PowerBarLeds[4]; }, 1,
            "Flashing (Green)"},
    };
    ExpectPanelItems(cases);
}

// The model names shown without a name from the supported-device list are
// the ones the default settings file lists for the same codes.
TEST_F(TarvixCatalogueTest, ModelNamesAreThoseOfTheDefaultSettingsFile)
{
    const TSettingsLines supported = LoadSettingsSection(QUARNEL_DEFAULT_SETTINGS, "Supported Devices");
    // Keys are built from the type code, so type 4 is looked up as Device ID 4. The loop runs over
    // the models, so further entries in the section are not looked at.
    for (const TFamilyModel& model : Models)
        EXPECT_EQ(SettingsValue(supported, "Device ID " + std::to_string(model.TypeCode)), model.Name)
            << int(model.TypeCode);
}
