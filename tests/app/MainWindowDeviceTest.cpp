// The connection monitor and the operator actions in the real window, with a
// simulated monitor on COM1 over a pseudo-terminal.
#include "MainWindowFixture.h"
#include "support/PortLinks.h"

#include "common/Common.h"
#include "setup/ProductionRecord.h"

#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <cstdlib>

namespace {

class MainWindowDevice : public MainWindowFixture {
protected:
    // The remembered Kalvex Pro with its preset "Boat", and a monitor of Type.
    zelsim::TSimMonitor& StartWith(uint8_t Type = 34)
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        AddPresets({"Lite"}, 33);
        zelsim::TSimMonitor& m = AddMonitor(Type);
        Start();
        EXPECT_TRUE(Errors.empty());
        return m;
    }
    // Program, Read and Verify as enabled now.
    std::array<bool, 3> Actions() const
    {
        return {Main->Button5->isEnabled(), Main->Button6->isEnabled(), Main->Button7->isEnabled()};
    }
    // A function key as the operator presses it: on the main window, which
    // is the active one again once a dialog has closed.
    void Press(Qt::Key Key)
    {
        Main->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
        QTest::keyClick(Main.get(), Key);
    }
    // The last Count lines of the log.
    std::vector<QString> LastLines(size_t Count) const
    {
        const std::vector<QString> all = Log();
        return {all.end() - static_cast<std::ptrdiff_t>(std::min(Count, all.size())), all.end()};
    }
    // An action as its button runs it: what it raises shows in an error box.
    void Clicked(const std::function<void()>& Action)
    {
        try {
            Action();
        } catch (const std::exception& e) {
            Errors.push_back(QString::fromUtf8(e.what()));
        }
    }
    bool ReachesState(uint8_t State)
    {
        return WaitUntil([&] { return Main->ConnectionState == State; }, 30000);
    }
};

using TActions = std::array<bool, 3>;
const TActions None{false, false, false};
const TActions ReadVerify{false, true, true};
const TActions All{true, true, true};

} // namespace

TEST_F(MainWindowDevice, FollowsAMonitorFromConnectToDisconnect)
{
    StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    EXPECT_EQ(Main->ConnectionState, 5);
    EXPECT_EQ(Main->ConnectedDeviceName, "Kalvex Pro");
    EXPECT_EQ(Main->ConnectedDeviceIndex, 0);
    EXPECT_EQ(Actions(), All);

    Bus->Unplug(true);
    ASSERT_TRUE(WaitForLog("Disconnected: Kalvex Pro"));
    EXPECT_EQ(LogFrom("Connected: Kalvex Pro"), (std::vector<QString>{"Connected: Kalvex Pro", "Disconnected: Kalvex Pro", ""}));
    EXPECT_EQ(Main->ConnectionState, 0);
    EXPECT_EQ(Actions(), None);

    Bus->Unplug(false);
    ASSERT_TRUE(WaitUntil([&] { return Log().size() == 4; }, 30000));
    EXPECT_EQ(Log().back(), "Connected: Kalvex Pro");
}

TEST_F(MainWindowDevice, WithoutAPresetNothingIsFollowedUntilOneIsChosen)
{
    WriteFile("Quarnel.ini", "[Application]\r\nRemember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
                             "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    AddPresets({"Boat"});
    AddMonitor();
    Start();
    ASSERT_TRUE(WaitUntil([&] { return Main->DeviceList().Count() == 1 && Main->DeviceList().Devices(0).Ready; }, 30000));
    ASSERT_TRUE(WaitForTicks());
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Main->ConnectionState, 0);
    Press(Qt::Key_F7);
    EXPECT_TRUE(Log().empty()) << "F7 does nothing while Read is disabled";

    ChoosePreset("Boat");
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    EXPECT_EQ(Actions(), All);
}

TEST_F(MainWindowDevice, AnotherTypeWaitsUntilItsTypeIsChosen)
{
    StartWith(33);
    ASSERT_TRUE(WaitForLog("This device cannot be programmed with current preset!"));
    EXPECT_EQ(Log(), (std::vector<QString>{"Connected: Kalvex Lite", "This device cannot be programmed with current preset!"}));
    EXPECT_EQ(Main->ConnectionState, 2);
    EXPECT_EQ(Actions(), None);
    Press(Qt::Key_F5);
    EXPECT_EQ(Log().size(), 2u);

    ChooseDevice("Kalvex Lite");
    EXPECT_TRUE(Log().empty());
    ChoosePreset("Lite");
    ASSERT_TRUE(WaitUntil([&] { return Main->ConnectionState == 5; }, 30000));
    EXPECT_EQ(Log(), (std::vector<QString>{"", "Connected: Kalvex Lite"}));
    EXPECT_EQ(Actions(), All);

    // Back to the other type: the monitor is checked again.
    ChooseDevice("Kalvex Pro");
    EXPECT_EQ(Main->ConnectionState, 2);
}

