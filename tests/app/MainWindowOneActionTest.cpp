// One action at a time, and what the operator sees is what is used: the
// real window with a slow simulated monitor, driven by keys and the mouse
// while an action waits for the monitor.
#include "MainWindowFixture.h"

#include "common/Common.h"
#include "support/MonitorRecords.h"
#include "setup/ProductionRecord.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <csignal>

namespace {

// Every way the operator could start something else, tried in turn.
struct TSecondInput {
    const char* Name;
    std::function<void(TMain&)> Try;
};

void KeyOnMain(TMain& M, Qt::Key Key) { QTest::keyClick(&M, Key); }
void ClickOn(QWidget* W) { QTest::mouseClick(W, Qt::LeftButton); }

const std::vector<TSecondInput>& SecondInputs()
{
    static const std::vector<TSecondInput> inputs = {
        {"F5", [](TMain& M) { KeyOnMain(M, Qt::Key_F5); }},
        {"F7", [](TMain& M) { KeyOnMain(M, Qt::Key_F7); }},
        {"F8", [](TMain& M) { KeyOnMain(M, Qt::Key_F8); }},
        {"Program", [](TMain& M) { ClickOn(M.Button5); }},
        {"Read", [](TMain& M) { ClickOn(M.Button6); }},
        {"Verify", [](TMain& M) { ClickOn(M.Button7); }},
        {"New...", [](TMain& M) { ClickOn(M.Button1); }},
        {"Edit...", [](TMain& M) { ClickOn(M.Button2); }},
        {"Save As...", [](TMain& M) { ClickOn(M.Button3); }},
        {"Remove", [](TMain& M) { ClickOn(M.Button4); }},
        {"Export...", [](TMain& M) { ClickOn(M.ExportPresetsButton); }},
        {"Import...", [](TMain& M) { ClickOn(M.ImportPresetsButton); }},
        {"device list", [](TMain& M) { ClickOn(M.ComboBox1); }},
        {"preset list", [](TMain& M) { ClickOn(M.ComboBox2); }},
        {"Down in the preset list", [](TMain& M) {
             M.ComboBox2->setFocus();
             QTest::keyClick(M.ComboBox2, Qt::Key_Down);
         }},
    };
    return inputs;
}

class MainWindowOneAction : public MainWindowFixture {
protected:
    // The remembered Kalvex Pro and its preset "Boat" on a monitor that
    // answers every request 400 ms late, as a slow one does (well within the
    // steps' times, which the history reset and the lock do not repeat).
    zelsim::TSimMonitor& StartSlow(bool Locked = false)
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat", "Sail"});
        zelsim::TSimMonitor& m = AddMonitor();
        if (Locked)
            m.Lock(InstallerLockCode("open sesame"));
        m.SetReplyDelay(std::chrono::milliseconds(400));
        Start();
        EXPECT_TRUE(Errors.empty());
        return m;
    }

    // Tries every second input, once, as soon as When holds while an action
    // runs. What each did shows in Tried's problems.
    void DuringAction(std::function<bool()> When)
    {
        Trigger = std::move(When);
        Tried = false;
        Problems.clear();
        Poll.setInterval(10);
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            if (Tried || !Trigger() || !Main->ActionRunning())
                return;
            Tried = true;
            TryEverything();
        });
        Poll.start();
    }
    void TryEverything()
    {
        const std::vector<QString> before = Log();
        QWidget* modal = QApplication::activeModalWidget();
        for (const TSecondInput& input : SecondInputs()) {
            input.Try(*Main);
            QCoreApplication::processEvents();
            if (Main->ComboBox1->view()->isVisible() || Main->ComboBox2->view()->isVisible()) {
                Problems.push_back(std::string(input.Name) + " opened a list");
                Main->ComboBox1->hidePopup();
                Main->ComboBox2->hidePopup();
            }
            if (QApplication::activeModalWidget() != modal) {
                Problems.push_back(std::string(input.Name) + " opened a dialog");
                QApplication::activeModalWidget()->close();
            }
        }
        if (Log() != before)
            Problems.push_back("the log changed: " + Log().back().toStdString());
        if (Main->ComboBox2->currentText() != "Boat")
            Problems.push_back("the preset changed");
    }

    size_t RecordCount() const
    {
        std::vector<TProductionRecord> read;
        std::string error;
        TodaysRecords(read, error);
        return read.size();
    }
    void Press(Qt::Key Key)
    {
        Main->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
        QTest::keyClick(Main.get(), Key);
    }

    // Settings groups the monitor has been sent so far (request 113 with data).
    int GroupsSent() const
    {
        int sent = 0;
        for (const TZelLinkMessage& m : Bus->Received())
            sent += m.Code == 113 && m.DataLength > 0 ? 1 : 0;
        return sent;
    }

    QTimer Poll;
    std::function<bool()> Trigger;
    bool Tried = false;
    std::vector<std::string> Problems;
};

