// The values a preset text shows: as the setup editor shows them, and texts
// written when they were the catalogue's ("0.0 %", "30", "0") still import.

#include "PresetTextSupport.h"

#include "setup/KalvexProSetupCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using R = TKalvexProSetupRecord;

TPresetText Preset(const R& Record)
{
    TPresetText preset;
    preset.Name = "Values";
    preset.DeviceType = 34;
    preset.Setup = Record.ToBytes();
    return preset;
}

// Field is a pointer to member, which lets one loop set and read back a different setting for each
// row; Setting must be the text name of that same field. Prescaler is a prescaler code, 0 unless
// the row needs another scale.
struct TValueCase {
    const char* Setting;
    uint32_t R::*Field;
    uint32_t Code;
    const char* Text;
    uint32_t Prescaler = 0;
};

// Many rows sit where the wording changes or a list ends. Battery temperature is the code minus 20
// and charge efficiency the code plus 50, so code 70 is 50 °C and code 50 is 100 %; the next code
// of each is a mode, not a number. The sync voltage is 8.0 V plus 0.1 V per code, times the
// prescaler: code 52 gives 13.2 V, or 132.0 V at 1:10. Auxiliary alarms are not scaled, so at 1:5
// code 0 is 50.0 V for the main high alarm but 10.0 V for the auxiliary one.
const TValueCase ValueCases[] = {
    {"FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 0, "OFF"},
    {"FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 1, "0.1 %/m"},
    {"FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 250, "25.0 %/m"},
    {"FUNC_TEMPERATURE_COEFFICIENT", &R::TemperatureCoefficient, 0, "OFF"},
    {"FUNC_TEMPERATURE_COEFFICIENT", &R::TemperatureCoefficient, 100, "1.00 %/°C"},
    {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", &R::LowBatteryAlarmOffSOC, 0, "1 %"},
    {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", &R::LowBatteryAlarmOffSOC, 100, "FULL"},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 0, "Always off"},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 1, "5 sec."},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 4, "30 sec."},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 12, "300 sec."},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 13, "Always on"},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 14, "Automatic"},
    {"FUNC_AUX_MODE", &R::AuxMode, 0, "Voltage input (for auxiliary battery)"},
    {"FUNC_AUX_MODE", &R::AuxMode, 1, "Backlight on/off"},
    {"FUNC_BATTERY_TEMPERATURE", &R::BatteryTemperature, 70, "50 °C"},
    {"FUNC_BATTERY_TEMPERATURE", &R::BatteryTemperature, 71, "Measure temperature (optional sensor needed)"},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", &R::ChargeEfficiencyFactor, 50, "100 %"},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", &R::ChargeEfficiencyFactor, 51, "Automatic calculation"},
    {"FUNC_AUTO_SYNC_VOLTAGE", &R::AutoSyncVoltage, 0, "8.0 V"},
    {"FUNC_AUTO_SYNC_VOLTAGE", &R::AutoSyncVoltage, 52, "132.0 V", 2},
    {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON", &R::MainHighVoltageAlarmOn, 0, "50.0 V", 1},
    {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON", &R::AuxHighVoltageAlarmOn, 0, "10.0 V", 1},
    {"FUNC_AUTO_SYNC_CURRENT", &R::AutoSyncCurrent, 0, "0.5 %"},
    {"FUNC_AUTO_SYNC_TIME", &R::AutoSyncTime, 11, "300 sec."},
    {"FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY", &R::MainLowVoltageAlarmOnDelay, 0, "0 sec."},
    {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", &R::LowBatteryAlarmMinTime, 0, "0:00 h:m"},
    {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", &R::LowBatteryAlarmMaxTime, 19, "--:--"},
    {"FUNC_LOW_BATTERY_ALARM_CONTACT", &R::LowBatteryAlarmContact, 0, "Off"},
    {"FUNC_AUX_LOW_VOLTAGE_ALARM_CONTACT", &R::AuxLowVoltageAlarmContact, 1, "Internal"},
    {"FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT", &R::AuxHighVoltageAlarmContact, 9, "External 8"},
    {"FUNC_BATTERY_CAPACITY", &R::BatteryCapacity, 2279, "9990 Ah"},
    {"FUNC_NOMINAL_DISCHARGE_RATE", &R::NominalDischargeRate, 19, "20 hr"},
    {"FUNC_PEUKERT_EXPONENT", &R::PeukertExponent, 50, "1.50"},
    {"FUNC_DISPLAY_PARAMETER", &R::DisplayParameter, 0, "None"},
    {"FUNC_DISPLAY_PARAMETER", &R::DisplayParameter, 127,
        "Aux. Voltage, Main Voltage, Current, Amphours, State-of-charge, Time remaining, Temperature"},
    {"FUNC_SHUNT_AMP_RATING", &R::ShuntAmpRating, 0, "10 A"},
    {"FUNC_SHUNT_MV_RATING", &R::ShuntMVRating, 1, "60 mV"},
    {"FUNC_ALARM_CONTACT_POLARITY", &R::AlarmContactPolarity, 0, "Normally open"},
    {"FUNC_VOLTAGE_PRESCALER", &R::VoltagePrescaler, 2, "1:10", 2},
    {"FUNC_TEMPERATURE_UNITS", &R::TemperatureUnits, 1, "°F"},
    {"FUNC_COMMUNICATION_MODE", &R::CommunicationMode, 0, "None"},
    {"FUNC_COMMUNICATION_MODE", &R::CommunicationMode, 3, "Request mode, Kalvex Vesk compatibility mode"},
    {"FUNC_SETUP_LOCK", &R::SetupLock, 0, "Off"},
    {"FUNC_SETUP_LOCK", &R::SetupLock, 1, "On"},
};

// Each row goes from code to text and back. The text is compared with the literal in the table,
// then the import must recover the code from that same text.
TEST(PresetTextValues, EachValueIsTheEditorsTextAndImportsToItsCode)
{
    for (const TValueCase& c : ValueCases) {
        const std::string label = std::string(c.Setting) + " code " + std::to_string(c.Code);
        R record = DefaultRecord();
        // The setting under test is written last, so its code is the one that counts when the
        // setting is the prescaler itself. That row gives 2 for both, so the two writes agree.
        record.VoltagePrescaler = c.Prescaler;
        record.*c.Field = c.Code;
        const std::string text = ExportPresetText({Preset(record)});
        // A wrong wording does not stop the test, so the row still goes on to show whether the
        // text imports.
        EXPECT_EQ(ValueOf(text, c.Setting), c.Text) << label;
        const TPresetImport back = ImportPresetText(text);
        ASSERT_TRUE(back.Ok()) << label << "\n" << AllErrors(back.Errors);
        ASSERT_EQ(back.Presets.size(), 1u);
        EXPECT_EQ(R::FromBytes(back.Presets[0].Setup).*c.Field, c.Code) << label;
        // Compares the whole record, since the check of one field would miss a change in another
        // setting.
        EXPECT_EQ(back.Presets[0].Setup, record.ToBytes()) << label;
    }
}

// Two presets as an export wrote them before the values followed the editor:
// OFF as "0.0 %" or "Off", the backlight's time-out without its unit, the
// auxiliary input's mode and the communication bits as numbers, "Full",
// "Automatic", the readouts as "All" or "V.Main SOC", the catalogue's units
// ("%/cap", "h", "s") and, at prescaler 1:5, the auxiliary alarms' voltages
// scaled as the main battery's.
const char* const OldText = R"(; Quarnel presets: the code after "; code" is what is imported; the value
; before it must be the code's value in units

[preset "Old defaults"]
type = 34
units = record prescaler
FUNC_AUTO_SYNC_VOLTAGE = 13.2 V ; code 52
FUNC_AUTO_SYNC_CURRENT = 2.0 %/cap ; code 15
FUNC_AUTO_SYNC_TIME = 240 s ; code 10
FUNC_DISCHARGE_FLOOR = 50 % ; code 50
FUNC_BATTERY_TEMPERATURE = 20 °C ; code 40
FUNC_TIME_REMAINING_AVERAGE = 1 ; code 1
FUNC_LOW_BATTERY_ALARM_ON_SOC = 50 % ; code 50
FUNC_LOW_BATTERY_ALARM_ON_VOLT = 10.5 V ; code 25
FUNC_LOW_BATTERY_ALARM_OFF_SOC = 80 % ; code 79
FUNC_LOW_BATTERY_ALARM_ON_DELAY = 10 s ; code 2
FUNC_LOW_BATTERY_ALARM_MIN_TIME = 0:00 h:m ; code 0
FUNC_LOW_BATTERY_ALARM_MAX_TIME = --:-- ; code 19
FUNC_LOW_BATTERY_ALARM_CONTACT = Internal ; code 1
FUNC_MAIN_LOW_VOLTAGE_ALARM_ON = 10.5 V ; code 25
FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY = 10 s ; code 2
FUNC_MAIN_LOW_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_AUX_LOW_VOLTAGE_ALARM_ON = 10.5 V ; code 25
FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY = 10 s ; code 2
FUNC_AUX_LOW_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON = 16.0 V ; code 60
FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY = 5 s ; code 1
FUNC_MAIN_HIGH_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_AUX_HIGH_VOLTAGE_ALARM_ON = 16.0 V ; code 60
FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY = 5 s ; code 1
FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_BATTERY_CAPACITY = 200 Ah ; code 180
FUNC_NOMINAL_DISCHARGE_RATE = 20 h ; code 19
FUNC_NOMINAL_TEMPERATURE = 20 °C ; code 20
FUNC_TEMPERATURE_COEFFICIENT = 0.50 %/°C ; code 50
FUNC_PEUKERT_EXPONENT = 1.25 ; code 25
FUNC_SELF_DISCHARGE_RATE = 0.0 % ; code 0
FUNC_CHARGE_EFFICIENCY_FACTOR = Automatic ; code 51
FUNC_DISPLAY_PARAMETER = All ; code 127
FUNC_SHUNT_AMP_RATING = 500 A ; code 50
FUNC_SHUNT_MV_RATING = 50 mV ; code 0
FUNC_BACKLIGHT_MODE = 30 ; code 4
FUNC_ALARM_CONTACT_POLARITY = Normally Open ; code 0
FUNC_VOLTAGE_PRESCALER = 1:1 ; code 0
FUNC_TEMPERATURE_UNITS = °C ; code 0
FUNC_AUX_MODE = 0 ; code 0
FUNC_COMMUNICATION_MODE = 0 ; code 0
FUNC_SETUP_LOCK = Off ; code 0
reserved.25 = 0
reserved.43 = 0
reserved.44 = 0
reserved.45 = 0
reserved.46 = 0
reserved.47 = 0
reserved.48 = 0
reserved.49 = 0

[preset "Old edges"]
type = 34
units = record prescaler
FUNC_AUTO_SYNC_VOLTAGE = 66.0 V ; code 52
FUNC_AUTO_SYNC_CURRENT = 2.0 %/cap ; code 15
FUNC_AUTO_SYNC_TIME = 240 s ; code 10
FUNC_DISCHARGE_FLOOR = 50 % ; code 50
FUNC_BATTERY_TEMPERATURE = Automatic ; code 71
FUNC_TIME_REMAINING_AVERAGE = 1 ; code 1
FUNC_LOW_BATTERY_ALARM_ON_SOC = 50 % ; code 50
FUNC_LOW_BATTERY_ALARM_ON_VOLT = 52.5 V ; code 25
FUNC_LOW_BATTERY_ALARM_OFF_SOC = Full ; code 100
FUNC_LOW_BATTERY_ALARM_ON_DELAY = 10 s ; code 2
FUNC_LOW_BATTERY_ALARM_MIN_TIME = 0:00 h:m ; code 0
FUNC_LOW_BATTERY_ALARM_MAX_TIME = --:-- ; code 19
FUNC_LOW_BATTERY_ALARM_CONTACT = Internal ; code 1
FUNC_MAIN_LOW_VOLTAGE_ALARM_ON = 52.5 V ; code 25
FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY = 10 s ; code 2
FUNC_MAIN_LOW_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_AUX_LOW_VOLTAGE_ALARM_ON = 52.5 V ; code 25
FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY = 10 s ; code 2
FUNC_AUX_LOW_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON = 80.0 V ; code 60
FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY = 5 s ; code 1
FUNC_MAIN_HIGH_VOLTAGE_ALARM_CONTACT = Off ; code 0
FUNC_AUX_HIGH_VOLTAGE_ALARM_ON = 80.0 V ; code 60
FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY = 5 s ; code 1
FUNC_AUX_HIGH_VOLTAGE_ALARM_CONTACT = External 8 ; code 9
FUNC_BATTERY_CAPACITY = 200 Ah ; code 180
FUNC_NOMINAL_DISCHARGE_RATE = 20 h ; code 19
FUNC_NOMINAL_TEMPERATURE = 20 °C ; code 20
FUNC_TEMPERATURE_COEFFICIENT = Off ; code 0
FUNC_PEUKERT_EXPONENT = 1.25 ; code 25
FUNC_SELF_DISCHARGE_RATE = 2.5 % ; code 25
FUNC_CHARGE_EFFICIENCY_FACTOR = 90 % ; code 40
FUNC_DISPLAY_PARAMETER = V.Main SOC ; code 18
FUNC_SHUNT_AMP_RATING = 500 A ; code 50
FUNC_SHUNT_MV_RATING = 50 mV ; code 0
FUNC_BACKLIGHT_MODE = Automatic ; code 14
FUNC_ALARM_CONTACT_POLARITY = Normally Closed ; code 1
FUNC_VOLTAGE_PRESCALER = 1:5 ; code 1
FUNC_TEMPERATURE_UNITS = °F ; code 1
FUNC_AUX_MODE = 1 ; code 1
FUNC_COMMUNICATION_MODE = 3 ; code 3
FUNC_SETUP_LOCK = On ; code 1
reserved.25 = 0
reserved.43 = 0
reserved.44 = 0
reserved.45 = 0
reserved.46 = 0
reserved.47 = 0
reserved.48 = 0
reserved.49 = 0
)";

} // namespace

// Imports two sections in the older wordings and expects the same bytes as records built here from
// codes. Exporting them again moves the values to the present wording, and importing that text
// shows that no code changed on the way.
TEST(PresetTextValues, OldTextImportsToTheSameCodes)
{
    const TPresetImport old = ImportPresetText(OldText);
    ASSERT_TRUE(old.Ok()) << AllErrors(old.Errors);
    ASSERT_EQ(old.Presets.size(), 2u);
    // The codes set here are written out so that they can be read against the first section of
    // OldText. The other fields come from DefaultRecord, which must go on matching that section,
    // for example with sync voltage code 52 and floor code 50.
    R defaults = DefaultRecord();
    defaults.SelfDischargeRate = 0;
    defaults.BacklightMode = 4;
    defaults.AuxMode = 0;
    defaults.ChargeEfficiencyFactor = 51;
    defaults.DisplayParameter = 127;
    defaults.LowBatteryAlarmMaxTime = 19;
    // Starts from the first record, so only the codes that differ in the second section are
    // listed.
    R edges = defaults;
    edges.AuxMode = 1;
    edges.BacklightMode = 14;
    edges.TemperatureCoefficient = 0;
    edges.LowBatteryAlarmOffSOC = 100;
    edges.BatteryTemperature = 71;
    edges.CommunicationMode = 3;
    // The voltage codes stay those of the first record, because the prescaler changes only how a
    // code is shown: sync voltage code 52 is 13.2 V at 1:1 and 66.0 V at 1:5. The old text scales
    // the auxiliary alarms too, with 52.5 V at code 25, and that must still be read as code 25.
    edges.VoltagePrescaler = 1;
    edges.AuxHighVoltageAlarmContact = 9;
    edges.AlarmContactPolarity = 1;
    edges.SetupLock = 1;
    edges.TemperatureUnits = 1;
    edges.SelfDischargeRate = 25;
    // Bits 1 and 4, so 2 + 16 = 18: main voltage and state of charge, which the old text writes as
    // "V.Main SOC" with code 18.
    edges.DisplayParameter = 0x12;
    edges.ChargeEfficiencyFactor = 40;
    // Comparing bytes also covers the reserved slots, which are 0 in both sections.
    EXPECT_EQ(old.Presets[0].Setup, defaults.ToBytes());
    EXPECT_EQ(old.Presets[1].Setup, edges.ToBytes());
    // Written again, they read as the editor shows them and import the same.
    const std::string text = ExportPresetText(old.Presets);
    // The values expected here are the first preset's, for codes 0, 4 and 0. The second preset has
    // codes 25, 14 and 1 for the same settings.
    EXPECT_EQ(ValueOf(text, "FUNC_SELF_DISCHARGE_RATE"), "OFF");
    EXPECT_EQ(ValueOf(text, "FUNC_BACKLIGHT_MODE"), "30 sec.");
    EXPECT_EQ(ValueOf(text, "FUNC_AUX_MODE"), "Voltage input (for auxiliary battery)");
    const TPresetImport again = ImportPresetText(text);
    ASSERT_TRUE(again.Ok()) << AllErrors(again.Errors);
    ASSERT_EQ(again.Presets.size(), 2u);
    EXPECT_EQ(again.Presets[0].Setup, old.Presets[0].Setup);
    EXPECT_EQ(again.Presets[1].Setup, old.Presets[1].Setup);
}

// Import accepts an older wording as well as the present one, but within a setting each must still
// fit the code beside it. Every edit here pairs a known wording with a code it does not stand for,
// and nothing may be imported, though the second section is untouched.
TEST(PresetTextValues, AnOldValueOfAnotherCodeIsStillRefused)
{
    struct TEdit {
        const char* From;
        const char* To;
    };
    // The codes used are within range, so the disagreement is the only fault. Self-discharge code
    // 5 is 0.5 %, at 0.1 % per code, so neither "0.0 %" nor "OFF" fits it; 30 seconds is backlight
    // code 4, not 5.
    const TEdit edits[] = {
        {"FUNC_SELF_DISCHARGE_RATE = 0.0 % ; code 0", "FUNC_SELF_DISCHARGE_RATE = 0.0 % ; code 5"},
        {"FUNC_BACKLIGHT_MODE = 30 ; code 4", "FUNC_BACKLIGHT_MODE = 30 ; code 5"},
        {"FUNC_AUX_MODE = 0 ; code 0", "FUNC_AUX_MODE = 0 ; code 1"},
        // The new text of one code with the old one of another.
        {"FUNC_SELF_DISCHARGE_RATE = 0.0 % ; code 0", "FUNC_SELF_DISCHARGE_RATE = OFF ; code 5"},
    };
    for (const TEdit& e : edits) {
        std::string text = OldText;
        // Replaces the first match, which must exist: with npos as the position, replace throws
        // std::out_of_range. From therefore has to repeat the line in OldText exactly, spaces
        // included.
        text.replace(text.find(e.From), std::string(e.From).size(), e.To);
        const TPresetImport result = ImportPresetText(text);
        ASSERT_EQ(result.Errors.size(), 1u) << e.To << "\n" << AllErrors(result.Errors);
        EXPECT_EQ(result.Errors[0].Line, LineOf(text, e.To)) << e.To;
        EXPECT_TRUE(result.Presets.empty());
    }
}
