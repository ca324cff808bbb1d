/*
 * Checks what a monitor interface reports for an item name: caption, units, range, value and text,
 * and from which firmware version the item exists. The tests put the monitor in a state, mostly by
 * feeding it a reply, and then ask for items by name. The settings arrive together in one function
 * dump. A setting's value is its raw code, while its text is worked out from that code, and for
 * voltage settings also from the prescaler in the same dump.
 */
#include "KalvexVeskFixture.h"

using namespace KalvexVesk;

namespace {

using ItemCase = CatalogueRowCase;

// After the units come the lowest and highest value and the decimals. The limits are in stored
// units: 3500 with 2 decimals is 35.00 V. For Setup items they limit the code, so a capacity code
// of 1980 is shown as 2000 Ah.
const ItemCase Items[] = {
    {"PAR_BATTERY_VOLTAGE", "Parameter", "Battery", "Voltage", "V", 0, 3500, 2},
    {"PAR_BATTERY_CURRENT", "Parameter", "Battery", "Current", "A", -50000, 50000, 2},
    {"PAR_BATTERY_AMP_HOURS", "Parameter", "Battery", "Amp-hours", "Ah", -100000, 100000, 1},
    {"PAR_BATTERY_STATE_OF_CHARGE", "Parameter", "Battery", "SOC", "%", 0, 1000, 1},
    {"PAR_BATTERY_TIME_REMAINING", "Parameter", "Battery", "Time Remaining", "minutes", 0, 14400, 0},
    {"PAR_BATTERY_TEMPERATURE", "Parameter", "Battery", "Temperature", "°C", 0, 500, 1},
    {"STAT_CHARGE_EFFICIENCY_FACTOR", "Status", "", "Charge Efficiency", "%", 0, 1000, 1},
    {"STAT_MONITOR_OUT_OF_SYNC", "Status", "", "Monitor Out-Of-Sync", "", 0, 1, 0},
    {"STAT_CHARGE_BATTERY", "Status", "", "Charge Battery", "", 0, 1, 0},
    {"STAT_BATTERY_FULL", "Status", "", "Battery Full", "", 0, 1, 0},
    {"STAT_LOW_BATTERY_ALARM", "Status", "", "Low Battery Alarm", "", 0, 1, 0},
    {"STAT_LOW_VOLTAGE_ALARM", "Status", "", "Low Voltage Alarm", "", 0, 1, 0},
    {"STAT_HIGH_VOLTAGE_ALARM", "Status", "", "High Voltage Alarm", "", 0, 1, 0},
    {"STAT_NO_TEMPERATURE_SENSOR", "Status", "", "No Temperature Sensor", "", 0, 1, 0},
    {"STAT_TEMPERATURE_SENSOR_ENABLED", "Status", "", "Temperature Sensor Enabled", "", 0, 1, 0},
    {"STAT_INSTALLER_LOCK", "Status", "", "Installer Lock", "", 0, 1, 0},
    {"STAT_INSTALLER_LOCK_PASSWORD", "Status", "", "Installer Lock Password", "", 0, 65535, 0},
    {"HIST_AVERAGE_DISCHARGE_AH", "History", "", "Average Discharge (Ah)", "Ah", -20000, 0, 1},
    {"HIST_DEEPEST_DISCHARGE_AH", "History", "", "Deepest Discharge (Ah)", "Ah", -20000, 0, 1},
    {"HIST_AVERAGE_DISCHARGE_SOC", "History", "", "Average Discharge (%)", "%", -1000, 0, 1},
    {"HIST_DEEPEST_DISCHARGE_SOC", "History", "", "Deepest Discharge (%)", "%", -1000, 0, 1},
    {"HIST_NUMBER_OF_CYCLES", "History", "", "Number Of Cycles", "", 0, 9999, 0},
    {"HIST_NUMBER_OF_SYNCHRONIZATIONS", "History", "", "Number Of Synchronizations", "", 0, 9999, 0},
    {"HIST_NUMBER_OF_FULL_DISCHARGES", "History", "", "Number Of Full Discharges", "", 0, 9999, 0},
    {"HIST_NUMBER_OF_LOW_VOLTAGE_ALARMS", "History", "", "Number Of Low Voltage Alarms", "", 0, 9999, 0},
    {"HIST_NUMBER_OF_HIGH_VOLTAGE_ALARMS", "History", "", "Number Of High Voltage Alarms", "", 0, 9999, 0},
    {"FUNC_BATTERY_CAPACITY", "Setup", "", "Battery Capacity", "Ah", 0, 1980, 0},
    {"FUNC_AUTO_SYNC_VOLTAGE", "Setup", "", "Auto-Sync Voltage", "V", 0, 250, 0},
    {"FUNC_AUTO_SYNC_CURRENT", "Setup", "", "Auto-Sync Current", "%/cap", 0, 19, 0},
    {"FUNC_AUTO_SYNC_TIME", "Setup", "", "Auto-Sync Time", "m", 0, 3, 0},
    {"FUNC_LOW_BATTERY_ALARM_ON", "Setup", "", "Low Battery Alarm On", "%", 0, 99, 0},
    {"FUNC_LOW_BATTERY_ALARM_OFF", "Setup", "", "Low Battery Alarm Off", "%", 0, 101, 0},
    {"FUNC_LOW_VOLTAGE_ALARM_ON", "Setup", "", "Low Voltage Alarm On", "V", 0, 251, 0},
    {"FUNC_HIGH_VOLTAGE_ALARM_ON", "Setup", "", "High Voltage Alarm On", "V", 0, 251, 0},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", "Setup", "", "Charge Efficiency Factor", "%", 0, 51, 0},
    {"FUNC_PEUKERT_EXPONENT", "Setup", "", "Peukert Exponent", "", 0, 50, 0},
    {"FUNC_BATTERY_TEMPERATURE", "Setup", "", "Battery Temperature", "°C", 0, 51, 0},
    {"FUNC_TEMPERATURE_COEFFICIENT", "Setup", "", "Temperature Coefficient", "%/°C", 0, 19, 0},
    {"FUNC_TIME_REMAINING_AVERAGE", "Setup", "", "Time Remaining Average", "m", 0, 4, 0},
    {"FUNC_CURRENT_THRESHOLD", "Setup", "", "Current Threshold", "A", 0, 20, 0},
    {"FUNC_TEMPERATURE_UNITS", "Setup", "", "Temperature Units", "", 0, 1, 0},
    {"FUNC_VOLTAGE_PRESCALER", "Setup", "", "Voltage Prescaler", "", 0, 2, 0},
    {"FUNC_BACKLIGHT_MODE", "Setup", "", "Backlight Mode", "", 0, 8, 0},
    {"FUNC_ALARM_CONTACT_POLARITY", "Setup", "", "Alarm Contact Polarity", "", 0, 1, 0},
    {"FUNC_DISPLAY_PARAMETER", "Setup", "", "Display Parameter", "", 0, 127, 0},
    {"FUNC_SETUP_LOCK", "Setup", "", "Setup Lock", "", 0, 1, 0},
};

} // namespace

