/*
 * The setup editor is driven as an operator would drive it, and the tests compare what the
 * controls show with the codes in WorkingSetup. A record goes in through Show, which redraws the
 * controls; typing, clicking and picking then change the record. Typed text stays pending until
 * Enter, loss of focus or CommitPendingEdit takes it. Showing alone must leave the record
 * untouched, even when it holds codes no control can represent. Error messages pass through a hook
 * shared by the class, which the fixture sets and resets for each test.
 */
#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/KalvexProSetupCodes.h"
#include "setup/TabControl.h"

#include "SetupControls.h"

#include "support/Deadline.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SetupFrame : public SetupControls {
protected:
    QWidget* Root() const override { return Frame.get(); }

    void SetUp() override
    {
        // The hook belongs to the class and not to this frame, so it is in place before the frame
        // exists, and Messages collects what would otherwise open a modal box.
        TKalvexProSetupFrame::SetErrorMessage([this](QWidget*, const QString& Text) { Messages << Text; });
        Frame = std::make_unique<TKalvexProSetupFrame>();
        Frame->ArrangeLayout();
        Frame->LoadDefaults();
        Frame->ShowSetup();
        Frame->show();
        Frame->activateWindow();
        // Keyboard focus is given only within the active window, so Type depends on this wait.
        ASSERT_TRUE(WaitUntil([this] { return Frame->isActiveWindow(); }));
    }

    // The hook captures this fixture, which is destroyed after the test. Leaving it set would let
    // a later message write into a dead object.
    void TearDown() override { TKalvexProSetupFrame::SetErrorMessage(nullptr); }

    // Assigning the record does not change the controls. ShowSetup has to follow, or the boxes
    // keep the old texts.
    void Show(const TKalvexProSetupRecord& Record)
    {
        Frame->WorkingSetup = Record;
        Frame->ShowSetup();
    }

    // What the operator does: click into the box, type, and leave it.
    void Type(int N, const QString& Text)
    {
        QLineEdit* edit = Edit(N);
        Reveal(edit);
        edit->setFocus();
        ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
        edit->selectAll();
        QTest::keyClicks(edit, Text);
        // Losing focus is what makes the frame take the text. Without it the entry would stay
        // pending and the record unchanged.
        edit->clearFocus();
    }

    // What the operator does with a list: pick an item.
    void Pick(QComboBox* Combo, int Index)
    {
        Combo->setCurrentIndex(Index);
        // Qt emits activated only when the user chooses an item, not on setCurrentIndex, so it is
        // emitted by hand here.
        emit Combo->activated(Index);
    }

    std::unique_ptr<TKalvexProSetupFrame> Frame;
    QStringList Messages;
};

TKalvexProSetupRecord Defaults()
{
    TKalvexProSetupRecord record;
    record.LoadDefaults();
    return record;
}

// The state of the frame before typing. Prescaler5 scales the main voltages by 5 and Extended by
// 2, while ManualEfficiency switches on the box for charge efficiency, which is disabled under the
// automatic choice.
enum class TStart { Defaults, Prescaler5, Extended, ManualEfficiency };

struct TypedCase {
    TStart Start;
    int Box;
    const char* Typed;
    const char* Shown;
    uint32_t Stored;
};

