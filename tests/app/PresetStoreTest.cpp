#include "app/PresetStore.h"
#include "common/FileLock.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::array<uint8_t, 200> Filled(uint8_t fill)
{
    std::array<uint8_t, 200> s{};
    s.fill(fill);
    return s;
}

// The bytes of a preset file holding these records, in this order.
QByteArray FileOf(std::initializer_list<TPresetRecord> Records)
{
    QByteArray bytes;
    for (const TPresetRecord& r : Records)
        bytes.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);
    return bytes;
}

TPresetRecord Record(const char* Name, int32_t Type, uint8_t Fill) { return TPresetRecord::Make(Name, Type, Filled(Fill)); }

class PresetStoreTest : public ::testing::Test {
protected:
    PresetStoreTest() : store(dir.filePath("Presets.qr").toStdString())
    {
        QFile f(QString::fromStdString(store.FileName()));
        f.open(QIODevice::WriteOnly);
    }
    QByteArray Bytes()
    {
        QFile f(QString::fromStdString(store.FileName()));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    void Write(const std::string& Name, const QByteArray& Content)
    {
        QFile f(QString::fromStdString(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Content);
    }
    std::vector<std::string> AllNames()
    {
        std::vector<std::string> all;
        for (int type : {33, 34})
            for (const auto& n : store.List(type))
                all.push_back(n);
        return all;
    }
    QTemporaryDir dir;
    TPresetStore store;
};

} // namespace

TEST_F(PresetStoreTest, RecordLayoutIsFixedAndLittleEndian)
{
    store.Save("Boat", 34, Filled(0xAB));
    const QByteArray b = Bytes();
    ASSERT_EQ(b.size(), 528);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b.mid(1, 4), QByteArray("Boat"));
    EXPECT_EQ(b.mid(5, 251), QByteArray(251, '\0'));
    EXPECT_EQ(b.mid(256, 68), QByteArray(68, '\0'));
    EXPECT_EQ(b.mid(324, 4), QByteArray("\x22\x00\x00\x00", 4));
    EXPECT_EQ(b.mid(328, 200), QByteArray(200, '\xAB'));
    std::array<uint8_t, 200> loaded{};
    EXPECT_TRUE(store.Load(34, "Boat", loaded));
    EXPECT_EQ(loaded, Filled(0xAB));
    EXPECT_FALSE(store.Load(33, "Boat", loaded));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));
}

TEST_F(PresetStoreTest, SavesInNameOrderUpperCaseFirst)
{
    store.Save("C", 34, Filled(1));
    store.Save("A", 34, Filled(2));
    store.Save("B", 34, Filled(3));
    store.Save("a", 34, Filled(4));
    store.Save("AB", 33, Filled(5));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"A", "B", "C", "a"}));
    EXPECT_EQ(store.List(33), (std::vector<std::string>{"AB"}));
    EXPECT_EQ(Bytes().size(), 5 * 528);
}

TEST_F(PresetStoreTest, SavingANameReplacesItAcrossDeviceTypes)
{
    store.Save("Van", 33, Filled(1));
    store.Save("Van", 34, Filled(2));
    EXPECT_TRUE(store.List(33).empty());
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"Van"}));
    std::array<uint8_t, 200> loaded{};
    ASSERT_TRUE(store.Load(34, "Van", loaded));
    EXPECT_EQ(loaded, Filled(2));
}

TEST_F(PresetStoreTest, RemoveTakesEveryRecordOfTheNameOnly)
{
    store.Save("A", 34, Filled(1));
    store.Save("B", 34, Filled(2));
    store.Remove("A");
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"B"}));
    store.Remove("missing");
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"B"}));
}

TEST_F(PresetStoreTest, ForeignBytesOfOldRecordsAreCopiedWhole)
{
    store.Save("A", 34, Filled(1));
    QByteArray b = Bytes();
    b[300] = 'R'; // reserved byte someone else wrote
    b[10] = 'x';  // after the name's length
    {
        QFile f(QString::fromStdString(store.FileName()));
        f.open(QIODevice::WriteOnly);
        f.write(b);
    }
    store.Save("B", 34, Filled(2));
    const QByteArray after = Bytes();
    EXPECT_EQ(after.left(528), b);
}

