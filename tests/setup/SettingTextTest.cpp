// A setting reads the same in the setup editor and in the preset text: what
// the editor's controls show for a code is the value on the code's line.

#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/KalvexProSetupCodes.h"
#include "setup/PresetText.h"
#include "setup/QuarnelSetupKalvexPro.h"
#include "setup/TabControl.h"

#include "SetupControls.h"
#include "station/PresetTextSupport.h"
#include "support/Deadline.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using R = TKalvexProSetupRecord;

// Gives each test a shown and active dialog, read and driven through SetupControls, and collects
// the editor's error messages so that a test can check that none came.
class SettingText : public SetupControls {
protected:
    void SetUp() override
    {
        // The handler is static, shared by all frames, and is set before the dialog exists so that
        // messages raised while it is built are caught too. It holds this fixture's pointer, so
        // TearDown has to take it out again; otherwise a later message would write into a
        // destroyed fixture.
        TKalvexProSetupFrame::SetErrorMessage([this](QWidget*, const QString& Text) { Messages << Text; });
        Dialog = std::make_unique<TSetupKalvexPro>();
        Dialog->ResetToDefaults();
        Dialog->show();
        Dialog->activateWindow();
        // Widgets get keyboard focus only in an active window. If the window never becomes active,
        // this failure keeps the test body from running.
        ASSERT_TRUE(WaitUntil([this] { return Dialog->isActiveWindow(); }));
    }

    void TearDown() override { TKalvexProSetupFrame::SetErrorMessage(nullptr); }

    QWidget* Root() const override { return Dialog.get(); }

    // The record in the dialog, as a read from a monitor brings it.
    void Show(const R& Record)
    {
        // Setup is the dialog's own record. SyncWithDevice carries it into the editor's working
        // copy, so the assignment has to come first.
        Dialog->Setup = Record;
        Dialog->SyncWithDevice();
    }

    // The value on Setting's line of the exported text of Record.
    static std::string ExportedValue(const R& Record, const std::string& Setting)
    {
        // The record goes through its byte form and the real exporter, and ValueOf then picks the
        // one line, so the text compared is the one an export would hold.
        TPresetText preset;
        preset.Name = "shown";
        preset.DeviceType = 34;
        preset.Setup = Record.ToBytes();
        return ValueOf(ExportPresetText({preset}), Setting);
    }

    std::unique_ptr<TSetupKalvexPro> Dialog;
    QStringList Messages;
};

// What the editor shows for one setting, read from its controls: a box's or
// list's text with the unit caption beside it (after a number; "OFF" stands
// alone), the selected button's caption, the ticked boxes' captions.
using TShown = std::function<std::string(SettingText&)>;

std::string WithUnit(const QString& Value, QLabel* Unit)
{
    // The last character decides: "2.5" becomes "2.5 %/m" and "0:30" becomes "0:30 h:m", while
    // "OFF" and "--:--" stay as they are. The empty check comes first because back() needs a
    // character.
    const bool number = !Value.isEmpty() && Value.back().isDigit();
    return (number && Unit ? Value + " " + Unit->text() : Value).toStdString();
}

// A Unit of 0 means that the value has no caption beside it, as with the exponent shown as "1.25".
TShown Box(int Edit, int Unit)
{
    // Only the numbers are captured, not the widgets. The table of cases is built before any
    // dialog exists, so the controls are looked up when the function is called, in the fixture
    // passed in.
    return [=](SettingText& T) { return WithUnit(T.Edit(Edit)->text(), Unit ? T.Label(Unit) : nullptr); };
}
TShown List(int Combo, int Unit)
{
    return [=](SettingText& T) { return WithUnit(T.Combo(Combo)->currentText(), Unit ? T.Label(Unit) : nullptr); };
}
// Buttons First.. that choose the code; the one at Timed shows its list's value.
TShown Buttons(int First, int Count, int Timed = 0, TShown TimedValue = {})
{
    // For Buttons(5, 4, 6, List(15, 51)) the buttons are 5 to 8. With code 4 button 6 is checked,
    // so the result is the list's "30" with its unit, "30 sec."; any other button gives its
    // caption. The default Timed of 0 matches no button, so the empty TimedValue is not called.
    return [=](SettingText& T) {
        for (int n = First; n < First + Count; ++n)
            if (T.Radio(n)->isChecked())
                return n == Timed ? TimedValue(T) : T.Radio(n)->text().toStdString();
        // No case expects this text, so an editor with no button chosen fails with a clear
        // message.
        return std::string("(none)");
    };
}
TShown Bits(int First, int Count)
{
    return [=](SettingText& T) {
        // Captions are joined in the order of the box numbers. With no box ticked the result is an
        // empty string.
        QStringList ticked;
        for (int n = First; n < First + Count; ++n)
            if (T.Check(n)->isChecked())
                ticked << T.Check(n)->text();
        return ticked.join(QStringLiteral(", ")).toStdString();
    };
}
// An alarm's box ticked with its contact, else no contact: "Off".
TShown Contact(int CheckBox, int Combo)
{
    return [=](SettingText& T) {
        // The list can still hold an entry while the box is clear, so the box is asked first.
        return T.Check(CheckBox)->isChecked() ? T.Combo(Combo)->currentText().toStdString() : std::string("Off");
    };
}