// The monitor holds the record's defaults, as a preset of them programmed.
void HoldDefaults(zelsim::TMonitorState& State)
{
    TKalvexProSetupRecord defaults;
    defaults.LoadDefaults();
    for (const TKalvexProSetting& setting : KalvexProSettings)
        State.Functions[setting.Slot] = static_cast<int32_t>(defaults.*setting.Field);
}

std::string Joined(const std::vector<std::string>& Lines)
{
    std::string all;
    for (const std::string& l : Lines)
        all += l + "; ";
    return all;
}

struct TRunningAction {
    const char* Name;
    bool ClearHistory;
    bool Lock;
    Qt::Key Key;
    const char* During; // the log's last line while the second inputs come
    std::vector<QString> Log;
};

} // namespace

TEST_F(MainWindowOneAction, NothingElseStartsWhileAnActionWaitsForTheMonitor)
{
    const TRunningAction cases[] = {
        {"Program writing its groups", false, false, Qt::Key_F5, "Programming device...",
            {"Programming device...", "Device programmed successfully!"}},
        {"Program clearing the history", true, false, Qt::Key_F5, "Clearing history and status data...",
            {"Programming device...", "Clearing history and status data...", "Device programmed successfully!"}},
        {"Program at the lock's confirmation", false, true, Qt::Key_F5, "Confirming installer lock password...",
            {"Programming device...", "Confirming installer lock password...", "Enabling installer lock...",
                "Device programmed successfully!",
                "The device is now locked: it can only be read and verified until it is unplugged."}},
        {"Read", false, false, Qt::Key_F7, "Reading device...", {"Reading device...", "Device read successfully!"}},
        {"Verify", false, false, Qt::Key_F8, "Verifying device...",
            {"Verifying device...", "Device verified successfully."}},
    };
    for (const TRunningAction& c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        QFile::remove(PathOf("Presets.qr"));
        QDir(Dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Dir.path()));
        zelsim::TSimMonitor& m = StartSlow();
        ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        if (c.Lock) {
            Main->CheckBox1->click();
            QTest::keyClicks(Main->Edit1, "pw");
        }
        if (c.ClearHistory)
            Main->CheckBox2->click();
        ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
        if (c.Key == Qt::Key_F8)
            m.Update([](zelsim::TMonitorState& s) { HoldDefaults(s); });
        const QByteArray presets = ReadFile("Presets.qr");
        const size_t records = RecordCount();
        if (c.Lock)
            Answers.Then([this](QWidget* Dialog) {
                TryEverything();
                Tried = true;
                Dialog->findChild<QLineEdit*>("Edit1")->setText("pw");
                Dialog->findChild<QPushButton*>("Button1", Qt::FindDirectChildrenOnly)->click();
            });
        else
            DuringAction([&] { return !Log().empty() && Log().back() == c.During; });
        if (c.Key == Qt::Key_F7)
            Answers.ThenButton(false); // the settings read are shown, and left
        Press(c.Key);
        Poll.stop();
        EXPECT_TRUE(Tried) << "the second inputs came while the action ran";
        EXPECT_TRUE(Problems.empty()) << Joined(Problems);
        EXPECT_TRUE(Answers.Done());
        EXPECT_EQ(LogFrom(c.Log.front()), c.Log);
        EXPECT_EQ(ReadFile("Presets.qr"), presets);
        EXPECT_EQ(RecordCount(), records + (c.Key == Qt::Key_F7 ? 0 : 1)) << "one record per action";
        EXPECT_TRUE(Errors.empty());
        // The controls are back once it has ended.
        EXPECT_TRUE(Main->ComboBox1->isEnabled());
        EXPECT_TRUE(Main->ComboBox2->isEnabled());
        EXPECT_TRUE(Main->Button2->isEnabled());
        EXPECT_EQ(m.State().Locked(), c.Lock);
    }
}

