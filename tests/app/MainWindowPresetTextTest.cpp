// Export... and Import... beside the preset list, as an operator uses them:
// the buttons clicked, the questions answered with their own buttons, the
// file named where the file dialog would ask. The text brings presets back
// byte for byte; an import asks before it writes anything, and a text with
// faults imports nothing and shows each faulty line.
#include "MainWindowFixture.h"

#include "app/PresetRecordText.h"

#include <QMessageBox>

namespace {

// Presses the button of Text in a question; Cancel when Text is empty.
TModalAnswers::TAction Press(const QString& Text)
{
    // Text is captured by value because the action runs later, when a dialog opens, long after
    // Press has returned.
    return [Text](QWidget* Dialog) {
        auto* box = qobject_cast<QMessageBox*>(Dialog);
        ASSERT_NE(box, nullptr) << Dialog->objectName().toStdString();
        if (Text.isEmpty()) {
            box->button(QMessageBox::Cancel)->click();
            return;
        }
        for (QAbstractButton* button : box->buttons())
            if (button->text() == Text) {
                button->click();
                return;
            }
        // With no matching button the question is still closed with Cancel before the failure is
        // recorded, so the modal dialog does not stay open and hold up the run.
        box->button(QMessageBox::Cancel)->click();
        FAIL() << "no button " << Text.toStdString();
    };
}

// Replaces the window's file dialog with a function that hands back NextFileName, so a test sets
// that name, queues its answers to the questions and then clicks. Each test starts with three
// stored presets: "Boat" and "Dock" for the remembered device, and "Anchor" for type 33.
class MainWindowPresetText : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // TMain::FileNameBox belongs to the class, not to one window, so what is put there
        // outlives this test unless TearDown puts the old function back.
        SavedFileNameBox = TMain::FileNameBox;
        // The replacement notes the caption and whether it was asked to save or open, then returns
        // NextFileName. An empty name stands for a cancelled dialog.
        TMain::FileNameBox = [this](QWidget*, const QString& Caption, const QString&, bool Save) {
            FileQuestions.push_back(Caption + (Save ? " (save)" : " (open)"));
            return NextFileName;
        };
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat", "Dock"});
        // Type 33 is not the remembered device's type, so "Anchor" is in the file but not in the
        // list: three records stored, two items shown.
        AddPresetWithAutoSync("Anchor", 140, 33);
    }
    void TearDown() override
    {
        MainWindowFixture::TearDown();
        // The replacement captured this fixture, so it must be gone before the fixture is
        // destroyed; a later call would reach a dead object.
        TMain::FileNameBox = SavedFileNameBox;
    }

    // Opens the store anew on each call, so the result is what the file holds now and not what the
    // window remembers.
    std::vector<TPresetRecord> Stored() const { return TPresetStore(PathOf("Presets.qr").toStdString()).Records(); }
    std::string TextFile(const char* Name) const { return ReadFile(Name).toStdString(); }
    void WriteText(const char* Name, const std::string& Text) { WriteFile(Name, QByteArray::fromStdString(Text)); }

    // Clicks Button; the questions it asks are answered from Answers.
    void Click(QPushButton* Button)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next line.
        ASSERT_TRUE(Button->isEnabled());
        QTest::mouseClick(Button, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([this] { return Answers.Done(); })) << "a question was not asked";
    }

    // The level the log file gives the entry Text, or nothing.
    QString LoggedLevel(const QString& Text) const
    {
        // An entry counts only when its line splits at tabs into exactly three fields and the
        // third equals Text in full; the second is the level. The first match wins, and a null
        // string comes back when there is none, which fails a comparison with "progress".
        for (const QString& line : QString::fromUtf8(ReadFile("Quarnel.log")).split('\n')) {
            const QStringList fields = line.split('\t');
            if (fields.size() == 3 && fields[2] == Text)
                return fields[1];
        }
        return {};
    }

    QString NextFileName;
    std::vector<QString> FileQuestions;

private:
    std::function<QString(QWidget*, const QString&, const QString&, bool)> SavedFileNameBox;
};

