// The name asked for by New and Save As: a name the preset file cannot take
// keeps the dialog open with what was typed and says why; nothing is stored.
#include "MainWindowFixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>

namespace {

class MainWindowPresetNames : public MainWindowFixture {
protected:
    // Types Name over the field's text as the operator does (pasted where a
    // key cannot type it, such as a tab or an escape code; letters beyond
    // ASCII come from the input method), then presses Ok with the mouse or
    // with Enter.
    static void TypeAndOk(QWidget* Dialog, const QString& Name, bool Enter)
    {
        auto* edit = Dialog->findChild<QLineEdit*>("Edit1");
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        bool ascii = true;
        qsizetype control = -1; // where the first control character is
        for (qsizetype i = 0; i < Name.size(); ++i) {
            const char16_t c = Name[i].unicode();
            ascii = ascii && c >= 0x20 && c < 0x7f;
            if (control < 0 && c != '\t' && (c < 0x20 || (c >= 0x7f && c < 0xa0)))
                control = i;
        }
        if (control >= 0) {
            // The letters before it typed, the rest pasted with Ctrl+V.
            QTest::keyClicks(edit, Name.left(control));
            QApplication::clipboard()->setText(Name.mid(control));
            QTest::keySequence(edit, QKeySequence::Paste);
        } else if (Name.contains('\t')) {
            edit->insert(Name);
        } else if (!ascii) {
            QInputMethodEvent typed;
            typed.setCommitString(Name);
            QApplication::sendEvent(edit, &typed);
        } else {
            QTest::keyClicks(edit, Name);
        }
        if (Enter)
            QTest::keyClick(edit, Qt::Key_Return);
        else
            QTest::mouseClick(Dialog->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    }
};

} // namespace

TEST_F(MainWindowPresetNames, ANameThatShowsNothingOrCannotBeStoredKeepsTheDialogOpen)
{
    const struct {
        QString Name;
        const char* Says; // what the dialog says; null: stored as typed
    } cases[] = {
        {"", "is empty"},
        {"   ", "is blank"},
        {"\t", "is blank"},
        {QString::fromUtf8("\u0141\u00F3d\u017A"), "cannot store"},
        // Control codes show as nothing in the list and act on a terminal.
        {QString::fromUtf8("Boat\x1b[2J"), "\"Boat\\x1b[2J\" holds the control character \\x1b"},
        {"Bell\x07", "holds the control character \\x07"},
        {QString("Dock") + QChar(0x9d) + "0;T", "holds the control character \\xc2\\x9d"},
        {"A", nullptr},
        {" A ", nullptr},
    };
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    int run = 0;
    for (const auto& c : cases) {
        for (bool enter : {false, true}) {
            SCOPED_TRACE(c.Name.toStdString() + (enter ? " with Enter" : " with a click on Ok"));
            const QByteArray before = ReadFile("Presets.qr");
            bool open = false;
            QString kept, said;
            Answers.Then([&](QWidget* d) { TypeAndOk(d, c.Name, enter); });
            if (c.Says) {
                // Still open, with the name as typed and the reason: the
                // operator mends it or cancels.
                Answers.Then([&](QWidget* d) {
                    open = d->isVisible();
                    kept = d->findChild<QLineEdit*>("Edit1")->text();
                    auto* problem = d->findChild<QLabel*>("NameProblem");
                    said = problem && problem->isVisible() ? problem->text() : QString();
                    d->findChild<QPushButton*>("Button2")->click();
                });
            }
            // New and Save As alike ask through the same dialog.
            if (++run % 2) {
                Main->Button3->click();
            } else {
                if (!c.Says)
                    Answers.ThenButton(false); // the setup dialog: New stores the defaults all the same
                Main->Button1->click();
            }
            EXPECT_TRUE(Answers.Done());
            EXPECT_TRUE(Errors.empty()) << Errors.front().toStdString();
            Errors.clear();
            if (c.Says) {
                EXPECT_TRUE(open);
                EXPECT_EQ(kept, c.Name);
                EXPECT_TRUE(said.contains(c.Says)) << said.toStdString();
                EXPECT_EQ(ReadFile("Presets.qr"), before);
            } else {
                EXPECT_TRUE(PresetItems().contains(c.Name)) << PresetItems().join("|").toStdString();
                EXPECT_EQ(Main->ComboBox2->currentText(), c.Name);
            }
        }
    }
}

// The reason goes once the dialog is opened again.
TEST_F(MainWindowPresetNames, TheReasonIsGoneWhenTheDialogOpensAgain)
{
    WriteFile("Quarnel.ini", RememberingSettings);
    AddPresets({"Boat"});
    Start();
    Answers.Then([](QWidget* d) { TypeAndOk(d, "  ", false); });
    Answers.ThenButton(false);
    Main->Button3->click();
    ASSERT_TRUE(Answers.Done());
    bool shown = true;
    Answers.Then([&](QWidget* d) {
        shown = d->findChild<QLabel*>("NameProblem")->isVisible();
        d->findChild<QPushButton*>("Button2")->click();
    });
    Main->Button3->click();
    EXPECT_FALSE(shown);
}
