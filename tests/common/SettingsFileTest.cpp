/*
 * Exercises loading, changing, writing and merging of a two-section settings file, using real
 * files in a temporary folder. The fixture writes and reads raw bytes, so the expected strings pin
 * line ends and blank lines as well as content. Loading gives back plain lines, which key lookup
 * and key change then work on in memory, while writing and merging go back to disk. Each test has
 * its own fixture and folder, so no test sees another's file.
 */
#include "common/SettingsFile.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    // Opened without the text flag, so CR LF, lone LF and byte-order marks reach the disk exactly
    // as given. Opening for writing also cuts off earlier content, which lets a loop reuse the one
    // file name.
    std::string Write(const std::string& content)
    {
        QFile f(dir.filePath("Quarnel.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(content.data(), static_cast<qint64>(content.size()));
        return f.fileName().toStdString();
    }
    std::string Read(const std::string& file)
    {
        QFile f(QString::fromStdString(file));
        f.open(QIODevice::ReadOnly);
        return f.readAll().toStdString();
    }
    // Deletes the folder with everything in it when the fixture goes, also after a failed test.
    QTemporaryDir dir;
};

} // namespace

// An empty list stands for a section that is absent: loading it gives no lines and does not throw.
struct SectionCase {
    const char* Name;
    const char* File;
    TSettingsLines Application;
    TSettingsLines Supported;
};

TEST_F(SettingsFileTest, ReadsSectionsByTheirRules)
{
    const SectionCase cases[] = {
        {"plain", "[Application]\r\nStartup count=3\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n",
            {"Startup count=3"}, {"Device ID 34=Kalvex Pro"}},
        {"LF only and empty lines skipped", "[Application]\n\nA=1\n\nB=2\n", {"A=1", "B=2"}, {}},
        {"header case counts", "[application]\r\nA=1\r\n", {}, {}},
        {"header with spaces is no header", " [Application]\r\nA=1\r\n", {}, {}},
        {"comments survive, a third section does not",
            "[Application]\r\n; keep me\r\nA=1\r\n[Other]\r\nX=1\r\n[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\n",
            {"; keep me", "A=1"}, {"Device ID 33=Kalvex Lite"}},
        {"only the first occurrence", "[Application]\r\nA=1\r\n[Application]\r\nA=2\r\n", {"A=1"}, {}},
        {"ends at any line starting with [", "[Application]\r\nA=1\r\n[x\r\nB=2\r\n", {"A=1"}, {}},
        {"a byte-order mark before the first header", "\xEF\xBB\xBF[Application]\r\nA=1\r\n", {"A=1"}, {}},
        {"a byte-order mark elsewhere is text", "[Application]\r\n\xEF\xBB\xBF[Application]\r\nA=1\r\n",
            {"\xEF\xBB\xBF[Application]", "A=1"}, {}},
    };
    for (const auto& c : cases) {
        const std::string file = Write(c.File);
        EXPECT_EQ(LoadSettingsSection(file, "Application"), c.Application) << c.Name;
        EXPECT_EQ(LoadSettingsSection(file, "Supported Devices"), c.Supported) << c.Name;
    }
}

TEST_F(SettingsFileTest, MissingFileSaysSo)
{
    try {
        LoadSettingsSection(dir.filePath("none.ini").toStdString(), "Application");
        // Reached only when nothing was thrown, so a silent success counts as a failure.
        FAIL();
    } catch (const ESettingsFileError& e) {
        EXPECT_STREQ(e.what(), "Initialization file not found!");
    }
}

// A file the user may not read is not a missing one: the message says which
// file and why. Read as a user who is not its owner (the superuser would be
// let in).
TEST_F(SettingsFileTest, UnreadableFileSaysWhy)
{
    const std::string file = Write("[Application]\r\nStartup count=3\r\n");
    // A temporary folder is open to its owner alone. Others must be able to pass through it, so
    // that the refusal concerns the file itself.
    ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    // Leaves the owner's write bit only, so nobody has read permission.
    ASSERT_EQ(chmod(file.c_str(), 0200), 0);
    std::string said;
    // The callback turns both results into text, "read" for a load that worked and the message
    // otherwise, because said can carry only a string back.
    ASSERT_TRUE(RunUnprivileged(
        [&] {
            try {
                LoadSettingsSection(file, "Application");
                return std::string("read");
            } catch (const ESettingsFileError& e) {
                return std::string(e.what());
            }
        },
        said));
    EXPECT_EQ(said, "Cannot read the settings file \"" + file + "\": Permission denied.");
}