TEST_F(MainWindowPresetText, TheSelectedPresetOrAllOfThemAreExportedAndImportBackByteForByte)
{
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");
    const std::vector<TPresetRecord> all = Stored();
    ASSERT_EQ(all.size(), 3u);

    NextFileName = PathOf("boat.ini");
    Answers.Then(Press("This Preset"));
    Click(Main->ExportPresetsButton);
    // The records come back in name order, although "Anchor" was added last: Anchor is 0, Boat is
    // 1 and Dock is 2.
    EXPECT_EQ(TextFile("boat.ini"), PresetRecordsText({all[1]}));
    EXPECT_TRUE(LogHas("Exported the preset 'Boat' to " + PathOf("boat.ini") + ".")) << Log().back().toStdString();

    NextFileName = PathOf("all.ini");
    Answers.Then(Press("All Presets"));
    Click(Main->ExportPresetsButton);
    EXPECT_EQ(TextFile("all.ini"), PresetRecordsText(all));
    EXPECT_TRUE(LogHas("Exported 3 presets to " + PathOf("all.ini") + "."));
    EXPECT_EQ(Answers.Seen, (std::vector<QString>{"ExportWhich", "ExportWhich"}));

    // Into an empty preset file: the same file again, asking nothing.
    const QByteArray original = ReadFile("Presets.qr");
    // The file is emptied under the running window, so no name can clash. NextFileName still names
    // all.ini, which the import then reads.
    WriteFile("Presets.qr", {});
    Click(Main->ImportPresetsButton);
    EXPECT_EQ(ReadFile("Presets.qr"), original);
    // Still the two export questions, so the import added none.
    EXPECT_EQ(Answers.Seen.size(), 2u);
    EXPECT_EQ(LogFrom("Importing presets from " + PathOf("all.ini") + "..."),
        (std::vector<QString>{"Importing presets from " + PathOf("all.ini") + "...", "Imported 'Anchor'.",
            "Imported 'Boat'.", "Imported 'Dock'.", "Imported 3 presets from " + PathOf("all.ini") + "."}));
    EXPECT_EQ(FileQuestions, (std::vector<QString>{"Export Presets (save)", "Export Presets (save)",
                                 "Import Presets (open)"}));
    // The list holds them again, the selection kept.
    EXPECT_EQ(Main->ComboBox2->count(), 2);
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat");
}

// Two records share the name "Boat" and differ in type, so an export that looked up the name alone
// could pick the wrong one.
TEST_F(MainWindowPresetText, TheSelectedPresetIsTheRecordTheListShows)
{
    // "Boat" for both monitors, and "Old" stored without a device type.
    TKalvexProSetupRecord lite;
    lite.LoadDefaults();
    lite.AutoSyncVoltage = 120;
    TPresetStore store(PathOf("Presets.qr").toStdString());
    // Taken before the import below, so typed[1] is the "Boat" of the remembered type 34.
    const std::vector<TPresetRecord> typed = Stored();
    const TPresetRecord old = TPresetRecord::Make("Old", TPresetRecord::NoDeviceType, lite.ToBytes());
    store.Import({TPresetRecord::Make("Boat", 33, lite.ToBytes()), typed[1], old});
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

    NextFileName = PathOf("boat.ini");
    Answers.Then(Press("This Preset"));
    Click(Main->ExportPresetsButton);
    // The "Boat" of type 33 has a sync voltage of 120, so its text would differ and fail here.
    EXPECT_EQ(TextFile("boat.ini"), PresetRecordsText({typed[1]}));

    ChoosePreset("Old");
    NextFileName = PathOf("old.ini");
    Answers.Then(Press("This Preset"));
    Click(Main->ExportPresetsButton);
    EXPECT_EQ(TextFile("old.ini"), PresetRecordsText({old}));
}

// How the operator answers the question about "Boat", which the store holds.
struct TExistsCase {
    const char* Answer; // "" for Cancel
    bool BoatReplaced;
    bool HarbourAdded;
    const char* Logged;
};

// Skip leaves out only the clashing name, and "Harbour" is still added; Cancel drops the whole
// import, "Harbour" included.
const TExistsCase ExistsCases[] = {
    {"Replace", true, true, "Replaced 'Boat'."},
    {"Skip", false, true, "Skipped 'Boat': the stored preset is kept."},
    {"", false, false, "Import cancelled: nothing was imported."},
};

