// quarnel-cli holding the lock password: a crash leaves no core, and another
// process of its user cannot read its environment or memory. The password
// read from the environment is gone from the environment block too.
#include "CliFixture.h"
#include "support/HeldSecrets.h"

#include <QElapsedTimer>

#include <fcntl.h>
#include <pty.h>

namespace {

// Reads the terminal until Text has come or the deadline has passed.
bool TerminalShows(int Master, const std::string& Text, std::string& Seen, int DeadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    char buffer[256];
    while (Seen.find(Text) == std::string::npos) {
        const qint64 left = DeadlineMs - clock.elapsed();
        pollfd p{Master, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        const ssize_t n = ::read(Master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        Seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

} // namespace

TEST_F(CliTest, HoldingThePasswordItLeavesNoCoreAndNoMemoryToReadForItsUser)
{
    const QByteArray password = "Harbour-7391-secret";
    StartAll();
    // The folder of the settings is read by the unprivileged user too.
    ASSERT_EQ(::chmod(Dir.path().toLocal8Bit().constData(), 0755), 0);
    const struct {
        const char* Title;
        bool FromEnvironment;
    } cases[] = {{"password in the environment", true}, {"password on standard input", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        QTemporaryDir work;
        ASSERT_TRUE(OpenToTheUser(work.path()));
        const TCoreDestination cores = CoreDestination(work.path());
        const std::set<QString> before = FilesIn(cores.Folder);

        // Standard error on a terminal: the program says when it has read the
        // password and waits for a monitor that never comes.
        int master = -1;
        int slave = -1;
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        QProcess process;
        process.setWorkingDirectory(work.path());
        PrepareHolder(process, slave);
        ASSERT_TRUE(Start(process, {"unlock", "--wait", "600"},
            c.FromEnvironment ? QString::fromLatin1(password) : QString(),
            HolderVariables(QProcessEnvironment::systemEnvironment())));
        ::close(slave);
        if (!c.FromEnvironment) {
            process.write(password + "\n"); // and standard input stays open
            ASSERT_TRUE(process.waitForBytesWritten(Generous));
        }
        std::string terminal;
        const bool waiting = TerminalShows(master, "Waiting for a monitor...", terminal, Generous);
        ::close(master);
        if (!waiting) {
            process.kill();
            process.waitForFinished(Generous);
            FAIL() << "the program did not come to wait for a monitor: " << terminal
                   << process.readAllStandardError().toStdString();
        }
        const pid_t pid = static_cast<pid_t>(process.processId());

        EXPECT_NE(OpenAsTheUser(pid, "environ"), "readable");
        EXPECT_NE(OpenAsTheUser(pid, "mem"), "readable");
        // What /proc shows of the environment is the block the program started with.
        EXPECT_FALSE(EnvironmentBlockOf(pid).contains(password));

        EXPECT_TRUE(CrashWithSegv(process, Generous));
        if (cores.ToProgram)
            std::printf("cores go to a program here (%s): no plain core file to look for\n", cores.Pattern.c_str());
        else
            EXPECT_EQ(NewFilesIn(cores.Folder, before), "") << "core pattern " << cores.Pattern;
    }
}