// Shown and Stored are checked separately because some words have codes of their own: in box 7
// "100" is code 99 and "FULL" is code 100. With the extended input a step is 0.2, so 26.5 lies at
// 52.5 steps above 16.0 and goes up to code 53, shown as 26.6.
const TypedCase TypedCases[] = {
    {TStart::Defaults, 1, "13.26", "13.3", 53},
    {TStart::Defaults, 1, "40", "33.0", 250},
    {TStart::Defaults, 1, "5", "8.0", 0},
    {TStart::Prescaler5, 1, "66.2", "66.0", 52},
    {TStart::Prescaler5, 8, "50", "50.0", 20},
    {TStart::Prescaler5, 10, "50", "33.0", 250}, // auxiliary voltages are never scaled
    {TStart::Extended, 1, "26.5", "26.6", 53},
    {TStart::Defaults, 2, "1,5", "1.5", 10},
    {TStart::Defaults, 2, "1.2.3", "1.2", 7},
    {TStart::Defaults, 3, "abc", "0", 0},
    {TStart::Defaults, 3, "12.5", "13", 13},
    {TStart::Defaults, 4, "5-", "-5", 15},
    {TStart::Defaults, 4, "-2.5", "-3", 17},
    {TStart::Defaults, 7, "full", "FULL", 100},
    {TStart::Defaults, 7, "100", "100", 99},
    {TStart::Defaults, 7, "0", "1", 0},
    {TStart::Defaults, 12, "4997", "4995", 1779},
    {TStart::Defaults, 12, "4998", "5000", 1780},
    {TStart::Defaults, 12, "999.6", "1000", 980},
    {TStart::Defaults, 12, "1003", "1005", 981},
    {TStart::Defaults, 12, "19", "20", 0},
    {TStart::Defaults, 12, "12345", "9990", 2279},
    {TStart::Defaults, 12, "999", "999", 979},
    {TStart::Defaults, 13, "0", "1", 0},
    {TStart::Defaults, 14, "41", "40", 40},
    {TStart::Defaults, 15, "0", "OFF", 0},
    {TStart::Defaults, 15, "off", "OFF", 0},
    {TStart::Defaults, 15, "-3", "OFF", 0},
    {TStart::Defaults, 15, "0.5", "0.50", 50},
    {TStart::Defaults, 15, "2", "1.00", 100},
    {TStart::Defaults, 16, "1.6", "1.50", 50},
    {TStart::Defaults, 17, "0.04", "OFF", 0},
    {TStart::Defaults, 17, "0.05", "0.1", 1},
    {TStart::ManualEfficiency, 18, "49", "50", 0},
    {TStart::ManualEfficiency, 18, "101", "100", 50},
};

} // namespace

