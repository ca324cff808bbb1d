// Start-up, the settings file across a run, the log and the preset commands
// of the main window, with no device on the bus.
#include "MainWindowFixture.h"

#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

namespace {

// Writes a settings file and, where needed, a preset file, starts the window on them, and checks
// its controls, its log and the bytes left on disk. The files must be in place before Start, which
// reads them, and the settings are written back when Main closes. Answers to modal dialogs are
// queued in Answers before the click that opens them, since the click returns after the dialogs
// have closed. Error messages gather in Errors and are checked as a list. Tests that loop over
// cases drop the window before the next case. The last test runs the real program as a process of
// its own.
class MainWindowStartup : public MainWindowFixture {
protected:
    // The centred position start-up gives the window.
    QPoint Centred() const
    {
        const QSize screen = QGuiApplication::primaryScreen()->size();
        // Needs a live Main, as its size is part of the sum. With a screen 800 wide and a window
        // 601 wide, X is 199 / 2 = 99, rounded down.
        return {(screen.width() - Main->width()) / 2, (screen.height() - Main->height()) / 2};
    }
    // Reads the items in the order the selector shows them, so a comparison with this list checks
    // the sorting as well as the names.
    QStringList Presets() const
    {
        QStringList items;
        for (int i = 0; i < Main->ComboBox2->count(); ++i)
            items << Main->ComboBox2->itemText(i);
        return items;
    }
    // Opens the file through a store of its own, so the result is what was saved to disk and not
    // what the window holds. The lookup goes by type and name. A preset that is missing fails the
    // test without stopping it, and the bytes start as zeros so that the record is still built
    // from defined data.
    TKalvexProSetupRecord Stored(const char* Name, int32_t Type = 34)
    {
        std::array<uint8_t, TPresetRecord::SetupSize> bytes{};
        EXPECT_TRUE(TPresetStore(PathOf("Presets.qr").toStdString()).Load(Type, Name, bytes)) << Name;
        return TKalvexProSetupRecord::FromBytes(bytes);
    }
};

} // namespace

// What a run leaves in the settings file: the file before, and after
// start-up and close. {X} and {Y} stand for the centred window position.
struct TRunCase {
    const char* Name;
    const char* Before;
    // Compared byte for byte, so line ends, blank lines and the order of keys count as well as the
    // values.
    const char* After;
};

TEST_F(MainWindowStartup, SettingsFileAfterARun)
{
    // The first case goes from count 4 to 5. At 2147483647, the largest 32-bit signed value, one
    // more would overflow, so the count stays; from -2147483648 it goes to -2147483647. Plain line
    // feeds on input come out as carriage return and line feed, and a missing [Supported Devices]
    // section is added empty.
    const TRunCase cases[] = {
        {"count, position and comments carried; a third section dropped",
            "[Application]\r\nStartup count=4\r\n; a note\r\nX position=10\r\nY position=20\r\n"
            "[Other]\r\nA=1\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n",
            "[Application]\r\nStartup count=5\r\n; a note\r\nX position=10\r\nY position=20\r\n\r\n"
            "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"},
        {"no count and no position: count 1, window centred",
            "[Application]\n[Supported Devices]\nDevice ID 34=Kalvex Pro\n",
            "[Application]\r\nStartup count=1\r\nX position={X}\r\nY position={Y}\r\n\r\n"
            "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"},
        {"lower-case [application] is no section",
            "[application]\r\nStartup count=7\r\nX position=10\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n",
            "[Application]\r\nStartup count=1\r\nX position={X}\r\nY position={Y}\r\n\r\n"
            "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n"},
        {"the largest count stays, with no overflow",
            "[Application]\r\nStartup count=2147483647\r\nX position=10\r\nY position=20\r\n",
            "[Application]\r\nStartup count=2147483647\r\nX position=10\r\nY position=20\r\n\r\n[Supported Devices]\r\n"},
        {"a negative count counts up",
            "[Application]\r\nStartup count=-2147483648\r\nX position=10\r\nY position=20\r\n",
            "[Application]\r\nStartup count=-2147483647\r\nX position=10\r\nY position=20\r\n\r\n[Supported Devices]\r\n"},
        {"only X given: Y centred",
            "[Application]\r\nX position=10\r\nStartup count=1\r\n",
            "[Application]\r\nX position=10\r\nStartup count=2\r\nY position={Y}\r\n\r\n[Supported Devices]\r\n"},
    };
    for (const TRunCase& c : cases) {
        WriteFile("Quarnel.ini", c.Before);
        // An empty preset file counts as one with no presets. With no file at all start-up would
        // report an error, and the check on Errors below would fail.
        WriteFile("Presets.qr", {});
        Start();
        EXPECT_TRUE(Errors.empty()) << c.Name;
        // Taken before closing, while the window still has the size that start-up centred.
        const QPoint centred = Centred();
        Main->close();
        QString after = QString::fromLatin1(c.After);
        // A text without a mark passes through unchanged: where the file gave X, After holds the
        // number 10 and just {Y} may be left to fill in.
        after.replace("{X}", QString::number(centred.x())).replace("{Y}", QString::number(centred.y()));
        EXPECT_EQ(QString::fromLatin1(ReadFile("Quarnel.ini")), after) << c.Name;
        Main.reset();
    }
}