struct TShownCase {
    const char* Setting;
    uint32_t R::*Field;
    // Written to Field on top of the defaults before the record is shown and exported.
    uint32_t Code;
    const char* Text; // the editor's and the text's
    TShown Shown;
    uint32_t Prescaler = 0;
};

// The cases favour codes that read as words or as the end of a range, such as 0 as "OFF" and 100
// as "FULL". Code 52 of the voltage stands for 13.2 V at 1:1; with prescaler code 1 it reads five
// times that, 66.0 V.
const TShownCase ShownCases[] = {
    {"FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 0, "OFF", Box(17, 49)},
    {"FUNC_SELF_DISCHARGE_RATE", &R::SelfDischargeRate, 25, "2.5 %/m", Box(17, 49)},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 4, "30 sec.", Buttons(5, 4, 6, List(15, 51))},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 0, "Always off", Buttons(5, 4, 6, List(15, 51))},
    {"FUNC_BACKLIGHT_MODE", &R::BacklightMode, 14, "Automatic", Buttons(5, 4, 6, List(15, 51))},
    {"FUNC_AUX_MODE", &R::AuxMode, 0, "Voltage input (for auxiliary battery)", Buttons(16, 2)},
    {"FUNC_AUX_MODE", &R::AuxMode, 1, "Backlight on/off", Buttons(16, 2)},
    {"FUNC_TEMPERATURE_COEFFICIENT", &R::TemperatureCoefficient, 0, "OFF", Box(15, 46)},
    {"FUNC_LOW_BATTERY_ALARM_OFF_SOC", &R::LowBatteryAlarmOffSOC, 100, "FULL", Box(7, 16)},
    {"FUNC_BATTERY_TEMPERATURE", &R::BatteryTemperature, 71, "Measure temperature (optional sensor needed)",
        Buttons(1, 2, 2, Box(4, 9))},
    {"FUNC_BATTERY_TEMPERATURE", &R::BatteryTemperature, 0, "-20 °C", Buttons(1, 2, 2, Box(4, 9))},
    {"FUNC_CHARGE_EFFICIENCY_FACTOR", &R::ChargeEfficiencyFactor, 51, "Automatic calculation",
        Buttons(3, 2, 4, Box(18, 50))},
    {"FUNC_AUTO_SYNC_VOLTAGE", &R::AutoSyncVoltage, 52, "66.0 V", Box(1, 2), 1},
    {"FUNC_AUTO_SYNC_TIME", &R::AutoSyncTime, 0, "5 sec.", List(1, 6)},
    {"FUNC_LOW_BATTERY_ALARM_MAX_TIME", &R::LowBatteryAlarmMaxTime, 19, "--:--", List(6, 22)},
    {"FUNC_LOW_BATTERY_ALARM_MIN_TIME", &R::LowBatteryAlarmMinTime, 4, "0:30 h:m", List(5, 20)},
    {"FUNC_TIME_REMAINING_AVERAGE", &R::TimeRemainingAverage, 2, "2", List(2, 0)},
    {"FUNC_LOW_BATTERY_ALARM_CONTACT", &R::LowBatteryAlarmContact, 0, "Off", Contact(1, 3)},
    {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_CONTACT", &R::MainHighVoltageAlarmContact, 3, "External 2", Contact(3, 9)},
    {"FUNC_BATTERY_CAPACITY", &R::BatteryCapacity, 2279, "9990 Ah", Box(12, 40)},
    {"FUNC_PEUKERT_EXPONENT", &R::PeukertExponent, 25, "1.25", Box(16, 0)},
    {"FUNC_SHUNT_MV_RATING", &R::ShuntMVRating, 1, "60 mV", List(17, 55)},
    {"FUNC_ALARM_CONTACT_POLARITY", &R::AlarmContactPolarity, 1, "Normally closed", Buttons(11, 2)},
    {"FUNC_VOLTAGE_PRESCALER", &R::VoltagePrescaler, 2, "1:10", Buttons(13, 3)},
    {"FUNC_TEMPERATURE_UNITS", &R::TemperatureUnits, 1, "°F", Buttons(9, 2)},
    {"FUNC_DISPLAY_PARAMETER", &R::DisplayParameter, 0x12, "Main Voltage, State-of-charge", Bits(6, 7)},
    {"FUNC_COMMUNICATION_MODE", &R::CommunicationMode, 2, "Kalvex Vesk compatibility mode", Bits(13, 2)},
};

} // namespace