TEST_F(MainWindowOneAction, NothingElseStartsWhileTheUnlockRuns)
{
    zelsim::TSimMonitor& m = StartSlow(true);
    Answers.Then([this](QWidget* Dialog) {
        TryEverything();
        Dialog->findChild<QLineEdit*>("Edit1")->setText("open sesame");
        Dialog->findChild<QPushButton*>("Button1", Qt::FindDirectChildrenOnly)->click();
    });
    DuringAction([&] { return !Log().empty() && Log().back() == "Disabling installer lock..."; });
    ASSERT_TRUE(WaitForLog("Device successfully unlocked!"));
    Poll.stop();
    EXPECT_TRUE(Tried);
    EXPECT_TRUE(Problems.empty()) << Joined(Problems);
    EXPECT_EQ(Log(), (std::vector<QString>{"Connected: Kalvex Pro", "This device is locked and cannot be programmed!",
                         "Disabling installer lock...", "Device successfully unlocked!"}));
    EXPECT_FALSE(m.State().Locked());
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
}

// Close asked while Program writes: wait for it and then close, close at
// once, or go on.
struct TCloseCase {
    const char* Name;
    const char* Button; // in the question; null: Cancel
    bool Programmed;    // the Program's outcome
    bool Closed;
    bool Late;          // answered once the write has gone on past a group's time
};

TEST_F(MainWindowOneAction, CloseDuringAnActionAsksFirst)
{
    const TCloseCase cases[] = {
        {"wait, then close", "Wait, Then Close", true, true, true},
        {"close now", "Close Now", false, true, false},
        {"cancel", nullptr, true, false, true},
    };
    for (const TCloseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        QFile::remove(PathOf("Presets.qr"));
        StartSlow();
        ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        // Answered from a timer of its own, so that nothing of the test's
        // sits in the action's wait: the write goes on while the question is open.
        QString question;
        QTimer answerer;
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            auto* box = Main->findChild<QMessageBox*>("CloseDuringAction");
            if (!question.isEmpty() || !box || !box->isVisible() || (c.Late && GroupsSent() < 4))
                return;
            question = box->text();
            for (QAbstractButton* b : box->findChildren<QAbstractButton*>())
                if (c.Button ? b->text() == c.Button : box->buttonRole(b) == QMessageBox::RejectRole)
                    return b->click();
            ADD_FAILURE() << "no such button";
        });
        answerer.start(10);
        QTimer closer;
        bool asked = false;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (!asked && Main->ActionRunning() && !Log().empty() && Log().back() == "Programming device...") {
                asked = true;
                ClickOn(Main->Button8);
            }
        });
        closer.start(10);
        Press(Qt::Key_F5);
        closer.stop();
        ASSERT_TRUE(asked);
        if (c.Closed) {
            EXPECT_TRUE(WaitUntil([&] { return !question.isEmpty(); }));
        }
        answerer.stop();
        EXPECT_TRUE(question.contains("may hold part of the new settings")) << question.toStdString();
        EXPECT_EQ(LogHas("Device programmed successfully!"), c.Programmed);
        // The close that waited is queued for once the action has ended.
        QCoreApplication::processEvents();
        if (c.Closed)
            EXPECT_TRUE(WaitUntil([&] { return !Main->isVisible(); }));
        else
            EXPECT_TRUE(Main->isVisible());
        if (c.Closed) {
            EXPECT_TRUE(ReadFile("Quarnel.ini").contains("X position=")) << "closing wrote the settings file";
        }
    }
}