// The two coordinates are settled separately: X comes from the file, and Y, which the file lacks,
// falls back to the centred value.
TEST_F(MainWindowStartup, WindowStandsWhereTheFileSays)
{
    WriteFile("Quarnel.ini", "[Application]\r\nX position=10\r\n");
    WriteFile("Presets.qr", {});
    Start();
    EXPECT_EQ(Main->x(), 10);
    EXPECT_EQ(Main->y(), Centred().y());
}

struct TRememberCase {
    const char* Value;
    bool Remembered;
};

TEST_F(MainWindowStartup, RememberFlagsAreTrueInAnyCaseOnly)
{
    // The word "true" counts in whatever case it is written; "1", "yes" and an empty value count
    // as false, with no error reported.
    const TRememberCase cases[] = {{"TRUE", true}, {"true", true}, {"True", true}, {"1", false}, {"yes", false}, {"", false}};
    for (const TRememberCase& c : cases) {
        // The QByteArray comes first so that + joins text; two plain character pointers could not
        // be added.
        WriteFile("Quarnel.ini", QByteArray("[Application]\r\nRemember selected device=") + c.Value +
            "\r\nSelected device=Kalvex Pro\r\nRemember selected preset=" + c.Value +
            "\r\nSelected preset=Boat\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
        // AddPresets adds to a file that is already there, so the one from the case before has to
        // go first.
        QFile::remove(PathOf("Presets.qr"));
        AddPresets({"Anchor", "Boat"});
        Start();
        EXPECT_EQ(Main->ComboBox1->currentText(), c.Remembered ? "Kalvex Pro" : "") << c.Value;
        EXPECT_EQ(Main->SelectedDeviceType, c.Remembered ? 34 : -1) << c.Value;
        EXPECT_EQ(Main->ComboBox2->currentText(), c.Remembered ? "Boat" : "") << c.Value;
        // False for the remembered device too: programming needs a device on the bus, and there is
        // none here. Editing, checked next, needs just a chosen preset.
        EXPECT_EQ(Main->Button5->isEnabled(), false) << "no device yet: " << c.Value;
        EXPECT_EQ(Main->Button2->isEnabled(), c.Remembered) << c.Value;
        EXPECT_TRUE(Errors.empty()) << c.Value;
        Main.reset();
    }
}

// Code 200 fills a row of the selector but is left out of SupportedIDs, where 34 appears padded to
// three digits as "ID034". The lower-case key "device id 34" is accepted, though section names
// must match in case, and the comment line adds no row.
TEST_F(MainWindowStartup, TypeCodesAbove127AreListedButNotTakenUp)
{
    WriteFile("Quarnel.ini",
        "[Application]\r\n[Supported Devices]\r\nDevice ID 200=Future Monitor\r\ndevice id 34=Kalvex Pro\r\n; no device\r\n");
    WriteFile("Presets.qr", {});
    Start();
    ASSERT_EQ(Main->ComboBox1->count(), 2);
    EXPECT_EQ(Main->ComboBox1->itemText(0), "Future Monitor");
    EXPECT_EQ(Main->ComboBox1->itemText(1), "Kalvex Pro");
    EXPECT_EQ(Main->DeviceList().SupportedIDs, (std::vector<std::string>{"ID034=Kalvex Pro"}));
    // Choosing the row still sets the selected type to 200, so code that uses SelectedDeviceType
    // can meet a type that is not in SupportedIDs.
    ChooseDevice("Future Monitor");
    EXPECT_EQ(Main->SelectedDeviceType, 200);
}

// A settings file that cannot be read stops start-up with the message, and
// closing then writes nothing: the file the user has (or has not) stays.
TEST_F(MainWindowStartup, UnreadableSettingsFileStopsStartUpAndIsNotReplaced)
{
    struct TCase {
        const char* Name;
        // Returns void because ASSERT_TRUE leaves its function by a return without a value, so it
        // cannot stand in a lambda that returns something.
        std::function<void()> Prepare;
    } cases[] = {
        {"missing", [] {}},
        {"a folder in its place", [this] { ASSERT_TRUE(QDir(Dir.path()).mkdir("Quarnel.ini")); }},
    };
    for (const TCase& c : cases) {
        QFile::remove(PathOf("Quarnel.ini"));
        // Two removals, since QFile::remove takes away a file but not a folder, and a case may
        // leave a folder under this name.
        QDir(PathOf("Quarnel.ini")).removeRecursively();
        WriteFile("Presets.qr", {});
        c.Prepare();
        // Errors gathers across the cases, and the count of one below is for a single start-up.
        Errors.clear();
        Start();
        ASSERT_EQ(Errors.size(), 1u) << c.Name;
        // Just the first line is compared; further lines of the message are left open.
        EXPECT_EQ(Errors[0].section('\n', 0, 0), "Initialization file not found!") << c.Name;
        EXPECT_FALSE(Main->Timer().isActive()) << c.Name;
        EXPECT_EQ(Main->ComboBox1->count(), 0) << c.Name;
        EXPECT_FALSE(Main->GroupBox2->isEnabled()) << c.Name;
        Main->close();
        // Still one: closing adds no second message about the file it could not read.
        EXPECT_EQ(Errors.size(), 1u) << c.Name;
        // Asks for a plain file rather than for existence, because in the second case the folder
        // is still there and is meant to be.
        EXPECT_FALSE(QFileInfo(PathOf("Quarnel.ini")).isFile()) << c.Name;
        Main.reset();
    }
}

// A settings file with no section the program knows is kept as a copy
// before closing rewrites it.
TEST_F(MainWindowStartup, AFileWithNoKnownSectionIsKeptAsACopy)
{
    const QByteArray foreign = "[application]\r\nStartup count=7\r\n; theirs\r\n";
    WriteFile("Quarnel.ini", foreign);
    WriteFile("Presets.qr", {});
    Start();
    Main->close();
    // The count is 1 and not 8: the 7 stood under [application], which is not taken for the known
    // section.
    EXPECT_TRUE(ReadFile("Quarnel.ini").startsWith("[Application]\r\nStartup count=1\r\n"));
    EXPECT_EQ(ReadFile("Backup of Quarnel.ini"), foreign);
}

TEST_F(MainWindowStartup, BadNumberStopsStartUpButKeepsTheFile)
{
    WriteFile("Quarnel.ini", "[Application]\r\nStartup count=many\r\n; note\r\n\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    WriteFile("Presets.qr", {});
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].section('\n', 0, 0), "'many' is not a valid integer value");
    EXPECT_FALSE(Main->Timer().isActive());
    // Moves the window to a place of its own, so the 30 and 40 found in the file show that closing
    // wrote the position even though start-up had stopped.
    Main->move(30, 40);
    Main->close();
    // The count that could not be read keeps its text "many" instead of being reset. The new
    // position keys go after the comment but before the blank line that ends the section.
    EXPECT_EQ(ReadFile("Quarnel.ini"),
        "[Application]\r\nStartup count=many\r\n; note\r\nX position=30\r\nY position=40\r\n\r\n"
        "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
}

TEST_F(MainWindowStartup, MissingPresetFileIsReportedAndNothingIsCreated)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].startsWith("Cannot open the preset file")) << Errors[0].toStdString();
    EXPECT_FALSE(Main->Timer().isActive());
    Main->close();
    EXPECT_FALSE(QFile::exists(PathOf("Presets.qr")));
    // The settings were read, so they are written back.
    EXPECT_TRUE(ReadFile("Quarnel.ini").startsWith("[Application]\r\nStartup count=3\r\n"));
}