TEST_F(SetupFrame, TypedEntriesShowTheAcceptedValueAndStoreItsCode)
{
    for (const TypedCase& c : TypedCases) {
        // A fresh record for each case keeps one entry from affecting the next.
        TKalvexProSetupRecord record = Defaults();
        // Every alarm on, so that every level box takes input.
        record.MainLowVoltageAlarmContact = record.AuxLowVoltageAlarmContact = 1;
        record.MainHighVoltageAlarmContact = record.AuxHighVoltageAlarmContact = 1;
        // Set on every pass, so that the case after an extended one returns to normal scaling. It
        // comes before Show, which works out the texts from it.
        Frame->SetExtendedVoltage(c.Start == TStart::Extended);
        if (c.Start == TStart::Prescaler5)
            record.VoltagePrescaler = 1;
        if (c.Start == TStart::ManualEfficiency)
            record.ChargeEfficiencyFactor = 40;
        Show(record);
        Type(c.Box, QString::fromLatin1(c.Typed));
        const auto& box = SetupEditBoxes[static_cast<size_t>(c.Box - 1)];
        EXPECT_EQ(Edit(c.Box)->text().toStdString(), c.Shown) << "Edit" << c.Box << " typed " << c.Typed;
        EXPECT_EQ(Frame->WorkingSetup.*box.Field, c.Stored) << "Edit" << c.Box << " typed " << c.Typed;
    }
    // Rounding and limiting happen silently. Only text that is no number at all raises a message.
    EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(SetupFrame, LoneMinusIsRefusedAndTheCodeKept)
{
    for (int box : {1, 4, 7, 12, 15}) {
        Show(Defaults());
        // Messages keeps growing over the passes, so it is emptied for the count below to concern
        // this box alone.
        Messages.clear();
        Type(box, QStringLiteral("-"));
        ASSERT_EQ(Messages.size(), 1) << "Edit" << box;
        EXPECT_EQ(Messages.front(), QStringLiteral("'-' is not a valid number."));
        // The refused text stays in the box for the operator to correct, while the record keeps
        // its old code.
        EXPECT_EQ(Edit(box)->text(), QStringLiteral("-"));
        EXPECT_EQ(Frame->WorkingSetup, Defaults()) << "Edit" << box;
        // The dialog asks again before it takes the record, and is refused.
        EXPECT_FALSE(Frame->CommitPendingEdit());
        EXPECT_EQ(Frame->WorkingSetup, Defaults());
    }
}

TEST_F(SetupFrame, NotANumberIsAnErrorBoxByDefault)
{
    TKalvexProSetupFrame::SetErrorMessage(nullptr);
    QString shown;
    QTimer answer;
    // The message box is modal and runs its own event loop inside Type, so nothing after that call
    // could close it. The repeating timer fires within that loop. Ticks that come before the box
    // opens find no modal widget and do nothing.
    QObject::connect(&answer, &QTimer::timeout, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    answer.start(20);
    Type(3, QStringLiteral("-"));
    EXPECT_EQ(shown, QStringLiteral("'-' is not a valid number."));
    EXPECT_EQ(Frame->WorkingSetup.DischargeFloor, 50U);
}

TEST_F(SetupFrame, TypedTextIsTakenByEnterAndBeforeTheDialogReadsTheRecord)
{
    QLineEdit* edit = Edit(3);
    Reveal(edit);
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("77"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(Frame->WorkingSetup.DischargeFloor, 77U);

    // The box still has focus after Enter, so this second entry is pending until CommitPendingEdit
    // takes it, rounding 12.4 to 12.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("12.4"));
    EXPECT_EQ(Frame->WorkingSetup.DischargeFloor, 77U); // still in the box
    EXPECT_TRUE(Frame->CommitPendingEdit());
    EXPECT_EQ(Frame->WorkingSetup.DischargeFloor, 12U);
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
}

TEST_F(SetupFrame, PassingThroughABoxKeepsACodeFromOutsideItsRange)
{
    TKalvexProSetupRecord record = Defaults();
    // The box accepts up to 33.0, which is code 250. Code 300 shows as (80 + 300) / 10 = 38.0, and
    // leaving the box without typing must not limit it to 250.
    record.AutoSyncVoltage = 300; // only a corrupted preset brings this
    Show(record);
    QLineEdit* edit = Edit(1);
    EXPECT_EQ(edit->text(), QStringLiteral("38.0"));
    Reveal(edit);
    edit->setFocus();
    ASSERT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
    edit->clearFocus();
    EXPECT_TRUE(Frame->CommitPendingEdit());
    EXPECT_EQ(Frame->WorkingSetup.AutoSyncVoltage, 300U);
}

// Ties the numbered controls of one alarm to the field with its contact code. Code 0 means the
// alarm is off; otherwise the code is the list position plus one, so 1 is Internal and 4 is
// External 3.
struct AlarmCase {
    int CheckBox;
    int GroupBox;
    int ContactList;
    uint32_t TKalvexProSetupRecord::*Contact;
};

const AlarmCase AlarmCases[] = {
    {1, 5, 3, &TKalvexProSetupRecord::LowBatteryAlarmContact},
    {2, 6, 7, &TKalvexProSetupRecord::MainLowVoltageAlarmContact},
    {3, 7, 9, &TKalvexProSetupRecord::MainHighVoltageAlarmContact},
    {4, 8, 11, &TKalvexProSetupRecord::AuxLowVoltageAlarmContact},
    {5, 9, 13, &TKalvexProSetupRecord::AuxHighVoltageAlarmContact},
};

TEST_F(SetupFrame, AlarmCheckBoxSetsTheContactAndEnablesItsRows)
{
    for (const AlarmCase& c : AlarmCases) {
        TKalvexProSetupRecord record = Defaults();
        record.*c.Contact = 4; // External 3
        Show(record);
        QCheckBox* check = Check(c.CheckBox);
        QComboBox* contacts = Combo(c.ContactList);
        const auto rows = Get<QGroupBox>(QStringLiteral("GroupBox%1").arg(c.GroupBox))
                              ->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        // An empty or short list of children would let the loops below pass without checking much,
        // so a lower bound is asserted first.
        ASSERT_GE(rows.size(), 7);
        EXPECT_TRUE(check->isChecked());
        EXPECT_EQ(contacts->currentIndex(), 3);

        check->click();
        // Switching off stores 0 but leaves the selection in the disabled list. The next click
        // reads that selection back, which is how 4 returns.
        EXPECT_EQ(Frame->WorkingSetup.*c.Contact, 0U);
        for (QWidget* row : rows)
            EXPECT_EQ(row->isEnabled(), row == check) << row->objectName().toStdString();

        check->click();
        EXPECT_EQ(Frame->WorkingSetup.*c.Contact, 4U);
        for (QWidget* row : rows)
            EXPECT_TRUE(row->isEnabled()) << row->objectName().toStdString();

        Pick(contacts, 8);
        EXPECT_EQ(Frame->WorkingSetup.*c.Contact, 9U);
    }
}

TEST_F(SetupFrame, ShownAlarmWithoutContactIsClearOnInternalAndDisabled)
{
    // Code 0 names no contact, so the list shows Internal in its place. Switching the alarm on
    // then stores code 1, the contact the operator sees.
    Show(Defaults()); // the main-battery low-voltage alarm is off by default
    EXPECT_FALSE(Check(2)->isChecked());
    EXPECT_EQ(Combo(7)->currentText(), QStringLiteral("Internal"));
    for (const char* name : {"ComboBox7", "Edit8", "ComboBox8", "Label23", "Label24", "Label25", "Label26"})
        EXPECT_FALSE(Get<QWidget>(QString::fromLatin1(name))->isEnabled()) << name;
    Check(2)->click();
    EXPECT_EQ(Frame->WorkingSetup.MainLowVoltageAlarmContact, 1U);
}

TEST_F(SetupFrame, ManualChoicesShowTheirUsualValueWhileDisabled)
{
    TKalvexProSetupRecord record = Defaults();
    // The automatic choice has a code just past the manual range. Temperatures are stored as
    // degrees plus 20, with 70 for 50 degrees and 71 for automatic; efficiencies are per cent
    // minus 50, with 50 for 100 and 51 for automatic.
    record.BatteryTemperature = 71;
    record.ChargeEfficiencyFactor = 51;
    record.BacklightMode = 0;
    Show(record);

    EXPECT_TRUE(Radio(1)->isChecked());
    EXPECT_EQ(Edit(4)->text(), QStringLiteral("20"));
    EXPECT_FALSE(Edit(4)->isEnabled());
    EXPECT_FALSE(Get<QLabel>(QStringLiteral("Label9"))->isEnabled());
    // Choosing the manual button stores the value already visible in its box: 20 degrees gives
    // code 40.
    Radio(2)->click();
    EXPECT_EQ(Frame->WorkingSetup.BatteryTemperature, 40U);
    EXPECT_TRUE(Edit(4)->isEnabled());
    Radio(1)->click();
    EXPECT_EQ(Frame->WorkingSetup.BatteryTemperature, 71U);

    EXPECT_TRUE(Radio(3)->isChecked());
    EXPECT_EQ(Edit(18)->text(), QStringLiteral("90"));
    EXPECT_FALSE(Edit(18)->isEnabled());
    EXPECT_FALSE(Get<QLabel>(QStringLiteral("Label50"))->isEnabled());
    Radio(4)->click();
    EXPECT_EQ(Frame->WorkingSetup.ChargeEfficiencyFactor, 40U);
    EXPECT_TRUE(Get<QLabel>(QStringLiteral("Label50"))->isEnabled());

    EXPECT_TRUE(Radio(5)->isChecked());
    EXPECT_EQ(Combo(15)->currentText(), QStringLiteral("60"));
    EXPECT_FALSE(Combo(15)->isEnabled());
    EXPECT_FALSE(Get<QLabel>(QStringLiteral("Label51"))->isEnabled());
    Radio(6)->click();
    // Codes 1 to 12 are list positions plus one, so 60 at position 5 is stored as 6. Codes 0, 13
    // and 14 belong to buttons that do not use the list.
    EXPECT_EQ(Frame->WorkingSetup.BacklightMode, 6U);
    EXPECT_TRUE(Combo(15)->isEnabled());
    Pick(Combo(15), 11);
    EXPECT_EQ(Frame->WorkingSetup.BacklightMode, 12U);
    Radio(7)->click();
    EXPECT_EQ(Frame->WorkingSetup.BacklightMode, 13U);
    Radio(8)->click();
    EXPECT_EQ(Frame->WorkingSetup.BacklightMode, 14U);
    EXPECT_FALSE(Combo(15)->isEnabled());
}

TEST_F(SetupFrame, TypingIntoAManualBoxAndThenChoosingAutomaticStoresAutomatic)
{
    Show(Defaults()); // battery temperature set by hand, 20 degrees
    Type(4, QStringLiteral("30"));
    EXPECT_EQ(Frame->WorkingSetup.BatteryTemperature, 50U);
    // The automatic code replaces the typed one in the record but not in the box, so returning to
    // manual brings back 30 degrees as code 50.
    Radio(1)->click();
    EXPECT_EQ(Frame->WorkingSetup.BatteryTemperature, 71U);
    Radio(2)->click();
    EXPECT_EQ(Frame->WorkingSetup.BatteryTemperature, 50U);
}

struct RadioCase {
    int Button;
    uint32_t TKalvexProSetupRecord::*Field;
    uint32_t Code;
};

TEST_F(SetupFrame, RadioGroupsStoreThePositionOfTheSelectedButton)
{
    // Within each field the button for 0 comes last, after one with another code, so that storing
    // 0 is a real change and not a leftover.
    const RadioCase cases[] = {
        {10, &TKalvexProSetupRecord::TemperatureUnits, 1},     {9, &TKalvexProSetupRecord::TemperatureUnits, 0},
        {12, &TKalvexProSetupRecord::AlarmContactPolarity, 1}, {11, &TKalvexProSetupRecord::AlarmContactPolarity, 0},
        {15, &TKalvexProSetupRecord::VoltagePrescaler, 2},     {14, &TKalvexProSetupRecord::VoltagePrescaler, 1},
        {13, &TKalvexProSetupRecord::VoltagePrescaler, 0},     {17, &TKalvexProSetupRecord::AuxMode, 1},
        {16, &TKalvexProSetupRecord::AuxMode, 0},
    };
    for (const RadioCase& c : cases) {
        Radio(c.Button)->click();
        EXPECT_EQ(Frame->WorkingSetup.*c.Field, c.Code) << "RadioButton" << c.Button;
        EXPECT_TRUE(Radio(c.Button)->isChecked());
    }
}

TEST_F(SetupFrame, PrescalerChangeShowsVoltagesAgainAndKeepsTheirCodes)
{
    Show(Defaults());
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("13.2"));
    Radio(14)->click();
    // Only the scaling changes: code 52 is (80 + 52) * 5 = 660, shown as 66.0. Boxes 10 and 11
    // hold auxiliary voltages and keep their texts.
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("66.0"));
    EXPECT_EQ(Edit(9)->text(), QStringLiteral("80.0"));
    EXPECT_EQ(Edit(10)->text(), QStringLiteral("10.5"));
    EXPECT_EQ(Edit(11)->text(), QStringLiteral("16.0"));
    EXPECT_EQ(Frame->WorkingSetup.AutoSyncVoltage, 52U);
    EXPECT_EQ(Frame->WorkingSetup.MainHighVoltageAlarmOn, 60U);
    Radio(15)->click();
    EXPECT_EQ(Edit(6)->text(), QStringLiteral("105.0"));

    // The prescaler still stands at a factor of 10 here, and the extended input overrides it with
    // 2, giving 26.4. Setting the flag is followed by ShowSetup to bring the texts up to date.
    Frame->SetExtendedVoltage(true);
    Frame->ShowSetup();
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("26.4"));
    EXPECT_EQ(Frame->VoltageFactor(), 2);
}

