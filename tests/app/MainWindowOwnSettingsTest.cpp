// The settings file belongs to one window at a time, and what the operator
// writes into it while that window runs is kept when it closes.
#include "MainWindowFixture.h"

#include <QProcess>

#include <signal.h>

namespace {

class MainWindowOwnSettings : public MainWindowFixture {
protected:
    // The program itself on this test's folder, with no screen.
    void StartProgram(QProcess& Program)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(env);
        Program.start(QCoreApplication::applicationDirPath() + "/Quarnel", {"--settings", Dir.path()});
        ASSERT_TRUE(Program.waitForStarted(30000));
    }
    // The program on the remembering settings, once it has started up.
    void StartFirst(QProcess& Program)
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        WriteFile("Presets.qr", {});
        StartProgram(Program);
        ASSERT_TRUE(LogGrewPast(0));
    }
    // Waits until the log has grown past Size: the program has started up.
    bool LogGrewPast(qint64 Size)
    {
        return WaitUntil([&] { return QFileInfo(PathOf("Quarnel.log")).size() > Size; }, 30000);
    }
    static void End(QProcess& Program)
    {
        Program.terminate();
        if (!Program.waitForFinished(30000)) {
            Program.kill();
            Program.waitForFinished(30000);
        }
    }
};

} // namespace

// Keys added or changed by hand while the window runs stay; the keys the
// program owns are written as the program has them.
TEST_F(MainWindowOwnSettings, HandEditsWhileTheWindowRunsAreKept)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Boat"});
    Start();
    ChoosePreset("Anchor");
    // As the README suggests: a port added, a flag turned off, a type named;
    // and a key the program owns changed, which the program's value wins.
    WriteFile("Quarnel.ini",
        "[Application]\r\nStartup count=2\r\nX position=10\r\nY position=20\r\n"
        "Remember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
        "Remember selected preset=FALSE\r\nSelected preset=Hand\r\nCOM3=/dev/ttyUSB9\r\n\r\n"
        "[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\nDevice ID 34=Kalvex Pro\r\nDevice ID 35=Hand Added\r\n");
    Main->close();
    EXPECT_TRUE(Errors.empty());
    EXPECT_EQ(QString::fromLatin1(ReadFile("Quarnel.ini")),
        "[Application]\r\nStartup count=3\r\nX position=10\r\nY position=20\r\n"
        "Remember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
        "Remember selected preset=FALSE\r\nSelected preset=Anchor\r\nCOM3=/dev/ttyUSB9\r\n\r\n"
        "[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\nDevice ID 34=Kalvex Pro\r\nDevice ID 35=Hand Added\r\n");
}

// A second window on the same settings says which process has them and ends
// without touching them; the command line beside the window is let be.
TEST_F(MainWindowOwnSettings, ASecondWindowOnTheSameSettingsSaysWhoHasThemAndEnds)
{
    QProcess first;
    StartFirst(first);

    QProcess second;
    StartProgram(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(second.exitCode(), 0);
    const QString said = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(said.contains("Quarnel is already running with the settings file")) << said.toStdString();
    EXPECT_TRUE(said.contains("(process " + QString::number(first.processId()) + ", Quarnel)")) << said.toStdString();
    EXPECT_EQ(ReadFile("Quarnel.ini"), RememberingSettings);
    // Every start says where its files are, first thing: once, by the first.
    EXPECT_EQ(ReadFile("Quarnel.log").count("Settings, presets, log and production records in"), 1)
        << "the second wrote to the log";

    QProcess cli;
    cli.start(QCoreApplication::applicationDirPath() + "/quarnel-cli", {"--settings", Dir.path(), "presets", "list"});
    ASSERT_TRUE(cli.waitForFinished(30000));
    EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();

    EXPECT_EQ(first.state(), QProcess::Running);
    End(first);
    EXPECT_EQ(first.exitCode(), 0);
    // Counted once, by the window that ran.
    EXPECT_TRUE(ReadFile("Quarnel.ini").startsWith("[Application]\r\nStartup count=3\r\n")) << ReadFile("Quarnel.ini").toStdString();
    EXPECT_FALSE(QFile::exists(PathOf("Quarnel.ini.lock")));
}

// A window killed outright leaves its lock file; the kernel has let go of
// the lock, so the next window starts.
TEST_F(MainWindowOwnSettings, ALockLeftByAKilledWindowBlocksNothing)
{
    QProcess killed;
    StartFirst(killed);
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(PathOf("Quarnel.ini.lock")); }, 30000));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(killed.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(PathOf("Quarnel.ini.lock")));

    const qint64 logSize = QFileInfo(PathOf("Quarnel.log")).size();
    QProcess next;
    StartProgram(next);
    EXPECT_TRUE(LogGrewPast(logSize)) << next.readAllStandardError().toStdString();
    EXPECT_EQ(next.state(), QProcess::Running);
    End(next);
    EXPECT_EQ(next.exitCode(), 0);
}