TEST_F(PresetStoreTest, ImportStoresRecordsWholeInPlaceOfEveryRecordOfTheirNames)
{
    store.Save("B", 33, Filled(1));
    store.Save("D", 34, Filled(2));
    store.Save("F", 34, Filled(3));
    const QByteArray before = Bytes();
    TPresetRecord untypedB = Record("B", -1, 4);
    untypedB.Raw[300] = 0x5a; // a reserved byte from elsewhere
    untypedB = TPresetRecord::FromBytes(untypedB.Raw.data());
    const TPresetRecord typedB = Record("B", 34, 5);
    const TPresetRecord e = Record("E", 34, 6);
    const TPresetRecord a = Record("A", 33, 7);
    // The former content is kept aside while the file is rewritten.
    QByteArray backupDuringRewrite;
    store.BeforeRewrite = [&] {
        QFile backup(QString::fromStdString(store.BackupFileName()));
        backup.open(QIODevice::ReadOnly);
        backupDuringRewrite = backup.readAll();
    };
    store.Import({untypedB, typedB, e, a});
    EXPECT_EQ(backupDuringRewrite, before);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));
    // B of type 33 is gone; each imported record goes in name order among
    // those kept, and those of one place in the order given.
    EXPECT_EQ(Bytes(), FileOf({untypedB, typedB, a, Record("D", 34, 2), e, Record("F", 34, 3)}));
}

// A file from elsewhere need not be in name order; each imported record
// still goes before the first record left in place whose name is not less
// than its own (a search that took the file as sorted would put "D" after
// "C").
TEST_F(PresetStoreTest, ImportPlacesRecordsByTheFirstNameNotLessInAFileOutOfOrder)
{
    Write(store.FileName(), FileOf({Record("M", 34, 1), Record("C", 34, 2), Record("X", 34, 3), Record("A", 34, 4),
                                Record("Q", 34, 5)}));
    store.Import({Record("B", 34, 6), Record("N", 34, 7), Record("Z", 34, 8), Record("D", 34, 9), Record("R", 34, 10),
        Record("A", 33, 11)});
    EXPECT_EQ(Bytes(), FileOf({Record("B", 34, 6), Record("D", 34, 9), Record("A", 33, 11), Record("M", 34, 1),
                           Record("C", 34, 2), Record("N", 34, 7), Record("R", 34, 10), Record("X", 34, 3),
                           Record("Q", 34, 5), Record("Z", 34, 8)}));
}

TEST_F(PresetStoreTest, NamesAreWindows1252InTheFileAndCutTo255)
{
    store.Save("K\u00FChlbox", 34, Filled(1));
    EXPECT_EQ(Bytes().mid(0, 8), QByteArray("\x07K\xFChlbox", 8));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"K\u00FChlbox"}));
    EXPECT_THROW(store.Save("\u4E2D", 34, Filled(1)), EPresetFileError);
    store.Save(std::string(300, 'z'), 34, Filled(1));
    EXPECT_EQ(store.List(34).back(), std::string(255, 'z'));
}

