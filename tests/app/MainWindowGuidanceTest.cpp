// What the window tells the operator where the operator looks: a log that
// reads and copies at any time, start-up errors that name the file and the
// remedy over the window, why a device type takes no presets, what the
// lock waits for, and file dialogs that open in the user's own folders.
#include "MainWindowFixture.h"

#include "app/FileLocations.h"

#include <QClipboard>
#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Device types remembered, no preset chosen.
const char* const NothingChosen = "[Application]\r\nX position=10\r\nY position=20\r\n\r\n"
                                  "[Supported Devices]\r\nDevice ID 32=Kalvex Vesk\r\nDevice ID 33=Kalvex Lite\r\n"
                                  "Device ID 34=Kalvex Pro\r\nDevice ID 90=Brannoc 12/25\r\n";

class MainWindowGuidance : public MainWindowFixture {
protected:
    // The point in the log's view at a character of the document.
    QPoint At(int Position) const
    {
        QTextCursor c(Main->RichEdit->document());
        c.setPosition(Position);
        return Main->RichEdit->cursorRect(c).center();
    }
    // The operator drags over the log from one character to another.
    void Drag(int From, int To)
    {
        QWidget* view = Main->RichEdit->viewport();
        QTest::mousePress(view, Qt::LeftButton, {}, At(From));
        QTest::mouseMove(view, At((From + To) / 2));
        QTest::mouseMove(view, At(To));
        QTest::mouseRelease(view, Qt::LeftButton, {}, At(To));
    }
    QString Clipboard() const { return QGuiApplication::clipboard()->text(); }
    // The log's entries as it shows them, time stamps included.
    QStringList Entries() const { return Main->RichEdit->document()->toPlainText().split('\n'); }
};

} // namespace

// Before a preset is chosen the log is on: a long entry wraps within the
// view, entries are selected with the mouse and Ctrl+C copies them, one per
// line, and an entry logged meanwhile leaves the selection as it is.
TEST_F(MainWindowGuidance, TheLogWrapsAndCopiesBeforeAPresetIsChosen)
{
    WriteFile("Quarnel.ini", NothingChosen);
    AddPresets({"Boat"});
    Start();
    ASSERT_TRUE(Errors.empty());
    ASSERT_EQ(Main->ComboBox2->currentIndex(), -1);
    const QString longPath = "/home/operator/" + QString(30, 'x') + "/a-folder-name-with-no-space-in-it/Quarnel.log";
    Main->AddToLog("Cannot write the log file " + longPath + "; entries are shown here only.", 3);
    Main->AddToLog("second entry", 0);
    Main->AddToLog("third entry", 4);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));

    EXPECT_TRUE(Main->RichEdit->isEnabled());
    EXPECT_TRUE(Main->RichEdit->isVisible());
    // Wrapped: nothing to scroll sideways, and the long entry takes more
    // than one line of the view.
    const QTextBlock first = Main->RichEdit->document()->firstBlock();
    const QRectF laidOut = Main->RichEdit->document()->documentLayout()->blockBoundingRect(first);
    EXPECT_GT(first.layout()->lineCount(), 1);
    EXPECT_LE(laidOut.right(), Main->RichEdit->viewport()->width());
    EXPECT_EQ(Main->RichEdit->horizontalScrollBar()->maximum(), 0);

    // From the start of the second entry to the end of the third.
    const int from = first.next().position();
    const int to = Main->RichEdit->document()->characterCount() - 1;
    Drag(from, to);
    ASSERT_TRUE(Main->RichEdit->textCursor().hasSelection());
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Main->RichEdit, Qt::Key_C, Qt::ControlModifier);
    const QStringList entries = Entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(Clipboard(), entries[1] + "\n" + entries[2]);

    Main->AddToLog("a fourth entry while the operator reads", 0);
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(Main->RichEdit, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), entries[1] + "\n" + entries[2]) << "the selection stays";
    // Each entry keeps its colour.
    EXPECT_EQ(first.begin().fragment().charFormat().foreground().color(), QColor(Qt::red));
}

// The log's context menu copies the selection, or every entry when none is
// selected, and says which.
TEST_F(MainWindowGuidance, TheLogsContextMenuCopiesTheSelectionOrEveryEntry)
{
    WriteFile("Quarnel.ini", NothingChosen);
    AddPresets({"Boat"});
    Start();
    Main->AddToLog("one", 0);
    Main->AddToLog("", 5);
    Main->AddToLog("two", 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main.get()));

    const auto copyFromMenu = [this](const QString& Caption) {
        QWidget* view = Main->RichEdit->viewport();
        const QPoint at(view->width() / 2, view->height() / 2);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->mapToGlobal(at));
        QApplication::sendEvent(view, &event);
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* copy = menu->findChild<QAction*>("LogCopy");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->text().remove('&'), Caption);
        ASSERT_TRUE(copy->isEnabled());
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(copy).center());
        EXPECT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    };

    QGuiApplication::clipboard()->clear();
    copyFromMenu("Copy All");
    const QStringList entries = Entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(Clipboard(), entries.join('\n'));
    EXPECT_TRUE(entries[0].endsWith(": one")) << entries[0].toStdString();
    EXPECT_TRUE(entries[1].isEmpty());

    Drag(0, Main->RichEdit->document()->firstBlock().length() - 1);
    QGuiApplication::clipboard()->clear();
    copyFromMenu("Copy");
    EXPECT_EQ(Clipboard(), entries[0]);
}