TEST_F(MainWindowDevice, AMonitorWithoutADisplayNameIsUnsupportedAndLeavesQuietly)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    AddMonitor(33);
    Start();
    // The list takes the type up, but [Supported Devices] has no name for it
    // (as with a table edited while the program runs).
    Main->SupportedDevices = {"Device ID 34=Kalvex Pro"};
    ASSERT_TRUE(WaitForLog("Unsupported Device!"));
    EXPECT_EQ(Main->ConnectionState, 1);
    EXPECT_EQ(Actions(), None);
    Bus->Unplug(true);
    ASSERT_TRUE(ReachesState(0));
    EXPECT_EQ(Log(), (std::vector<QString>{"Unsupported Device!"}));
}

// Two monitors on one bus, one heard before the other: a monitor of the
// selected type is followed once it is ready, whichever was first.
TEST_F(MainWindowDevice, AReadyMonitorOfTheSelectedTypeIsFollowedBeforeAnother)
{
    struct TCase {
        uint8_t FirstType, SecondType;
        std::vector<QString> Log;
    };
    const TCase cases[] = {
        {34, 33, {"Connected: Kalvex Pro"}},
        {33, 34,
            {"Connected: Kalvex Lite", "This device cannot be programmed with current preset!", "",
                "Connected: Kalvex Pro"}},
        {34, 34, {"Connected: Kalvex Pro"}}, // the first of two of that type stays followed
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.FirstType) + " then " + std::to_string(c.SecondType));
        StartOver();
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        AddMonitor(c.FirstType, 1);
        zelsim::TSimMonitor& second = AddMonitor(c.SecondType, 2);
        second.SetUnplugged(true);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return !Log().empty() && Main->ConnectionState != 0; }, 30000));
        ASSERT_TRUE(WaitForTicks(2));
        second.SetUnplugged(false);
        ASSERT_TRUE(WaitUntil([&] { return Main->DeviceList().Count() == 2 && Main->DeviceList().Devices(1).Ready; }, 30000));
        ASSERT_TRUE(WaitForTicks(4));
        EXPECT_EQ(Log(), c.Log);
        EXPECT_EQ(Main->ConnectionState, 5);
        EXPECT_EQ(Main->ConnectedDeviceIndex, c.FirstType == 34 ? 0 : 1);
    }
}

struct TUnlockCase {
    const char* Name;
    const char* Typed; // nullptr: Cancel
    std::vector<QString> Log;
    uint8_t State;
};

TEST_F(MainWindowDevice, ALockedMonitorOffersTheUnlockOnce)
{
    const TUnlockCase cases[] = {
        {"right password", "open sesame",
            {"Connected: Kalvex Pro", "This device is locked and cannot be programmed!", "Disabling installer lock...",
                "Device successfully unlocked!"},
            5},
        {"wrong password", "guess",
            {"Connected: Kalvex Pro", "This device is locked and cannot be programmed!", "Disabling installer lock...",
                "Error disabling installer lock! Password incorrect.",
                "To try another password, unplug the monitor and plug it in again."},
            4},
        {"cancelled", nullptr,
            {"Connected: Kalvex Pro", "This device is locked and cannot be programmed!",
                "Error disabling installer lock! Aborted by user.",
                "To try another password, unplug the monitor and plug it in again."},
            4},
    };
    for (const TUnlockCase& c : cases) {
        WriteFile("Quarnel.ini", RememberingSettings);
        QFile::remove(PathOf("Presets.qr"));
        AddPresets({"Boat"});
        zelsim::TSimMonitor& m = AddMonitor();
        m.Lock(InstallerLockCode("open sesame"));
        Answers.Then(c.Typed ? c.Typed : "", c.Typed != nullptr);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return Log().size() == c.Log.size(); }, 30000)) << c.Name;
        EXPECT_TRUE(Answers.Done()) << c.Name;
        EXPECT_EQ(Answers.Seen.back(), "InstallerLockOff") << c.Name;
        EXPECT_EQ(Log(), c.Log) << c.Name;
        // Later ticks keep the state: the acknowledged unlock is what the
        // lock reads, and a refused one is not offered again.
        ASSERT_TRUE(WaitForTicks(4)) << c.Name;
        EXPECT_EQ(Main->ConnectionState, c.State) << c.Name;
        EXPECT_EQ(Log(), c.Log) << c.Name;
        EXPECT_EQ(Actions(), c.State == 5 ? All : ReadVerify) << c.Name;
        EXPECT_EQ(m.State().Locked(), c.State == 4) << c.Name;
        StartOver();
    }
}

