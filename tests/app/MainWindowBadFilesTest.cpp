// Settings and preset files the program cannot use: each start-up says what
// is wrong and what to do, and nothing it could not read is written over
// when the window closes.
#include "MainWindowFixture.h"
#include "support/BadFiles.h"
#include "support/OtherProcess.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// 50 MB of settings lines: a log or a dump saved under the wrong name.
QByteArray Huge()
{
    const QByteArray line = "[Application]\r\nStartup count=1\r\nNote=" + QByteArray(1000, 'n') + "\r\n";
    QByteArray bytes;
    bytes.reserve(50 * 1024 * 1024 + line.size());
    while (bytes.size() < 50 * 1024 * 1024)
        bytes += line;
    return bytes;
}

QByteArray Digest(const QByteArray& Bytes) { return QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256); }

class MainWindowBadFiles : public MainWindowFixture {};

} // namespace

// One bad file at a time, the other file good. Logged is a line the log
// shows instead of a box; Kept is the file a copy of the bad one must be in.
TEST_F(MainWindowBadFiles, EachBadFileIsNamedAndNotWrittenOver)
{
    const struct {
        const char* Title;
        const char* File;
        std::function<QByteArray()> Bytes;
        const char* Said;        // part of the box or the log line
        bool Boxed;              // said in a box (start-up stops) or in the log
        const char* Kept;        // where the bad file's bytes are after close
    } cases[] = {
        {"settings cut short in their first header", "Quarnel.ini", [] { return QByteArray("[Applic"); },
            "has no [Application] or [Supported Devices] section", false, "Backup of Quarnel.ini"},
        {"settings that are binary", "Quarnel.ini", [] { return BinaryBytes(4096); },
            "has no [Application] or [Supported Devices] section", false, "Backup of Quarnel.ini"},
        {"settings of 50 MB", "Quarnel.ini", Huge, "is too large (", true, "Quarnel.ini"},
        {"presets that are binary", "Presets.qr", [] { return BinaryBytes(4099); }, "is damaged: its size (4099 bytes)",
            true, "Presets.qr"},
        {"presets of 50 MB", "Presets.qr", [] { return BinaryBytes(50 * 1024 * 1024); },
            "is damaged: its size (52428800 bytes)", true, "Presets.qr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        StartOver();
        for (const QString& name : QDir(Dir.path()).entryList(QDir::Files))
            QFile::remove(PathOf(name.toUtf8().constData()));
        WriteFile("Quarnel.ini", RememberingSettings);
        WriteFile("Presets.qr", {});
        const QByteArray bad = c.Bytes();
        WriteFile(c.File, bad);
        Errors.clear();
        Start();
        if (c.Boxed) {
            ASSERT_EQ(Errors.size(), 1u);
            EXPECT_TRUE(Errors[0].contains(c.Said)) << Errors[0].toStdString();
            EXPECT_TRUE(Errors[0].contains(PathOf(c.File))) << Errors[0].toStdString();
        } else {
            EXPECT_TRUE(Errors.empty()) << Errors[0].toStdString();
            bool logged = false;
            for (const QString& line : Log())
                logged = logged || (line.contains(c.Said) && line.contains(PathOf(c.Kept)));
            EXPECT_TRUE(logged) << Log().back().toStdString();
        }
        // A preset saved now would rewrite the preset file.
        if (std::string(c.File) == "Presets.qr") {
            Answers.Then("Other", true);
            Answers.ThenButton(true);
            Main->Button1->click();
            EXPECT_TRUE(Answers.Done());
        }
        Main->close();
        EXPECT_EQ(Digest(ReadFile(c.Kept)), Digest(bad)) << c.Kept << " was written over";
        EXPECT_FALSE(QFile::exists(PathOf("Backup of Presets.qr")));
    }
}

namespace {

// The real program, as a user who may not do all that root may, in a
// folder that user may not write to: it starts, shows what it shows, and
// is ended by SIGTERM as a desktop session ends it.
class ProgramAsAnotherUser : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // Root's own folder, open to look into; the log alone is writable,
        // so that start-up can be seen.
        ASSERT_EQ(::chmod(Path("").c_str(), 0755), 0);
        Write("Quarnel.log", {});
        ASSERT_EQ(::chmod(Path("Quarnel.log").c_str(), 0666), 0);
    }
    std::string Path(const char* Name) const { return QDir(Dir.path()).filePath(Name).toStdString(); }
    void Write(const char* Name, const QByteArray& Bytes)
    {
        QFile f(QString::fromStdString(Path(Name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Bytes);
    }
    QByteArray Read(const char* Name) const
    {
        QFile f(QString::fromStdString(Path(Name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    // Runs the program until its start-up has logged, then ends it; false
    // when it did not start or did not end.
    bool RunAndTerminate(QString& Output)
    {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("HOME", Dir.path()); // no home of its own to write in
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        RunAsUnprivileged(program);
        program.start(QCoreApplication::applicationDirPath() + "/Quarnel", {"--settings", Dir.path()});
        if (!program.waitForStarted(30000))
            return false;
        const bool started = WaitUntil([&] { return QFileInfo(QString::fromStdString(Path("Quarnel.log"))).size() > 0; }, 30000);
        program.terminate();
        const bool ended = program.waitForFinished(30000);
        if (!ended) {
            program.kill();
            program.waitForFinished(30000);
        }
        Output = QString::fromUtf8(program.readAll());
        return started && ended && program.exitStatus() == QProcess::NormalExit;
    }

    QTemporaryDir Dir;
};

} // namespace

// What the program may not read, or may not replace, stays as it was; the
// program still ends when told to, also when closing cannot write the
// settings file: no box waits for an answer then.
TEST_F(ProgramAsAnotherUser, FilesItMayNotReadOrReplaceStayAsTheyWere)
{
    const struct {
        const char* Title;
        mode_t SettingsMode;
        mode_t PresetsMode;
        const char* SaidAtClose; // on standard error, with no one to answer a box
    } cases[] = {
        {"settings it may not read", 0, 0644, nullptr},
        {"presets it may not read", 0644, 0, "Cannot write the settings file"},
        {"both readable, in a folder it may not write to", 0644, 0644, "Cannot write the settings file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        Write("Quarnel.ini", RememberingSettings);
        Write("Presets.qr", {});
        ASSERT_EQ(::chmod(Path("Quarnel.ini").c_str(), c.SettingsMode), 0);
        ASSERT_EQ(::chmod(Path("Presets.qr").c_str(), c.PresetsMode), 0);
        Write("Quarnel.log", {});
        // Root's folder is closed to the other user as it is; a user's own
        // must be made read-only for the run.
        if (!RunningAsRoot()) {
            ASSERT_EQ(::chmod(Path("").c_str(), 0555), 0);
        }
        QString output;
        EXPECT_TRUE(RunAndTerminate(output)) << output.toStdString();
        if (c.SaidAtClose) {
            EXPECT_TRUE(output.contains(c.SaidAtClose) && output.contains("Permission denied")) << output.toStdString();
        }
        ASSERT_EQ(::chmod(Path("").c_str(), 0755), 0);
        EXPECT_EQ(Read("Quarnel.ini"), RememberingSettings);
        EXPECT_EQ(Read("Presets.qr"), QByteArray());
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files).join(", ").toStdString(), "Presets.qr, Quarnel.ini, Quarnel.log");
    }
}