// A name that would show nothing in a list, or that the file cannot hold, is
// refused with the reason and stores nothing; any other is kept as typed.
TEST_F(PresetStoreTest, NamesThatShowNothingOrCannotBeHeldAreRefused)
{
    const struct {
        std::string Name;
        const char* Says; // null: stored
    } cases[] = {
        {"", "The preset name is empty."},
        {"   ", "is blank"},
        {"\t", "is blank"},
        {" \r\n\x7f", "is blank"},
        {"\u00A0", "is blank"}, // no-break space
        {"\u0141\u00F3d\u017A", "cannot store"},
        {"A", nullptr},
        {" A ", nullptr},
        {"\u00A0.", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray before = Bytes();
        EXPECT_EQ(PresetNameProblem(c.Name).empty(), c.Says == nullptr);
        if (!c.Says) {
            store.Save(c.Name, 34, Filled(1));
            const std::vector<std::string> names = store.List(34);
            EXPECT_NE(std::find(names.begin(), names.end(), c.Name), names.end());
            continue;
        }
        try {
            store.Save(c.Name, 34, Filled(1));
            ADD_FAILURE() << "stored";
        } catch (const EPresetFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Please choose another name."), std::string::npos) << e.what();
        }
        EXPECT_EQ(Bytes(), before);
    }
}

TEST_F(PresetStoreTest, DamagedFileIsReportedAndLeftAlone)
{
    store.Save("A", 34, Filled(1));
    QFile f(QString::fromStdString(store.FileName()));
    f.open(QIODevice::Append);
    f.write("torn");
    f.close();
    const QByteArray before = Bytes();
    EXPECT_THROW(store.List(34), EPresetFileError);
    EXPECT_THROW(store.Save("B", 34, Filled(2)), EPresetFileError);
    EXPECT_THROW(store.Remove("A"), EPresetFileError);
    EXPECT_EQ(Bytes(), before);
}

TEST_F(PresetStoreTest, MissingFileFailsWithAMessage)
{
    QFile::remove(QString::fromStdString(store.FileName()));
    try {
        store.List(34);
        FAIL();
    } catch (const EPresetFileError& e) {
        EXPECT_NE(std::string(e.what()).find("Presets.qr"), std::string::npos);
    }
    EXPECT_THROW(store.Save("A", 34, Filled(1)), EPresetFileError);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store.FileName())));
}

TEST_F(PresetStoreTest, AFailedRewriteLeavesTheBackupAndBlocksFurtherChanges)
{
    store.Save("A", 34, Filled(1));
    store.Save("B", 34, Filled(2));
    const QByteArray before = Bytes();
    // Once the backup is written, the preset file can no longer be written
    // (a folder stands in its place), even for root.
    const QString file = QString::fromStdString(store.FileName());
    store.BeforeRewrite = [&] {
        QFile::remove(file);
        QDir().mkdir(file);
    };
    try {
        store.Save("C", 34, Filled(3));
        FAIL() << "the failed rewrite was not reported";
    } catch (const EPresetFileError& e) {
        EXPECT_NE(std::string(e.what()).find("Backup of Presets.qr"), std::string::npos) << e.what();
    }
    QFile backup(QString::fromStdString(store.BackupFileName()));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), before);

    store.BeforeRewrite = nullptr;
    QDir().rmdir(file);
    QFile(file).open(QIODevice::WriteOnly); // an empty file, as a crash could leave it
    EXPECT_THROW(store.Save("C", 34, Filled(3)), EPresetFileError); // the backup must not be overwritten
    backup.seek(0);
    EXPECT_EQ(backup.readAll(), before);
}

TEST_F(PresetStoreTest, LeftoverBackupIsNeverOverwritten)
{
    store.Save("A", 34, Filled(1));
    {
        QFile b(QString::fromStdString(store.BackupFileName()));
        b.open(QIODevice::WriteOnly);
        b.write("precious");
    }
    EXPECT_THROW(store.Save("B", 34, Filled(2)), EPresetFileError);
    EXPECT_THROW(store.Remove("A"), EPresetFileError);
    QFile b(QString::fromStdString(store.BackupFileName()));
    b.open(QIODevice::ReadOnly);
    EXPECT_EQ(b.readAll(), QByteArray("precious"));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"A"}));
}