TEST_F(KalvexVeskTest, EveryNameAnswersWithItsCaptionUnitsAndRange)
{
    // 110 is the highest version an item of the table waits for; with an older one some rows would
    // be missing.
    Identify(110);
    for (const ItemCase& c : Items)
        ExpectShownAs(Parameter(c.Name), c);
    // Every setting has its item.
    for (const TSetting& s : Settings) {
        // Catches a setting that is added to Settings but has no item to show it.
        TDeviceParameter p;
        EXPECT_TRUE(Monitor->GetParameter(s.Name, p)) << s.Name;
    }
}

// Names of the newer monitor, or in another letter case, are not here.
TEST_F(KalvexVeskTest, OtherNamesLeaveTheRecordAlone)
{
    Identify(110);
    for (const char* name : {"PAR_MAIN_BATTERY_VOLTAGE", "PAR_AUX_BATTERY_VOLTAGE", "STAT_EXTERNAL_ALARM_1",
             "STAT_DAYS_RUNNING", "HIST_TOTAL_AMPHOURS_CHARGED", "HIST_NUMBER_OF_LOW_BATTERY_ALARMS",
             "FUNC_SHUNT_AMP_RATING", "par_battery_voltage", "FUNC_SETUP_LOCKX", ""})
        ExpectNoParameter(name);
}

