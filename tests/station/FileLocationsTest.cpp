/*
 * Checks which paths LocateFiles picks for the settings, presets and log, and what
 * PrepareFilePlaces then does on disk. A test lays out an installation and a home under a
 * temporary folder, hands LocateFiles the program path, an optional folder and a lookup for
 * environment variables, and compares the paths that come back. PrepareFilePlaces takes that
 * result and returns its failures as strings, so an empty answer means success. Inputs reads Env
 * at the moment it is called, so a test that changes Env has to call Inputs again.
 */
#include "app/FileLocations.h"
#include "support/OtherProcess.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>
#include <sys/stat.h>

namespace {

// Makes missing parent folders and replaces earlier content. A failed ASSERT leaves only this
// helper: the test is marked as failed, but its body goes on.
void WriteFile(const QString& Path, const QByteArray& Content)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path).absolutePath()));
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Content);
}

// A file that cannot be opened gives a marker text, so it is not mistaken for an empty file.
QByteArray ReadFile(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A staged installation under a temporary root: root/usr/bin holds the
// program, root/usr/share/quarnel its defaults, root/home the user.
class FileLocationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running on a root that does not exist.
        ASSERT_TRUE(Root.isValid());
        Bin = Root.filePath("usr/bin");
        ASSERT_TRUE(QDir().mkpath(Bin));
        // Home is only named here, not created, so the first start test also covers making the
        // folders from the home down.
        Home = Root.filePath("home");
        Env["HOME"] = Home;
    }

    TFilePlaceInputs Inputs(const QString& Given = {}) const
    {
        TFilePlaceInputs inputs;
        inputs.GivenFolder = Given;
        // No file of this name is created; the tests need only the folder it would lie in.
        inputs.Program = Bin + "/Quarnel";
        // The lambda holds its own copy of Env, so later changes to the fixture do not reach
        // inputs already made. An unset variable reads as a null QString.
        inputs.Environment = [env = Env](const char* Name) {
            const auto found = env.find(Name);
            return found == env.end() ? QString() : found->second;
        };
        return inputs;
    }

    // Share is the folder above quarnel. The files end up read-only, as in a real installation, so
    // a second call for the same Share could not open them for writing, except as superuser.
    void InstallDefaults(const QString& Share)
    {
        WriteFile(Share + "/quarnel/Quarnel.ini", "[Application]\nshipped=1\n");
        WriteFile(Share + "/quarnel/Presets.qr", "");
        for (const char* name : {"/quarnel/Quarnel.ini", "/quarnel/Presets.qr"})
            chmod(QFile::encodeName(Share + name).constData(), 0444);
    }

    QTemporaryDir Root;
    QString Bin;
    QString Home;
    std::map<std::string, QString> Env;
};

TEST_F(FileLocationsTest, AGivenFolderWinsOverFilesBesideTheProgram)
{
    // This file alone would select the program's folder, as the next test shows; here it must lose
    // to the given one.
    WriteFile(Bin + "/Quarnel.ini", "");
    const QString given = Root.filePath("station");
    const TFilePlaces places = LocateFiles(Inputs(given));
    EXPECT_EQ(places.Place, TFilePlace::Given);
    EXPECT_EQ(places.Settings, given + "/Quarnel.ini");
    EXPECT_EQ(places.Presets, given + "/Presets.qr");
    EXPECT_EQ(places.Log, given + "/Quarnel.log");
    EXPECT_EQ(places.RecordsFolder(), given);
}

TEST_F(FileLocationsTest, ASettingsFileBesideTheProgramKeepsEverythingThere)
{
    WriteFile(Bin + "/Quarnel.ini", "");
    // Would move the settings if user folders were used. The last check shows that preparing the
    // files did not even create it.
    Env["XDG_CONFIG_HOME"] = Root.filePath("elsewhere");
    const TFilePlaces places = LocateFiles(Inputs());
    EXPECT_EQ(places.Place, TFilePlace::BesideProgram);
    EXPECT_EQ(places.Settings, Bin + "/Quarnel.ini");
    EXPECT_EQ(places.Presets, Bin + "/Presets.qr");
    EXPECT_EQ(places.Log, Bin + "/Quarnel.log");
    EXPECT_TRUE(PrepareFilePlaces(places).empty());
    EXPECT_FALSE(QFileInfo::exists(Root.filePath("elsewhere")));
}