// After Remove the preset the selector shows is the one in use.
TEST_F(MainWindowOneAction, RemoveLoadsThePresetItShowsOrLeavesNone)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    WriteFile("Presets.qr", {});
    AddPresetWithAutoSync("Boat", 140);
    AddPresetWithAutoSync("Sail", 133);
    zelsim::TSimMonitor& m = AddMonitor();
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    ASSERT_EQ(Setup->Setup.AutoSyncVoltage, 140u);

    ClickOn(Main->Button4);
    EXPECT_EQ(Main->ComboBox2->currentText(), "Sail");
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 133u) << "the settings of the preset shown";
    // Verify compares with what is shown: the monitor holds Sail's after a Program.
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
    Press(Qt::Key_F5);
    ASSERT_EQ(Log().back(), "Device programmed successfully!");
    EXPECT_EQ(m.State().Functions[0], 133);

    ClickOn(Main->Button4);
    EXPECT_EQ(Main->ComboBox2->currentIndex(), -1);
    EXPECT_FALSE(Main->Button5->isEnabled());
    EXPECT_FALSE(Main->Button7->isEnabled());
    EXPECT_FALSE(Main->Button2->isEnabled());
}

// Read and Ok put the device's settings in use: a mark beside the name says
// so until a preset is chosen or the settings are saved.
TEST_F(MainWindowOneAction, SettingsReadFromADeviceAreMarkedUntilChosenOrSaved)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    WriteFile("Presets.qr", {});
    AddPresetWithAutoSync("Boat", 140);
    zelsim::TSimMonitor& m = AddMonitor();
    m.Update([](zelsim::TMonitorState& s) { s.Functions[0] = 150; });
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    EXPECT_FALSE(Main->PresetOriginLabel->isVisible());

    // Read, then Cancel: nothing changes.
    QString caption;
    Answers.Then([&](QWidget* Dialog) {
        caption = Dialog->windowTitle();
        Dialog->findChild<QPushButton*>("Button2", Qt::FindDirectChildrenOnly)->click();
    });
    Press(Qt::Key_F7);
    EXPECT_EQ(caption, "Kalvex Pro Setup - read from COM1:1");
    EXPECT_FALSE(Main->PresetOriginLabel->isVisible());
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 140u);

    // Read, then Ok: the device's settings, marked beside the name.
    Answers.ThenButton(true);
    Press(Qt::Key_F7);
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 150u);
    EXPECT_TRUE(Main->PresetOriginLabel->isVisible());
    EXPECT_EQ(Main->PresetOriginLabel->text(), "modified: read from COM1:1");
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat") << "the name stays the stored preset's";

    // Edit... shows where they came from.
    Answers.Then([&](QWidget* Dialog) {
        caption = Dialog->windowTitle();
        Dialog->findChild<QPushButton*>("Button2", Qt::FindDirectChildrenOnly)->click();
    });
    ClickOn(Main->Button2);
    EXPECT_EQ(caption, "Kalvex Pro Setup - preset \"Boat\" (modified: read from COM1:1)");
    EXPECT_TRUE(Main->PresetOriginLabel->isVisible());

    // Program and Verify say so, and so does their record.
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F8}) {
        Press(key);
        EXPECT_TRUE(LogHas("The settings in use are not the stored preset 'Boat' (modified: read from COM1:1)."));
    }
    EXPECT_EQ(Log().back(), "Device verified successfully.");
    {
        std::vector<TProductionRecord> read;
        std::string error;
        ASSERT_TRUE(TodaysRecords(read, error)) << error;
        ASSERT_EQ(read.size(), 2u);
        for (const TProductionRecord& r : read) {
            EXPECT_EQ(r.Preset, "Boat");
            EXPECT_FALSE(r.StoredPreset);
            EXPECT_EQ(r.SettingsOrigin, "modified: read from COM1:1");
            EXPECT_EQ(r.PresetChecksum, PresetCodesChecksum(Setup->Setup));
        }
    }

    // Choosing the preset again brings its stored settings back.
    ChoosePreset("Boat");
    EXPECT_FALSE(Main->PresetOriginLabel->isVisible());
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 140u);

    // Saved under a name: the settings are a stored preset's again.
    Answers.ThenButton(true);
    Press(Qt::Key_F7);
    ASSERT_TRUE(Main->PresetOriginLabel->isVisible());
    Answers.Then("Read copy", true);
    ClickOn(Main->Button3);
    EXPECT_EQ(Main->ComboBox2->currentText(), "Read copy");
    EXPECT_FALSE(Main->PresetOriginLabel->isVisible());
    EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 150u);

    // A device that holds the stored preset gives nothing to mark.
    Answers.ThenButton(true);
    Press(Qt::Key_F7);
    EXPECT_EQ(Log().back(), "Device read successfully!");
    EXPECT_FALSE(Main->PresetOriginLabel->isVisible());
}