TEST_F(KalvexVeskTest, ItemsOfNewerFirmwareAreMissingFromOlderMonitors)
{
    struct Case {
        const char* Name;
        int32_t Since;
    };
    const Case cases[] = {
        {"HIST_AVERAGE_DISCHARGE_SOC", 103},
        {"HIST_DEEPEST_DISCHARGE_SOC", 103},
        {"FUNC_TEMPERATURE_UNITS", 110},
        {"FUNC_ALARM_CONTACT_POLARITY", 101},
    };
    for (const Case& c : cases) {
        // -1 leaves the monitor unidentified. An unknown version counts as below Since, so the
        // item is missing then, just as at Since - 1; at Since itself it must be there.
        for (int32_t version : {-1, 100, c.Since - 1, c.Since, c.Since + 1}) {
            // A fresh monitor, or the round with -1 would still know the version of the item
            // tested before.
            Renew();
            if (version >= 0)
                Identify(version);
            TDeviceParameter p;
            if (version < c.Since)
                ExpectNoParameter(c.Name, " version " + std::to_string(version));
            else
                EXPECT_TRUE(Monitor->GetParameter(c.Name, p)) << c.Name << " version " << version;
        }
    }
    // Everything else is there whatever the version, also before it is known.
    for (const ItemCase& c : Items) {
        // True for the names listed above, which pass whether found or not; any other name must be
        // found.
        bool floored = false;
        for (const Case& f : cases)
            floored = floored || std::string(f.Name) == c.Name;
        TDeviceParameter p;
        EXPECT_EQ(Monitor->GetParameter(c.Name, p) || floored, true) << c.Name;
    }
}

TEST_F(KalvexVeskTest, SettingTextsFollowTheirFormatters)
{
    struct Case {
        int Index;
        int32_t Code;
        int32_t Prescaler;
        const char* Text;
    };
    // Index, code, prescaler, text. Voltages count in tenths from a base: for setting 1, 80 + 52 =
    // 132 gives 13.2, and prescaler 1 or 2 multiplies that by 5 or 10. Where code 0 means Off the
    // scale starts at code 1, so setting 6 needs 53 for 13.2. Prescaler 3 leaves the voltage as it
    // is, and a code without meaning, such as 9 for setting 16, gives an empty text.
    const Case cases[] = {
        {0, 0, 0, "20"}, {0, 180, 0, "200"}, {0, 1980, 0, "2000"}, // code + 20 Ah
        {1, 52, 0, "13.2"}, {1, 52, 1, "66.0"}, {1, 52, 2, "132.0"}, {1, 52, 3, "13.2"},
        {2, 0, 0, "0.5"}, {2, 9, 0, "5.0"}, {2, 19, 0, "10.0"},
        {3, 0, 0, "1"}, {3, 3, 0, "4"},
        {4, 50, 0, "50"},
        {5, 0, 0, "1"}, {5, 99, 0, "100"}, {5, 100, 0, "Full"},
        {6, 0, 0, "Off"}, {6, 1, 0, "8.0"}, {6, 53, 0, "13.2"}, {6, 53, 2, "132.0"},
        {7, 0, 0, "Off"}, {7, 1, 0, "10.0"}, {7, 251, 0, "35.0"}, {7, 1, 1, "50.0"},
        {8, 0, 0, "50"}, {8, 49, 0, "99"}, {8, 50, 0, "Automatic"}, {8, 51, 0, "Automatic / Reset to 90%"},
        {9, 0, 0, "1.00"}, {9, 50, 0, "1.50"},
        {10, 0, 0, "0"}, {10, 20, 0, "20"}, {10, 51, 0, "Automatic"},
        {11, 0, 0, "Off"}, {11, 1, 0, "0.05"}, {11, 19, 0, "0.95"},
        {12, 0, 0, "0"}, {12, 4, 0, "12"},
        {13, 5, 0, "0.5"}, {13, 20, 0, "2.0"},
        {14, 0, 0, "°C"}, {14, 1, 0, "°F"},
        {15, 0, 0, "1:1"}, {15, 1, 0, "1:5"}, {15, 2, 0, "1:10"}, {15, 3, 3, ""},
        {16, 0, 0, "Off"}, {16, 1, 0, "10"}, {16, 6, 0, "60"}, {16, 7, 0, "On"}, {16, 8, 0, "Automatic"}, {16, 9, 0, ""},
        {17, 0, 0, "Normally Open"}, {17, 1, 0, "Normally Closed"},
        {18, 127, 0, "All"}, {18, 119, 0, "All"}, {18, 8, 0, ""}, {18, 0, 0, ""}, {18, 1, 0, "Volts"},
        {18, 5, 0, "Volts Amp-hours"}, {18, 112, 0, "SOC Time-remaining Temperature"},
        {18, 126, 0, "Amps Amp-hours SOC Time-remaining Temperature"},
        {19, 0, 0, "Off"}, {19, 1, 0, "On"}, {19, 2, 0, "On"},
    };
    Identify(110);
    for (const Case& c : cases) {
        TSettingCodes codes{};
        // The prescaler goes in first because setting 15 is the prescaler itself: in the other
        // order its code 1 would be overwritten with 0 and show as 1:1.
        codes[VoltagePrescalerSetting] = c.Prescaler;
        codes[static_cast<size_t>(c.Index)] = c.Code;
        ASSERT_TRUE(Feed(FunctionDump(codes)));
        const TDeviceParameter p = Parameter(Settings[c.Index].Name);
        EXPECT_EQ(p.ValueText, c.Text) << Settings[c.Index].Name << " code " << c.Code << " prescaler " << c.Prescaler;
        EXPECT_EQ(p.Value, c.Code) << Settings[c.Index].Name; // the code itself, whatever the text
        EXPECT_EQ(p.Decimals, 0);
    }
}