TEST_F(MainWindowStartup, TornPresetFileIsReportedAndNeverRewritten)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    QByteArray torn = ReadFile("Presets.qr");
    // One whole record followed by 100 stray bytes, as a write that was cut short might leave it.
    torn.append(100, 'x');
    WriteFile("Presets.qr", torn);
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_TRUE(Errors[0].contains("not a whole number of presets")) << Errors[0].toStdString();

    // The commands that rewrite the file refuse as well.
    Answers.Then("Other", true);
    Answers.ThenButton(true); // Ok in the setup dialog
    // New runs through both queued dialogs, the name and then the setup, before the store refuses;
    // that refusal is the second entry in Errors.
    Main->Button1->click();
    EXPECT_TRUE(Answers.Done());
    EXPECT_EQ(Errors.size(), 2u);
    // Called directly rather than through Button4, the removal lets the exception out to the
    // caller, so the test can check its type.
    EXPECT_THROW(Main->RemovePreset("Boat"), EPresetFileError);
    EXPECT_EQ(ReadFile("Presets.qr"), torn);
    EXPECT_FALSE(QFile::exists(PathOf("Backup of Presets.qr")));
}

TEST_F(MainWindowStartup, LogLinesHaveTimeColourAndFileEntries)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    // The second argument is the kind of line: 0 progress, 1 connection, 3 error, 4 success, and 5
    // a blank separator. The kind decides the colour in the window and the word in the file.
    Main->AddToLog("step", 0);
    Main->AddToLog("Connected: Kalvex Pro", 1);
    Main->AddToLog("", 5);
    Main->AddToLog("failed", 3);
    Main->AddToLog("done", 4);
    EXPECT_EQ(Log(), (std::vector<QString>{"step", "Connected: Kalvex Pro", "", "failed", "done"}));

    const QTextDocument* doc = Main->RichEdit->document();
    const QRegularExpression stamped(R"(^\d\d:\d\d:\d\d: )");
    // One colour for each log line, in the order added above. The third is a filler for the
    // separator, which the loop skips before it compares colours.
    const QColor colours[] = {Qt::black, Qt::black, QColor(), Qt::red, QColor(0, 128, 0)};
    int i = 0;
    // The counter moves in the loop header, so the continue for the separator still advances it
    // and the later colours stay matched to their lines.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next(), ++i) {
        if (i == 2) {
            EXPECT_TRUE(b.text().isEmpty()) << "the separator has no time";
            continue;
        }
        EXPECT_TRUE(stamped.match(b.text()).hasMatch()) << b.text().toStdString();
        const QTextCharFormat format = b.begin().fragment().charFormat();
        EXPECT_EQ(format.foreground().color(), colours[i]) << i;
        EXPECT_EQ(format.font().pointSize(), 8) << i;
    }

    const QStringList file = QString::fromUtf8(ReadFile("Quarnel.log")).split('\n', Qt::SkipEmptyParts);
    // Five lines were added but four are expected: the separator is for the window and gets no
    // entry in the file.
    ASSERT_EQ(file.size(), 4);
    const QRegularExpression entry(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\t(\w+)\t(.*)$)");
    const char* expected[][2] = {{"progress", "step"}, {"connection", "Connected: Kalvex Pro"}, {"error", "failed"}, {"success", "done"}};
    for (int n = 0; n < 4; ++n) {
        const auto m = entry.match(file[n]);
        ASSERT_TRUE(m.hasMatch()) << file[n].toStdString();
        EXPECT_EQ(m.captured(1), expected[n][0]);
        EXPECT_EQ(m.captured(2), expected[n][1]);
    }

    Main->ClearLog();
    EXPECT_TRUE(Log().empty());
}