TEST_F(MainWindowDevice, ProgramWithHistoryAndLockThenTheMonitorIsLocked)
{
    zelsim::TSimMonitor& m = StartWith();
    m.Update([](zelsim::TMonitorState& s) { s.History[zelsim::NumberOfCycles] = 12; });
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    const QString password = "Harbour-7391";
    // Focus goes to a control of the active window only.
    Main->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    Main->CheckBox1->click();
    EXPECT_TRUE(Main->Edit1->isEnabled());
    EXPECT_TRUE(Main->Edit1->hasFocus());
    ASSERT_TRUE(WaitForTicks(1));
    EXPECT_FALSE(Main->Button5->isEnabled()) << "an empty password disables Program";
    QTest::keyClicks(Main->Edit1, password);
    Main->CheckBox2->click();
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));

    Answers.Then("Harbour-7390", true); // a typing error: asked again
    // Typed as the operator types it: a text set into the field would share
    // its buffer with this test's string, which the dialog zeros at the end.
    Answers.Then([&password](QWidget* Dialog) {
        QTest::keyClicks(Dialog->findChild<QLineEdit*>("Edit1", Qt::FindDirectChildrenOnly), password);
        Dialog->findChild<QPushButton*>("Button1", Qt::FindDirectChildrenOnly)->click();
    });
    Press(Qt::Key_F5);
    EXPECT_TRUE(Answers.Done());
    EXPECT_EQ(Errors, (std::vector<QString>{"Error confirming installer lock password! Passwords don't match"}));
    EXPECT_EQ(LogFrom("Programming device..."),
        (std::vector<QString>{"Programming device...", "Clearing history and status data...",
            "Confirming installer lock password...", "Enabling installer lock...", "Device programmed successfully!",
            "The device is now locked: it can only be read and verified until it is unplugged."}));
    EXPECT_EQ(LastLineColour(), QColor(0, 128, 0));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    const zelsim::TMonitorState s = m.State();
    EXPECT_EQ(s.HistoryResets, 1);
    EXPECT_TRUE(s.Locked());
    EXPECT_EQ(s.LockCode, InstallerLockCode(password.toStdString()));
    EXPECT_EQ(s.History[zelsim::NumberOfCycles], 0);

    ASSERT_TRUE(ReachesState(4));
    EXPECT_EQ(Actions(), ReadVerify);
    Press(Qt::Key_F8); // a locked monitor can still be compared
    EXPECT_EQ(Log().back(), "Device verified successfully.");
    Main->close();
    // The password went to the monitor as its code only.
    for (const char* file : {"Quarnel.log", "Quarnel.ini", "Presets.qr"})
        EXPECT_FALSE(ReadFile(file).contains(password.toUtf8())) << file;
    EXPECT_FALSE(Main->findChild<QDialog*>("ConfirmPassword")->findChild<QLineEdit*>("Edit1")->text().contains(password));
}

// A step after the settings that fails still says that the monitor holds
// them now: the run is not all lost, and the monitor is not locked.
struct TLateFailure {
    const char* Name;
    bool ClearHistory;
    std::function<void(zelsim::TSimMonitor&, TModalAnswers&)> Arrange;
    std::vector<QString> Log;
};

