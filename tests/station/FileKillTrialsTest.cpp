// kill -9 at random moments while a file is being changed: the preset file,
// the settings file and the production record. A child process changes the
// file through the real code again and again, telling this process the
// number of each change before it begins it; it is killed at a moment drawn
// from a seeded generator, and what it left must be a state that some whole
// change produced. QUARNEL_KILL_TRIALS sets the trials of each file and
// QUARNEL_KILL_SEED the seed (a failure names the seed it ran with).

#include "app/PresetStore.h"
#include "common/SettingsFile.h"
#include "setup/ProductionRecord.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

int EnvironmentNumber(const char* Name, int Default)
{
    const char* text = std::getenv(Name);
    return text && *text ? std::atoi(text) : Default;
}

uint32_t Seed()
{
    static const uint32_t seed = [] {
        const char* text = std::getenv("QUARNEL_KILL_SEED");
        return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device()();
    }();
    return seed;
}

QByteArray Contents(const QString& Name)
{
    QFile f(Name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void WriteContents(const QString& Name, const QByteArray& Bytes)
{
    QFile f(Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(Bytes), Bytes.size());
}

// Changes a file in a child process until it is killed. Before change i
// begins, the child writes i to a pipe.
class TChangingChild {
public:
    explicit TChangingChild(const std::function<void(int)>& Change)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        Pid = ::fork();
        if (Pid == 0) {
            ::close(ends[0]);
            try {
                for (int32_t i = 0;; ++i) {
                    if (::write(ends[1], &i, sizeof i) != sizeof i)
                        ::_exit(3);
                    Change(i);
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "change failed: %s\n", e.what());
                ::_exit(2);
            }
        }
        ::close(ends[1]);
        Reports = ends[0];
    }
    ~TChangingChild()
    {
        if (Pid > 0)
            Kill();
        if (Reports >= 0)
            ::close(Reports);
    }
    TChangingChild(const TChangingChild&) = delete;
    TChangingChild& operator=(const TChangingChild&) = delete;

    bool Started() const { return Pid > 0 && Reports >= 0; }

    // Waits (generously) until change Number has begun; false when the child
    // stopped first. Begun[i] is when change i began.
    bool WaitForChange(int Number)
    {
        const auto deadline = TClock::now() + std::chrono::seconds(60);
        while (static_cast<int>(Begun.size()) <= Number) {
            if (TClock::now() > deadline)
                return false;
            pollfd p{Reports, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (!ReadReports())
                return false;
        }
        return true;
    }

    // kill -9; the number of the change that was under way, or -1 when the
    // child had ended by itself.
    int Kill()
    {
        ::kill(Pid, SIGKILL);
        int status = 0;
        ::waitpid(Pid, &status, 0);
        Pid = -1;
        while (ReadReports()) {
        }
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? static_cast<int>(Begun.size()) - 1 : -1;
    }

    std::vector<TClock::time_point> Begun;

private:
    // False at the end of the pipe.
    bool ReadReports()
    {
        char buffer[256];
        const ssize_t n = ::read(Reports, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        Pending.append(buffer, static_cast<size_t>(n));
        while (Pending.size() >= sizeof(int32_t)) {
            Pending.erase(0, sizeof(int32_t));
            Begun.push_back(TClock::now());
        }
        return true;
    }

    pid_t Pid = -1;
    int Reports = -1;
    std::string Pending;
};

// One kind of file under trial.
struct TTrialFile {
    // Puts the file as it is before the first change into Folder; Trial
    // varies it.
    std::function<void(const QString& Folder, int Trial)> Prepare;
    // Change i, made in the child.
    std::function<void(const QString& Folder, int Change)> Change;
    // Checks what the child left, once Under (the change that was under
    // way) was cut short, perhaps after it ended.
    std::function<void(const QString& Folder, int Trial, int Under)> Check;
};

// Runs Trials kills at moments drawn from the seed: the child is killed at
// a random time within a change's length after one to three changes began.
void RunKillTrials(const char* What, int Trials, const TTrialFile& File)
{
    std::mt19937 random(Seed() ^ static_cast<uint32_t>(std::hash<std::string>()(What)));
    for (int trial = 0; trial < Trials; ++trial) {
        SCOPED_TRACE(std::string(What) + ", trial " + std::to_string(trial) + " of seed " + std::to_string(Seed()) +
            " (QUARNEL_KILL_SEED)");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        File.Prepare(dir.path(), trial);
        if (::testing::Test::HasFatalFailure())
            return;
        const int waitFor = 1 + static_cast<int>(random() % 3);
        TChangingChild child([&](int Change) { File.Change(dir.path(), Change); });
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitForChange(waitFor)) << "a change failed or the child hung";
        // Changes so far, on average, give the span the kill falls in.
        const auto span = (child.Begun[static_cast<size_t>(waitFor)] - child.Begun[0]) / waitFor;
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(span) *
            std::uniform_real_distribution<double>(0, 1.2)(random));
        const int under = child.Kill();
        ASSERT_GE(under, 0) << "the child ended by itself: a change failed";
        File.Check(dir.path(), trial, under);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The states a sequence of whole changes goes through, made by the same
// code in this process: State(n) is the file after n changes.
class TStates {
public:
    TStates(const TTrialFile& File, int Trial, std::function<QByteArray(const QString&)> Snapshot)
        : F(File), T(Trial), Take(std::move(Snapshot))
    {
        F.Prepare(Dir.path(), T);
        Known.push_back(Take(Dir.path()));
    }
    QByteArray State(int Changes)
    {
        while (static_cast<int>(Known.size()) <= Changes) {
            F.Change(Dir.path(), static_cast<int>(Known.size()) - 1);
            Known.push_back(Take(Dir.path()));
        }
        return Known[static_cast<size_t>(Changes)];
    }

private:
    const TTrialFile& F;
    int T;
    std::function<QByteArray(const QString&)> Take;
    QTemporaryDir Dir;
    std::vector<QByteArray> Known;
};

// Which of the two states the file holds: "old", "new" or "neither".
std::string WhichState(const QByteArray& Bytes, const QByteArray& Old, const QByteArray& New)
{
    return Bytes == Old ? "old" : Bytes == New ? "new" : "neither";
}

// --- The preset file -------------------------------------------------------

std::array<uint8_t, TPresetRecord::SetupSize> Filled(int Fill)
{
    std::array<uint8_t, TPresetRecord::SetupSize> s{};
    s.fill(static_cast<uint8_t>(Fill));
    return s;
}

QString PresetFile(const QString& Folder) { return QDir(Folder).filePath("Presets.qr"); }

// Saves, imports and removals, through a file that holds other presets or
// none, so that it also empties and fills again.
const TTrialFile PresetTrials{
    [](const QString& Folder, int Trial) {
        QByteArray base;
        if (Trial % 2)
            for (int i = 0; i < 12; ++i) {
                const TPresetRecord r = TPresetRecord::Make("Kept " + std::to_string(10 + i), 33 + i % 2, Filled(i));
                base.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);
            }
        WriteContents(PresetFile(Folder), base);
    },
    [](const QString& Folder, int Change) {
        TPresetStore store(PresetFile(Folder).toStdString());
        switch (Change % 6) {
        case 0: store.Save("Alpha", 34, Filled(Change)); break;
        case 1:
            store.Import({TPresetRecord::Make("Beta", 33, Filled(Change)), TPresetRecord::Make("Gamma", 34, Filled(Change))});
            break;
        case 2: store.Remove("Alpha"); break;
        case 3: store.Save("Beta", 34, Filled(Change)); break;
        case 4: store.Remove("Beta"); break;
        default: store.Remove("Gamma"); break;
        }
    },
    nullptr,
};

} // namespace

// Every kill leaves the preset file whole, as it was before the change or
// after it; start-up settles what the save left, keeping one of the two,
// and the store takes changes again.
TEST(FileKillTrials, ThePresetFileIsAlwaysTheOldOrTheNewPresets)
{
    int leftBackup = 0, leftNewFile = 0, restored = 0, madeNew = 0;
    TTrialFile file = PresetTrials;
    file.Check = [&](const QString& Folder, int Trial, int Under) {
        TStates states(PresetTrials, Trial, [](const QString& F) { return Contents(PresetFile(F)); });
        const QByteArray old = states.State(Under);
        const QByteArray changed = states.State(Under + 1);
        TPresetStore store(PresetFile(Folder).toStdString());
        const QByteArray left = Contents(PresetFile(Folder));
        EXPECT_NE(WhichState(left, old, changed), "neither")
            << "change " << Under << " left " << left.size() << " bytes (old " << old.size() << ", new "
            << changed.size() << ")";
        leftBackup += QFile::exists(QString::fromStdString(store.BackupFileName()));
        leftNewFile += QFile::exists(QString::fromStdString(store.TempFileName()));

        const TPresetRecovery recovery = store.Reconcile();
        EXPECT_NE(recovery.Outcome, TPresetRecovery::BothKept) << recovery.Message;
        restored += recovery.Outcome == TPresetRecovery::Restored;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.TempFileName())));
        const std::string settled = WhichState(Contents(PresetFile(Folder)), old, changed);
        EXPECT_NE(settled, "neither") << "after settling, change " << Under;
        madeNew += settled == "new" && old != changed;
        // Nothing is left in the way of the next change.
        EXPECT_NO_THROW(store.Save("After", 33, Filled(7)));
        EXPECT_EQ(store.List(33).empty(), false);
    };
    const int trials = EnvironmentNumber("QUARNEL_KILL_TRIALS", 200);
    RunKillTrials("preset file", trials, file);
    std::printf("preset file: %d kills (seed %u); %d left a backup, %d a new file; %d restored; %d kept the new "
                "presets\n",
        trials, Seed(), leftBackup, leftNewFile, restored, madeNew);
}