TEST_F(SetupFrame, LastReadoutCannotBeCleared)
{
    TKalvexProSetupRecord record = Defaults();
    // Check boxes 6 to 12 stand for bits 0 to 6, so box 9 is bit 3. While it is the sole bit set,
    // clicking it is undone. Once box 6 adds bit 0 the mask is 9, and box 9 can be cleared,
    // leaving 1.
    record.DisplayParameter = 1U << 3; // amphours only
    Show(record);
    Check(9)->click();
    EXPECT_TRUE(Check(9)->isChecked());
    EXPECT_EQ(Frame->WorkingSetup.DisplayParameter, 8U);
    Check(6)->click();
    EXPECT_EQ(Frame->WorkingSetup.DisplayParameter, 9U);
    Check(9)->click();
    EXPECT_EQ(Frame->WorkingSetup.DisplayParameter, 1U);
}

TEST_F(SetupFrame, EmptyReadoutMaskIsShownAsItIsUntilABoxIsChecked)
{
    TKalvexProSetupRecord record = Defaults();
    record.DisplayParameter = 0x80; // only a bit the editor has no box for
    Show(record);
    for (int i = 6; i <= 12; ++i)
        EXPECT_FALSE(Check(i)->isChecked()) << i;
    EXPECT_EQ(Frame->WorkingSetup.DisplayParameter, 0x80U);
    Check(12)->click();
    // The mask is built anew from the seven boxes, so the click drops bit 7 instead of adding to
    // it: 0x40, not 0xC0.
    EXPECT_EQ(Frame->WorkingSetup.DisplayParameter, 0x40U);
}