TEST_F(MainWindowDevice, AStepThatFailsAfterTheSettingsSaysWhatTheMonitorHolds)
{
    const TLateFailure cases[] = {
        {"confirmation cancelled", false, [](zelsim::TSimMonitor&, TModalAnswers& A) { A.Then("", false); },
            {"Programming device...", "Confirming installer lock password...",
                "Error enabling installer lock! Aborted by user.", "Error programming device!",
                "The settings were written, but the device is not locked."}},
        {"lock refused", false,
            [](zelsim::TSimMonitor& M, TModalAnswers& A) {
                M.AddFault({zelsim::EFault::NegativeReply, 47, 0, -1});
                A.Then("pw", true);
            },
            {"Programming device...", "Confirming installer lock password...", "Enabling installer lock...",
                "Error enabling installer lock!", "The installer lock was refused by the device.",
                "Error programming device!", "The settings were written, but the device is not locked."}},
        {"history not cleared", true,
            [](zelsim::TSimMonitor& M, TModalAnswers&) { M.AddFault({zelsim::EFault::NoReply, 50, 0, -1}); },
            {"Programming device...", "Clearing history and status data...", "Error clearing history and status data!",
                "The history reset was not acknowledged within 1000 ms.",
                "The settings were written, but the history and status data were not cleared and the device is not "
                "locked."}},
    };
    for (const TLateFailure& c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        QFile::remove(PathOf("Presets.qr"));
        zelsim::TSimMonitor& m = StartWith();
        ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        Main->CheckBox1->click();
        QTest::keyClicks(Main->Edit1, "pw");
        if (c.ClearHistory)
            Main->CheckBox2->click();
        ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
        c.Arrange(m, Answers);
        m.Update([](zelsim::TMonitorState& s) { s.Functions[0] += 1; }); // unlike the preset
        const int32_t before = m.State().Functions[0];
        Main->Button5->click();
        EXPECT_TRUE(Answers.Done());
        EXPECT_EQ(LogFrom("Programming device..."), c.Log);
        EXPECT_EQ(LastLineColour(), QColor(Qt::red));
        EXPECT_FALSE(m.State().Locked());
        EXPECT_NE(m.State().Functions[0], before) << "the preset's settings are in the monitor";
    }
}

TEST_F(MainWindowDevice, ProgramFailsWhenTheMonitorDoesNotAcknowledge)
{
    zelsim::TSimMonitor& m = StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    // Every request goes unheard from now on; the monitor still speaks.
    for (uint8_t code = 0; code < 128; ++code)
        m.AddFault({zelsim::EFault::NoReply, code, 0, -1});
    Main->Button5->click();
    EXPECT_EQ(LogFrom("Programming device..."),
        (std::vector<QString>{"Programming device...", "Error programming device!",
            "Settings group 1 of 6 was not acknowledged within 1000 ms."}));
}

