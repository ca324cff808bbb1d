#include "common/SettingsLock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SettingsLockTest : public ::testing::Test {
protected:
    std::string Settings() const { return Dir.filePath("Quarnel.ini").toStdString(); }
    std::string LockFile() const { return TSettingsLock::LockFileFor(Settings()); }
    std::string OwnName() const
    {
        std::ifstream comm("/proc/self/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    }
    QTemporaryDir Dir;
};

} // namespace

// The second taker is told who holds the lock: the first's process id and
// command name, read from the lock file the first wrote. (An flock is held
// by an open file, so a second taker in the same process is refused as
// another process would be.)
TEST_F(SettingsLockTest, ASecondTakerIsToldWhoHoldsIt)
{
    TSettingsLock first;
    ASSERT_EQ(first.Take(Settings()), "");
    EXPECT_TRUE(first.Held());
    TSettingsLock second;
    const std::string said = second.Take(Settings());
    EXPECT_FALSE(second.Held());
    EXPECT_NE(said.find("Quarnel is already running with the settings file \"" + Settings() + "\""), std::string::npos)
        << said;
    EXPECT_NE(said.find("(process " + std::to_string(getpid()) + ", " + OwnName() + ")"), std::string::npos) << said;
}

// Released, the lock file goes, and the next taker gets it.
TEST_F(SettingsLockTest, ReleasedLockIsFreeAndItsFileGone)
{
    {
        TSettingsLock first;
        ASSERT_EQ(first.Take(Settings()), "");
        EXPECT_TRUE(QFile::exists(QString::fromStdString(LockFile())));
    }
    EXPECT_FALSE(QFile::exists(QString::fromStdString(LockFile())));
    TSettingsLock again;
    EXPECT_EQ(again.Take(Settings()), "");
    EXPECT_TRUE(again.Held());
}

// A program killed while it held the lock leaves the file with its process
// id; the kernel has freed the lock, so the next program starts.
TEST_F(SettingsLockTest, ALockFileLeftByAKilledHolderBlocksNothing)
{
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const std::string path = LockFile();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Plain system calls only between fork and the end: as the program
        // takes the lock, with its process id in the file.
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        char pid[16];
        const int length = snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
        const char byte = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && write(fd, pid, static_cast<size_t>(length)) == length;
        [[maybe_unused]] const ssize_t written = write(ready[1], &byte, 1);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    ASSERT_EQ(byte, 1);
    // Held by the child now.
    TSettingsLock blocked;
    EXPECT_NE(blocked.Take(Settings()).find("process " + std::to_string(child)), std::string::npos);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(QFile::exists(QString::fromStdString(LockFile())));

    TSettingsLock next;
    EXPECT_EQ(next.Take(Settings()), "");
    EXPECT_TRUE(next.Held());
    std::ifstream lockFile(LockFile());
    std::string pid;
    std::getline(lockFile, pid);
    EXPECT_EQ(pid, std::to_string(getpid()));
}

// Where no lock file can be made the settings file itself is locked; the
// holder is then found in the kernel's list of locks.
TEST_F(SettingsLockTest, WithoutALockFileTheSettingsFileItselfIsLocked)
{
    {
        std::ofstream settings(Settings());
        settings << "[Application]\r\n";
    }
    // A link in place of the lock file: it is not followed.
    ASSERT_EQ(symlink(Dir.filePath("elsewhere").toStdString().c_str(), LockFile().c_str()), 0);
    TSettingsLock first;
    ASSERT_EQ(first.Take(Settings()), "");
    EXPECT_TRUE(first.Held());
    TSettingsLock second;
    const std::string said = second.Take(Settings());
    EXPECT_NE(said.find("(process " + std::to_string(getpid())), std::string::npos) << said;
    EXPECT_TRUE(QFileInfo(QString::fromStdString(LockFile())).isSymLink());
    EXPECT_FALSE(QFile::exists(Dir.filePath("elsewhere")));
}