TEST_F(MainWindowStartup, UnwritableLogFileIsSaidOnceInTheWindow)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    ASSERT_TRUE(QDir(Dir.path()).mkdir("Quarnel.log")); // a folder cannot be appended to
    Start();
    Main->AddToLog("one", 0);
    Main->AddToLog("two", 0);
    const std::vector<QString> log = Log();
    // Three lines from two calls: "one" is shown, its failed write adds the message, and "two"
    // fails to reach the file as well but adds no second message.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "one");
    EXPECT_TRUE(log[1].startsWith("Cannot write the log file")) << log[1].toStdString();
    EXPECT_EQ(log[2], "two");
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindowStartup, EveryPartHasItsNameAndCaption)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    const std::pair<const char*, const char*> captions[] = {
        {"GroupBox1", " Select Device "}, {"GroupBox2", " Select Preset "}, {"GroupBox3", " Actions "},
        {"GroupBox4", " Program "}, {"Label1", "Device :"}, {"Label2", "Preset :"}, {"Label3", "Password :"},
        {"Label4", "Log :"}, {"Button1", "New..."}, {"Button2", "Edit..."}, {"Button3", "Save As..."},
        {"Button4", "Remove"}, {"Button5", "Program (F5)"}, {"Button6", "Read (F7)"}, {"Button7", "Verify (F8)"},
        {"Button8", "Close"}, {"CheckBox1", "Enable Installer Lock"}, {"CheckBox2", "Clear History and Status"},
        {"ExportPresetsButton", "Export..."}, {"ImportPresetsButton", "Import..."}, {"ValuesButton", "Values (F9)"}};
    for (const auto& [name, caption] : captions) {
        QWidget* w = Main->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        // A group box keeps its caption in the property "title", the other controls in "text". A
        // control without the property would give an empty string and fail the comparison.
        const QString text = w->property(qobject_cast<QGroupBox*>(w) ? "title" : "text").toString();
        EXPECT_EQ(text, caption) << name;
    }
    for (const char* name : {"ComboBox1", "ComboBox2", "Edit1", "RichEdit"})
        EXPECT_NE(Main->findChild<QWidget*>(name), nullptr) << name;
    EXPECT_EQ(Main->Timer().interval(), 500);
    EXPECT_EQ(Main->windowTitle(), "Quarnel");
    EXPECT_EQ(Main->Edit1->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(Main->RichEdit->isReadOnly());
    EXPECT_FALSE(Main->ComboBox1->isEditable());
    EXPECT_EQ(Main->minimumSize(), Main->maximumSize()) << "fixed size";
    EXPECT_EQ(Main->DeviceList().EnabledCOMPorts, "COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10");
}