TEST_F(MainWindowDevice, ReadAndVerifyReportTheirOutcome)
{
    zelsim::TSimMonitor& m = StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    int shown = 0;
    Setup->ShowModal = [&] {
        ++shown;
        return int(QDialog::Rejected);
    };

    Press(Qt::Key_F5);
    ASSERT_TRUE(LogHas("Device programmed successfully!"));
    Press(Qt::Key_F8);
    EXPECT_EQ(Log().back(), "Device verified successfully.");
    Press(Qt::Key_F7);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(LogFrom("Reading device..."), (std::vector<QString>{"Reading device...", "Device read successfully!"}));
    EXPECT_EQ(Setup->Frame()->WorkingSetup, Setup->Setup);

    m.Update([](zelsim::TMonitorState& s) { s.Functions[0] += 1; });
    Press(Qt::Key_F8);
    EXPECT_EQ(LastLines(3), (std::vector<QString>{"Verifying device...", "Error verifying device!",
                                "Auto-Sync Voltage: preset 13.2 V, device 13.3 V"}));
    EXPECT_EQ(LastLineColour(), QColor(Qt::red));

    // A monitor that does not send its settings: the error box, the cursor back.
    for (uint8_t code = 0; code < 128; ++code)
        m.AddFault({zelsim::EFault::NoReply, code, 0, -1});
    Press(Qt::Key_F7);
    EXPECT_EQ(Errors, (std::vector<QString>{"Error reading setup data from device! Operation timed-out."}));
    EXPECT_EQ(Log().back(), "Reading device...");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(shown, 1);

    // Verify shows the same box, and its log does not end at "Verifying device...".
    Errors.clear();
    Press(Qt::Key_F8);
    EXPECT_EQ(Errors, (std::vector<QString>{"Error reading setup data from device! Operation timed-out."}));
    EXPECT_EQ(LastLines(4), (std::vector<QString>{"Verifying device...", "Error verifying device!",
                                "The settings were not received within 6000 ms.",
                                "Device did not answer the settings request."}));
    EXPECT_EQ(LastLineColour(), QColor(Qt::red));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(MainWindowDevice, VerifyClickedNamesEverySettingThatDiffers)
{
    zelsim::TSimMonitor& m = StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    // The monitor holds the preset "Boat" (the defaults) but for three
    // settings, and something else in the reserved slot, which is never
    // compared.
    m.Update([](zelsim::TMonitorState& s) {
        for (const TKalvexProSetting& setting : KalvexProSettings)
            s.Functions[setting.Slot] = static_cast<int32_t>(setting.Default);
        s.Functions[20] = 4;
        s.Functions[25] = 7;
        s.Functions[26] = 2279;
        s.Functions[36] = 14;
    });
    QTest::mouseClick(Main->Button7, Qt::LeftButton);
    EXPECT_EQ(LastLines(5),
        (std::vector<QString>{"Verifying device...", "Error verifying device!",
            "Main Battery: High Voltage Alarm On Delay: preset 5 sec., device 30 sec.",
            "Battery Capacity: preset 200 Ah, device 9990 Ah", "Backlight Mode: preset 30 sec., device Automatic"}));
    EXPECT_EQ(LastLineColour(), QColor(Qt::red));
    EXPECT_TRUE(Errors.empty());

    m.Update([](zelsim::TMonitorState& s) {
        s.Functions[20] = 1;
        s.Functions[26] = 180;
        s.Functions[36] = 4;
    });
    Press(Qt::Key_F8);
    EXPECT_EQ(LastLines(2), (std::vector<QString>{"Verifying device...", "Device verified successfully."}));
}

// A port that fails while the monitor polls is said at most once (a write
// may meet it before its closed end is seen, and then the port is closed
// as gone), its device counts as gone, and the monitor keeps ticking.
TEST_F(MainWindowDevice, AFailingPortIsReportedOnceAndTheMonitorGoesOn)
{
    StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Bus->Stop(); // the far end of the pseudo-terminal is gone: writes fail
    ASSERT_TRUE(WaitForLog("Disconnected: Kalvex Pro"));
    for (int i = 0; i < 3; ++i) // past the monitor's 8 s poll
        ASSERT_TRUE(WaitForTicks(8));
    EXPECT_TRUE(Main->Timer().isActive());
    int reported = 0;
    for (const QString& l : Log())
        reported += l.startsWith("Error writing buffer!");
    EXPECT_LE(reported, 1);
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(Actions(), None);
}

TEST_F(MainWindowDevice, AKitThatCannotBeOpenedIsReportedOnceAndTheMonitorGoesOn)
{
    StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Usb->Kits.push_back({"USB Interface Kit", "QK0042"});
    Usb->FailOpen.insert("QK0042");
    ASSERT_TRUE(WaitForLog("Error creating communication handle!"));
    ASSERT_TRUE(WaitForTicks(4));
    int reported = 0;
    for (const QString& l : Log())
        reported += l == "Error creating communication handle!";
    EXPECT_EQ(reported, 1);
    EXPECT_TRUE(Main->Timer().isActive());
    EXPECT_EQ(Main->ConnectionState, 5) << "the monitor on COM1 is still followed";
    EXPECT_TRUE(Errors.empty());
}

// Verify compares the monitor with the preset just picked from the open
// list, not with the one chosen before it.
TEST_F(MainWindowDevice, VerifyComparesWithThePresetPickedFromTheOpenList)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    AddPresetWithAutoSync("Anchor", 3);
    AddMonitor();
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Press(Qt::Key_F5); // the monitor now holds "Boat"
    ASSERT_TRUE(LogHas("Device programmed successfully!"));

    ChoosePreset("Anchor");
    ChoosePreset("Boat");
    Press(Qt::Key_F8);
    EXPECT_EQ(Log().back(), "Device verified successfully.");
}