TEST_F(MainWindowPresetText, AnImportOfANameAlreadyStoredAsksBeforeAnythingIsWritten)
{
    TKalvexProSetupRecord changed;
    changed.LoadDefaults();
    changed.AutoSyncVoltage = 150;
    const std::string text = PresetRecordsText(
        {TPresetRecord::Make("Boat", 34, changed.ToBytes()), TPresetRecord::Make("Harbour", 34, changed.ToBytes())});
    WriteText("import.ini", text);
    for (const TExistsCase& c : ExistsCases) {
        SCOPED_TRACE(c.Answer);
        StartOver();
        // Emptying the file removes the "Anchor" that SetUp stored, so each case begins with just
        // "Boat" and "Dock".
        WriteFile("Presets.qr", {});
        AddPresets({"Boat", "Dock"});
        Start();
        ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");
        const QByteArray before = ReadFile("Presets.qr");
        QByteArray whileAsked;
        Answers.Then([&](QWidget* Dialog) {
            // Read while the question is still open, to prove that nothing is written before the
            // answer.
            whileAsked = ReadFile("Presets.qr");
            EXPECT_TRUE(qobject_cast<QMessageBox*>(Dialog)->text().contains("A preset named 'Boat' exists already"));
            // Press only builds the action; the second pair of brackets runs it at once. It comes
            // last because the click ends the question.
            Press(c.Answer)(Dialog);
        });
        NextFileName = PathOf("import.ini");
        Click(Main->ImportPresetsButton);
        EXPECT_EQ(whileAsked, before);
        EXPECT_EQ(Answers.Seen.back(), "PresetExists");
        EXPECT_TRUE(LogHas(c.Logged));
        // What the import did is its own progress, no connection event.
        EXPECT_EQ(LoggedLevel(c.Logged), "progress");
        // The name alone will do as the key here, since no two records in this test share one.
        std::map<std::string, std::array<uint8_t, 200>> stored;
        for (const TPresetRecord& r : Stored())
            stored[r.Name] = r.Setup;
        // Compares two truths: "Boat" must hold the imported bytes when it was replaced and must
        // not when it was skipped or cancelled.
        EXPECT_EQ(stored.at("Boat") == changed.ToBytes(), c.BoatReplaced);
        EXPECT_EQ(stored.count("Harbour") == 1, c.HarbourAdded);
        EXPECT_EQ(stored.count("Dock"), 1u);
        if (!c.HarbourAdded) {
            EXPECT_EQ(ReadFile("Presets.qr"), before);
        }
        EXPECT_FALSE(QFile::exists(PathOf("Backup of Presets.qr")));
        // The editor holds what the selected preset is now.
        EXPECT_EQ(Setup->Setup.AutoSyncVoltage, c.BoatReplaced ? 150u : TKalvexProSetupRecord::FromBytes(stored.at("Boat")).AutoSyncVoltage);
    }
}

// While the question about "Boat" is open, another program stores
// "Harbour", which the import also holds: the import would replace it
// unasked, so it imports nothing and says why; the other's preset stays.
TEST_F(MainWindowPresetText, ANameStoredByAnotherProgramWhileTheQuestionIsOpenIsNotReplacedUnasked)
{
    TKalvexProSetupRecord changed;
    changed.LoadDefaults();
    changed.AutoSyncVoltage = 150;
    WriteText("import.ini", PresetRecordsText({TPresetRecord::Make("Boat", 34, changed.ToBytes()),
                                TPresetRecord::Make("Harbour", 34, changed.ToBytes())}));
    Start();
    QByteArray afterOther;
    Answers.Then([&](QWidget* Dialog) {
        AddPresetWithAutoSync("Harbour", 145);
        // Taken after the other program's write and before the answer, so it is the state the
        // refused import must leave.
        afterOther = ReadFile("Presets.qr");
        Press("Replace")(Dialog);
    });
    NextFileName = PathOf("import.ini");
    Click(Main->ImportPresetsButton);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].startsWith("Another program stored 'Harbour' while the import asked about the names."))
        << Errors[0].toStdString();
    // The whole file is compared, so this also shows that "Boat" was not replaced, although
    // Replace was pressed for it.
    EXPECT_EQ(ReadFile("Presets.qr"), afterOther);
}

