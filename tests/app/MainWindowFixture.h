#pragma once

// The program's real windows in a temporary folder: its settings, preset and
// log files there, COM1 mapped to a simulated bus (when the test starts one)
// and a USB link in memory. Error boxes and questions are recorded and
// answered by the test; modal dialogs are answered from a timer.

#include "app/DropDownList.h"
#include "app/PresetStore.h"
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/ProductionRecord.h"
#include "setup/QuarnelSetupKalvexPro.h"
#include "support/Deadline.h"
#include "support/FakeLinks.h"
#include "zelsim/SimBus.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QDialog>
#include <QFileInfo>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QElapsedTimer>
#include <QTest>
#include <QAbstractItemView>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

inline void PrintTo(const QString& Text, std::ostream* Out) { *Out << '"' << Text.toStdString() << '"'; }

// The settings file most tests start from: Kalvex Pro and its preset "Boat"
// remembered, two monitor types supported.
inline const char* const RememberingSettings =
    "[Application]\r\nStartup count=2\r\nX position=10\r\nY position=20\r\n"
    "Remember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
    "Remember selected preset=TRUE\r\nSelected preset=Boat\r\n\r\n"
    "[Supported Devices]\r\nDevice ID 33=Kalvex Lite\r\nDevice ID 34=Kalvex Pro\r\n";

// Answers the modal dialogs that the window opens, one action per dialog
// shown, in order; each action fills in and closes the dialog.
class TModalAnswers {
public:
    using TAction = std::function<void(QWidget* Dialog)>;

    TModalAnswers()
    {
        Poll.setInterval(10);
        QObject::connect(&Poll, &QTimer::timeout, [this] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || !dialog->isVisible() || Pending.empty())
                return;
            const TAction action = Pending.front();
            Pending.pop_front();
            Seen.push_back(dialog->objectName());
            action(dialog);
        });
        Poll.start();
    }

    void Then(TAction Action) { Pending.push_back(std::move(Action)); }
    // Types Text into the dialog's field and presses Ok or Cancel.
    void Then(const QString& Text, bool Ok)
    {
        Then([Text, Ok](QWidget* Dialog) {
            if (auto* edit = Dialog->findChild<QLineEdit*>("Edit1", Qt::FindDirectChildrenOnly))
                edit->setText(Text);
            Dialog->findChild<QPushButton*>(Ok ? "Button1" : "Button2", Qt::FindDirectChildrenOnly)->click();
        });
    }
    // Presses Ok or Cancel and nothing else.
    void ThenButton(bool Ok)
    {
        Then([Ok](QWidget* Dialog) { Dialog->findChild<QPushButton*>(Ok ? "Button1" : "Button2", Qt::FindDirectChildrenOnly)->click(); });
    }
    bool Done() const { return Pending.empty(); }

    std::vector<QString> Seen; // object names of the dialogs answered

private:
    QTimer Poll;
    std::deque<TAction> Pending;
};

// The operator opens a selector's list with a click on the box.
inline bool OpenList(TDropDownList* Box)
{
    QTest::mouseClick(Box, Qt::LeftButton);
    // The click is handled by now, and the list's pause started with it.
    QElapsedTimer opened;
    opened.start();
    // The list ignores a click released within a double-click time of the
    // click that opened it (that release belongs to the opening click); an
    // operator's next click comes later than that.
    const qint64 pause = QApplication::doubleClickInterval() + 1;
    if (!WaitUntil([Box] { return Box->view()->isVisible(); }, 10000) ||
        !QTest::qWaitForWindowExposed(Box->view()->window(), 10000) ||
        !WaitUntil([&] { return opened.elapsed() > pause; }, 10000))
        return false;
    QCoreApplication::processEvents(); // the list's own timer for that pause is due now
    return Box->view()->isVisible();
}
inline QModelIndex RowOf(TDropDownList* Box, const QString& Text)
{
    return Box->model()->index(Box->findText(Text, Qt::MatchExactly | Qt::MatchCaseSensitive), 0);
}
// Clicks the row of Text in the open list.
inline void ClickInList(TDropDownList* Box, const QString& Text)
{
    QAbstractItemView* view = Box->view();
    const QModelIndex row = RowOf(Box, Text);
    ASSERT_TRUE(row.isValid()) << Text.toStdString();
    view->scrollTo(row);
    // The list follows the pointer: the row under it is the one a click takes.
    // A move to where the pointer already is reports nothing, so come from
    // a pixel away.
    const QPoint at = view->visualRect(row).center();
    QTest::mouseMove(view->viewport(), at + QPoint(0, 1));
    QTest::mouseMove(view->viewport(), at);
    ASSERT_TRUE(WaitUntil([&] { return view->currentIndex() == row; })) << "the row under the pointer is not current";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}
