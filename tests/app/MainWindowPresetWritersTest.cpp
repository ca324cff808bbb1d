// The window and quarnel-cli storing presets in one file at once: a save in
// the window that finds the command line rewriting the file waits for it
// with the window still live, then stores on top of what was stored. None
// is refused and no preset is lost.
#include "MainWindowFixture.h"

#include "app/PresetRecordText.h"
#include "common/FileLock.h"
#include "support/ProcessChain.h"

#include <set>

#include <unistd.h>

namespace {

class MainWindowPresetWriters : public MainWindowFixture {
protected:
    // Save As in the window, the name typed over the one offered, then Ok.
    void SaveAs(const QString& Name)
    {
        Answers.Then([Name](QWidget* Dialog) {
            auto* edit = Dialog->findChild<QLineEdit*>("Edit1");
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, Name);
            QTest::mouseClick(Dialog->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        });
        QTest::mouseClick(Main->Button3, Qt::LeftButton);
    }
    std::set<std::string> StoredNames() const
    {
        std::set<std::string> names;
        for (const TPresetRecord& r : TPresetStore(PathOf("Presets.qr").toStdString()).Records())
            names.insert(r.Name);
        return names;
    }
    QByteArray Text(const std::string& Name) const
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        return QByteArray::fromStdString(PresetRecordsText({TPresetRecord::Make(Name, 34, record.ToBytes())}));
    }
};

} // namespace

// Another program is part way through a save when the operator saves: the
// window waits, its event loop running (the other program's save ends from
// a timer in it), and then stores its preset beside the other's.
TEST_F(MainWindowPresetWriters, ASaveWaitsForAnotherProgramsSaveWithTheWindowLive)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    const std::string file = PathOf("Presets.qr").toStdString();
    TFileLock other;
    ASSERT_EQ(other.TryTake(file), TFileLock::Taken);
    const QByteArray before = ReadFile("Presets.qr");
    WriteFile("Backup of Presets.qr", before);
    bool finished = false;
    QObject scope; // ends the timer with the test, should the save not wait for it
    QTimer::singleShot(300, &scope, [&] {
        // The other program's save of "Other" ends.
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        const TPresetRecord added = TPresetRecord::Make("Other", 34, record.ToBytes());
        WriteFile("Presets.qr", before + QByteArray(reinterpret_cast<const char*>(added.Raw.data()), TPresetRecord::Size));
        QFile::remove(PathOf("Backup of Presets.qr"));
        other.Release();
        finished = true;
    });
    SaveAs("Mine");
    EXPECT_TRUE(Answers.Done());
    EXPECT_TRUE(finished);
    EXPECT_TRUE(Errors.empty()) << Errors.front().toStdString();
    EXPECT_EQ(StoredNames(), (std::set<std::string>{"Boat", "Mine", "Other"}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Mine");
}

TEST_F(MainWindowPresetWriters, TheWindowAndTheCommandLineSavingAtOnceLoseAndRefuseNothing)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    // Enough presets that each rewrite of the file takes a while.
    {
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        std::vector<TPresetRecord> records;
        for (int i = 0; i < 3000; ++i)
            records.push_back(TPresetRecord::Make("Stored " + std::to_string(100000 + i), 34, record.ToBytes()));
        WriteFile("Presets.qr", {});
        TPresetStore(PathOf("Presets.qr").toStdString()).Import(records);
    }
    AddPresets({"Boat"});
    std::set<std::string> expected = StoredNames();
    std::vector<QStringList> imports;
    for (int i = 1; i <= 25; ++i) {
        const std::string name = "Command line " + std::to_string(i);
        const QString text = PathOf(name.c_str()) + ".txt";
        WriteFile((name + ".txt").c_str(), Text(name));
        imports.push_back({"--settings", Dir.path(), "presets", "import", text});
        expected.insert(name);
    }
    Start();
    TProcessChain cli(QCoreApplication::applicationDirPath() + "/quarnel-cli", imports);
    cli.Start();
    // The window saves for as long as the command line imports.
    for (int i = 1; i <= 25 || (!cli.Done() && i <= 1000); ++i) {
        const QString name = "Window " + QString::number(i);
        SaveAs(name);
        ASSERT_TRUE(Answers.Done());
        expected.insert(name.toStdString());
    }
    ASSERT_TRUE(WaitUntil([&] { return cli.Done(); }, 240000));
    EXPECT_TRUE(Errors.empty()) << Errors.front().toStdString();
    for (const TProcessChain::TRun& run : cli.Results())
        EXPECT_EQ(run.Exit, 0) << run.Arguments.last().toStdString() << ": " << run.Err.toStdString();
    EXPECT_EQ(StoredNames(), expected);
}
