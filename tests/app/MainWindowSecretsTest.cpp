// The window holding a typed password: the copies the program makes are
// zeroed when the step that asked ends, a crash leaves no core, and another
// process of its user cannot read its environment or memory.
#include "MainWindowFixture.h"
#include "support/HeldSecrets.h"

#include "common/Common.h"

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <cstdio>

#include <sys/prctl.h>

namespace {

class MainWindowSecrets : public MainWindowFixture {
protected:
    // A locked Kalvex Pro on COM1, remembered with its preset "Boat".
    void StartLocked(const char* Password)
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        AddMonitor().Lock(InstallerLockCode(Password));
        Start();
    }
    // Types Password into the dialog's field as the operator does, keeps a
    // copy of the field's text in Kept, then presses Ok when Ok is set.
    static TModalAnswers::TAction Type(const QString& Password, QString& Kept, bool Ok = true)
    {
        return [Password, &Kept, Ok](QWidget* Dialog) {
            auto* field = Dialog->findChild<QLineEdit*>("Edit1", Qt::FindDirectChildrenOnly);
            QTest::keyClicks(field, Password);
            Kept = field->text();
            if (Ok)
                QTest::mouseClick(Dialog->findChild<QPushButton*>("Button1", Qt::FindDirectChildrenOnly), Qt::LeftButton);
        };
    }
    static bool Zeroed(const QString& Text)
    {
        return !Text.isEmpty() && std::all_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() == 0; });
    }
};

const char* const HelperTest = "MainWindowSecrets.DISABLED_HoldsATypedPasswordUntilKilled";
const char* const HoldingMark = "holding the typed password";

} // namespace

// A copy of the field's text shares its buffer: zeroed there, it shows zeros.
TEST_F(MainWindowSecrets, APasswordTypedInADialogIsZeroedWhenItsStepEnds)
{
    QString unlockTyped;
    Answers.Then(Type("open sesame", unlockTyped));
    StartLocked("open sesame");
    ASSERT_TRUE(WaitForLog("Device successfully unlocked!"));
    EXPECT_EQ(Answers.Seen, std::vector<QString>{"InstallerLockOff"});
    EXPECT_TRUE(Zeroed(unlockTyped)) << unlockTyped.toStdString();

    // Program with the lock: the password asked again to confirm it.
    const QString password = "Harbour-7391";
    Main->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    Main->CheckBox1->click();
    QTest::keyClicks(Main->Edit1, password);
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));
    // A typing error first: the dialog is shown again for the second try.
    QString mistyped;
    QString confirmTyped;
    Answers.Then(Type("Harbour-7390", mistyped));
    Answers.Then(Type(password, confirmTyped));
    QTest::keyClick(Main.get(), Qt::Key_F5);
    ASSERT_TRUE(WaitForLog("Device programmed successfully!"));
    EXPECT_EQ(Answers.Seen, (std::vector<QString>{"InstallerLockOff", "ConfirmPassword", "ConfirmPassword"}));
    EXPECT_TRUE(Zeroed(mistyped)) << mistyped.toStdString();
    EXPECT_TRUE(Zeroed(confirmTyped)) << confirmTyped.toStdString();
}

// Run by the next test in a process of its own, as the unprivileged user:
// the unlock dialog holds a typed password until the process is killed.
TEST_F(MainWindowSecrets, DISABLED_HoldsATypedPasswordUntilKilled)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test that runs it
    QString typed;
    Answers.Then([&typed](QWidget* Dialog) {
        Type("open sesame", typed, false)(Dialog);
        std::printf("\n%s\n", HoldingMark);
        std::fflush(stdout);
    });
    StartLocked("open sesame");
    // The dialog stays open; the test that runs this one ends the process.
    WaitUntil([] { return false; }, 300000);
}

TEST(MainWindowSecretsHeld, HoldingATypedPasswordTheWindowLeavesNoCoreAndNoMemoryToReadForItsUser)
{
    constexpr int Generous = 120000;
    QTemporaryDir work;
    ASSERT_TRUE(OpenToTheUser(work.path()));
    const TCoreDestination cores = CoreDestination(work.path());
    const std::set<QString> before = FilesIn(cores.Folder);

    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", work.path()); // the unprivileged user has no home here
    const QProcessEnvironment added = HolderVariables(environment);
    for (const QString& name : added.keys())
        environment.insert(name, added.value(name));
    helper.setProcessEnvironment(environment);
    helper.setWorkingDirectory(work.path());
    helper.setProcessChannelMode(QProcess::MergedChannels);
    PrepareHolder(helper);
    helper.start(QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", QString("--gtest_filter=") + HelperTest});
    ASSERT_TRUE(helper.waitForStarted(Generous));
    QByteArray said;
    QElapsedTimer clock;
    clock.start();
    while (!said.contains(HoldingMark) && helper.state() == QProcess::Running && clock.elapsed() < Generous) {
        helper.waitForReadyRead(1000);
        said += helper.readAll();
    }
    if (!said.contains(HoldingMark)) {
        helper.kill();
        helper.waitForFinished(Generous);
        FAIL() << "the window did not come to hold a password: " << (said + helper.readAll()).toStdString();
    }
    const pid_t pid = static_cast<pid_t>(helper.processId());

    EXPECT_NE(OpenAsTheUser(pid, "environ"), "readable");
    EXPECT_NE(OpenAsTheUser(pid, "mem"), "readable");

    EXPECT_TRUE(CrashWithSegv(helper, Generous)) << helper.readAll().toStdString();
    if (cores.ToProgram)
        std::printf("cores go to a program here (%s): no plain core file to look for\n", cores.Pattern.c_str());
    else
        EXPECT_EQ(NewFilesIn(cores.Folder, before), "") << "core pattern " << cores.Pattern;
}