// ---------------------------------------------------------------------------
// Preset commands

TEST_F(MainWindowStartup, SelectionsAreRememberedAndControlsFollowThem)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Boat"});
    AddPresets({"Lite one"}, 33);
    Start();
    Main->AddToLog("kept", 0);

    // Choosing a device clears the preset even when the type stays 34, while the log is emptied on
    // a change of type, as the switch to 33 below shows.
    ChooseDevice("Kalvex Pro"); // the same type: the log stays, the preset goes
    EXPECT_EQ(Log(), (std::vector<QString>{"kept"}));
    EXPECT_EQ(Main->ComboBox2->currentIndex(), -1);
    EXPECT_FALSE(Main->Button2->isEnabled());
    EXPECT_FALSE(Main->GroupBox3->isEnabled());
    EXPECT_TRUE(Main->Button1->isEnabled());

    ChooseDevice("Kalvex Lite"); // another type: the log is emptied
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(Main->SelectedDeviceType, 33);
    EXPECT_EQ(Presets(), QStringList{"Lite one"});
    ChoosePreset("Lite one");
    EXPECT_TRUE(Main->Button2->isEnabled());
    EXPECT_TRUE(Main->GroupBox4->isEnabled());
    EXPECT_FALSE(Main->Edit1->isEnabled());
    // The password field follows the lock's check box: off when the preset is chosen, on once the
    // box is ticked.
    Main->CheckBox1->click();
    EXPECT_TRUE(Main->Edit1->isEnabled());

    Main->close();
    const QString ini = QString::fromLatin1(ReadFile("Quarnel.ini"));
    EXPECT_TRUE(ini.contains("\r\nSelected device=Kalvex Lite\r\n")) << ini.toStdString();
    EXPECT_TRUE(ini.contains("\r\nSelected preset=Lite one\r\n")) << ini.toStdString();
}

