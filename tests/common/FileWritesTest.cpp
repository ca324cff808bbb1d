#include "common/FileWrites.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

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

namespace {

// What the chosen name is before the write; each is made in the test's folder.
enum class TNode { Absent, Regular, Fifo, FifoRead, CharDevice, Folder, Socket, BlockDevice };

struct TChosenCase {
    const char* Title;
    TNode Node;
    TChosenFileWrite::TOutcome Outcome;
    const char* Says; // part of the message; "" when written
};

const TChosenCase ChosenCases[] = {
    {"FreeName", TNode::Absent, TChosenFileWrite::Written, ""},
    {"RegularFile", TNode::Regular, TChosenFileWrite::Written, ""},
    {"FifoThatAProgramReads", TNode::FifoRead, TChosenFileWrite::Written, ""},
    {"FifoThatNoProgramReads", TNode::Fifo, TChosenFileWrite::Refused,
        "is a FIFO that no program reads; start the program that reads it first"},
    {"CharacterDevice", TNode::CharDevice, TChosenFileWrite::Written, ""},
    {"Folder", TNode::Folder, TChosenFileWrite::Refused, "is a folder; name a file in it"},
    {"Socket", TNode::Socket, TChosenFileWrite::Refused, "is a socket"},
    {"BlockDevice", TNode::BlockDevice, TChosenFileWrite::Refused, "is a block device (a disk)"},
};

void PrintTo(const TChosenCase& Case, std::ostream* Out) { *Out << Case.Title; }

class ChosenOutput : public FileWritesTest, public ::testing::WithParamInterface<TChosenCase> {};

} // namespace

// Each kind of thing a user may name as an output: a regular file or a free
// name is replaced whole; a FIFO with a reader or a character device is
// written into and stays what it was; a FIFO with no reader, a folder, a
// socket or a block device is refused and left as it was.
TEST_P(ChosenOutput, IsWrittenIntoOrRefusedButNeverReplacedByAFile)
{
    const TChosenCase& c = GetParam();
    if ((c.Node == TNode::CharDevice || c.Node == TNode::BlockDevice) && !RunningAsRoot())
        GTEST_SKIP() << "making a device node (mknod) needs root";
    const std::string text = "[preset \"A\"]\ntype = 34\n";
    const std::string name = Path("out");
    int reader = -1;
    switch (c.Node) {
    case TNode::Absent: break;
    case TNode::Regular: Write("out", "old content"); break;
    case TNode::Fifo: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
    case TNode::FifoRead:
        ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
        reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        break;
    // The same device as /dev/null (1, 3): what is written goes nowhere.
    case TNode::CharDevice: ASSERT_EQ(::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); break;
    // A loop device's numbers; it is refused before anything opens it.
    case TNode::BlockDevice: ASSERT_EQ(::mknod(name.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0); break;
    case TNode::Folder: ASSERT_EQ(::mkdir(name.c_str(), 0755), 0); break;
    case TNode::Socket: {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(name.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, name.c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(s);
        break;
    }
    }
    struct stat before {};
    const bool existed = ::lstat(name.c_str(), &before) == 0;

    const TChosenFileWrite result = WriteChosenFile(name, text, {});
    EXPECT_EQ(result.Outcome, c.Outcome) << result.Message;
    EXPECT_NE(result.Message.find(c.Says), std::string::npos) << result.Message;
    if (*c.Says) {
        EXPECT_EQ(result.Message.rfind("\"" + name + "\"", 0), 0u) << result.Message;
    }

    struct stat after {};
    ASSERT_EQ(::lstat(name.c_str(), &after), 0);
    if (c.Node == TNode::Absent || c.Node == TNode::Regular) {
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(Read("out"), text);
    } else {
        EXPECT_TRUE(existed);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the node was replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    if (reader >= 0) {
        char got[256] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(text.size()));
        EXPECT_EQ(std::string(got), text);
        ::close(reader);
    }
    EXPECT_EQ(Files().find("out.saving"), std::string::npos) << Files();
}

INSTANTIATE_TEST_SUITE_P(FileWritesTest, ChosenOutput, ::testing::ValuesIn(ChosenCases),
    [](const ::testing::TestParamInfo<TChosenCase>& Info) { return std::string(Info.param.Title); });

// The program's own files are refused however the name leads to them: by
// their own name, a link, or a second hard link. Each keeps its content.
TEST_F(FileWritesTest, AChosenOutputThatIsOneOfTheProgramsFilesIsRefusedByWhatItIs)
{
    Write("Presets.qr", "presets");
    Write("Quarnel.ini", "settings");
    Write("Production-2026-12-18.csv", "records");
    const std::vector<TOwnFile> own = {{"the settings file", Path("Quarnel.ini")},
        {"the preset file", Path("Presets.qr")}, {"a production record", Path("Production-2026-12-18.csv")}};
    ASSERT_EQ(::symlink("Presets.qr", Path("link.txt").c_str()), 0);
    ASSERT_EQ(::link(Path("Quarnel.ini").c_str(), Path("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink(Path("Production-2026-12-18.csv").c_str(), Path("record.txt").c_str()), 0);
    const struct {
        const char* Name;
        const char* Says;
    } cases[] = {
        {"Presets.qr", "is the preset file ("},
        {"link.txt", "is the preset file ("},
        {"hard.txt", "is the settings file ("},
        {"record.txt", "is a production record ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TChosenFileWrite result = WriteChosenFile(Path(c.Name), "exported text", own);
        EXPECT_EQ(result.Outcome, TChosenFileWrite::Refused);
        EXPECT_NE(result.Message.find(c.Says), std::string::npos) << result.Message;
    }
    EXPECT_EQ(Read("Presets.qr"), "presets");
    EXPECT_EQ(Read("Quarnel.ini"), "settings");
    EXPECT_EQ(Read("Production-2026-12-18.csv"), "records");
    struct stat status {};
    ASSERT_EQ(::lstat(Path("link.txt").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // Another file beside them is written as usual.
    EXPECT_EQ(WriteChosenFile(Path("other.txt"), "exported text", own).Outcome, TChosenFileWrite::Written);
}