TEST_F(PresetStoreTest, AFailureBeforeTheNewFileIsInPlaceLeavesTheFileAndDropsTheBackup)
{
    store.Save("A", 34, Filled(1));
    const QByteArray before = Bytes();
    // Something stands where the new file goes, so it cannot be written.
    const QString temp = QString::fromStdString(store.TempFileName());
    store.BeforeRewrite = [&] { QDir().mkdir(temp); };
    try {
        store.Save("B", 34, Filled(2));
        FAIL() << "the failed write was not reported";
    } catch (const EPresetFileError& e) {
        EXPECT_NE(std::string(e.what()).find("Presets.qr\" was left unchanged."), std::string::npos) << e.what();
    }
    EXPECT_EQ(Bytes(), before);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));

    // Nothing is left to guard: the next change goes through.
    store.BeforeRewrite = nullptr;
    QDir().rmdir(temp);
    store.Save("B", 34, Filled(2));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(PresetStoreTest, APresetWithoutADeviceTypeIsNotSaved)
{
    store.Save("A", 34, Filled(1));
    const QByteArray before = Bytes();
    try {
        store.Save("B", TPresetRecord::NoDeviceType, Filled(2));
        FAIL() << "an untyped preset was saved";
    } catch (const EPresetFileError& e) {
        EXPECT_EQ(std::string(e.what()),
            "Choose a device type before saving the preset \"B\": a preset is stored for the selected device type.");
    }
    EXPECT_EQ(Bytes(), before);
}

// Presets that a faulty selector stored with device type -1 are offered under
// every type, marked, unless that type has a preset of the same name.
TEST_F(PresetStoreTest, UntypedPresetsAreListedAndLoadedUnderEveryType)
{
    Write(store.FileName(), FileOf({Record("A", 34, 1), Record("B", -1, 2), Record("C", 33, 3), Record("D", -1, 4),
                                    Record("D", 33, 5)}));
    using E = TPresetEntry;
    EXPECT_EQ(store.ListWithUntyped(34), (std::vector<E>{{"A", false}, {"B", true}, {"D", true}}));
    EXPECT_EQ(store.ListWithUntyped(33), (std::vector<E>{{"B", true}, {"C", false}, {"D", false}}));
    EXPECT_EQ(store.ListWithUntyped(-1), (std::vector<E>{{"B", true}, {"D", true}}));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"A"})) << "the type's own presets are unchanged";

    struct TLoad {
        int32_t Type;
        const char* Name;
        int Fill; // -1: not found
    };
    for (const TLoad& c : {TLoad{34, "B", 2}, TLoad{33, "B", 2}, TLoad{33, "D", 5}, TLoad{34, "D", 4},
             TLoad{34, "C", -1}, TLoad{34, "X", -1}}) {
        SCOPED_TRACE(std::string(c.Name) + " under " + std::to_string(c.Type));
        std::array<uint8_t, 200> loaded{};
        ASSERT_EQ(store.Load(c.Type, c.Name, loaded), c.Fill >= 0);
        if (c.Fill >= 0) {
            EXPECT_EQ(loaded, Filled(static_cast<uint8_t>(c.Fill)));
        }
    }

    // Saved under a type, it belongs to that type alone.
    store.Save("B", 34, Filled(6));
    EXPECT_EQ(store.ListWithUntyped(34), (std::vector<E>{{"A", false}, {"B", false}, {"D", true}}));
    EXPECT_EQ(store.ListWithUntyped(33), (std::vector<E>{{"C", false}, {"D", false}}));
}

// What start-up does with the files a save that did not finish left behind.
struct TLeftover {
    const char* Name;
    const char* File;   // "whole", "empty", "torn", "missing"
    const char* Backup; // "whole", "empty", "torn", "none"
    bool Temp;          // a new file that was never renamed
    TPresetRecovery::TOutcome Outcome;
    const char* After;  // what the preset file then holds: "file", "backup", "empty", "as before"
    bool BackupStays;
    const char* Says;   // part of the message; empty: no message
};