// An open list leaves the rows that hang on its choice alone: the device
// list the preset row and the preset commands, the preset list the commands
// and everything after them.
TEST_F(MainWindowStartup, AnOpenListLeavesTheRowsThatHangOnIt)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    ASSERT_TRUE(Main->Button2->isEnabled());

    Main->ComboBox1->showPopup();
    ASSERT_TRUE(Main->ComboBox1->DroppedDown());
    // With no preset chosen Button2 would go grey, but the device list is still open, so it stays
    // enabled until the list closes.
    Main->ComboBox2->setCurrentIndex(-1);
    // Called directly so that the checks below don't depend on when the window's timer next fires.
    Main->UpdateControls();
    EXPECT_TRUE(Main->Button2->isEnabled()); // the preset commands wait for the list to close
    EXPECT_TRUE(Main->GroupBox2->isEnabled());
    EXPECT_FALSE(Main->GroupBox3->isEnabled()); // the rows after them follow at once
    EXPECT_TRUE(Main->RichEdit->isEnabled()) << "the log is on whatever is chosen";
    Main->ComboBox1->hidePopup();
    ASSERT_TRUE(ListClosed(Main->ComboBox1));
    EXPECT_FALSE(Main->Button2->isEnabled());

    ChoosePreset("Boat");
    ASSERT_TRUE(Main->Button2->isEnabled());
    Main->ComboBox2->showPopup();
    ASSERT_TRUE(Main->ComboBox2->DroppedDown());
    Main->ComboBox2->setCurrentIndex(-1);
    Main->UpdateControls();
    // This time the preset list itself is open, so the groups after it wait too; with the device
    // list open, GroupBox3 went grey at once.
    EXPECT_TRUE(Main->Button2->isEnabled());
    EXPECT_TRUE(Main->GroupBox3->isEnabled());
    EXPECT_TRUE(Main->GroupBox4->isEnabled());
}

// A preset picked without opening the list (arrow keys, the mouse wheel) is
// loaded as one picked from it: what the selector shows is what Edit stores.
struct TQuietPick {
    const char* Name;
    std::function<void(QComboBox&)> Pick;
};