// Program and Verify show their step and how far it has got under the log,
// and the line says what is open again once they end.
TEST_F(MainWindowDevice, LongStepsShowHowFarTheyHaveGot)
{
    StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    const QString idle = QString::fromUtf8("Open: COM1 \xC2\xB7 1 device answering");
    ASSERT_TRUE(WaitUntil([&] { return Main->StatusLabel->text() == idle; }));
    EXPECT_FALSE(Main->ProgressBar->isVisible());

    // What the line shows each time the family reports.
    std::vector<QString> shown;
    const TProgressEvent show = Main->DeviceList().OnProgress;
    Main->DeviceList().OnProgress = [&](const TProgress& P) {
        show(P);
        shown.push_back(Main->StatusLabel->text() + (Main->ProgressBar->isVisible() ? " [" : " (") +
            QString::number(Main->ProgressBar->value()) + "/" + QString::number(Main->ProgressBar->maximum()) + "]");
    };

    Press(Qt::Key_F5);
    ASSERT_TRUE(LogHas("Device programmed successfully!"));
    std::vector<QString> writing;
    for (int group = 0; group <= 6; ++group)
        writing.push_back(QString("Writing settings: %1 of 6 [%1/6]").arg(group));
    EXPECT_EQ(shown, writing);
    EXPECT_FALSE(Main->ProgressBar->isVisible());
    EXPECT_EQ(Main->StatusLabel->text(), idle);

    shown.clear();
    Press(Qt::Key_F8);
    ASSERT_EQ(Log().back(), "Device verified successfully.");
    ASSERT_EQ(shown.size(), 7u);
    EXPECT_EQ(shown.front(), "Reading settings: 0 of 6 [0/6]");
    EXPECT_EQ(shown.back(), "Reading settings: 6 of 6 [6/6]");
    EXPECT_FALSE(Main->ProgressBar->isVisible());
    EXPECT_EQ(Main->StatusLabel->text(), idle);
}

// An older monitor on the bus is found and kept like any device of another
// type, but a preset never goes into it: not while the monitor type is
// selected, and not when its own type is, whatever the operator presses.
TEST_F(MainWindowDevice, AnOlderMonitorIsFollowedButNothingIsWrittenToIt)
{
    WriteFile("Quarnel.ini", QByteArray(RememberingSettings) + "Device ID 32=Kalvex Vesk\r\n");
    AddPresets({"Boat"});
    AddPresets({"Old"}, 32); // stored by an earlier release
    auto& older = Bus->AddDevice(zelsim::EKind::OlderMonitor, 1, 32, 110).As<zelsim::TVeskState>();
    const zelsim::TVeskState before = older.State();
    Start();
    ASSERT_TRUE(WaitForLog("This device cannot be programmed with current preset!"));
    EXPECT_EQ(Log(), (std::vector<QString>{"Connected: Kalvex Vesk", "This device cannot be programmed with current preset!"}));
    EXPECT_EQ(Actions(), None);

    ChooseDevice("Kalvex Vesk");
    ASSERT_EQ(Log().size(), 1u);
    EXPECT_TRUE(Log()[0].startsWith("Kalvex Vesk takes no presets")) << Log()[0].toStdString();
    ChoosePreset("Old");
    EXPECT_EQ(Actions(), None);
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F7, Qt::Key_F8})
        Press(key);
    QTest::mouseClick(Main->Button5, Qt::LeftButton);

    // The monitor is still polled and answered meanwhile; nothing was written.
    const size_t heard = Bus->Received().size();
    ASSERT_TRUE(WaitUntil([&] { return Bus->Received().size() > heard; }, 60000)); // its history, every 10 s
    for (const TZelLinkMessage& m : Bus->Received())
        EXPECT_TRUE(m.Code == 95 || m.Code == 81 || m.Code == 82 || m.Code == 71 || m.Code == 47)
            << "the program sent code " << int(m.Code);
    const zelsim::TVeskState after = older.State();
    EXPECT_EQ(after.ProgramMessages, 0);
    EXPECT_EQ(after.Functions, before.Functions);
    EXPECT_EQ(after.HistoryResets + after.BatteryResets, 0);
    EXPECT_FALSE(after.Locked());
}

// A charger is followed like any device whose type is not the selected one:
// it cannot be programmed and nothing is written to it. Once its own type is
// chosen its lock is read from what it reports; a locked charger stays
// locked (the unlock is offered only when it connects).
TEST_F(MainWindowDevice, AChargerIsFollowedButNothingIsWrittenToIt)
{
    WriteFile("Quarnel.ini", QByteArray(RememberingSettings) + "Device ID 90=Brannoc 12/25\r\n");
    AddPresets({"Boat"});
    AddPresets({"Old"}, 90); // stored by an earlier release
    auto& charger = Bus->AddDevice(zelsim::EKind::Charger, 1, 90, 105).As<zelsim::TChargerState>();
    charger.Update([](zelsim::TChargerState& s) {
        s.Locked = true;
        s.Password = 0; // locked over password 0: still locked
    });
    Start();
    ASSERT_TRUE(WaitForLog("This device cannot be programmed with current preset!"));
    EXPECT_EQ(Log(), (std::vector<QString>{"Connected: Brannoc 12/25", "This device cannot be programmed with current preset!"}));
    EXPECT_EQ(Actions(), None);

    ChooseDevice("Brannoc 12/25");
    ChoosePreset("Old");
    ASSERT_TRUE(ReachesState(4));
    EXPECT_EQ(LastLines(2), (std::vector<QString>{"", "Connected: Brannoc 12/25"}));
    EXPECT_EQ(Actions(), None);
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F7, Qt::Key_F8})
        Press(key);

    // Asked for its identification and setup only; nothing written to it.
    for (const TZelLinkMessage& m : Bus->Received())
        EXPECT_TRUE((m.Code == 127 || m.Code == 113) && m.DataLength == 0) << "the program sent code " << int(m.Code);
    EXPECT_EQ(charger.State().BlockWrites, 0);
    EXPECT_TRUE(charger.State().Controls.empty());
    EXPECT_TRUE(charger.State().Locked);
}