const TLeftover Leftovers[] = {
    {"whole file wins", "whole", "whole", false, TPresetRecovery::BackupDropped, "file", false, ""},
    {"whole file wins over a torn backup", "whole", "torn", true, TPresetRecovery::BackupDropped, "file", false, ""},
    {"empty file", "empty", "whole", false, TPresetRecovery::Restored, "backup", false,
     "Presets.qr\" was empty. It was restored from "},
    {"torn file", "torn", "whole", true, TPresetRecovery::Restored, "backup", false,
     "Presets.qr\" was damaged (its size, 1156 bytes, is not a whole number of presets). It was restored from "},
    {"missing file", "missing", "whole", false, TPresetRecovery::Restored, "backup", false,
     "Presets.qr\" was missing. It was restored from "},
    {"missing file, empty backup", "missing", "empty", false, TPresetRecovery::Restored, "empty", false,
     "which holds no presets."},
    {"both empty", "empty", "empty", false, TPresetRecovery::BackupDropped, "empty", false, ""},
    {"torn backup, empty file", "empty", "torn", false, TPresetRecovery::BothKept, "as before", true,
     "Backup of Presets.qr\" is left from a save that did not finish, but the backup is damaged (its size, 1000 "
     "bytes, is not a whole number of presets) and "},
    {"torn backup, torn file", "torn", "torn", false, TPresetRecovery::BothKept, "as before", true,
     "Both files were left as they are"},
    {"torn backup, missing file", "missing", "torn", false, TPresetRecovery::BothKept, "as before", true,
     "is missing."},
    {"only a new file", "whole", "none", true, TPresetRecovery::Nothing, "file", false, ""},
};

TEST(PresetStoreReconcile, ALeftoverBackupIsSettled)
{
    const QByteArray current = FileOf({Record("A", 34, 1), Record("B", 34, 1)});
    const QByteArray former = FileOf({Record("A", 34, 2), Record("B", 34, 2), Record("C", 33, 2)});
    const std::map<std::string, QByteArray> contents = {
        {"whole", current}, {"empty", {}}, {"torn", current + QByteArray(100, 'x')}};
    for (const TLeftover& c : Leftovers) {
        SCOPED_TRACE(c.Name);
        QTemporaryDir dir;
        TPresetStore store(dir.filePath("Presets.qr").toStdString());
        auto write = [](const std::string& Name, const QByteArray& Content) {
            QFile f(QString::fromStdString(Name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(Content);
        };
        auto read = [](const std::string& Name) {
            QFile f(QString::fromStdString(Name));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
        };
        if (std::string(c.File) != "missing")
            write(store.FileName(), contents.at(c.File));
        const QByteArray backup = std::string(c.Backup) == "torn" ? former.left(1000) : std::string(c.Backup) == "empty" ? QByteArray() : former;
        if (std::string(c.Backup) != "none")
            write(store.BackupFileName(), backup);
        if (c.Temp)
            write(store.TempFileName(), QByteArray(7, 'n'));
        const QByteArray fileBefore = read(store.FileName());

        const TPresetRecovery r = store.Reconcile();

        EXPECT_EQ(r.Outcome, c.Outcome);
        const std::string after = c.After;
        const QByteArray expected = after == "file" ? current : after == "backup" ? former : after == "empty" ? QByteArray() : fileBefore;
        EXPECT_EQ(read(store.FileName()), expected);
        EXPECT_EQ(QFile::exists(QString::fromStdString(store.BackupFileName())), c.BackupStays);
        if (c.BackupStays) {
            EXPECT_EQ(read(store.BackupFileName()), backup) << "a kept backup is left as it was";
        }
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.TempFileName())));
        if (*c.Says) {
            EXPECT_NE(r.Message.find(c.Says), std::string::npos) << r.Message;
        } else {
            EXPECT_EQ(r.Message, "");
        }
        if (c.Outcome == TPresetRecovery::Restored && after == "backup") {
            EXPECT_EQ(r.RestoredPresets, 3u);
            EXPECT_NE(r.Message.find(", which holds 3 presets. The change being saved then was not stored: check the "
                                     "preset you changed last."), std::string::npos) << r.Message;
        }
        // Changes go through once settled; a backup kept for the operator
        // still refuses them, and stays as it is.
        if (c.BackupStays) {
            EXPECT_THROW(store.Remove("A"), EPresetFileError);
            EXPECT_EQ(read(store.BackupFileName()), backup);
        } else {
            EXPECT_NO_THROW(store.Remove("A"));
        }
    }
}