namespace {

QString SettingsFile(const QString& Folder) { return QDir(Folder).filePath("Quarnel.ini"); }

// Whole-file rewrites of many sizes, so that a torn one shows.
const TTrialFile SettingsTrials{
    [](const QString& Folder, int) {
        WriteContents(SettingsFile(Folder), "[Application]\r\nStartup count=0\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    },
    [](const QString& Folder, int Change) {
        TSettingsLines application = {"Startup count=" + std::to_string(Change + 1)};
        for (int i = 0; i < (Change % 3) * 500; ++i)
            application.push_back("Note " + std::to_string(i) + "=" + std::string(static_cast<size_t>(i % 40), 'n'));
        WriteSettingsFile(SettingsFile(Folder).toStdString(), application, {"Device ID 34=Kalvex Pro"});
    },
    nullptr,
};

} // namespace

// The settings file is rewritten whole at close: a kill leaves the former
// file or the new one, and no more than one unfinished file beside it, which
// the next rewrite clears (a kill per close must not fill the folder).
TEST(FileKillTrials, TheSettingsFileIsAlwaysTheOldOrTheNewFile)
{
    int madeNew = 0;
    TTrialFile file = SettingsTrials;
    file.Check = [&](const QString& Folder, int Trial, int Under) {
        TStates states(SettingsTrials, Trial, [](const QString& F) { return Contents(SettingsFile(F)); });
        const QByteArray old = states.State(Under);
        const QByteArray changed = states.State(Under + 1);
        const QByteArray left = Contents(SettingsFile(Folder));
        const std::string which = WhichState(left, old, changed);
        EXPECT_NE(which, "neither") << "change " << Under << " left " << left.size() << " bytes (old " << old.size()
                                    << ", new " << changed.size() << ")";
        madeNew += which == "new";
        bool found = false;
        EXPECT_EQ(SettingsValue(LoadSettingsSection(SettingsFile(Folder).toStdString(), "Application", &found),
                      "Startup count"),
            std::to_string(which == "new" ? Under + 1 : Under));
        EXPECT_TRUE(found);
        // At most the one file a cut-short rewrite was writing, which the
        // next rewrite takes over.
        QStringList files = QDir(Folder).entryList(QDir::Files | QDir::Hidden);
        files.removeAll("Quarnel.ini.saving");
        EXPECT_EQ(files.join(", ").toStdString(), "Quarnel.ini");
        WriteSettingsFile(SettingsFile(Folder).toStdString(), {"Startup count=1"}, {});
        EXPECT_EQ(QDir(Folder).entryList(QDir::Files | QDir::Hidden).join(", ").toStdString(), "Quarnel.ini");
    };
    const int trials = EnvironmentNumber("QUARNEL_KILL_TRIALS", 100);
    RunKillTrials("settings file", trials, file);
    std::printf("settings file: %d kills (seed %u); %d kept the new file\n", trials, Seed(), madeNew);
}

namespace {

const QDate RecordDay(2026, 12, 16);

// Records of many sizes, up to many pages, with text that CSV quotes across
// lines, so that a write cut short would show.
TProductionRecord RecordNumber(int Number)
{
    TProductionRecord r;
    r.Time = QDateTime(RecordDay, QTime(10, 0, 0));
    r.ProgramVersion = "2.4.1";
    r.Port = "COM3";
    r.Address = Number;
    r.DeviceType = 34;
    r.Model = "Kalvex Pro";
    r.Preset = "Van";
    r.Operation = TProductionOperation::Verify;
    r.Success = false;
    r.Message = std::string(static_cast<size_t>((Number % 4) * 30000 + Number % 7), 'x') + ", \"cut\"\nhere " +
        std::to_string(Number);
    return r;
}

QString RecordFile(const QString& Folder) { return TProductionRecordFile(Folder).FileNameFor(RecordDay); }

const TTrialFile RecordTrials{
    [](const QString&, int) {},
    [](const QString& Folder, int Change) {
        const std::string error = TProductionRecordFile(Folder).Append(RecordNumber(Change));
        if (!error.empty())
            throw std::runtime_error(error);
    },
    nullptr,
};

} // namespace

// The production record is appended to: a kill leaves every record whole, or
// the last one cut short, and the next record after it still reads, with
// every whole record before it.
TEST(FileKillTrials, TheProductionRecordNeverKeepsATornLine)
{
    int torn = 0, whole = 0;
    TTrialFile file = RecordTrials;
    file.Check = [&](const QString& Folder, int, int Under) {
        std::string expected = ProductionRecordHeader();
        for (int i = 0; i < Under; ++i)
            expected += ProductionRecordLine(RecordNumber(i));
        const std::string cut = ProductionRecordLine(RecordNumber(Under));
        const std::string left = Contents(RecordFile(Folder)).toStdString();
        // The records before, then none, part or all of the one under way.
        const bool before = left.compare(0, expected.size(), expected) == 0 && left.size() <= expected.size() + cut.size() &&
            cut.compare(0, left.size() - expected.size(), left, expected.size(), std::string::npos) == 0;
        ASSERT_TRUE(before) << "record " << Under << " left " << left.size() << " bytes";
        const bool lastWhole = left.size() == expected.size() + cut.size();
        torn += left.size() != expected.size() && !lastWhole;
        whole += lastWhole;

        const std::string next = TProductionRecordFile(Folder).Append(RecordNumber(1000));
        ASSERT_EQ(next, "");
        std::vector<TProductionRecord> records;
        std::string error;
        ASSERT_TRUE(ReadProductionRecords(RecordFile(Folder), records, error)) << error;
        std::vector<int32_t> read, wanted;
        for (const TProductionRecord& r : records)
            read.push_back(r.Address);
        for (int i = 0; i < Under + (lastWhole ? 1 : 0); ++i)
            wanted.push_back(i);
        wanted.push_back(1000);
        EXPECT_EQ(read, wanted);
        EXPECT_EQ(records.back().Message, RecordNumber(1000).Message);
    };
    const int trials = EnvironmentNumber("QUARNEL_KILL_TRIALS", 100);
    RunKillTrials("production record", trials, file);
    std::printf("production record: %d kills (seed %u); %d cut a record short, %d came after a whole one\n", trials,
        Seed(), torn, whole);
}