// A locked charger of the selected type is offered the unlock: the step
// sends it the password's code, and the charger's own lock reply decides
// what the window shows from then on.
TEST_F(MainWindowDevice, ALockedChargerOfTheSelectedTypeIsOfferedTheUnlock)
{
    const int32_t code = InstallerLockCode("open sesame");
    const TUnlockCase cases[] = {
        {"right password", "open sesame",
            {"Connected: Brannoc 12/25", "This device is locked and cannot be programmed!",
                "Disabling installer lock...", "Device successfully unlocked!"},
            5},
        {"wrong password", "guess",
            {"Connected: Brannoc 12/25", "This device is locked and cannot be programmed!",
                "Disabling installer lock...", "Error disabling installer lock! Password incorrect.",
                "To try another password, unplug the monitor and plug it in again."},
            4},
    };
    for (const TUnlockCase& c : cases) {
        WriteFile("Quarnel.ini", QByteArray(RememberingSettings)
                                     .replace("Selected device=Kalvex Pro", "Selected device=Brannoc 12/25")
                                     .replace("Selected preset=Boat", "Selected preset=Old")
                + "Device ID 90=Brannoc 12/25\r\n");
        QFile::remove(PathOf("Presets.qr"));
        AddPresets({"Old"}, 90);
        auto& charger = Bus->AddDevice(zelsim::EKind::Charger, 1, 90, 105).As<zelsim::TChargerState>();
        charger.Update([&](zelsim::TChargerState& s) {
            s.Locked = true;
            s.Password = static_cast<uint32_t>(code);
        });
        Answers.Then(c.Typed, true);
        Start();
        ASSERT_TRUE(WaitUntil([&] { return LastLines(1) == std::vector<QString>{c.Log.back()}; }, 30000)) << c.Name;
        EXPECT_TRUE(Answers.Done()) << c.Name;
        EXPECT_EQ(Answers.Seen.back(), "InstallerLockOff") << c.Name;
        EXPECT_EQ(LastLines(c.Log.size()), c.Log) << c.Name;
        // Later ticks keep the state: an unlocked charger said so itself.
        ASSERT_TRUE(WaitForTicks(4)) << c.Name;
        EXPECT_EQ(Main->ConnectionState, c.State) << c.Name;
        EXPECT_EQ(Actions(), None) << c.Name << ": presets are for monitors";
        EXPECT_EQ(charger.State().Locked, c.State == 4) << c.Name;
        EXPECT_EQ(charger.State().Password, static_cast<uint32_t>(code)) << c.Name;
        StartOver();
    }
}