TEST_F(MainWindowPresetText, AFileWithFaultsImportsNothingAndShowsEachFaultyLine)
{
    std::string text = PresetRecordsText({TPresetRecord::Make("Harbour", 34, [] {
        TKalvexProSetupRecord r;
        r.LoadDefaults();
        return r.ToBytes();
    }())});
    const size_t floor = text.find("FUNC_DISCHARGE_FLOOR = ");
    // Replaces the text from the key up to the line's end but keeps the newline, so the line
    // numbers stay as they were.
    text.replace(floor, text.find('\n', floor) - floor, "FUNC_DISCHARGE_FLOOR = 1 % ; code 50");
    text += "byte.330 = 0x01\n";
    WriteText("bad.ini", text);
    const int floorLine = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(floor), '\n')) + 1;
    // The added line is the last and ends in a newline, so the count of all newlines is its
    // number.
    const int byteLine = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    Start();
    const QByteArray before = ReadFile("Presets.qr");
    NextFileName = PathOf("bad.ini");
    Click(Main->ImportPresetsButton);
    EXPECT_EQ(ReadFile("Presets.qr"), before);
    // The faults are found before any question about names is put.
    EXPECT_TRUE(Answers.Seen.empty());
    ASSERT_EQ(Errors.size(), 1u);
    const QStringList shown = Errors[0].split('\n');
    EXPECT_EQ(shown[0], PathOf("bad.ini") + " has 2 errors; nothing was imported.");
    EXPECT_TRUE(shown.contains("line " + QString::number(floorLine) + ": FUNC_DISCHARGE_FLOOR: the value \"1 %\" is "
                               "not code 50's \"50 %\"")) << Errors[0].toStdString();
    EXPECT_TRUE(shown.contains("line " + QString::number(byteLine) + ": byte.330: lies in the setup, which the text "
                               "gives elsewhere")) << Errors[0].toStdString();
    EXPECT_TRUE(LogHas(PathOf("bad.ini") + ": line " + QString::number(floorLine) +
        ": FUNC_DISCHARGE_FLOOR: the value \"1 %\" is not code 50's \"50 %\""));
    EXPECT_TRUE(LogHas(PathOf("bad.ini") + " has 2 errors; nothing was imported."));
}

TEST_F(MainWindowPresetText, AFileThatIsNoPresetTextShowsItsFirstErrorsAndLogsThemAll)
{
    std::string text;
    for (int i = 0; i < 25; ++i)
        text += "not a preset\n";
    WriteText("notes.txt", text);
    WriteText("empty.ini", "; nothing yet\n");
    Start();
    const QByteArray before = ReadFile("Presets.qr");
    NextFileName = PathOf("notes.txt");
    Click(Main->ImportPresetsButton);
    ASSERT_EQ(Errors.size(), 1u);
    const QStringList shown = Errors[0].split('\n');
    // Two lines come before the first error, then 20 of the 25 errors, then the closing line that
    // counts the other 5: 23 in all.
    EXPECT_EQ(shown.size(), 2 + 20 + 1);
    EXPECT_EQ(shown[2], "line 1: no \"KEY = VALUE\"");
    EXPECT_EQ(shown.back(), "... and 5 more in the log.");
    EXPECT_TRUE(LogHas(PathOf("notes.txt") + ": line 25: no \"KEY = VALUE\""));

    // This file holds only a comment, so it has no faulty line, yet it is refused with a message
    // of its own.
    NextFileName = PathOf("empty.ini");
    Click(Main->ImportPresetsButton);
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[1], PathOf("empty.ini") + " holds no preset; nothing was imported.");
    EXPECT_EQ(ReadFile("Presets.qr"), before);
}

TEST_F(MainWindowPresetText, ACancelledFileChoiceOrQuestionWritesNothing)
{
    Start();
    NextFileName.clear();
    Click(Main->ImportPresetsButton);
    EXPECT_TRUE(LogHas("Import cancelled."));
    // The first export is cancelled at the question and so never reaches the file dialog; the
    // second passes the question and is cancelled by the empty file name.
    Answers.Then(Press(""));
    Click(Main->ExportPresetsButton);
    Answers.Then(Press("All Presets"));
    Click(Main->ExportPresetsButton);
    // One save question for two exports, since the first stopped earlier; the log still gets a
    // line for each.
    EXPECT_EQ(FileQuestions, (std::vector<QString>{"Import Presets (open)", "Export Presets (save)"}));
    const std::vector<QString> log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), QString("Export cancelled.")), 2);
    EXPECT_TRUE(Errors.empty());
    // The operator's own step, not a connection event.
    EXPECT_EQ(LoggedLevel("Import cancelled."), "progress");
    EXPECT_EQ(LoggedLevel("Export cancelled."), "progress");
}

} // namespace
