// Ports that cannot be opened, as the operator meets them in the real
// window: held by another program, refused to the user, or not there at all.
#include "MainWindowFixture.h"

#include "support/OtherProcess.h"

#include <fcntl.h>
#include <stdlib.h>

#include <climits>

namespace {

const QString OpenError = "Error creating communication handle! ";

class MainWindowPorts : public MainWindowFixture {
protected:
    // The remembered Kalvex Pro and its preset, and a monitor on the bus.
    void Prepare()
    {
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        AddMonitor();
        Bus->Start(zelsim::TSimBus::Fast);
    }

    // The log lines that say a port could not be opened.
    std::vector<QString> PortLines() const
    {
        std::vector<QString> lines;
        for (const QString& l : Log())
            if (l.startsWith(OpenError))
                lines.push_back(l);
        return lines;
    }

    // COM1 refused to this user: said once, with the fix, while the monitor
    // keeps ticking; taken up once Allow has let the user in.
    void RefusedThenAllowed(const std::function<void()>& Allow)
    {
        const QString path = QString::fromStdString(ComPaths.at(1));
        Start();
        EXPECT_TRUE(Errors.empty()) << "no error box at start-up";
        EXPECT_TRUE(Main->Timer().isActive());
        ASSERT_TRUE(WaitUntil([&] { return !PortLines().empty(); }));
        ASSERT_TRUE(WaitForTicks(4));
        ASSERT_EQ(PortLines().size(), 1u);
        const QString fix = OpenError + "COM1 (" + path + ") cannot be opened: Permission denied; add your user to the "
                                                          "group that owns " + path + " (usually dialout) and log in again";
        EXPECT_TRUE(PortLines()[0].startsWith(fix)) << PortLines()[0].toStdString();
        EXPECT_EQ(LastLineColour(), QColor(Qt::red));
        Allow();
        EXPECT_TRUE(WaitForLog("Connected: Kalvex Pro"));
        EXPECT_EQ(PortLines().size(), 1u);
    }
};

// A pseudo-terminal whose slave node exists but has nothing behind it yet
// (never unlocked): opening it fails with EIO, as /dev/ttyS1 does on most
// machines without a second UART.
class TLockedPty {
public:
    TLockedPty() : Master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC))
    {
        if (Master >= 0 && grantpt(Master) == 0)
            Path = ptsname(Master);
    }
    ~TLockedPty()
    {
        if (Master >= 0)
            close(Master);
    }
    std::string Path;

private:
    int Master;
};

std::string ThisProgram()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

} // namespace

TEST_F(MainWindowPorts, APortHeldByAnotherProgramIsSaidOnceAndTakenUpWhenFree)
{
    Prepare();
    TPortHolderProcess holder(Bus->SlavePath(), "portholder");
    ASSERT_TRUE(holder.Holding());
    Start();
    EXPECT_TRUE(Errors.empty()) << "no error box at start-up";
    EXPECT_TRUE(Main->Timer().isActive()) << "the monitor runs";
    const QString line = OpenError + "COM1 (" + QString::fromStdString(Bus->SlavePath()) + ") is busy: process " +
        QString::number(holder.Process()) + " (portholder) holds it. It is opened as soon as it is free.";
    EXPECT_EQ(PortLines(), std::vector<QString>{line});
    ASSERT_TRUE(WaitForTicks(4));
    EXPECT_EQ(PortLines(), std::vector<QString>{line}) << "not repeated at every tick";

    holder.Release();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    EXPECT_EQ(Log(), (std::vector<QString>{line, "Connected: Kalvex Pro"}));
}

TEST_F(MainWindowPorts, PortsThatDoNotExistSayNothing)
{
    Prepare();
    TLockedPty noDevice;
    ASSERT_FALSE(noDevice.Path.empty());
    ComPaths = {{2, noDevice.Path}, {3, "/dev/quarnel-absent"}};
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    ASSERT_TRUE(WaitForTicks(3));
    EXPECT_EQ(Log(), std::vector<QString>{"Connected: Kalvex Pro"});
    EXPECT_TRUE(Errors.empty());
}