// The list is sorted, so Anchor stands above Boat although Boat was stored first. One step up, the
// letter A and one notch of the wheel therefore lead from Boat to the same preset.
const TQuietPick QuietPicks[] = {
    {"arrow key", [](QComboBox& Box) { QTest::keyClick(&Box, Qt::Key_Up); }},
    {"letter", [](QComboBox& Box) { QTest::keyClick(&Box, Qt::Key_A); }},
    {"mouse wheel",
     [](QComboBox& Box) {
         const QPointF at(Box.width() / 2.0, Box.height() / 2.0);
         // An angle of 120 is one notch of an ordinary wheel, and a positive value turns away from
         // the user, which moves the selection up.
         QWheelEvent wheel(at, Box.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         // Delivered before the call returns, so the event can live on the stack.
         QApplication::sendEvent(&Box, &wheel);
     }},
};

TEST_F(MainWindowStartup, APresetPickedWithoutOpeningTheListIsLoaded)
{
    for (const TQuietPick& pick : QuietPicks) {
        SCOPED_TRACE(pick.Name);
        StartOver();
        QFile::remove(PathOf("Presets.qr"));
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat"});
        // The value 3 marks Anchor's setup; Boat holds 52. The two numbers tell which setup was
        // loaded and where it was stored.
        AddPresetWithAutoSync("Anchor", 3);
        Start();
        ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

        pick.Pick(*Main->ComboBox2);
        ASSERT_EQ(Main->ComboBox2->currentText(), "Anchor");
        EXPECT_EQ(Setup->Setup.AutoSyncVoltage, 3u);
        EXPECT_EQ(SettingsValue(Main->ApplicationSettings, "Selected preset"), "Anchor");

        Answers.ThenButton(true);
        // Ok with nothing changed stores the loaded setup under the selected name. Had the pick
        // changed the name alone, Boat's 52 would now be written over Anchor's 3.
        Main->Button2->click();
        EXPECT_EQ(Stored("Boat").AutoSyncVoltage, 52u) << "Boat keeps its own settings";
        EXPECT_EQ(Stored("Anchor").AutoSyncVoltage, 3u);
    }
}

TEST_F(MainWindowStartup, NewAsksForANameAndStoresTheDefaultsHoweverSetupCloses)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Cargo"});
    Start();
    Setup->Setup.SetSlot(0, 77); // what was loaded before; New starts afresh
    TKalvexProSetupRecord defaults;
    defaults.LoadDefaults();

    QString caption, shown;
    Answers.Then([&](QWidget* d) {
        caption = d->windowTitle();
        shown = d->findChild<QLineEdit*>("Edit1")->text();
        d->findChild<QLineEdit*>("Edit1")->setText("Boat");
        d->findChild<QPushButton*>("Button1")->click();
    });
    // The preset is stored with the defaults once it has its name, so Cancel here drops later
    // changes but not the preset.
    Answers.ThenButton(false); // Cancel in the setup dialog
    Main->Button1->click();
    EXPECT_TRUE(Answers.Done());
    EXPECT_EQ(Answers.Seen, (std::vector<QString>{"SavePreset", "SetupKalvexPro"}));
    EXPECT_EQ(caption, "New Preset");
    EXPECT_EQ(shown, "New Preset");
    EXPECT_EQ(Presets(), (QStringList{"Anchor", "Boat", "Cargo"}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat");
    EXPECT_EQ(Stored("Boat"), defaults);

    // Cancel at the name: nothing happens.
    const QByteArray before = ReadFile("Presets.qr");
    Answers.Then("Dinghy", false);
    Main->Button1->click();
    EXPECT_EQ(ReadFile("Presets.qr"), before);
    EXPECT_TRUE(Errors.empty());
}

TEST_F(MainWindowStartup, EditStoresOnOkOnly)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Anchor", "Boat"});
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");
    const QByteArray before = ReadFile("Presets.qr");

    Answers.Then([](QWidget* d) {
        // The change goes into the dialog's working copy. The cast is unchecked and relies on Edit
        // opening the Kalvex Pro setup dialog for this device type.
        static_cast<TSetupKalvexPro*>(d)->Frame()->WorkingSetup.SetSlot(0, 3);
        d->findChild<QPushButton*>("Button2")->click();
    });
    Main->Button2->click();
    // Compares the whole file, so a rewrite that touched another preset would show too.
    EXPECT_EQ(ReadFile("Presets.qr"), before) << "Cancel stores nothing";

    Answers.Then([](QWidget* d) {
        static_cast<TSetupKalvexPro*>(d)->Frame()->WorkingSetup.SetSlot(0, 3);
        d->findChild<QPushButton*>("Button1")->click();
    });
    Main->Button2->click();
    EXPECT_EQ(Stored("Boat").Slot(0), 3u);
    EXPECT_EQ(Presets(), (QStringList{"Anchor", "Boat"}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Boat");
    EXPECT_FALSE(QFile::exists(PathOf("Backup of Presets.qr")));
}

TEST_F(MainWindowStartup, SaveAsReplacesTheNameAcrossDeviceTypes)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    AddPresets({"Van"}, 33);
    Start();
    QString shown;
    Answers.Then([&](QWidget* d) {
        shown = d->findChild<QLineEdit*>("Edit1")->text();
        EXPECT_EQ(d->windowTitle(), "Save Preset");
        // "Van" already belongs to a preset of type 33. Names are unique across types, so saving
        // the type 34 setup under it removes the other one: "Van" joins the list shown and the
        // list for type 33 ends up empty.
        d->findChild<QLineEdit*>("Edit1")->setText("Van");
        d->findChild<QPushButton*>("Button1")->click();
    });
    Main->Button3->click();
    EXPECT_EQ(shown, "Boat");
    EXPECT_EQ(Presets(), (QStringList{"Boat", "Van"}));
    EXPECT_EQ(Main->ComboBox2->currentText(), "Van");
    EXPECT_TRUE(TPresetStore(PathOf("Presets.qr").toStdString()).List(33).empty());
}

struct TRemoveCase {
    const char* Name;
    std::vector<const char*> Presets;
    const char* Selected;
    bool Yes;
    QStringList Left;
    // Empty when no preset is left to select; the loop also reads it as whether Remove should stay
    // enabled.
    QString SelectedAfter;
};

TEST_F(MainWindowStartup, RemoveAsksAndKeepsThePositionOrTakesTheLast)
{
    // The selection keeps its index where it can. Removing B at index 1 of A, B, C moves C to
    // index 1; removing C at index 2 leaves nothing there, so the last one, B, is taken.
    const TRemoveCase cases[] = {
        {"middle: the next takes its place", {"A", "B", "C"}, "B", true, {"A", "C"}, "C"},
        {"last: the new last", {"A", "B", "C"}, "C", true, {"A", "B"}, "B"},
        {"only: nothing selected", {"A"}, "A", true, {}, ""},
        {"No: nothing removed", {"A", "B"}, "A", false, {"A", "B"}, "A"},
    };
    for (const TRemoveCase& c : cases) {
        WriteFile("Quarnel.ini", RememberingSettings);
        WriteFile("Presets.qr", {});
        for (const char* name : c.Presets)
            AddPresets({name});
        AddPresets({"Other"}, 33); // another type's preset stays
        Start();
        // The preset remembered in the settings is not among these, so the case has to choose its
        // own before Remove is enabled.
        ChoosePreset(c.Selected);
        ASSERT_TRUE(Main->Button4->isEnabled()) << c.Name;
        Questions.clear();
        ConfirmAnswer = c.Yes;
        Main->Button4->click();
        // Compares the whole list, so the question must be asked exactly once and must name the
        // preset.
        EXPECT_EQ(Questions, (std::vector<QString>{QString("Are you sure you want to remove the preset '") + c.Selected + "'?"}))
            << c.Name;
        EXPECT_EQ(Presets(), c.Left) << c.Name;
        EXPECT_EQ(Main->ComboBox2->currentText(), c.SelectedAfter) << c.Name;
        EXPECT_EQ(Main->Button4->isEnabled(), !c.SelectedAfter.isEmpty()) << c.Name;
        EXPECT_EQ(TPresetStore(PathOf("Presets.qr").toStdString()).List(33), std::vector<std::string>{"Other"}) << c.Name;
        Main.reset();
    }
}

// Every caption fits its control, in the main window and in its small
// dialogs, with the platform's font.
TEST_F(MainWindowStartup, NoCaptionIsClipped)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    std::vector<QWidget*> windows{Main.get()};
    for (const char* name : {"SavePreset", "ConfirmPassword", "InstallerLockOff"}) {
        auto* dialog = Main->findChild<QDialog*>(name);
        ASSERT_NE(dialog, nullptr) << name;
        dialog->show(); // lays it out as the operator sees it
        windows.push_back(dialog);
    }
    for (QWidget* window : windows) {
        // Applies the layout now; otherwise the sizes read below could be from before it was
        // worked out.
        window->layout()->activate();
        int checked = 0;
        for (QWidget* w : window->findChildren<QWidget*>()) {
            const bool captioned = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w);
            // The window's own controls; its dialogs are windows of their own.
            if (!captioned || w->window() != window || !w->isVisibleTo(window))
                continue;
            ++checked;
            // A group box counts its title in minimumSizeHint, while its sizeHint comes from the
            // layout inside it and could miss a title that is too wide.
            const QSize need = qobject_cast<QGroupBox*>(w) ? w->minimumSizeHint() : w->sizeHint();
            EXPECT_GE(w->width(), need.width()) << window->objectName().toStdString() << "." << w->objectName().toStdString();
            EXPECT_GE(w->height(), need.height()) << window->objectName().toStdString() << "." << w->objectName().toStdString();
            // Inside its parent, too.
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << window->objectName().toStdString() << "." << w->objectName().toStdString();
        }
        // Guards against a loop that passes because it found nothing to measure: at least three
        // captions must have been checked in the window.
        EXPECT_GT(checked, 2) << window->objectName().toStdString();
        if (window != Main.get())
            window->hide();
    }
    // A picture of the window for the eye, beside the test programs.
    Main->grab().save("MainWindow.png");
}

// SIGTERM ends the real program while start-up's error box is open: the
// box is dismissed, the settings file written, and the process exits.
TEST_F(MainWindowStartup, TerminationEndsTheProgramWhileAStartUpBoxIsOpen)
{
    // The count "many" makes start-up stop with an error box, and no one is there to close it.
    WriteFile("Quarnel.ini", "[Application]\r\nStartup count=many\r\n[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\n");
    WriteFile("Presets.qr", {});
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program run where there is no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/Quarnel", {"--settings", Dir.path()});
    ASSERT_TRUE(program.waitForStarted(30000));
    // The log's first line comes just before start-up, whose box then waits.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(PathOf("Quarnel.log")).size() > 0; }, 30000));
    program.terminate();
    // Kept in a variable so that a program that hangs can be killed before the assertion leaves
    // the test.
    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    ASSERT_TRUE(ended) << "the program stayed with its box open";
    // A process ended by the signal itself would count as crashed, so this shows that the program
    // handled SIGTERM and left by its own exit.
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // The file written at the start has no position, so finding one shows that the settings were
    // saved on the way out.
    EXPECT_TRUE(ReadFile("Quarnel.ini").contains("X position=")) << ReadFile("Quarnel.ini").toStdString();
}
