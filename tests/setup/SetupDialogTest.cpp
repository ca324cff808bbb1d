// The setup dialog as the operator uses it: Ok and Cancel around the
// editor's working copy, and the operations when there is no device.

#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/QuarnelSetupKalvexPro.h"
#include "setup/TabControl.h"

#include "support/Deadline.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

TKalvexProSetupRecord Defaults()
{
    TKalvexProSetupRecord record;
    record.LoadDefaults();
    return record;
}

// Each test starts with a new dialog that holds the defaults, is on screen and is the active
// window. Error texts from the frame are collected in Messages, where a test can count them.
class SetupDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler is set through the frame class, not through one dialog, and it holds a
        // pointer to this fixture. TearDown therefore takes it away before the fixture is
        // destroyed.
        TKalvexProSetupFrame::SetErrorMessage([this](QWidget*, const QString& Text) { Messages << Text; });
        Dialog = std::make_unique<TSetupKalvexPro>();
        Dialog->ResetToDefaults();
        ShowDialog();
    }

    void ShowDialog()
    {
        Dialog->show();
        Dialog->activateWindow();
        // Activation arrives through the event loop, and a box gets the keyboard focus only in an
        // active window, so typing has to wait for it. A failed ASSERT leaves just this helper,
        // not the test that called it.
        ASSERT_TRUE(WaitUntil([this] { return Dialog->isActiveWindow(); }));
    }

    void TearDown() override { TKalvexProSetupFrame::SetErrorMessage(nullptr); }

    template <class T> T* Get(const char* Name)
    {
        T* widget = Dialog->findChild<T*>(QString::fromLatin1(Name));
        // ASSERT cannot be used in a function that returns a value. A wrong name is therefore
        // recorded as a failure and null is returned to the caller.
        EXPECT_NE(widget, nullptr) << Name;
        return widget;
    }

    // The operator clicks into "Discharge Floor" (on the first tab) and
    // types, and the box keeps the focus.
    QLineEdit* TypeIntoDischargeFloor(const QString& Text)
    {
        QLineEdit* edit = Get<QLineEdit>("Edit3");
        edit->setFocus();
        EXPECT_TRUE(WaitUntil([edit] { return edit->hasFocus(); }));
        // Typing replaces the selected text. Without the selection "77" would be added to the "50"
        // already in the box.
        edit->selectAll();
        QTest::keyClicks(edit, Text);
        return edit;
    }

    std::unique_ptr<TSetupKalvexPro> Dialog;
    QStringList Messages;
};

// Ways to end the dialog while the box still has the focus.
struct TClose {
    const char* Name;
    std::function<void(TSetupKalvexPro&, QLineEdit&)> Do;
};

// In each of these the box has not lost the focus when Ok is asked for, so the typed text has not
// been taken over by leaving the box. Ok itself has to fetch it.
const TClose OkWays[] = {
    {"Enter", [](TSetupKalvexPro&, QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_Return); }},
    {"keypad Enter", [](TSetupKalvexPro&, QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_Enter, Qt::KeypadModifier); }},
    // A click that does not move the focus, as with the button's shortcut.
    {"default button", [](TSetupKalvexPro& D, QLineEdit&) { D.findChild<QPushButton*>(QStringLiteral("Button1"))->click(); }},
    {"Alt+O", [](TSetupKalvexPro&, QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_O, Qt::AltModifier); }},
};

const TClose CancelWays[] = {
    {"Cancel", [](TSetupKalvexPro& D, QLineEdit&) { QTest::mouseClick(D.findChild<QPushButton*>(QStringLiteral("Button2")), Qt::LeftButton); }},
    {"Escape", [](TSetupKalvexPro&, QLineEdit& Edit) { QTest::keyClick(&Edit, Qt::Key_Escape); }},
    {"close box", [](TSetupKalvexPro& D, QLineEdit&) { D.close(); }},
};

} // namespace

TEST_F(SetupDialog, OkTakesTheValueStillBeingTyped)
{
    for (const TClose& way : OkWays) {
        SCOPED_TRACE(way.Name);
        // The previous way has closed the dialog, so each pass shows it again. ResetToDefaults at
        // the end of the pass puts back the 50 that the next pass expects before Ok.
        ShowDialog();
        QLineEdit* edit = TypeIntoDischargeFloor(QStringLiteral("77"));
        EXPECT_EQ(Dialog->Setup.DischargeFloor, 50u);
        way.Do(*Dialog, *edit);
        // A mnemonic clicks a moment later.
        EXPECT_TRUE(WaitUntil([this] { return !Dialog->isVisible(); }));
        EXPECT_EQ(Dialog->result(), QDialog::Accepted);
        EXPECT_EQ(Dialog->Setup.DischargeFloor, 77u);
        Dialog->ResetToDefaults();
    }
    EXPECT_TRUE(Messages.isEmpty());
}