// Root passes every permission check, so the window runs as an unprivileged
// user: in a second run of this program (the test below) when this one is
// root, in this process otherwise.
TEST_F(MainWindowPorts, AUserWhoMayNotOpenThePortIsToldHowToMendItAndItIsTakenUpOnceAllowed)
{
    Prepare();
    const std::string path = Bus->SlavePath();
    ASSERT_TRUE(MakeUnopenable(path));
    if (!RunningAsRoot()) {
        ComPaths[1] = path;
        RefusedThenAllowed([&] { ASSERT_EQ(chmod(path.c_str(), 0600), 0); });
        return;
    }
    // A copy the unprivileged user may run: the build tree may lie in a
    // folder closed to other users (root's home, say).
    QTemporaryDir copyDir;
    ASSERT_TRUE(copyDir.isValid());
    ASSERT_TRUE(QFile::setPermissions(copyDir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const QString copy = copyDir.filePath("quarnel_app_tests");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(ThisProgram()), copy));
    ASSERT_TRUE(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    const std::string program = copy.toStdString();
    uid_t uid;
    gid_t gid;
    UnprivilegedIds(uid, gid);
    int logged[2];
    ASSERT_EQ(pipe(logged), 0);
    const std::string signalFd = std::to_string(logged[1]);
    const pid_t pid = fork();
    if (pid == 0) {
        close(logged[0]);
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0 || chdir("/") != 0)
            _exit(3);
        // The X server's key is root's alone; the port's path is what counts here.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QUARNEL_TEST_PORT", path.c_str(), 1);
        setenv("QUARNEL_TEST_SIGNAL", signalFd.c_str(), 1);
        execl(program.c_str(), program.c_str(), "--gtest_also_run_disabled_tests",
              "--gtest_filter=MainWindowPorts.DISABLED_AsAnUnprivilegedUser", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(logged[1]);
    ASSERT_GT(pid, 0);
    // Once the refusal is in its log, the user is let in.
    std::string said;
    const bool read = ReadAllFrom(logged[0], said);
    close(logged[0]);
    EXPECT_TRUE(read);
    EXPECT_EQ(said, "logged");
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(WaitForChild(pid), 0) << "the unprivileged run failed; its output is above";
}

// The unprivileged half of the test above, run by it.
TEST_F(MainWindowPorts, DISABLED_AsAnUnprivilegedUser)
{
    const char* port = getenv("QUARNEL_TEST_PORT");
    const char* signal = getenv("QUARNEL_TEST_SIGNAL");
    if (!port || !signal)
        GTEST_SKIP() << "run by AUserWhoMayNotOpenThePortIsToldHowToMendItAndItIsTakenUpOnceAllowed";
    ASSERT_NE(geteuid(), 0u);
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    ComPaths[1] = port;
    const int fd = atoi(signal);
    RefusedThenAllowed([fd] {
        (void)!write(fd, "logged", 6);
        close(fd);
    });
}

// A settings file as editors on other systems write it, with a byte-order
// mark: its [Application] section, COM map included, is read all the same,
// and closing keeps what it held.
TEST_F(MainWindowPorts, ASettingsFileWithAByteOrderMarkIsReadAndKept)
{
    AddPresets({"Boat"});
    AddMonitor();
    Bus->Start(zelsim::TSimBus::Fast);
    const QByteArray com1 = "COM1=" + QByteArray::fromStdString(Bus->SlavePath()) + "\r\n";
    QByteArray settings = RememberingSettings;
    settings.insert(settings.indexOf("\r\n\r\n[Supported") + 2, com1);
    WriteFile("Quarnel.ini", "\xEF\xBB\xBF" + settings);
    ComMapFromSettings = true;
    Start();
    EXPECT_EQ(Main->ComboBox1->currentText(), "Kalvex Pro");
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat");
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    EXPECT_TRUE(Errors.empty());

    Main->close();
    const QByteArray written = ReadFile("Quarnel.ini");
    for (const QByteArray& kept : {QByteArray("Startup count=3\r\n"), com1, QByteArray("Selected device=Kalvex Pro\r\n"),
                                   QByteArray("Selected preset=Boat\r\n"), QByteArray("Device ID 34=Kalvex Pro\r\n")})
        EXPECT_TRUE(written.contains(kept)) << kept.toStdString() << " lost from:\n" << written.toStdString();
}