// An error that stops start-up keeps its first line and adds the file's
// full path and what to do, in a box over the window, which stands where a
// first start puts it.
TEST_F(MainWindowGuidance, StartUpErrorsNameTheFileAndTheRemedyOverTheWindow)
{
    const struct {
        const char* Title;
        const char* Settings; // nullptr: no settings file; "/": a folder in its place
        bool Presets;         // an (empty) preset file is there
        const char* FirstLine;
        const char* Remedy;
        const char* File;
    } cases[] = {
        {"no settings file", nullptr, true, "Initialization file not found!", "Quarnel looks for its settings file at",
            "Quarnel.ini"},
        {"a folder in its place", "/", true, "Initialization file not found!",
            "is a folder: move it away first. Quarnel looks for its settings file at", "Quarnel.ini"},
        {"a number that is none", "[Application]\r\nY position=top\r\n", true, "'top' is not a valid integer value",
            "[Application] line \"Y position=top\" must hold a whole number", "Quarnel.ini"},
        {"no preset file", NothingChosen, false, "Cannot open the preset file", "An empty file is a preset file",
            "Presets.qr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Title);
        StartOver();
        for (const char* name : {"Quarnel.ini", "Presets.qr"})
            QFile::remove(PathOf(name));
        QDir(PathOf("Quarnel.ini")).removeRecursively();
        if (c.Settings && QByteArray(c.Settings) == "/")
            ASSERT_TRUE(QDir(Dir.path()).mkdir("Quarnel.ini"));
        else if (c.Settings)
            WriteFile("Quarnel.ini", c.Settings);
        if (c.Presets)
            WriteFile("Presets.qr", {});
        Errors.clear();
        ErrorParents.clear();
        Start();
        ASSERT_EQ(Errors.size(), 1u);
        const QStringList lines = Errors[0].split('\n');
        EXPECT_TRUE(lines[0].startsWith(c.FirstLine)) << lines[0].toStdString();
        const QString advice = lines.mid(1).join('\n');
        EXPECT_TRUE(advice.contains(c.Remedy)) << Errors[0].toStdString();
        EXPECT_TRUE(advice.contains("\"" + PathOf(c.File) + "\"")) << Errors[0].toStdString();
        EXPECT_EQ(ErrorParents[0], Main.get());
        EXPECT_FALSE(Main->Timer().isActive());
    }
    // The first line stays the message it always was.
    StartOver();
    QFile::remove(PathOf("Quarnel.ini"));
    Errors.clear();
    Start();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(Errors[0].section('\n', 0, 0), "Initialization file not found!");
    const QSize screen = QGuiApplication::primaryScreen()->size();
    EXPECT_EQ(Main->pos(), QPoint((screen.width() - Main->width()) / 2, (screen.height() - Main->height()) / 2));
}

// The shipped defaults, where they are installed, are named as the file to
// copy; with none, reinstalling the package is.
TEST_F(MainWindowGuidance, AMissingSettingsFileNamesTheDefaultToCopy)
{
    const QString defaults = PathOf("share");
    ASSERT_TRUE(QDir().mkpath(defaults));
    const QString shipped = QDir(defaults).filePath("Quarnel.ini");
    QFile(shipped).open(QIODevice::WriteOnly);
    const QString wanted = PathOf("Quarnel.ini");
    EXPECT_EQ(MissingSettingsAdvice(wanted, defaults), "Quarnel looks for its settings file at \"" + wanted +
            "\". Copy the default settings file \"" + shipped + "\" there and start Quarnel again.");
    EXPECT_TRUE(MissingSettingsAdvice(wanted, PathOf("nowhere")).contains("reinstalling the quarnel package puts it "
                                                                          "back as \"/usr/share/quarnel/Quarnel.ini\""));
}

// A type that takes no presets says why beside its selector for as long as
// it is chosen; a type that takes them clears it.
TEST_F(MainWindowGuidance, ATypeWithoutPresetsSaysWhyBesideTheSelector)
{
    WriteFile("Quarnel.ini", NothingChosen);
    AddPresets({"Boat"});
    Start();
    const QLabel* note = Main->findChild<QLabel*>("DeviceTypeNote");
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());

    const struct {
        const char* Type;
        const char* Said; // empty: nothing
    } picks[] = {
        {"Kalvex Vesk", "Kalvex Vesk takes no presets: presets are for Kalvex Lite and Kalvex Pro monitors."},
        {"Brannoc 12/25", "Brannoc 12/25 takes no presets: presets are for Kalvex Lite and Kalvex Pro monitors."},
        {"Kalvex Pro", ""},
        {"Kalvex Vesk", "Kalvex Vesk takes no presets: presets are for Kalvex Lite and Kalvex Pro monitors."},
        {"Kalvex Lite", ""},
    };
    for (const auto& p : picks) {
        SCOPED_TRACE(p.Type);
        ChooseDevice(p.Type);
        EXPECT_EQ(note->isVisible(), *p.Said != 0);
        if (*p.Said) {
            EXPECT_EQ(note->text(), p.Said);
            // Whole: its lines fit in the label as laid out.
            EXPECT_GE(note->height(), note->heightForWidth(note->width()));
            ASSERT_TRUE(WaitForTicks(1));
            EXPECT_TRUE(note->isVisible()) << "it stays while the type is chosen";
        }
    }
}