// Moves to the row of Text with Down or Up in the open list and presses Return.
inline void KeysInList(TDropDownList* Box, const QString& Text)
{
    QAbstractItemView* view = Box->view();
    const int target = RowOf(Box, Text).row();
    ASSERT_GE(target, 0) << Text.toStdString();
    int at = view->currentIndex().isValid() ? view->currentIndex().row() : -1;
    for (; at < target; ++at)
        QTest::keyClick(view, Qt::Key_Down);
    for (; at > target; --at)
        QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
}
// Waits until the list has closed and its close-up has run.
inline bool ListClosed(TDropDownList* Box)
{
    const bool closed = WaitUntil([Box] { return !Box->view()->isVisible() && !Box->DroppedDown(); }, 10000);
    QCoreApplication::processEvents(); // a close without a pick is reported from the event queue
    return closed;
}

// Answers a file dialog as the operator does: FileName typed into its name
// field, then Enter.
inline TModalAnswers::TAction TypeFileName(const QString& FileName)
{
    return [FileName](QWidget* Dialog) {
        auto* dialog = qobject_cast<QFileDialog*>(Dialog);
        ASSERT_NE(dialog, nullptr) << Dialog->metaObject()->className();
        auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(edit, nullptr);
        // Typed into the name field as the operator types it, Enter from
        // the event loop, not from here: the question it may raise runs a
        // loop of its own, which the answers must reach. The dialog reads
        // its folder in the background and may put its own name back or
        // keep Save off until it has: typed again until both hold.
        QTimer::singleShot(0, edit, [dialog, edit, FileName] {
            QAbstractButton* save = dialog->findChild<QDialogButtonBox*>("buttonBox")->buttons().front();
            EXPECT_TRUE(WaitUntil([&] {
                if (edit->text() != FileName) {
                    edit->setFocus();
                    edit->selectAll();
                    QTest::keyClicks(edit, FileName);
                }
                return edit->text() == FileName && save->isEnabled();
            }, 60000)) << "Save stayed off, or the name did not stay: " << edit->text().toStdString();
            if (QCompleter* completer = edit->completer(); completer && completer->popup()->isVisible())
                completer->popup()->hide(); // Enter would take its pick
            QTest::keyClick(edit, Qt::Key_Return);
        });
    };
}

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        SavedErrorBox = TMain::ErrorBox;
        SavedConfirmBox = TMain::ConfirmBox;
        TMain::ErrorBox = [this](QWidget* Parent, const QString& Text) {
            Errors.push_back(Text);
            ErrorParents.push_back(Parent);
        };
        TMain::ConfirmBox = [this](QWidget*, const QString& Text) {
            Questions.push_back(Text);
            return ConfirmAnswer;
        };
    }

    void TearDown() override
    {
        if (Main)
            Main->close();
        Main.reset();
        Bus.reset();
        TMain::ErrorBox = SavedErrorBox;
        TMain::ConfirmBox = SavedConfirmBox;
    }

    QString PathOf(const char* Name) const { return Dir.filePath(Name); }
    TMain::TFiles Files() const { return {PathOf("Quarnel.ini"), PathOf("Presets.qr"), PathOf("Quarnel.log"), {}}; }

    void WriteFile(const char* Name, const QByteArray& Content)
    {
        QFile f(PathOf(Name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Content);
    }
    QByteArray ReadFile(const char* Name) const
    {
        QFile f(PathOf(Name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Presets of the given names and type, with the record's default settings.
    void AddPresets(std::initializer_list<const char*> Names, int32_t DeviceType = 34)
    {
        if (!QFile::exists(PathOf("Presets.qr")))
            WriteFile("Presets.qr", {});
        TPresetStore store(PathOf("Presets.qr").toStdString());
        TKalvexProSetupRecord defaults;
        defaults.LoadDefaults();
        for (const char* name : Names)
            store.Save(name, DeviceType, defaults.ToBytes());
    }

    // A preset of the defaults but for its auto-sync voltage, which tells
    // presets apart in what is loaded and stored.
    void AddPresetWithAutoSync(const char* Name, uint32_t AutoSync, int32_t DeviceType = 34)
    {
        TKalvexProSetupRecord r;
        r.LoadDefaults();
        r.AutoSyncVoltage = AutoSync;
        TPresetStore(PathOf("Presets.qr").toStdString()).Save(Name, DeviceType, r.ToBytes());
    }

    // Today's production records beside the log; false, with Error, when
    // they cannot be read.
    bool TodaysRecords(std::vector<TProductionRecord>& Read, std::string& Error) const
    {
        const TProductionRecordFile file = TProductionRecordFile::BesideLog(PathOf("Quarnel.log"));
        return ReadProductionRecords(file.FileNameFor(QDate::currentDate()), Read, Error);
    }

    // Puts a monitor on the simulated bus; COM1 reaches it once started.
    zelsim::TSimMonitor& AddMonitor(uint8_t Type = 34, uint8_t Address = 1)
    {
        return Bus->AddMonitor(Address, Type, 103);
    }

    // Closes the window and starts over with a new bus, for tables of runs.
    void StartOver()
    {
        if (Main)
            Main->close();
        Main.reset();
        Bus = std::make_unique<zelsim::TSimBus>();
    }

    // Creates the five windows as the program does and runs start-up.
    void Start()
    {
        if (!Bus->Running() && Bus->Device(1))
            Bus->Start(zelsim::TSimBus::Fast);
        std::map<int, std::string> paths = ComPaths;
        paths.emplace(1, Bus->SlavePath());
        TSerialLinkOptions options;
        options.DevicePath = [paths](int Number) {
            const auto it = paths.find(Number);
            return it == paths.end() ? std::string() : it->second;
        };
        options.OpenPort = OpenSerialPort;
        options.ProbePort = ProbeSerialPort;
        if (ComMapFromSettings)
            options = DefaultSerialLinkOptions(PathOf("Quarnel.ini").toStdString());
        auto usb = std::make_unique<TFakeUsbLink>();
        Usb = usb.get();
        Main = CreateQuarnelWindows(std::make_unique<TZelLinkCOM>(nullptr, options), std::move(usb), Files());
        Setup = Main->findChild<TSetupKalvexPro*>();
        Main->show();
        Main->FormCreate();
    }

    // The operator opens the list and clicks an item.
    void Pick(TDropDownList* Box, const QString& Name)
    {
        ASSERT_TRUE(OpenList(Box));
        ClickInList(Box, Name);
        ASSERT_TRUE(ListClosed(Box));
        ASSERT_EQ(Box->currentText(), Name);
    }
    void ChooseDevice(const QString& Name) { Pick(Main->ComboBox1, Name); }
    void ChoosePreset(const QString& Name) { Pick(Main->ComboBox2, Name); }

    // The items of the preset selector, in order.
    QStringList PresetItems() const
    {
        QStringList items;
        for (int i = 0; i < Main->ComboBox2->count(); ++i)
            items << Main->ComboBox2->itemText(i);
        return items;
    }

    // The log's lines without their time stamps; separators are empty.
    std::vector<QString> Log() const
    {
        std::vector<QString> lines;
        for (QTextBlock b = Main->RichEdit->document()->begin(); b.isValid(); b = b.next()) {
            const QString text = b.text();
            lines.push_back(text.isEmpty() ? text : text.mid(text.indexOf(": ") + 2));
        }
        if (lines.size() == 1 && lines[0].isEmpty())
            lines.clear(); // an empty document still has one block
        return lines;
    }
    bool LogHas(const QString& Line) const
    {
        for (const QString& l : Log())
            if (l == Line)
                return true;
        return false;
    }
    bool WaitForLog(const QString& Line, int DeadlineMs = 30000)
    {
        return WaitUntil([&] { return LogHas(Line); }, DeadlineMs);
    }
    // The lines logged from the first one equal to From on.
    std::vector<QString> LogFrom(const QString& From) const
    {
        std::vector<QString> all = Log(), tail;
        bool in = false;
        for (const QString& l : all) {
            in = in || l == From;
            if (in)
                tail.push_back(l);
        }
        return tail;
    }
    QColor LastLineColour() const
    {
        QTextBlock last = Main->RichEdit->document()->lastBlock();
        return last.begin().fragment().charFormat().foreground().color();
    }

    // Waits for a full tick after now: the monitor has looked again.
    bool WaitForTicks(int Count = 2)
    {
        int ticks = 0;
        auto c = QObject::connect(&Main->Timer(), &QTimer::timeout, [&] { ++ticks; });
        const bool ok = WaitUntil([&] { return ticks >= Count; });
        QObject::disconnect(c);
        return ok;
    }

    QTemporaryDir Dir;
    // Device paths of COM ports; COM1 is the simulated bus unless given here.
    std::map<int, std::string> ComPaths;
    // The COM map as the program takes it: from the settings file.
    bool ComMapFromSettings = false;
    std::unique_ptr<zelsim::TSimBus> Bus = std::make_unique<zelsim::TSimBus>();
    std::unique_ptr<TMain> Main;
    TSetupKalvexPro* Setup = nullptr;
    TFakeUsbLink* Usb = nullptr;
    TModalAnswers Answers;
    std::vector<QString> Errors;
    std::vector<QWidget*> ErrorParents; // the window each error box stands over
    std::vector<QString> Questions;
    bool ConfirmAnswer = true;

private:
    std::function<void(QWidget*, const QString&)> SavedErrorBox;
    std::function<bool(QWidget*, const QString&)> SavedConfirmBox;
};