// A display code above 7 bits is kept as programmed and shows every word.
TEST_F(KalvexVeskTest, ProgrammedDisplayCodeAboveSevenBitsShowsItsWords)
{
    // Each word has its own bit in the code, and bit 3 has no word, so 119 and 127 both read as
    // All. 255 is neither of them, and its words are listed one by one.
    ASSERT_TRUE(Monitor->SetParameter("FUNC_DISPLAY_PARAMETER", 255));
    // The item shows the monitor's codes, so the value set above appears only after it has been
    // programmed.
    ASSERT_TRUE(Monitor->ProgramSettings());
    const TDeviceParameter p = Parameter("FUNC_DISPLAY_PARAMETER");
    EXPECT_EQ(p.Value, 255);
    EXPECT_EQ(p.ValueText, "Volts Amps Amp-hours SOC Time-remaining Temperature");
}

TEST_F(KalvexVeskTest, SettingValueIsTheMonitorsCodeNotTheProgrammingCopy)
{
    TSettingCodes held{};
    held[0] = 80;
    ASSERT_TRUE(Feed(FunctionDump(held)));
    ASSERT_TRUE(Monitor->SetParameter("FUNC_BATTERY_CAPACITY", 180));
    // 180 was set but not programmed, so the item still shows the 80 that the monitor reported.
    EXPECT_EQ(Parameter("FUNC_BATTERY_CAPACITY").Value, 80);
}