TEST_F(SetupDialog, TextThatIsNotANumberKeepsTheDialogOpenAndSaysSoOnce)
{
    for (const TClose& way : OkWays) {
        SCOPED_TRACE(way.Name);
        // Cleared for each way, so that a size of 1 below means one message for this attempt and
        // not a sum over the earlier ones.
        Messages.clear();
        QLineEdit* edit = TypeIntoDischargeFloor(QStringLiteral("-"));
        way.Do(*Dialog, *edit);
        ASSERT_TRUE(WaitUntil([this] { return !Messages.isEmpty(); }));
        ASSERT_TRUE(Dialog->isVisible());
        EXPECT_EQ(Messages.size(), 1);
        // The refused text must leave the record as it was. Since the dialog also stays open, the
        // next way can type at once, without ShowDialog.
        EXPECT_EQ(Dialog->Setup, Defaults());
        EXPECT_EQ(edit->text(), QStringLiteral("-")); // what was typed stays for mending
    }
    // Mended, the same Ok closes the dialog.
    QLineEdit* edit = TypeIntoDischargeFloor(QStringLiteral("12"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(Dialog->isVisible());
    EXPECT_EQ(Dialog->Setup.DischargeFloor, 12u);
}

TEST_F(SetupDialog, EveryWayOfCancellingReturnsTheWorkingCopyToSetup)
{
    for (const TClose& way : CancelWays) {
        SCOPED_TRACE(way.Name);
        ShowDialog();
        QLineEdit* edit = TypeIntoDischargeFloor(QStringLiteral("77"));
        QTest::keyClick(edit, Qt::Key_Tab); // taken by the working copy
        // This makes sure there is something to undo: the 77 has reached the working copy. Without
        // it the checks after cancelling would also pass if the typing had had no effect.
        ASSERT_EQ(Dialog->Frame()->WorkingSetup.DischargeFloor, 77u);
        way.Do(*Dialog, *edit);
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(Dialog->result(), QDialog::Rejected);
        EXPECT_EQ(Dialog->Setup, Defaults());
        EXPECT_EQ(Dialog->Frame()->WorkingSetup, Defaults());
        EXPECT_EQ(edit->text(), QStringLiteral("50"));
    }
}

TEST_F(SetupDialog, ResetToDefaultsFillsBothCopiesAndKeepsReservedSlots)
{
    TKalvexProSetupRecord edited;
    edited.Reserved1 = 0x1234;
    edited.Reserved2[6] = 0xABCD;
    edited.DischargeFloor = 9;
    // The reserved values go into the working copy alone. Finding them in Setup afterwards shows
    // that the reset carries them across, while the edited floor of 9 gives way to 50.
    Dialog->Frame()->WorkingSetup = edited;
    Dialog->ResetToDefaults();

    TKalvexProSetupRecord expected = Defaults();
    expected.Reserved1 = 0x1234;
    expected.Reserved2[6] = 0xABCD;
    EXPECT_EQ(Dialog->Setup, expected);
    EXPECT_EQ(Dialog->Frame()->WorkingSetup, expected);
    EXPECT_EQ(Get<QLineEdit>("Edit3")->text(), QStringLiteral("50"));
}

TEST_F(SetupDialog, WithoutADeviceEveryOperationFails)
{
    // The order matters. The empty entry tests the dialog as it was built, and the second one
    // installs a lookup that stays for the rest of the test.
    const std::function<void()> lookups[] = {
        [] {}, // never given one
        [this] { Dialog->SetDeviceLookup([]() -> TDevice* { return nullptr; }); },
    };
    for (const auto& giveLookup : lookups) {
        giveLookup();
        int shown = 0;
        // Counts the requests for a modal window. The count must still be 0 after all four
        // operations, so they fail before they ask the operator anything.
        Dialog->ShowModal = [&shown] { return ++shown; };
        Dialog->Setup = Defaults();
        EXPECT_FALSE(Dialog->ProgramDevice());
        EXPECT_FALSE(Dialog->ClearHistory());
        EXPECT_THROW(Dialog->ReadDevice(), ESetupError);
        EXPECT_THROW(Dialog->VerifyDevice(), ESetupError);
        EXPECT_EQ(shown, 0);
        EXPECT_FALSE(Dialog->ProgramBusy || Dialog->ReadBusy || Dialog->VerifyBusy);

        // Extended voltage is switched on and Setup is made to differ from the working copy, so
        // that SyncWithDevice has something to change. With no device it must switch the voltage
        // off and copy Setup to the editor.
        Dialog->Frame()->SetExtendedVoltage(true);
        Dialog->Setup.AutoSyncVoltage = 60;
        Dialog->SyncWithDevice();
        EXPECT_FALSE(Dialog->Frame()->HasExtendedVoltage());
        EXPECT_EQ(Dialog->Frame()->WorkingSetup, Dialog->Setup);
        EXPECT_EQ(Get<QLineEdit>("Edit1")->text(), QStringLiteral("14.0"));
    }
}

TEST_F(SetupDialog, HiddenLockButtonLocksTheEditorsGroups)
{
    auto* lock = Get<QPushButton>("SpeedButton1");
    auto* group = Get<QGroupBox>("GroupBox1");
    EXPECT_FALSE(lock->isVisible());
    EXPECT_TRUE(group->isEnabled());
    // click() works on a hidden button too, which lets the test use a control the operator does
    // not see.
    lock->click(); // up
    EXPECT_FALSE(group->isEnabled());
    lock->click(); // down again
    EXPECT_TRUE(group->isEnabled());
}