TEST_F(SetupFrame, CommunicationBoxesAreTheTwoModeBits)
{
    TKalvexProSetupRecord record = Defaults();
    // Box 13 is bit 0 and box 14 is bit 1, so checking both makes 3.
    record.CommunicationMode = 2;
    Show(record);
    EXPECT_FALSE(Check(13)->isChecked());
    EXPECT_TRUE(Check(14)->isChecked());
    Check(13)->click();
    EXPECT_EQ(Frame->WorkingSetup.CommunicationMode, 3U);
    EXPECT_FALSE(Get<QGroupBox>(QStringLiteral("GroupBox19"))->isVisible());
}

TEST_F(SetupFrame, ShowingKeepsEveryCodeInRange)
{
    TKalvexProSetupRecord varied = Defaults();
    varied.BatteryCapacity = 1779;
    varied.LowBatteryAlarmOffSOC = 100;
    varied.TemperatureCoefficient = 0;
    varied.BacklightMode = 12;
    varied.VoltagePrescaler = 2;
    varied.LowBatteryAlarmMaxTime = 0;
    varied.SetupLock = 1;
    varied.Reserved1 = 0xDEADBEEF;
    varied.Reserved2[6] = 0x12345678;
    for (const TKalvexProSetupRecord& record : {Defaults(), varied}) {
        Show(record);
        // Filling a control can send the same change signals as an operator's action. If the frame
        // stored codes in answer to them, this comparison would fail, reserved slots included.
        EXPECT_EQ(Frame->WorkingSetup, record);
    }
    EXPECT_EQ(Edit(12)->text(), QStringLiteral("4995"));
    EXPECT_EQ(Edit(7)->text(), QStringLiteral("FULL"));
    EXPECT_EQ(Edit(15)->text(), QStringLiteral("OFF"));
    EXPECT_EQ(Combo(15)->currentText(), QStringLiteral("300"));
    EXPECT_TRUE(Radio(15)->isChecked());
}