TEST_F(KalvexVeskTest, StatusItemsReadTheirOwnBits)
{
    struct Case {
        const char* Name;
        int Bit;
        const char* OnText;
    };
    const Case cases[] = {
        {"STAT_MONITOR_OUT_OF_SYNC", 1, "Yes"},
        {"STAT_CHARGE_BATTERY", 2, "Yes"},
        {"STAT_BATTERY_FULL", 3, "Yes"},
        {"STAT_LOW_BATTERY_ALARM", 5, "On"},
        {"STAT_LOW_VOLTAGE_ALARM", 6, "On"},
        {"STAT_HIGH_VOLTAGE_ALARM", 7, "On"},
        {"STAT_INSTALLER_LOCK", 8, "On"},
        {"STAT_NO_TEMPERATURE_SENSOR", 11, "Yes"},
    };
    // One bit is set at a time and all the items are read in each round, so an item that reacts to
    // another's bit is caught as well as one that misses its own.
    for (const Case& set : cases) {
        ASSERT_TRUE(Feed(ValueReply(Reply::StatusWord, 1u << set.Bit)));
        for (const Case& c : cases) {
            const TDeviceParameter p = Parameter(c.Name);
            // Both loops walk the same array by reference, so equal addresses mean the same row.
            // With copies the comparison would never hold.
            const bool on = &c == &set;
            EXPECT_EQ(p.Value, on ? 1 : 0) << c.Name << " with bit " << set.Bit;
            EXPECT_EQ(p.ValueText, on ? c.OnText : (std::string(c.OnText) == "Yes" ? "No" : "Off")) << c.Name;
        }
    }
    // The charge battery item follows only its bit here, even at 0 % charge.
    ASSERT_TRUE(Feed(ValueReply(Reply::StatusWord, 0)));
    EXPECT_EQ(Parameter("STAT_CHARGE_BATTERY").ValueText, "No");
}

TEST_F(KalvexVeskTest, TemperatureSensorEnabledWhenTheSettingIsAutomatic)
{
    // Only 51, the code shown as Automatic, turns the item on. Its neighbour 50 must not, and the
    // 0 after it shows that switching back is followed too.
    for (int32_t code : {50, 51, 0}) {
        TSettingCodes codes{};
        codes[BatteryTemperatureSetting] = code;
        ASSERT_TRUE(Feed(FunctionDump(codes)));
        EXPECT_EQ(Parameter("STAT_TEMPERATURE_SENSOR_ENABLED").ValueText, code == 51 ? "Yes" : "No") << code;
    }
}

TEST_F(KalvexVeskTest, MeasuredAndHistoryValuesShowTheirNumbers)
{
    EXPECT_EQ(Parameter("PAR_BATTERY_VOLTAGE").ValueText, "0.00"); // before any reply
    // Discharge figures get their minus sign in front even when the number is 0.
    EXPECT_EQ(Parameter("HIST_AVERAGE_DISCHARGE_AH").ValueText, "-0.0");

    // The two SOC history items exist from version 103 on, so the monitor must be identified
    // before one is read.
    Identify(103);
    TZelLinkMessage dump = HistoryDump();
    // Puts 1234 in three groups of seven bits at byte 3, the average discharge in Ah. Byte 19
    // holds the average in percent, and byte 9 the number of cycles in two groups. The values
    // differ so that a mixed-up place shows, and the deepest discharge is left at 0.
    WriteGroups(dump.Data, 3, 3, 1234);
    WriteGroups(dump.Data, 19, 3, 456);
    WriteGroups(dump.Data, 9, 2, 321);
    ASSERT_TRUE(Feed(dump));
    struct Case {
        const char* Name;
        int32_t Value;
        const char* Text;
    };
    for (const Case c : {Case{"HIST_AVERAGE_DISCHARGE_AH", -1234, "-123.4"}, Case{"HIST_DEEPEST_DISCHARGE_AH", 0, "-0.0"},
             Case{"HIST_AVERAGE_DISCHARGE_SOC", -456, "-45.6"}, Case{"HIST_NUMBER_OF_CYCLES", 321, "321"}}) {
        const TDeviceParameter p = Parameter(c.Name);
        EXPECT_EQ(p.Value, c.Value) << c.Name;
        EXPECT_EQ(p.ValueText, c.Text) << c.Name;
    }
    // Bit 16 is the sign and not part of the amount. The 5 reads as -0.05, where a plain number
    // would give 65541, or 655.41.
    ASSERT_TRUE(Feed(ValueReply(Reply::BatteryCurrent, (1u << 16) | 5)));
    EXPECT_EQ(Parameter("PAR_BATTERY_CURRENT").ValueText, "-0.05");
}
