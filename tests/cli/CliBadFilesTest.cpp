// Settings and preset files that quarnel-cli cannot use, run as a user who
// is not root (root may read and write anything): each run says what is
// wrong and what to do, and leaves the files as they were.
#include "CliFixture.h"
#include "support/BadFiles.h"
#include "support/OtherProcess.h"

#include <QCryptographicHash>

#include <functional>

#include <sys/stat.h>

namespace {

// Checks that the command-line program rejects damaged, oversized or inaccessible settings and
// presets without altering them. The fixture's folder is filled once, good copies of both files
// are kept in memory, and a table then supplies one way of spoiling them per case. The loop
// restores the copies, spoils one, takes a snapshot and launches the program through RunAsUser. It
// then compares exit code, error text and file bytes. Launches share one folder, whose mode is
// tightened only while the program runs.
class CliBadFiles : public CliTest {
protected:
    // Runs quarnel-cli as the other user, in a folder that user may look
    // into but not write to.
    TCliRun RunAsUser(const QStringList& Arguments)
    {
        const std::string folder = Dir.path().toStdString();
        // Run as root, the test owns the folder and the other user gets r-x from 0755; otherwise
        // the program runs as the folder's owner, so the owner's write bit must go too (0555).
        // EXPECT is used because ASSERT cannot return from a function that yields a value.
        EXPECT_EQ(::chmod(folder.c_str(), RunningAsRoot() ? 0755 : 0555), 0);
        QProcess process;
        RunAsUnprivileged(process);
        TCliRun run;
        if (Start(process, Arguments)) {
            process.closeWriteChannel();
            if (!process.waitForFinished(Generous))
                process.kill();
            // Collects the process after a kill, which then counts as a crash and gives Exit -1. A
            // process that never started also leaves -1, with both texts empty.
            process.waitForFinished(Generous);
            run.Exit = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
            run.Out = QString::fromUtf8(process.readAllStandardOutput());
            run.Err = QString::fromUtf8(process.readAllStandardError());
        }
        // Write permission has to come back, or the temporary folder's entries could not be
        // deleted at the end.
        EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
        return run;
    }
    QByteArray Read(const char* Name) const
    {
        QFile f(QString::fromStdString(PathOf(Name)));
        // A marker instead of a failure lets a file with mode 0 still be compared before and after
        // a run.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    void Write(const char* Name, const QByteArray& Bytes)
    {
        QFile f(QString::fromStdString(PathOf(Name)));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Bytes);
    }
};

} // namespace

TEST_F(CliBadFiles, EachBadFileIsNamedAndLeftAsItWas)
{
    // No bus was added, so every COM port in the settings leads to an absent path.
    StartAll();
    // A text of the stored presets, for the import cases.
    const std::string text = PathOf("presets.txt");
    ASSERT_EQ(Run({"presets", "export", "--output", QString::fromStdString(text)}).Exit, 0);
    // The other user must be able to read the text, so that an import fails on the preset file or
    // its folder and not on its input.
    ASSERT_EQ(::chmod(text.c_str(), 0644), 0);
    const QByteArray settings = Read("Quarnel.ini");
    const QByteArray presets = Read("Presets.qr");
    const QStringList import = {"presets", "import", "--replace", QString::fromStdString(text)};

    const struct {
        const char* Title;
        // Called inside the loop, after the good files are back; building the table spoils
        // nothing.
        std::function<void()> Spoil; // makes the bad file
        QStringList Arguments;
        // 2 where a file itself cannot be used, 4 where the import cannot create its backup.
        int Exit;
        // The sizes follow from the spoiling: the stored presets take 1056 bytes, so cutting 100
        // leaves 956, and 50 * 1024 * 1024 is 52428800.
        std::vector<std::string> Said; // each is part of standard error
    } cases[] = {
        {"settings it may not read", [&] { ::chmod(PathOf("Quarnel.ini").c_str(), 0); }, {"devices"}, 2,
            {"Cannot read the settings file \"" + PathOf("Quarnel.ini") + "\": Permission denied."}},
        {"settings cut short in their first header", [&] { Write("Quarnel.ini", "[Applic"); }, {"devices"}, 2,
            {"the settings file " + PathOf("Quarnel.ini") + " has no [Application] or [Supported Devices] section",
                "Put back the settings file that came with the program"}},
        {"settings that are binary", [&] { Write("Quarnel.ini", BinaryBytes(4096)); }, {"devices"}, 2,
            {"has no [Application] or [Supported Devices] section"}},
        {"settings of 50 MB", [&] { Write("Quarnel.ini", settings + QByteArray(50 * 1024 * 1024, ';')); }, {"devices"},
            2, {"is too large (", "put back the settings file that came with the program"}},
        {"presets it may not read", [&] { ::chmod(PathOf("Presets.qr").c_str(), 0); }, {"presets", "list"}, 2,
            {"Cannot open the preset file \"" + PathOf("Presets.qr") + "\": Permission denied",
                "that this user may read and write it"}},
        {"presets cut short", [&] { Write("Presets.qr", presets.left(presets.size() - 100)); }, import, 2,
            {"is damaged: its size (956 bytes)", "put back a copy of it that you keep"}},
        {"presets that are binary", [&] { Write("Presets.qr", BinaryBytes(4099)); }, {"presets", "list"}, 2,
            {"is damaged: its size (4099 bytes)"}},
        {"presets of 50 MB", [&] { Write("Presets.qr", BinaryBytes(50 * 1024 * 1024)); }, import, 2,
            {"is damaged: its size (52428800 bytes)"}},
        {"presets in a folder it may not write to", [] {}, import, 4,
            {"Cannot create \"" + PathOf("Backup of Presets.qr") + "\": Permission denied",
                "\"" + PathOf("Presets.qr") + "\" was left unchanged",
                "presets can be changed once this user may create files in its folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        Write("Quarnel.ini", settings);
        Write("Presets.qr", presets);
        ASSERT_EQ(::chmod(PathOf("Quarnel.ini").c_str(), 0644), 0);
        ASSERT_EQ(::chmod(PathOf("Presets.qr").c_str(), 0644), 0);
        c.Spoil();
        // Taken after spoiling, so a program that repaired or reset the bad file would fail the
        // comparison as well.
        const QByteArray spoiltSettings = Read("Quarnel.ini");
        const QByteArray spoiltPresets = Read("Presets.qr");
        const TCliRun run = RunAsUser(c.Arguments);
        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        for (const std::string& said : c.Said)
            EXPECT_TRUE(run.Err.contains(QString::fromStdString(said))) << said << "\n" << run.Err.toStdString();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents, which can be
        // 50 MB.
        EXPECT_TRUE(Read("Quarnel.ini") == spoiltSettings) << "the settings file was written over";
        EXPECT_TRUE(Read("Presets.qr") == spoiltPresets) << "the preset file was written over";
        // A refused import must not leave a backup behind either.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(PathOf("Backup of Presets.qr"))));
    }
}