TEST_F(SetupFrame, CodesFromOutsideTheRangesShowWithoutChangingThem)
{
    TKalvexProSetupRecord record = Defaults();
    // The list has 12 items, so its last valid code is 11. A code past the end leaves the list
    // without a selection instead of choosing a neighbour.
    record.AutoSyncTime = 12;
    record.LowBatteryAlarmContact = 10;
    record.BacklightMode = 15;
    record.BatteryCapacity = 2280;
    record.VoltagePrescaler = 3;
    record.ShuntAmpRating = 0xFFFFFFFF;
    record.TemperatureUnits = 7;
    Show(record);
    EXPECT_EQ(Frame->WorkingSetup, record);
    EXPECT_EQ(Combo(1)->currentIndex(), -1);
    EXPECT_EQ(Combo(16)->currentIndex(), -1);
    // Any contact code other than 0 means that the alarm is on, even if the list has no item for
    // it.
    EXPECT_TRUE(Check(1)->isChecked());
    EXPECT_EQ(Combo(3)->currentIndex(), -1);
    EXPECT_TRUE(Radio(6)->isChecked());
    EXPECT_EQ(Combo(15)->currentIndex(), -1);
    // Code 2280 continues the last capacity range: 5000 + (2280 - 1780) * 10 = 10000.
    EXPECT_EQ(Edit(12)->text(), QStringLiteral("10000"));
    EXPECT_EQ(Edit(1)->text(), QStringLiteral("13.2")); // an unknown prescaler scales by 1 ...
    for (int i = 13; i <= 15; ++i)
        EXPECT_FALSE(Radio(i)->isChecked()); // ... so no prescaler is shown
    EXPECT_TRUE(Radio(10)->isChecked());

    // Acting on a list without a selection never stores "off" by accident.
    Check(1)->click();
    // The first click stores 0. The second finds no selection to restore and uses Internal, code
    // 1. In the same way the backlight button below falls back to 60 seconds, code 6.
    Check(1)->click();
    EXPECT_EQ(Frame->WorkingSetup.LowBatteryAlarmContact, 1U);
    Radio(6)->click();
    EXPECT_EQ(Frame->WorkingSetup.BacklightMode, 6U);
}