TEST_F(SettingsFileTest, KeysIgnoreCaseAndEmptyValuesDelete)
{
    TSettingsLines lines{"; note", "Startup count=3", "X position=10", "startup COUNT=9"};
    // Two lines match when case is ignored, and the first one wins: 3, not 9.
    EXPECT_EQ(SettingsValue(lines, "STARTUP count"), "3");
    // A line without an equals sign is no key, even when asked for by its whole text.
    EXPECT_EQ(SettingsValue(lines, "; note"), "");
    EXPECT_EQ(SettingsValue(lines, "Y position"), "");
    // Only the first match is rewritten; the later startup COUNT=9 is still there in the full
    // comparison below.
    SetSettingsValue(lines, "startup count", "4");
    EXPECT_EQ(lines[1], "Startup count=4"); // the line keeps its own key
    SetSettingsValue(lines, "Selected device", "Kalvex Pro");
    EXPECT_EQ(lines.back(), "Selected device=Kalvex Pro");
    // An empty value removes the line instead of leaving "X position=" behind.
    SetSettingsValue(lines, "X POSITION", "");
    EXPECT_EQ(lines, (TSettingsLines{"; note", "Startup count=4", "startup COUNT=9", "Selected device=Kalvex Pro"}));
    // Deleting a key that is not there must not append an empty one.
    SetSettingsValue(lines, "Absent", "");
    EXPECT_EQ(lines.size(), 4u);
    // The key ends at the first equals sign, so the value may contain more of them.
    EXPECT_EQ(SettingsValue({"A=b=c"}, "a"), "b=c");
}

TEST_F(SettingsFileTest, WritesBothSectionsWithCrLf)
{
    // The old content, third section included, must be gone afterwards: this function replaces the
    // file and does not merge.
    const std::string file = Write("[Application]\r\nold=1\r\n[Third]\r\nZ=1\r\n");
    WriteSettingsFile(file, {"Startup count=1", "; kept"}, {"Device ID 34=Kalvex Pro"});
    EXPECT_EQ(Read(file),
        "[Application]\r\nStartup count=1\r\n; kept\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    EXPECT_EQ(LoadSettingsSection(file, "Application"), (TSettingsLines{"Startup count=1", "; kept"}));
}

// Closing writes its own keys onto the file as it is then: what was written
// by hand meanwhile stays; a file gone or without its sections gives way to
// what start-up read.
TEST_F(SettingsFileTest, MergeWritesOwnKeysOntoTheFileAsItIsNow)
{
    const TSettingsLines startApplication{"Startup count=3", "X position=1", "Selected preset=Old"};
    const TSettingsLines startSupported{"Device ID 34=Kalvex Pro"};
    // Startup count is unchanged, X position has a new value, and the empty Selected preset asks
    // for deletion.
    const TSettingsChanges changes{{"Startup count", "3"}, {"X position", "40"}, {"Selected preset", ""}};
    const struct {
        const char* Title;
        const char* Now; // null: no file
        const char* After;
    } cases[] = {
        {"hand-added and hand-changed keys stay, own keys written, an emptied key deleted",
            "[Application]\r\nStartup count=3\r\nX position=1\r\nSelected preset=Old\r\nCOM3=/dev/ttyUSB7\r\n"
            "Remember selected preset=FALSE\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"
            "Device ID 33=Kalvex Lite\r\n",
            "[Application]\r\nStartup count=3\r\nX position=40\r\nCOM3=/dev/ttyUSB7\r\n"
            "Remember selected preset=FALSE\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"
            "Device ID 33=Kalvex Lite\r\n"},
        {"an own key changed by hand is the program's again; LF lines and comments, a third section dropped",
            "[Application]\n; mine\nX position=999\n[Other]\nA=1\n[Supported Devices]\nDevice ID 34=Kalvex Pro\n",
            "[Application]\r\n; mine\r\nX position=40\r\nStartup count=3\r\n\r\n[Supported Devices]\r\n"
            "Device ID 34=Kalvex Pro\r\n"},
        {"the file gone: what start-up read",
            nullptr,
            "[Application]\r\nStartup count=3\r\nX position=40\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"},
        {"neither section left: what start-up read",
            "garbage\r\n",
            "[Application]\r\nStartup count=3\r\nX position=40\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        const std::string file = dir.filePath("Quarnel.ini").toStdString();
        // The previous case left its merged result under this name, and the null case needs the
        // file to be absent.
        QFile::remove(QString::fromStdString(file));
        if (c.Now)
            Write(c.Now);
        // In the second case X position=999 becomes 40 on its own line, the missing Startup
        // count=3 is added after it, and deleting the absent Selected preset changes nothing.
        MergeSettingsFile(file, changes, startApplication, startSupported);
        EXPECT_EQ(Read(file), c.After);
    }
}

TEST_F(SettingsFileTest, FailedWriteSaysWhere)
{
    // The folder is never created, so the file cannot be opened for writing.
    const std::string file = dir.filePath("missing-folder/Quarnel.ini").toStdString();
    try {
        WriteSettingsFile(file, {"B=2"}, {});
        FAIL();
    } catch (const ESettingsFileError& e) {
        // Only the path is required in the message; the rest of its wording is left open.
        EXPECT_NE(std::string(e.what()).find(file), std::string::npos);
    }
}

TEST(SettingsFileName, IsTheProgramPathWithIni)
{
    EXPECT_EQ(SettingsFileFor("/opt/q/bin/Quarnel"), "/opt/q/bin/Quarnel.ini");
    EXPECT_EQ(SettingsFileFor("/opt/q.d/bin/Quarnel.exe"), "/opt/q.d/bin/Quarnel.ini");
    // The last dot belongs to the folder q.d. Cutting there would give /opt/q.ini, so only a dot
    // in the file name counts as an extension.
    EXPECT_EQ(SettingsFileFor("/opt/q.d/Quarnel"), "/opt/q.d/Quarnel.ini");
}