namespace {

// A child process that saves and removes one preset over and over, beside
// the presets it must never lose, and says after each change.
class TSavingChild {
public:
    TSavingChild(const std::string& FileName, int KillItselfAtSave)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        Pid = ::fork();
        if (Pid == 0) {
            ::close(fds[0]);
            Run(FileName, KillItselfAtSave, fds[1]);
        }
        ::close(fds[1]);
        Reports = fds[0];
    }
    ~TSavingChild()
    {
        if (Pid > 0) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
        if (Reports >= 0)
            ::close(Reports);
    }

    bool Started() const { return Pid > 0 && Reports >= 0; }
    // Waits until the child has made Count changes in all; false when it
    // stopped or the (generous) deadline passed.
    bool WaitForChanges(int Count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Changes < Count) {
            pollfd p{Reports, POLLIN, 0};
            if (std::chrono::steady_clock::now() > deadline || ::poll(&p, 1, 100) < 0)
                return false;
            char buffer[64];
            if (p.revents == 0)
                continue;
            const ssize_t n = ::read(Reports, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            Changes += static_cast<int>(n);
        }
        return true;
    }
    // kill -9, unless it is gone already; true when a signal ended it.
    bool Kill()
    {
        ::kill(Pid, SIGKILL);
        int status = 0;
        ::waitpid(Pid, &status, 0);
        Pid = -1;
        return WIFSIGNALED(status);
    }

    static constexpr const char* Name = "Moving";

private:
    [[noreturn]] static void Run(const std::string& FileName, int KillItselfAtSave, int Out)
    {
        try {
            TPresetStore store(FileName);
            for (int i = 1;; ++i) {
                if (i == KillItselfAtSave)
                    store.BeforeRewrite = [] { ::kill(::getpid(), SIGKILL); };
                if (i % 2)
                    store.Save(Name, 34, Filled(static_cast<uint8_t>(i)));
                else
                    store.Remove(Name);
                if (::write(Out, "+", 1) != 1)
                    ::_exit(3);
            }
        } catch (...) {
            ::_exit(2);
        }
    }

    pid_t Pid = -1;
    int Reports = -1;
    int Changes = 0;
};

} // namespace