// Program stays off while the lock is ticked with no password, and the line
// under the field says so while it does.
TEST_F(MainWindowGuidance, AnEmptyLockPasswordIsSaidUnderTheField)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    Main->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    const QLabel* hint = Main->findChild<QLabel*>("LockPasswordHint");
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(hint->isVisible());

    QTest::mouseClick(Main->CheckBox1, Qt::LeftButton);
    ASSERT_TRUE(Main->CheckBox1->isChecked());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Program needs a lock password: type one, or untick the lock");
    QTest::keyClicks(Main->Edit1, "pw");
    EXPECT_FALSE(hint->isVisible());
    QTest::keyClick(Main->Edit1, Qt::Key_Backspace);
    QTest::keyClick(Main->Edit1, Qt::Key_Backspace);
    EXPECT_TRUE(hint->isVisible());
    QTest::mouseClick(Main->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(hint->isVisible());
}

// While the lock's password is asked again the status line says what it
// waits for, not the last settings written.
TEST_F(MainWindowGuidance, TheStatusLineSaysItWaitsForTheLockPassword)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    AddMonitor(34);
    Start();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro"));
    Main->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    QTest::mouseClick(Main->CheckBox1, Qt::LeftButton);
    QTest::keyClicks(Main->Edit1, "Harbour");
    ASSERT_TRUE(WaitUntil([&] { return Main->Button5->isEnabled(); }));

    QString shown;
    bool barShown = true;
    Answers.Then([&](QWidget* Dialog) {
        shown = Main->StatusLabel->text();
        barShown = Main->ProgressBar->isVisible();
        Dialog->findChild<QPushButton*>("Button2", Qt::FindDirectChildrenOnly)->click(); // Cancel
    });
    QTest::mouseClick(Main->Button5, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return Answers.Done() && !Main->ActionRunning(); }));
    EXPECT_EQ(shown, "Waiting for the installer lock password to be confirmed");
    EXPECT_FALSE(barShown);
    EXPECT_TRUE(LogHas("Error enabling installer lock! Aborted by user."));
}

// Export and Import open in the user's home, then in the folder last used
// by either in this run.
TEST_F(MainWindowGuidance, FileDialogsOpenInTheHomeFolderThenTheLastOneUsed)
{
    const QByteArray savedHome = qgetenv("HOME");
    const QString home = PathOf("home");
    const QString texts = PathOf("home/texts");
    ASSERT_TRUE(QDir().mkpath(texts));
    qputenv("HOME", home.toUtf8());
    WriteFile("Quarnel.ini", NothingChosen);
    AddPresets({"Boat"});
    Start();
    ChooseDevice("Kalvex Pro");

    QString opened;
    const auto folderThen = [&opened](TModalAnswers::TAction Then) {
        return [&opened, Then](QWidget* Dialog) {
            if (auto* dialog = qobject_cast<QFileDialog*>(Dialog))
                opened = dialog->directory().absolutePath();
            Then(Dialog);
        };
    };
    Answers.Then(folderThen(TypeFileName(texts + "/All.ini")));
    QTest::mouseClick(Main->ExportPresetsButton, Qt::LeftButton);
    EXPECT_TRUE(WaitForLog("Exported the preset 'Boat' to " + texts + "/All.ini.", 90000)) << Log().back().toStdString();
    EXPECT_EQ(opened, home);

    opened.clear();
    Answers.Then(folderThen([](QWidget* Dialog) { qobject_cast<QDialog*>(Dialog)->reject(); }));
    QTest::mouseClick(Main->ImportPresetsButton, Qt::LeftButton);
    EXPECT_TRUE(WaitForLog("Import cancelled."));
    EXPECT_EQ(opened, texts);
    qputenv("HOME", savedHome);
}
