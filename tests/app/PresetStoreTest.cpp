#include "app/PresetStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

std::array<uint8_t, 200> Filled(uint8_t fill)
{
    std::array<uint8_t, 200> s{};
    s.fill(fill);
    return s;
}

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

TEST_F(PresetStoreTest, NamesAreWindows1252InTheFileAndCutTo255)
{
    store.Save("K\u00FChlbox", 34, Filled(1));
    EXPECT_EQ(Bytes().mid(0, 8), QByteArray("\x07K\xFChlbox", 8));
    EXPECT_EQ(store.List(34), (std::vector<std::string>{"K\u00FChlbox"}));
    EXPECT_THROW(store.Save("\u4E2D", 34, Filled(1)), EPresetFileError);
    store.Save(std::string(300, 'z'), 34, Filled(1));
    EXPECT_EQ(store.List(34).back(), std::string(255, 'z'));
    store.Save("", 34, Filled(9)); // stored as it is, sorts first
    EXPECT_EQ(store.List(34).front(), "");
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
