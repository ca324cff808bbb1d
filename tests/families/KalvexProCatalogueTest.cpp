/*
 * Checks how raw device codes and replies become the records that GetParameter fills: text, value,
 * units, range and grouping. Replies are fed into the monitor, which keeps them in its state, and
 * the tests then read items back by name. Setting codes arrive together as one dump, where the
 * voltage prescaler also changes how the voltage settings read. Tests that need a clean state
 * replace Monitor inside their loop, since codes and status words otherwise stay from one case to
 * the next. SettingParameter takes the second path, formatting a given set of codes without a
 * device.
 */
#include "KalvexProFixture.h"

#include <tuple>

using namespace KalvexPro;

namespace {

// One row: the raw code given to the setting and the text it must show. Prescaler is the code
// loaded into the voltage prescaler setting beside it, and rows that leave it out get 0, which is
// 1:1.
struct SettingText {
    const char* Name;
    int32_t Code;
    const char* Text;
    int32_t Prescaler = 0;
};

} // namespace

TEST_F(KalvexProTest, SettingTextsFollowTheirFormatters)
{
    // Rows sit on both sides of each change of step. Voltage code 52 is 8.0 + 5.2 = 13.2, times 5
    // under prescaler 1 and times 10 under 2. Capacity goes up by 1 to code 980 (1000), by 5 to
    // 1780 (5000), then by 10, so 2279 is 5000 + 499 * 10 = 9990. A code past the end gives an
    // empty text for some settings, while the shunt rating stays at 9000 for 89.
    const SettingText cases[] = {
        {"FUNC_AUTO_SYNC_VOLTAGE", 52, "13.2"},
        {"FUNC_AUTO_SYNC_VOLTAGE", 52, "66.0", 1},
        {"FUNC_AUTO_SYNC_VOLTAGE", 52, "132.0", 2},
        {"FUNC_LOW_BATTERY_ALARM_ON_VOLT", 0, "8.0"},
        {"FUNC_AUX_LOW_VOLTAGE_ALARM_ON", 52, "132.0", 2}, // the aux voltages scale too
        {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON", 0, "10.0"},
        {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON", 250, "35.0"},
        {"FUNC_AUTO_SYNC_CURRENT", 0, "0.5"},
        {"FUNC_AUTO_SYNC_CURRENT", 95, "10.0"},
        {"FUNC_AUTO_SYNC_TIME", 0, "5"},
        {"FUNC_AUTO_SYNC_TIME", 10, "240"},
        {"FUNC_AUTO_SYNC_TIME", 11, "300"},
        {"FUNC_DISCHARGE_FLOOR", 50, "50"},
        {"FUNC_BATTERY_TEMPERATURE", 0, "-20"},
        {"FUNC_BATTERY_TEMPERATURE", 70, "50"},
        {"FUNC_BATTERY_TEMPERATURE", 71, "Automatic"},
        {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", 0, "1"},
        {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", 99, "100"},
        {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", 100, "Full"},
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 0, "0"},
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 7, "90"},
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 12, "300"},
        {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", 0, "0:00"},
        {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", 7, "1:30"},
        {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", 19, "12:00"},
        {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", 0, "0:05"},
        {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", 18, "12:00"},
        {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", 19, "--:--"},
        {"FUNC_LOW_BATTERY_ALARM_CONTACT", 0, "Off"},
        {"FUNC_LOW_BATTERY_ALARM_CONTACT", 1, "Internal"},
        {"FUNC_MAIN_LOW_VOLTAGE_ALARM_CONTACT", 2, "External 1"},
        {"FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT", 9, "External 8"},
        {"FUNC_BATTERY_CAPACITY", 0, "20"},
        {"FUNC_BATTERY_CAPACITY", 979, "999"},
        {"FUNC_BATTERY_CAPACITY", 980, "1000"},
        {"FUNC_BATTERY_CAPACITY", 1779, "4995"},
        {"FUNC_BATTERY_CAPACITY", 1780, "5000"},
        {"FUNC_BATTERY_CAPACITY", 2279, "9990"},
        {"FUNC_BATTERY_CAPACITY", 2280, ""},
        {"FUNC_NOMINAL_DISCHARGE_RATE", 19, "20"},
        {"FUNC_NOMINAL_TEMPERATURE", 25, "25"},
        {"FUNC_TEMPERATURE_COEFFICIENT", 0, "Off"},
        {"FUNC_TEMPERATURE_COEFFICIENT", 5, "0.05"},
        {"FUNC_TEMPERATURE_COEFFICIENT", 100, "1.00"},
        {"FUNC_PEUKERT_EXPONENT", 25, "1.25"},
        {"FUNC_SELF_DISCHARGE_RATE", 5, "0.5"},
        {"FUNC_CHARGE_EFFICIENCY_FACTOR", 49, "99"},
        {"FUNC_CHARGE_EFFICIENCY_FACTOR", 51, "Automatic"},
        {"FUNC_DISPLAY_PARAMETER", 127, "All"},
        {"FUNC_DISPLAY_PARAMETER", 5, "V.Aux Amps"},
        {"FUNC_DISPLAY_PARAMETER", 0, ""},
        {"FUNC_DISPLAY_PARAMETER", 64, "Temperature"},
        {"FUNC_SHUNT_AMP_RATING", 0, "10"},
        {"FUNC_SHUNT_AMP_RATING", 15, "25"},
        {"FUNC_SHUNT_AMP_RATING", 16, "30"},
        {"FUNC_SHUNT_AMP_RATING", 29, "95"},
        {"FUNC_SHUNT_AMP_RATING", 30, "100"},
        {"FUNC_SHUNT_AMP_RATING", 45, "250"},
        {"FUNC_SHUNT_AMP_RATING", 46, "300"},
        {"FUNC_SHUNT_AMP_RATING", 59, "950"},
        {"FUNC_SHUNT_AMP_RATING", 60, "1000"},
        {"FUNC_SHUNT_AMP_RATING", 75, "2500"},
        {"FUNC_SHUNT_AMP_RATING", 76, "3000"},
        {"FUNC_SHUNT_AMP_RATING", 80, "5000"},
        {"FUNC_SHUNT_AMP_RATING", 81, "5500"},
        {"FUNC_SHUNT_AMP_RATING", 88, "9000"},
        {"FUNC_SHUNT_AMP_RATING", 89, "9000"},
        {"FUNC_SHUNT_MV_RATING", 0, "50"},
        {"FUNC_SHUNT_MV_RATING", 1, "60"},
        {"FUNC_BACKLIGHT_MODE", 0, "Off"},
        {"FUNC_BACKLIGHT_MODE", 1, "5"},
        {"FUNC_BACKLIGHT_MODE", 12, "300"},
        {"FUNC_BACKLIGHT_MODE", 13, "On"},
        {"FUNC_BACKLIGHT_MODE", 14, "Automatic"},
        {"FUNC_BACKLIGHT_MODE", 15, ""},
        {"FUNC_ALARM_CONTACT_POLARITY", 0, "Normally Open"},
        {"FUNC_ALARM_CONTACT_POLARITY", 1, "Normally Closed"},
        {"FUNC_VOLTAGE_PRESCALER", 0, "1:1", 0},
        {"FUNC_VOLTAGE_PRESCALER", 2, "1:10", 2},
        {"FUNC_VOLTAGE_PRESCALER", 3, "", 3},
        {"FUNC_TEMPERATURE_UNITS", 0, "°C"},
        {"FUNC_TEMPERATURE_UNITS", 1, "°F"},
        {"FUNC_AUX_MODE", 1, "1"},
        {"FUNC_COMMUNICATION_MODE", 3, "3"},
        {"FUNC_SETUP_LOCK", 0, "Off"},
        {"FUNC_SETUP_LOCK", 2, "On"},
    };
    for (const SettingText& c : cases) {
        const TSetting* setting = nullptr;
        for (const TSetting& s : Settings)
            if (std::string(s.Name) == c.Name)
                setting = &s;
        // Stops the test at a name that is not in Settings, before the null pointer is used for
        // its index below.
        ASSERT_NE(setting, nullptr) << c.Name;
        TSettingCodes codes{};
        codes[setting->Index] = c.Code;
        // Written after the row's own code on purpose of order: in the FUNC_VOLTAGE_PRESCALER rows
        // both writes reach the same element and this one wins, which is why those rows repeat
        // their code as the prescaler.
        codes[VoltagePrescalerSetting] = c.Prescaler;
        // A new monitor for each row, so that nothing loaded for the row before can satisfy this
        // one.
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(NewerVersion); // two bytes carry every code of the table
        LoadFunctions(codes);
        const TDeviceParameter p = Parameter(c.Name);
        EXPECT_EQ(p.ValueText, c.Text) << c.Name << " code " << c.Code;
        // The value stays the raw code even where the text is empty or held at its limit: shunt
        // code 89 reads 9000 but its value is 89.
        EXPECT_EQ(p.Value, c.Code) << c.Name;
        EXPECT_EQ(p.Group, "Setup");
        // Decimals belongs to the value, a whole code, and not to the text: 13.2 is shown for
        // value 52 with 0 decimals.
        EXPECT_EQ(p.Decimals, 0) << c.Name;
        EXPECT_EQ(p.Minimum, 0);
    }
}

// Takes the programming path instead of a dump: SetParameter stores the code, ProgramSettings
// sends it and waits, and the acknowledgement queued by Answer arrives inside that wait. Only then
// does the code read back as the device's.
TEST_F(KalvexProTest, ProgrammedDisplayCodeAboveSevenBitsShowsEveryWord)
{
    // Only a programmed code can exceed the seven bits a dump carries.
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    Monitor->SetParameter("FUNC_DISPLAY_PARAMETER", 255);
    ASSERT_TRUE(Monitor->ProgramSettings());
    const TDeviceParameter p = Parameter("FUNC_DISPLAY_PARAMETER");
    EXPECT_EQ(p.Value, 255);
    // Each of the bits 0 to 6 adds one word, in this order, as code 5 (bits 0 and 2) gives "V.Aux
    // Amps" and 64 gives "Temperature". Bit 7 adds none, but it makes the code differ from 127,
    // the one shown as "All".
    EXPECT_EQ(p.ValueText, "V.Aux V.Main Amps Amp-hours SOC Time-remaining Temperature");
    EXPECT_EQ(p.Maximum, 255);
}

TEST_F(KalvexProTest, SettingItemsCarryCaptionUnitsAndTheOlderLargestCode)
{
    Identify(NewerVersion);
    const TDeviceParameter delay = Parameter("FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY");
    EXPECT_EQ(delay.Subgroup, "Main Battery");
    EXPECT_EQ(delay.Caption, "High Voltage Alarm On Delay");
    EXPECT_EQ(delay.Units, "s");
    // The maximum reads 11 even with the newer version identified. It is no limit on what can be
    // formatted: the table above shows code 12 of another alarm-on delay as 300.
    EXPECT_EQ(delay.Maximum, 11);
    const TDeviceParameter capacity = Parameter("FUNC_BATTERY_CAPACITY");
    EXPECT_EQ(capacity.Subgroup, "");
    EXPECT_EQ(capacity.Caption, "Battery Capacity");
    EXPECT_EQ(capacity.Units, "Ah");
    EXPECT_EQ(capacity.Maximum, 2279);
    EXPECT_EQ(Parameter("FUNC_TEMPERATURE_COEFFICIENT").Units, "%/°C");
    EXPECT_EQ(Parameter("FUNC_AUX_MODE").Caption, "Aux. Input Mode");
}

// Without ProgramSettings the 40 stays in the copy meant for programming, so reading still gives
// the device's code, 0 here because no dump has been loaded.
TEST_F(KalvexProTest, SettingValueIsTheDeviceCodeNotTheProgrammingCopy)
{
    Monitor->SetParameter("FUNC_DISCHARGE_FLOOR", 40);
    EXPECT_EQ(Parameter("FUNC_DISCHARGE_FLOOR").Value, 0);
}

TEST_F(KalvexProTest, MeasuredValuesBeforeAnyReply)
{
    const TDeviceParameter v = Parameter("PAR_MAIN_BATTERY_VOLTAGE");
    EXPECT_EQ(v.Value, 0);
    EXPECT_EQ(v.ValueText, "0.00");
    EXPECT_EQ(v.Group, "Parameter");
    EXPECT_EQ(v.Subgroup, "Main Battery");
    EXPECT_EQ(v.Caption, "Voltage");
    EXPECT_EQ(v.Units, "V");
    EXPECT_EQ(v.Minimum, 0);
    // In hundredths like the value, as Decimals is 2: 3500 stands for 35.00 V.
    EXPECT_EQ(v.Maximum, 3500);
    EXPECT_EQ(v.Decimals, 2);
    const TDeviceParameter t = Parameter("PAR_MAIN_BATTERY_TEMPERATURE");
    EXPECT_EQ(t.Units, "°C");
    EXPECT_EQ(t.Minimum, -200);
    EXPECT_EQ(t.Maximum, 500);
    EXPECT_EQ(Parameter("PAR_AUX_BATTERY_VOLTAGE").Subgroup, "Aux. Battery");
}

TEST_F(KalvexProTest, UnknownNamesLeaveTheRecordAlone)
{
    // Each field gets a recognizable value, so a lookup that fails but has already written to the
    // record is noticed. The names try wrong case, one letter too many, an empty name, a command
    // and bare prefixes, so matching must be exact and on the whole name.
    TDeviceParameter p = MakeParameter("g", "s", "c", "t", "u", 1, 2, 3, 4);
    for (const char* name : {"par_main_battery_voltage", "PAR_MAIN_BATTERY_VOLTAGES", "", "CMD_ALARM_ON",
             "HIST_UNKNOWN", "FUNC_"})
        EXPECT_FALSE(Monitor->GetParameter(name, p)) << name;
    EXPECT_EQ(p.Group, "g");
    EXPECT_EQ(p.ValueText, "t");
    EXPECT_EQ(p.Decimals, 4);
}

// Either condition is enough: bit 2 of the status word, or a state of charge at or below the
// floor. The state of charge counts in tenths of the floor's unit, so floor 40 is met at 400 and
// no longer at 401, while the bit alone gives "Yes" even at 900.
TEST_F(KalvexProTest, ChargeBatteryFollowsTheBitOrTheDischargeFloor)
{
    struct Case {
        bool Bit;
        int32_t Floor;
        uint32_t StateOfCharge;
        const char* Text;
    };
    const Case cases[] = {
        {false, 40, 400, "Yes"},
        {false, 40, 401, "No"},
        {true, 40, 900, "Yes"},
        {false, 0, 0, "Yes"},
    };
    for (const Case& c : cases) {
        Monitor = std::make_unique<TKalvexProInterface>();
        TSettingCodes codes{};
        // Index 3 is the discharge floor among the setting codes.
        codes[3] = c.Floor;
        LoadFunctions(codes);
        Feed(ValueReply(Reply::StatusWord, c.Bit ? 1u << 2 : 0));
        Feed(ValueReply(Reply::StateOfCharge, c.StateOfCharge));
        const TDeviceParameter p = Parameter("STAT_CHARGE_BATTERY");
        EXPECT_EQ(p.ValueText, c.Text) << c.Floor << " " << c.StateOfCharge;
        EXPECT_EQ(p.Value, std::string(c.Text) == "Yes" ? 1 : 0);
    }
}

TEST_F(KalvexProTest, TemperatureSensorEnabledWhenTheSettingIsAutomatic)
{
    TSettingCodes codes{};
    // Index 4 is the battery temperature setting. Code 71 is its "Automatic", and 70, the highest
    // fixed temperature (50), must already read as no sensor; the second dump replaces the first
    // on the same monitor.
    codes[4] = 71;
    LoadFunctions(codes);
    EXPECT_EQ(Parameter("STAT_TEMPERATURE_SENSOR_ENABLED").ValueText, "Yes");
    codes[4] = 70;
    LoadFunctions(codes);
    EXPECT_EQ(Parameter("STAT_TEMPERATURE_SENSOR_ENABLED").ValueText, "No");
}

TEST_F(KalvexProTest, StatusItemsReadTheirOwnBits)
{
    const std::pair<const char*, int> items[] = {
        {"STAT_EXTENDED_VOLTAGE_MONITOR", 19}, {"STAT_MONITOR_OUT_OF_SYNC", 1}, {"STAT_BATTERY_FULL", 3},
        {"STAT_LOW_BATTERY_ALARM", 5}, {"STAT_MAIN_LOW_VOLTAGE_ALARM", 6}, {"STAT_MAIN_HIGH_VOLTAGE_ALARM", 7},
        {"STAT_AUX_LOW_VOLTAGE_ALARM", 9}, {"STAT_AUX_HIGH_VOLTAGE_ALARM", 10}, {"STAT_NO_TEMPERATURE_SENSOR", 11},
        {"STAT_INSTALLER_LOCK", 8}};
    for (auto [name, bit] : items) {
        // Each item sees its own bit alone, then the other 19 of the low 20 bits without it. For
        // bit 5 the words are 0x20 and 0xFFFDF, so an item reading a different bit fails on both.
        // Twenty bits fit the reply's three 7-bit groups, which carry 21.
        for (auto [word, on] : {std::pair{1u << bit, true}, std::pair{~(1u << bit) & 0xFFFFFu, false}}) {
            Feed(ValueReply(Reply::StatusWord, word));
            EXPECT_EQ(Parameter(name).Value, on ? 1 : 0) << name << " word " << word;
        }
    }
    EXPECT_EQ(Parameter("STAT_LOW_BATTERY_ALARM").Subgroup, "Main Battery");
    EXPECT_EQ(Parameter("STAT_AUX_HIGH_VOLTAGE_ALARM").Subgroup, "Aux. Battery");
    EXPECT_EQ(Parameter("STAT_INSTALLER_LOCK").Group, "Status");
}

TEST_F(KalvexProTest, HistoryDischargesAreShownNegated)
{
    std::vector<uint8_t> part1(25, 0);
    part1[0] = 1;
    // Read before any history has arrived. The text carries its minus sign even for zero, while
    // the value is a plain 0, and negating turns the range around: the largest discharge becomes
    // the minimum and 0 the maximum.
    const TDeviceParameter zero = Parameter("HIST_AVERAGE_DISCHARGE_AH");
    EXPECT_EQ(zero.ValueText, "-0.0");
    EXPECT_EQ(zero.Value, 0);
    EXPECT_EQ(zero.Minimum, -100000);
    EXPECT_EQ(zero.Maximum, 0);
    EXPECT_EQ(zero.Group, "History");

    // Bytes 1 to 3 hold the number in 7-bit groups, most significant first: 9 * 128 + 82 = 1234,
    // shown negated with one decimal as -123.4.
    part1[1] = 0;
    part1[2] = 9;
    part1[3] = 82; // 1234
    ASSERT_TRUE(Feed(Msg(Reply::HistoryDump, part1)));
    const TDeviceParameter p = Parameter("HIST_AVERAGE_DISCHARGE_AH");
    EXPECT_EQ(p.Value, -1234);
    EXPECT_EQ(p.ValueText, "-123.4");
}

// A preset is shown through the same catalogue as the device: the setting's
// text comes from the codes given, never from what the device holds.
TEST_F(KalvexProTest, SettingParameterShowsAnySetOfCodesAsTheCatalogueDoes)
{
    TSettingCodes device{};
    // Spreads different codes over the settings while the remainder keeps each within 0 to
    // Largest. With a Largest of 99, index 3 would get (3 * 37 + 5) % 100 = 16.
    for (const TSetting& s : Settings)
        device[s.Index] = static_cast<int32_t>((s.Index * 37 + 5) % (s.Largest + 1));
    // Replaces the generated code, so that the voltage settings are compared under a scale other
    // than 1:1.
    device[VoltagePrescalerSetting] = 1;
    Identify(NewerVersion);
    LoadFunctions(device);
    // Both sides of the comparison must start from the codes the monitor holds, not from the array
    // above, because a dump cannot carry a display code over seven bits. The reference stays valid
    // as long as Monitor is not replaced.
    const TSettingCodes& held = Monitor->State().Functions; // what the dump carried
    for (const TSetting& s : Settings) {
        TDeviceParameter fromCodes;
        ASSERT_TRUE(TKalvexProInterface::SettingParameter(s.Name, held, fromCodes)) << s.Name;
        const TDeviceParameter read = Parameter(s.Name);
        EXPECT_EQ(std::tie(fromCodes.Group, fromCodes.Subgroup, fromCodes.Caption, fromCodes.ValueText,
                      fromCodes.Units, fromCodes.Value, fromCodes.Maximum),
            std::tie(read.Group, read.Subgroup, read.Caption, read.ValueText, read.Units, read.Value, read.Maximum))
            << s.Name;
    }

    // Other codes than the device's, with their own prescaler.
    TSettingCodes preset{};
    preset[0] = 52;
    // Differs from the device's prescaler of 1 on purpose: code 52 gives 132.0 under the preset's
    // own 2, but would give 66.0 if the device's were used.
    preset[VoltagePrescalerSetting] = 2;
    TDeviceParameter p;
    ASSERT_TRUE(TKalvexProInterface::SettingParameter("FUNC_AUTO_SYNC_VOLTAGE", preset, p));
    EXPECT_EQ(p.ValueText, "132.0");
    EXPECT_EQ(p.Value, 52);
    // Formatting the preset must leave the device's own code as it was.
    EXPECT_EQ(Parameter("FUNC_AUTO_SYNC_VOLTAGE").Value, held[0]);

    p = MakeParameter("g", "s", "c", "t", "u", 1, 2, 3, 4);
    // A measured value's name is refused here although GetParameter knows it, since only settings
    // can be shown from codes alone.
    for (const char* name : {"PAR_MAIN_BATTERY_VOLTAGE", "func_setup_lock", "FUNC_"})
        EXPECT_FALSE(TKalvexProInterface::SettingParameter(name, preset, p)) << name;
    EXPECT_EQ(p.ValueText, "t");
}
