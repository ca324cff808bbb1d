#include "common/FileWrites.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

class FileWritesTest : public ::testing::Test {
protected:
    std::string Path(const char* Name) const { return QDir(dir.path()).filePath(Name).toStdString(); }
    void Write(const char* Name, const QByteArray& Bytes)
    {
        QFile f(QString::fromStdString(Path(Name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Bytes);
    }
    std::string Read(const char* Name) const
    {
        QFile f(QString::fromStdString(Path(Name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>";
    }
    std::string Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::System).join(", ").toStdString(); }
    QTemporaryDir dir;
};

} // namespace

// The replaced file keeps what the user gave it: its permissions, and the
// link that leads to it; what a write cut short left is taken over.
TEST_F(FileWritesTest, ReplacesTheContentAndKeepsTheFileAsItWas)
{
    Write("target.ini", "old");
    ASSERT_EQ(::chmod(Path("target.ini").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("target.ini", Path("Quarnel.ini").c_str()), 0);
    Write("target.ini.saving", "left by a write that was cut short, longer than the new content");

    EXPECT_EQ(ReplaceFileContent(Path("Quarnel.ini"), "new"), "");
    EXPECT_EQ(Read("target.ini"), "new");
    EXPECT_EQ(Read("Quarnel.ini"), "new");
    struct stat status {};
    ASSERT_EQ(::lstat(Path("Quarnel.ini").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(Path("target.ini").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Files(), "Quarnel.ini, target.ini");

    // A new file is made as well.
    EXPECT_EQ(ReplaceFileContent(Path("fresh.ini"), "made"), "");
    EXPECT_EQ(Read("fresh.ini"), "made");
}

// A file made read-only, or a folder the user may not write to: the
// reason is given and the file keeps its content. As another user, since
// root passes every permission check.
TEST_F(FileWritesTest, AFileThatMayNotBeReplacedIsLeftAlone)
{
    Write("locked.ini", "kept");
    Write("open.ini", "kept");
    ASSERT_EQ(::chmod(Path("locked.ini").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(Path("open.ini").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), RunningAsRoot() ? 0755 : 0555), 0);
    std::string said;
    ASSERT_TRUE(RunUnprivileged(
        [&] { return ReplaceFileContent(Path("locked.ini"), "new") + "|" + ReplaceFileContent(Path("open.ini"), "new"); },
        said));
    ASSERT_EQ(::chmod(dir.path().toUtf8().constData(), 0755), 0);
    EXPECT_EQ(said, "cannot write " + Path("locked.ini") + ": Permission denied|cannot create " + Path("open.ini") +
        ".saving: Permission denied");
    EXPECT_EQ(Read("locked.ini"), "kept");
    EXPECT_EQ(Read("open.ini"), "kept");
    EXPECT_EQ(Files(), "locked.ini, open.ini");
}

// Two programs closing at once take turns on the one ".saving" file: the
// file ends as one of them wrote it, whole, and nothing is left beside it.
TEST_F(FileWritesTest, TwoWritersAtOnceLeaveOneWholeFile)
{
    const std::string file = Path("Quarnel.ini");
    const auto contentOf = [](int Writer, int Round) {
        return std::string(static_cast<size_t>(1000 + (Round * 7919) % 50000), static_cast<char>('a' + Writer)) + "\n";
    };
    constexpr int Rounds = 150;
    pid_t children[2];
    for (int w = 0; w < 2; ++w) {
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            for (int i = 0; i < Rounds; ++i)
                if (!ReplaceFileContent(file, contentOf(w, i)).empty())
                    ::_exit(1);
            ::_exit(0);
        }
    }
    for (pid_t child : children)
        EXPECT_EQ(WaitForChild(child, 120000), 0) << "a write failed";
    const std::string left = Read("Quarnel.ini");
    EXPECT_TRUE(left == contentOf(0, Rounds - 1) || left == contentOf(1, Rounds - 1)) << left.size() << " bytes";
    EXPECT_EQ(Files(), "Quarnel.ini");
}