TEST_F(SetupFrame, SubTabIsKeptWhileAnotherMainTabIsShown)
{
    Tabs(1)->SetTabIndex(1);
    Tabs(2)->SetTabIndex(1);
    EXPECT_TRUE(Get<QWidget>(QStringLiteral("AlarmsAuxPanel"))->isVisible());
    EXPECT_FALSE(Get<QWidget>(QStringLiteral("AlarmsMainPanel"))->isVisible());
    Tabs(1)->SetTabIndex(2);
    EXPECT_TRUE(Get<QWidget>(QStringLiteral("BatteryPanel"))->isVisible());
    // The inner tabs sit on the alarm page and disappear with it. Their index must outlast that,
    // so that returning shows the auxiliary panel again.
    EXPECT_FALSE(Tabs(2)->isVisible());
    Tabs(1)->SetTabIndex(1);
    EXPECT_EQ(Tabs(2)->TabIndex(), 1);
    EXPECT_TRUE(Get<QWidget>(QStringLiteral("AlarmsAuxPanel"))->isVisible());
    EXPECT_FALSE(Get<QWidget>(QStringLiteral("AlarmsMainPanel"))->isVisible());
}

TEST_F(SetupFrame, LockDisablesEveryGroupAndUnlockKeepsTheAlarmRule)
{
    Frame->SetLocked(true);
    for (int i = 1; i <= 19; ++i)
        EXPECT_FALSE(Get<QGroupBox>(QStringLiteral("GroupBox%1").arg(i))->isEnabled()) << i;
    // Disabling a group box in Qt disables its children too, so the boxes need no handling of
    // their own.
    EXPECT_FALSE(Edit(1)->isEnabled());
    Frame->SetLocked(false);
    for (int i = 1; i <= 19; ++i)
        EXPECT_TRUE(Get<QGroupBox>(QStringLiteral("GroupBox%1").arg(i))->isEnabled()) << i;
    // Qt keeps a child that was disabled on its own disabled when its parent is enabled again, and
    // the alarm rule must hold after unlocking.
    EXPECT_FALSE(Edit(8)->isEnabled()); // its alarm is off
    EXPECT_TRUE(Edit(5)->isEnabled());
    EXPECT_EQ(Frame->WorkingSetup, Defaults());
}

TEST_F(SetupFrame, LoadDefaultsKeepsTheReservedSlots)
{
    TKalvexProSetupRecord record;
    record.Reserved1 = 5;
    record.Reserved2[2] = 6;
    // A value that is not the default, so the test also shows that the ordinary settings are
    // overwritten while the reserved ones stay.
    record.AutoSyncVoltage = 1;
    Frame->WorkingSetup = record;
    Frame->LoadDefaults();
    TKalvexProSetupRecord expected = Defaults();
    expected.Reserved1 = 5;
    expected.Reserved2[2] = 6;
    EXPECT_EQ(Frame->WorkingSetup, expected);
}

TEST_F(SetupFrame, CaptionsAndListsReadAsDesigned)
{
    const std::pair<const char*, const char*> captions[] = {
        {"GroupBox1", " Auto-Sync "},
        {"GroupBox13", " Temperature Readout Units"},
        {"GroupBox19", " Communication "},
        {"Label13", "or :"},
        {"Label9", "°C"},
        {"Label46", "%/°C"},
        {"Label51", "sec."},
        {"RadioButton1", "Measure temperature (optional sensor needed)"},
        {"RadioButton16", "Voltage input (for auxiliary battery)"},
        {"CheckBox12", "Temperature"},
        {"CheckBox14", "Kalvex Vesk compatibility mode"},
    };
    for (const auto& [name, text] : captions) {
        QWidget* widget = Get<QWidget>(QString::fromLatin1(name));
        QString shown;
        // QWidget has no common caption, so the text is taken by kind of control. A widget of
        // another kind leaves the text empty and fails the comparison.
        if (auto* group = qobject_cast<QGroupBox*>(widget))
            shown = group->title();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            shown = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            shown = button->text();
        // The captions hold a degree sign, so they are read as UTF-8; fromLatin1 would turn it
        // into two characters.
        EXPECT_EQ(shown, QString::fromUtf8(text)) << name;
    }
    const std::pair<int, int> counts[] = {{1, 12}, {2, 3}, {3, 9}, {4, 13}, {5, 20}, {6, 20}, {15, 12}, {16, 89}, {17, 2}};
    for (const auto& [list, count] : counts) {
        EXPECT_EQ(Combo(list)->count(), count) << list;
        // The stored code comes from the item's position, and free text typed into a list would
        // have none.
        EXPECT_FALSE(Combo(list)->isEditable());
    }
    EXPECT_EQ(Tabs(1)->TabBar()->tabText(3), QStringLiteral("Monitor"));
    EXPECT_EQ(Tabs(2)->TabBar()->tabText(1), QStringLiteral("Aux. Battery"));
}