// kill -9 at varied moments of a save: the preset file is whole every time,
// and start-up's settling loses none of the presets that were there.
TEST(PresetStoreCrash, AKillDuringASaveLosesNothing)
{
    std::vector<TPresetRecord> kept;
    for (int i = 0; i < 20; ++i)
        kept.push_back(Record(("Kept " + std::to_string(10 + i)).c_str(), 34, static_cast<uint8_t>(100 + i)));
    QByteArray base;
    for (const TPresetRecord& r : kept)
        base.append(reinterpret_cast<const char*>(r.Raw.data()), TPresetRecord::Size);

    constexpr int Trials = 48;
    int restored = 0, leftBackup = 0;
    for (int trial = 0; trial < Trials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        QTemporaryDir dir;
        TPresetStore store(dir.filePath("Presets.qr").toStdString());
        {
            QFile f(QString::fromStdString(store.FileName()));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(base);
        }
        // Every fourth child stops itself between the backup and the new
        // file, so that this moment is met whatever the timing.
        const bool itself = trial % 4 == 3;
        TSavingChild child(store.FileName(), itself ? 3 + trial % 5 : 0);
        ASSERT_TRUE(child.Started());
        if (itself) {
            ASSERT_FALSE(child.WaitForChanges(3 + trial % 5)) << "the child went past its stop";
        } else {
            ASSERT_TRUE(child.WaitForChanges(1 + trial % 3)) << "the child's change failed";
            // The kill comes as a change has just ended, once its backup is
            // there, or once its new file is being written.
            const std::string seen[] = {"", store.BackupFileName(), store.TempFileName()};
            const std::string& mark = seen[trial % 3];
            if (!mark.empty()) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (::access(mark.c_str(), F_OK) != 0)
                    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << mark << " never appeared";
            }
        }
        ASSERT_TRUE(child.Kill()) << "the child stopped by itself: a change failed";

        QFile f(QString::fromStdString(store.FileName()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the preset file is gone";
        const qint64 size = f.size();
        f.close();
        EXPECT_EQ(size % static_cast<qint64>(TPresetRecord::Size), 0) << "torn: " << size << " bytes";
        EXPECT_GE(size, base.size()) << "presets are missing from the file itself";
        leftBackup += QFile::exists(QString::fromStdString(store.BackupFileName()));
        if (itself) {
            EXPECT_TRUE(QFile::exists(QString::fromStdString(store.BackupFileName())));
        }

        const TPresetRecovery recovery = store.Reconcile();
        EXPECT_NE(recovery.Outcome, TPresetRecovery::BothKept) << recovery.Message;
        restored += recovery.Outcome == TPresetRecovery::Restored;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.BackupFileName())));
        EXPECT_FALSE(QFile::exists(QString::fromStdString(store.TempFileName())));
        std::vector<std::string> names = store.List(34);
        names.erase(std::remove(names.begin(), names.end(), TSavingChild::Name), names.end());
        ASSERT_EQ(names.size(), kept.size());
        for (const TPresetRecord& r : kept) {
            std::array<uint8_t, 200> loaded{};
            ASSERT_TRUE(store.Load(34, r.Name, loaded)) << r.Name;
            EXPECT_EQ(loaded, r.Setup) << r.Name;
        }
    }
    // How often a kill met a save half done; it varies with the machine.
    RecordProperty("KillsThatLeftABackup", leftBackup);
    RecordProperty("Restored", restored);
    std::printf("%d of %d kills left a backup; %d restored\n", leftBackup, Trials, restored);
}