TEST_F(FileLocationsTest, AnInstalledProgramUsesTheUserFolders)
{
    struct TCase {
        const char* What;
        std::map<std::string, QString> Variables; // relative to the root
        QString Settings, Presets, Log;            // relative to the root
    };
    const TCase cases[] = {
        {"the home defaults", {}, "home/.config/quarnel/Quarnel.ini", "home/.local/share/quarnel/Presets.qr",
            "home/.local/state/quarnel/Quarnel.log"},
        {"the variables", {{"XDG_CONFIG_HOME", "c"}, {"XDG_DATA_HOME", "d"}, {"XDG_STATE_HOME", "s"}},
            "c/quarnel/Quarnel.ini", "d/quarnel/Presets.qr", "s/quarnel/Quarnel.log"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // Starts each case from HOME alone, so the variables of one case do not leak into the
        // next.
        Env = {{"HOME", Home}};
        for (const auto& [name, value] : c.Variables)
            Env[name] = Root.filePath(value);
        const TFilePlaces places = LocateFiles(Inputs());
        EXPECT_EQ(places.Place, TFilePlace::UserFolders);
        EXPECT_EQ(places.Settings, Root.filePath(c.Settings));
        EXPECT_EQ(places.Presets, Root.filePath(c.Presets));
        EXPECT_EQ(places.Log, Root.filePath(c.Log));
    }
    // A relative value is not a base folder and is ignored.
    Env = {{"HOME", Home}, {"XDG_CONFIG_HOME", "relative/config"}};
    EXPECT_EQ(LocateFiles(Inputs()).Settings, Home + "/.config/quarnel/Quarnel.ini");
}

TEST_F(FileLocationsTest, DefaultsAreFoundBesideTheProgramThenInTheDataFolders)
{
    const QString listed = Root.filePath("opt/share");
    InstallDefaults(listed);
    // The first entry does not exist and the second is relative, so the search has to pass over
    // both to reach the third.
    Env["XDG_DATA_DIRS"] = Root.filePath("missing") + ":relative:" + listed;
    EXPECT_EQ(LocateFiles(Inputs()).Defaults, listed + "/quarnel");

    // The share folder next to the program's bin now wins, although XDG_DATA_DIRS still lists a
    // folder with defaults.
    InstallDefaults(Root.filePath("usr/share"));
    EXPECT_EQ(LocateFiles(Inputs()).Defaults, Root.filePath("usr/share/quarnel"));
}

TEST_F(FileLocationsTest, FirstStartSeedsTheUserFoldersAndNeverOverwrites)
{
    InstallDefaults(Root.filePath("usr/share"));
    const TFilePlaces places = LocateFiles(Inputs());
    ASSERT_TRUE(PrepareFilePlaces(places).empty());
    EXPECT_EQ(ReadFile(places.Settings), "[Application]\nshipped=1\n");
    EXPECT_TRUE(QFileInfo(places.Presets).isFile());
    EXPECT_TRUE(QFileInfo(places.RecordsFolder()).isDir());
    EXPECT_FALSE(QFileInfo::exists(places.Settings + ".part"));
    // Installed defaults are read-only; the user's copies are the user's to write.
    for (const QString& copy : {places.Settings, places.Presets})
        EXPECT_TRUE(QFileInfo(copy).permissions() & QFileDevice::WriteOwner) << copy.toStdString();

    // Different content from the shipped defaults, so a second copy over the user's files would
    // show.
    WriteFile(places.Settings, "[Application]\nmine=1\n");
    WriteFile(places.Presets, "presets of mine");
    ASSERT_TRUE(PrepareFilePlaces(places).empty());
    EXPECT_EQ(ReadFile(places.Settings), "[Application]\nmine=1\n");
    EXPECT_EQ(ReadFile(places.Presets), "presets of mine");
}

TEST_F(FileLocationsTest, AFolderThatCannotBeMadeIsReported)
{
    // A home the user may not write into, tried as a user who is not its
    // owner (the superuser would be let in).
    InstallDefaults(Root.filePath("usr/share"));
    ASSERT_TRUE(QDir().mkpath(Home));
    // The other user has to pass through the root to reach Home, and a temporary folder is
    // normally open to its owner only.
    ASSERT_EQ(chmod(QFile::encodeName(Root.path()).constData(), 0755), 0);
    // Home can be entered and read, but nothing can be created in it.
    ASSERT_EQ(chmod(QFile::encodeName(Home).constData(), 0555), 0);
    const TFilePlaces places = LocateFiles(Inputs());
    std::string failures;
    ASSERT_TRUE(RunUnprivileged(
        [&] {
            // The failures are joined into one returned string, which reaches the test through the
            // failures argument.
            std::string text;
            for (const std::string& failure : PrepareFilePlaces(places))
                text += failure + "\n";
            return text;
        },
        failures));
    chmod(QFile::encodeName(Home).constData(), 0755);
    EXPECT_NE(failures.find("Cannot create the folder " + Home.toStdString() + "/.config/quarnel"), std::string::npos)
        << failures;
    EXPECT_FALSE(QFileInfo::exists(places.Settings));
}

TEST_F(FileLocationsTest, TheLogLineSaysWhereEachFileIs)
{
    // Only the state folder is moved, so the line has to follow the variable for one file and the
    // home default for another.
    Env["XDG_STATE_HOME"] = Root.filePath("s");
    const QString line = DescribeFilePlaces(LocateFiles(Inputs()));
    EXPECT_TRUE(line.contains(Home + "/.config/quarnel/Quarnel.ini")) << line.toStdString();
    EXPECT_TRUE(line.contains(Root.filePath("s/quarnel"))) << line.toStdString();
}

} // namespace