TEST_F(SettingText, EachSettingReadsInTheTextAsTheEditorShowsIt)
{
    for (const TShownCase& c : ShownCases) {
        // Each case starts from fresh defaults, so no code is left over from the one before.
        R record;
        record.LoadDefaults();
        record.VoltagePrescaler = c.Prescaler;
        // The case's own code goes in last. For FUNC_VOLTAGE_PRESCALER both lines write the same
        // field, and the other order would replace its code 2 with 0.
        record.*c.Field = c.Code;
        Show(record);
        const std::string label = std::string(c.Setting) + " code " + std::to_string(c.Code);
        // Both sides are held against the same fixed text, so an error they share is caught as
        // well.
        EXPECT_EQ(c.Shown(*this), c.Text) << label;
        EXPECT_EQ(ExportedValue(record, c.Setting), c.Text) << label;
    }
}

// The operator sets the three settings that once read differently in the
// text, and the text says what the editor then shows.
TEST_F(SettingText, WhatTheOperatorSetsIsWhatTheTextSays)
{
    R record;
    record.LoadDefaults();
    // All three start on values other than the ones set below, so the final codes can only come
    // from the clicks and keys.
    record.SelfDischargeRate = 25;
    record.BacklightMode = BacklightOn;
    record.AuxMode = 0;
    Show(record);

    QLineEdit* selfDischarge = Edit(17);
    Reveal(selfDischarge);
    selfDischarge->setFocus();
    ASSERT_TRUE(WaitUntil([selfDischarge] { return selfDischarge->hasFocus(); }));
    // With the old text selected, typing replaces it instead of adding to it.
    selfDischarge->selectAll();
    QTest::keyClicks(selfDischarge, QStringLiteral("0.0"));
    // Leaving the box ends the entry, and the editor then shows the typed 0.0 as "OFF".
    QTest::keyClick(selfDischarge, Qt::Key_Tab);
    ASSERT_TRUE(WaitUntil([selfDischarge] { return selfDischarge->text() == QLatin1String("OFF"); }))
        << selfDischarge->text().toStdString();

    QRadioButton* timer = Radio(6);
    Reveal(timer);
    // The click goes near the left edge, onto the button's mark. The default point is the centre,
    // which on a button wider than its caption can miss the part that reacts.
    QTest::mouseClick(timer, Qt::LeftButton, {}, QPoint(8, timer->height() / 2));
    ASSERT_TRUE(timer->isChecked());
    // The list opens on "60"; two up is "30".
    QComboBox* timeOut = Combo(15);
    // The two key presses below count from this entry, so the test stops if the list opens
    // elsewhere.
    ASSERT_EQ(timeOut->currentText(), QStringLiteral("60"));
    timeOut->setFocus();
    ASSERT_TRUE(WaitUntil([timeOut] { return timeOut->hasFocus(); }));
    // Alt+Down opens the list. From then on the keys go to its view, and Return takes the marked
    // entry and closes it.
    QTest::keyClick(timeOut, Qt::Key_Down, Qt::AltModifier);
    ASSERT_TRUE(WaitUntil([timeOut] { return timeOut->view()->isVisible(); }));
    QTest::keyClick(timeOut->view(), Qt::Key_Up);
    QTest::keyClick(timeOut->view(), Qt::Key_Up);
    QTest::keyClick(timeOut->view(), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([timeOut] { return !timeOut->view()->isVisible(); }));
    ASSERT_EQ(timeOut->currentText(), QStringLiteral("30"));

    QRadioButton* backlightInput = Radio(17);
    Reveal(backlightInput);
    QTest::mouseClick(backlightInput, Qt::LeftButton, {}, QPoint(8, backlightInput->height() / 2));
    ASSERT_TRUE(backlightInput->isChecked());

    QTest::mouseClick(Get<QPushButton>(QStringLiteral("Button1")), Qt::LeftButton);
    // Ok hides the dialog but does not destroy it, so its record and controls can still be read
    // below.
    ASSERT_TRUE(WaitUntil([this] { return !Dialog->isVisible(); }));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('\n').toStdString();
    EXPECT_EQ(Dialog->Setup.SelfDischargeRate, 0u);
    EXPECT_EQ(Dialog->Setup.BacklightMode, 4u);
    EXPECT_EQ(Dialog->Setup.AuxMode, 1u);

    const struct {
        const char* Setting;
        TShown Shown;
    } shown[] = {
        {"FUNC_SELF_DISCHARGE_RATE", Box(17, 49)},
        {"FUNC_BACKLIGHT_MODE", Buttons(5, 4, 6, List(15, 51))},
        {"FUNC_AUX_MODE", Buttons(16, 2)},
    };
    for (const auto& s : shown)
        EXPECT_EQ(ExportedValue(Dialog->Setup, s.Setting), s.Shown(*this)) << s.Setting;
    // Fixed texts as well, because the loop above would pass if editor and export were wrong in
    // the same way.
    EXPECT_EQ(ExportedValue(Dialog->Setup, "FUNC_SELF_DISCHARGE_RATE"), "OFF");
    EXPECT_EQ(ExportedValue(Dialog->Setup, "FUNC_BACKLIGHT_MODE"), "30 sec.");
    EXPECT_EQ(ExportedValue(Dialog->Setup, "FUNC_AUX_MODE"), "Backlight on/off");
}