// Two programs changing one preset file take turns: a change that finds
// another program's change under way waits for it, with the event loop
// running, and then stores on top of what that one stored; one that waits
// too long gives up with a message and changes nothing. Start-up's clean-up
// of an unfinished save waits as well, since a save under way leaves the
// same files. The other program is played here by a lock of this process on
// its own descriptor, which the store's lock meets as it would another's.
namespace {

class PresetStoreLock : public ::testing::Test {
protected:
    PresetStoreLock() : Store(Dir.filePath("Presets.qr").toStdString()) { Write(Store.FileName(), FileOf({A})); }
    static void Write(const std::string& Name, const QByteArray& Bytes)
    {
        QFile file(QString::fromStdString(Name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(Bytes);
    }
    static QByteArray Read(const std::string& Name)
    {
        QFile file(QString::fromStdString(Name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static bool Exists(const std::string& Name) { return QFile::exists(QString::fromStdString(Name)); }
    // The other program starts a save of B: it holds the lock, and its
    // backup and new content lie beside the file.
    void OtherStartsSaving()
    {
        ASSERT_EQ(Other.TryTake(Store.FileName()), TFileLock::Taken);
        Write(Store.BackupFileName(), Read(Store.FileName()));
        Write(Store.TempFileName(), FileOf({A, B}));
    }
    // It finishes: the new content replaces the file, the backup goes.
    void OtherFinishes()
    {
        ASSERT_EQ(::rename(Store.TempFileName().c_str(), Store.FileName().c_str()), 0);
        ASSERT_TRUE(QFile::remove(QString::fromStdString(Store.BackupFileName())));
        Other.Release();
    }

    const TPresetRecord A = Record("A", 34, 1);
    const TPresetRecord B = Record("B", 34, 2);
    const TPresetRecord C = Record("C", 34, 3);
    QTemporaryDir Dir;
    TPresetStore Store;
    TFileLock Other;
};

} // namespace

// Each change waits for the other program's save, which ends from the event
// loop while the change waits, then goes on from the file as that save
// left it: neither program's preset is lost, nothing is refused.
TEST_F(PresetStoreLock, AChangeWaitsForAnotherProgramsSaveAndKeepsWhatItStored)
{
    const struct {
        const char* Change;
        std::function<void(TPresetStore&)> Run;
        QByteArray After;
    } cases[] = {
        {"save", [](TPresetStore& S) { S.Save("C", 34, Filled(3)); }, FileOf({A, B, C})},
        {"import", [&](TPresetStore& S) { S.Import({C}); }, FileOf({A, B, C})},
        {"remove", [](TPresetStore& S) { S.Remove("A"); }, FileOf({B})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        Write(Store.FileName(), FileOf({A}));
        OtherStartsSaving();
        bool finished = false;
        QObject scope; // ends the timer with the case, should the change not wait for it
        QTimer::singleShot(100, &scope, [&] {
            OtherFinishes();
            finished = true;
        });
        EXPECT_NO_THROW(c.Run(Store));
        EXPECT_TRUE(finished);
        EXPECT_EQ(Read(Store.FileName()), c.After);
        EXPECT_FALSE(Exists(Store.BackupFileName()));
    }
}

// A program that holds the lock past the wait (stopped in a debugger, say)
// makes the change give up with a message naming it; nothing changes, and
// its files are left alone.
TEST_F(PresetStoreLock, AWaitThatNeverEndsGivesUpNamingTheHolderAndChangesNothing)
{
    const struct {
        const char* Change;
        std::function<void(TPresetStore&)> Run;
        const char* Outcome;
    } cases[] = {
        {"save", [](TPresetStore& S) { S.Save("C", 34, Filled(3)); }, "The preset \"C\" was not saved."},
        {"import", [&](TPresetStore& S) { S.Import({C}); }, "Nothing was imported."},
        {"remove", [](TPresetStore& S) { S.Remove("A"); }, "Nothing was removed."},
    };
    OtherStartsSaving();
    Store.LockWaitMs = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Change);
        try {
            c.Run(Store);
            ADD_FAILURE() << "the change did not wait";
        } catch (const EPresetFileError& e) {
            const std::string said = e.what();
            EXPECT_NE(said.find("Another program (process " + std::to_string(::getpid())), std::string::npos) << said;
            EXPECT_NE(said.find("has been changing the presets in \"" + Store.FileName() + "\""), std::string::npos)
                << said;
            EXPECT_NE(said.find(c.Outcome), std::string::npos) << said;
        }
        EXPECT_EQ(Read(Store.FileName()), FileOf({A}));
        EXPECT_EQ(Read(Store.BackupFileName()), FileOf({A}));
        EXPECT_EQ(Read(Store.TempFileName()), FileOf({A, B}));
    }
}

// Start-up's clean-up meets a save under way as a backup and a new file
// beside a whole preset file, as a save cut short leaves them: it must wait
// for the lock, or it takes that save's files away from under it.
TEST_F(PresetStoreLock, StartUpLeavesTheFilesOfASaveUnderWayAlone)
{
    OtherStartsSaving();
    Store.LockWaitMs = 300;
    const TPresetRecovery busy = Store.Reconcile();
    EXPECT_EQ(busy.Outcome, TPresetRecovery::Nothing);
    EXPECT_NE(busy.Message.find("A save that did not finish was not looked for."), std::string::npos) << busy.Message;
    EXPECT_EQ(Read(Store.BackupFileName()), FileOf({A}));
    EXPECT_EQ(Read(Store.TempFileName()), FileOf({A, B}));

    // Once the holder has ended, whatever is left is a save's that did not finish.
    Other.Release();
    const TPresetRecovery settled = Store.Reconcile();
    EXPECT_EQ(settled.Outcome, TPresetRecovery::BackupDropped);
    EXPECT_FALSE(Exists(Store.BackupFileName()));
    EXPECT_FALSE(Exists(Store.TempFileName()));
    EXPECT_EQ(Read(Store.FileName()), FileOf({A}));
}