// SIGTERM or SIGINT while Program runs: the settings write finishes, the
// later steps do not run, an open password dialog is cancelled, the record
// says it was cut short, and the window then closes.
struct TSignalCase {
    const char* Name;
    int Signal;
    const char* During; // the log's last line when the signal comes
    int HistoryResets;  // by then
};

TEST_F(MainWindowOneAction, ASignalDuringProgramLetsTheWriteFinishAndSkipsTheRest)
{
    const TSignalCase cases[] = {
        {"SIGTERM while writing", SIGTERM, "Programming device...", 0},
        {"SIGINT at the password's confirmation", SIGINT, "Confirming installer lock password...", 1},
    };
    for (const TSignalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartOver();
        QDir(Dir.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Dir.path()));
        zelsim::TSimMonitor& m = StartSlow();
        CloseOnTerminationSignals(*Main);
        m.Update([](zelsim::TMonitorState& s) { s.Functions[0] += 1; }); // unlike the preset
        ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        Main->CheckBox1->click();
        QTest::keyClicks(Main->Edit1, "pw");
        Main->CheckBox2->click();
        ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
        const auto saved = TMain::ErrorBox;
        bool signalled = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!signalled && Main->ActionRunning() && !Log().empty() && Log().back() == c.During) {
                signalled = true;
                std::raise(c.Signal);
            }
        });
        poll.start(10);
        Press(Qt::Key_F5);
        poll.stop();
        TMain::ErrorBox = saved;
        ASSERT_TRUE(signalled);
        ASSERT_TRUE(WaitUntil([&] { return !Main->isVisible(); }));
        const zelsim::TMonitorState s = m.State();
        TKalvexProSetupRecord defaults;
        defaults.LoadDefaults();
        EXPECT_EQ(RecordOf(s), defaults) << "the write finished";
        EXPECT_EQ(s.HistoryResets, c.HistoryResets);
        EXPECT_FALSE(s.Locked());
        EXPECT_TRUE(LogHas("Cut short: Quarnel is closing.")) << Log().back().toStdString();
        EXPECT_FALSE(LogHas("Device programmed successfully!"));
        EXPECT_FALSE(LogHas("Error enabling installer lock! Aborted by user."));
        std::vector<TProductionRecord> read;
        std::string error;
        ASSERT_TRUE(TodaysRecords(read, error)) << error;
        ASSERT_EQ(read.size(), 1u);
        EXPECT_FALSE(read[0].Success);
        EXPECT_EQ(read[0].Cause, "Cut short: Quarnel is closing.");
    }
}