// Every Program and Verify of the window leaves a line in the day's
// production record beside the log, unless the settings file turns it off.
TEST_F(MainWindowDevice, ProgramAndVerifyLeaveAProductionRecord)
{
    zelsim::TSimMonitor& m = StartWith();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Press(Qt::Key_F5);
    ASSERT_EQ(Log().back(), "Device programmed successfully!");
    m.Update([](zelsim::TMonitorState& s) { s.Functions[26] = 2279; });
    Press(Qt::Key_F8);
    ASSERT_EQ(Log().back(), "Battery Capacity: preset 200 Ah, device 9990 Ah");

    std::vector<TProductionRecord> read;
    std::string error;
    ASSERT_TRUE(TodaysRecords(read, error)) << error;
    ASSERT_EQ(read.size(), 2u);
    TKalvexProSetupRecord boat;
    boat.LoadDefaults();
    for (const TProductionRecord& r : read) {
        EXPECT_EQ(r.Port, "COM1");
        EXPECT_EQ(r.Address, 1);
        EXPECT_EQ(r.DeviceType, 34);
        EXPECT_EQ(r.Model, "Kalvex Pro");
        EXPECT_EQ(r.FirmwareVersion, "103");
        EXPECT_EQ(r.Preset, "Boat");
        EXPECT_EQ(r.PresetChecksum, PresetCodesChecksum(boat));
        EXPECT_EQ(r.ProgramVersion, QuarnelVersion());
        EXPECT_FALSE(r.ProgramVersion.empty());
        EXPECT_FALSE(r.HistoryCleared || r.Locked);
        EXPECT_LE(std::abs(r.Time.secsTo(QDateTime::currentDateTime())), 600);
    }
    EXPECT_EQ(read[0].Operation, TProductionOperation::Program);
    EXPECT_TRUE(read[0].Success);
    EXPECT_TRUE(read[0].Differences.empty());
    EXPECT_EQ(read[1].Operation, TProductionOperation::Verify);
    EXPECT_FALSE(read[1].Success);
    EXPECT_EQ(read[1].Message, "Error verifying device!");
    ASSERT_EQ(read[1].Differences.size(), 1u);

    // Turned off in the settings file: nothing more is recorded.
    QByteArray settings = ReadFile("Quarnel.ini");
    settings.replace("[Application]\r\n", "[Application]\r\nProduction record=FALSE\r\n");
    WriteFile("Quarnel.ini", settings);
    Press(Qt::Key_F8);
    ASSERT_TRUE(TodaysRecords(read, error)) << error;
    EXPECT_EQ(read.size(), 2u);
}

// The far end of the port goes away while an action talks to the monitor:
// the action ends with its own result line and no error box, and the dead
// port is said once however often it is tried afterwards.
struct TGoneCase {
    const char* Name;
    std::function<void(TMain&)> Act;
    std::vector<QString> End; // the action's last lines
};

TEST_F(MainWindowDevice, AnActionWhosePortDiesEndsWithItsResultLine)
{
    const QString gone = "The port COM1 went away while reading the settings.";
    const std::vector<QString> verifyFailed{
        "Error verifying device!", gone, "Device did not answer the settings request."};
    const TGoneCase cases[] = {
        {"Program", [](TMain& M) { M.Button5Click(); },
            {"Error programming device!", "The port COM1 went away while writing settings group 2 of 6.",
                "The monitor may hold part of the new settings (groups written: 1 of 6); program it again."}},
        {"Read", [](TMain& M) { M.Button6Click(); }, {"Error reading device!", gone}},
        {"Verify", [](TMain& M) { M.Button7Click(); }, verifyFailed},
    };
    for (const TGoneCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        QFile::remove(PathOf("Presets.qr"));
        Errors.clear();
        Bus->Start(zelsim::TSimBus::Paced); // at the bus's speed, so that the peer goes mid-action
        // COM1 by a link that goes with the peer, as an adapter's does: the
        // pseudo-terminal's number is free for other programs once it closes.
        const std::string link = PathOf("bus-link").toStdString();
        ASSERT_TRUE(PointLink(link, Bus->SlavePath()));
        ComPaths[1] = link;
        StartWith();
        ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        // The peer closes as soon as the action has its first answer.
        const TProgressEvent show = Main->DeviceList().OnProgress;
        Main->DeviceList().OnProgress = [&](const TProgress& P) {
            show(P);
            if (P.Done >= 1 && Bus->Running()) {
                RemoveLink(link);
                Bus->Stop();
            }
        };
        Main->ClearLog();
        Clicked([&] { c.Act(*Main); });
        EXPECT_FALSE(Bus->Running()) << "the peer closed during the action";
        EXPECT_EQ(LastLines(c.End.size()), c.End);
        EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors.front().toStdString());

        // A Verify after it, before the window has noticed, ends the same way.
        Main->ClearLog();
        Clicked([&] { Main->Button7Click(); });
        EXPECT_EQ(LastLines(verifyFailed.size()), verifyFailed);
        EXPECT_TRUE(Errors.empty()) << (Errors.empty() ? "" : Errors.front().toStdString());

        // Followed as gone from then on, its error said at most once.
        ASSERT_TRUE(ReachesState(0));
        for (int i = 0; i < 3; ++i) // past the monitor's 8 s poll
            ASSERT_TRUE(WaitForTicks(8));
        int reported = 0;
        for (const QString& l : Log())
            reported += l.startsWith("Error writing buffer!");
        EXPECT_LE(reported, 1);
        EXPECT_EQ(Main->ConnectionState, 0);
        EXPECT_FALSE(Main->Button7->isEnabled());
    }
}
