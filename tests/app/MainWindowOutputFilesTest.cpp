// Export... into the program's own files, and what the log shows
// of a text with escape codes, with the file dialog answered as an operator
// answers it: the name typed into its field, Enter, and Yes when it asks
// whether to replace what is there.
#include "MainWindowFixture.h"

#include "app/PresetRecordText.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

namespace {

class MainWindowOutputFiles : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        WriteFile("Quarnel.ini", RememberingSettings);
        AddPresets({"Boat", "Dock"});
    }

    // Presses the button of Text in a question.
    static TModalAnswers::TAction Press(const QString& Text)
    {
        return [Text](QWidget* Dialog) {
            auto* box = qobject_cast<QMessageBox*>(Dialog);
            if (!box) {
                ADD_FAILURE() << "no question but a " << Dialog->metaObject()->className();
                qobject_cast<QDialog*>(Dialog)->reject();
                return;
            }
            for (QAbstractButton* button : box->buttons())
                if (button->text().remove('&') == Text) {
                    button->click();
                    return;
                }
            box->button(QMessageBox::Cancel)->click();
            FAIL() << "no button " << Text.toStdString();
        };
    }
    // Export... of every preset into FileName, until the log says Logged;
    // Replace answers the dialog's question whether to replace what is there.
    void ExportAllTo(const QString& FileName, bool Replace, const QString& Logged)
    {
        Answers.Then(Press("All Presets"));
        Answers.Then(TypeFileName(FileName));
        if (Replace)
            Answers.Then(Press("Yes"));
        QTest::mouseClick(Main->ExportPresetsButton, Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([this] { return Answers.Done(); })) << "a question was not asked";
        EXPECT_TRUE(WaitForLog(Logged, 90000)) << Log().back().toStdString();
    }
};

} // namespace

// The program's own files, under a name the dialog gives that leads to them
// (a link, a second hard link), are refused after the
// dialog's question whether to replace them: said in the log and a box, and
// left as they were. Another name is written as before. (The dialog itself
// offers no FIFO or device to save into; the command line's tests cover those.)
TEST_F(MainWindowOutputFiles, ExportRefusesTheProgramsOwnFilesUnderAnyName)
{
    ASSERT_EQ(::symlink("Presets.qr", PathOf("link.ini").toUtf8().constData()), 0);
    ASSERT_EQ(::link(PathOf("Quarnel.ini").toUtf8().constData(), PathOf("hard.ini").toUtf8().constData()), 0);
    const QByteArray presets = ReadFile("Presets.qr");
    const QByteArray settings = ReadFile("Quarnel.ini");
    Start();
    ASSERT_EQ(Main->ComboBox2->currentText(), "Boat");

    const struct {
        const char* Output;
        const char* What;
        const char* Is;
    } cases[] = {
        {"link.ini", "the preset file", "Presets.qr"},
        {"hard.ini", "the settings file", "Quarnel.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        Errors.clear();
        const QString said =
            "\"" + PathOf(c.Output) + "\" is " + c.What + " (" + PathOf(c.Is) + "); choose another file";
        ExportAllTo(PathOf(c.Output), true, said);
        ASSERT_EQ(Errors.size(), 1u);
        EXPECT_EQ(Errors[0], said);
    }
    EXPECT_EQ(ReadFile("Presets.qr"), presets);
    EXPECT_EQ(ReadFile("Quarnel.ini"), settings);
    EXPECT_TRUE(QFileInfo(PathOf("link.ini")).isSymLink());

    Errors.clear();
    ExportAllTo(PathOf("out.ini"), false, "Exported 2 presets to " + PathOf("out.ini") + ".");
    EXPECT_EQ(ReadFile("out.ini").toStdString(),
        PresetRecordsText(TPresetStore(PathOf("Presets.qr").toStdString()).Records()));
    EXPECT_TRUE(Errors.empty());
}

// Escape codes in a text's key and a file's name reach the log shown as
// \xHH, in the window and in the log file: none clears or retitles the
// terminal that shows the log file.
TEST_F(MainWindowOutputFiles, TheLogShowsEscapeCodesOfAnImportedTextAsText)
{
    TKalvexProSetupRecord record;
    record.LoadDefaults();
    TPresetText preset;
    preset.Name = "Harbour";
    preset.DeviceType = 34;
    preset.Setup = record.ToBytes();
    const QString file = PathOf("bad\x1b]0;T\x07.ini");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(ExportPresetText({preset}) + "\x1b]0;TITLE-INJECTED\x07\x1b[2J = 1\n"));
    }
    Start();
    Answers.Then([file](QWidget* Dialog) {
        auto* dialog = qobject_cast<QFileDialog*>(Dialog);
        ASSERT_NE(dialog, nullptr) << Dialog->metaObject()->className();
        // The name is chosen in the dialog: its escape codes cannot be typed.
        dialog->selectFile(file);
        QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    });
    QTest::mouseClick(Main->ImportPresetsButton, Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([this] { return Answers.Done() && !Errors.empty(); }));

    const QString shownFile = PathOf("bad\\x1b]0;T\\x07.ini");
    const std::vector<QString> log = Log();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& Line) {
        return Line.startsWith(shownFile + ": line ") &&
               Line.endsWith(": \\x1b]0;TITLE-INJECTED\\x07\\x1b[2J: unknown setting");
    })) << log.back().toStdString();
    QFile logFile(PathOf("Quarnel.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray logged = logFile.readAll();
    EXPECT_TRUE(logged.contains("\\x1b]0;TITLE-INJECTED\\x07\\x1b[2J: unknown setting")) << logged.toStdString();
    for (const QString& line : Log())
        for (QChar c : line)
            EXPECT_FALSE(c.category() == QChar::Other_Control) << line.toStdString();
    for (char c : logged)
        EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t') << int(c);
    EXPECT_EQ(logged.count('\x7f'), 0);
}
