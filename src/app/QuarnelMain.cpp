#include "app/QuarnelMain.h"

#include "app/DeviceValuesView.h"
#include "app/DropDownList.h"
#include "app/FileLocations.h"
#include "app/PresetRecordText.h"
#include "app/QuarnelConfirmPassword.h"
#include "app/QuarnelInstallerLockOff.h"
#include "app/QuarnelSavePreset.h"
#include "app/StatusLine.h"
#include "common/Common.h"
#include "common/Windows1252.h"
#include "families/FamilyRegistry.h"
#include "platform/Secrets.h"
#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/QuarnelSetupKalvexPro.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QShortcut>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

namespace {

class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

// Empties a password dialog when the step that asked ends.
class TForget {
public:
    explicit TForget(TPromptDialog& Dialog) : D(Dialog) {}
    ~TForget() { D.Forget(); }
    TForget(const TForget&) = delete;
    TForget& operator=(const TForget&) = delete;

private:
    TPromptDialog& D;
};

QString Str(const std::string& Text) { return QString::fromStdString(Text); }
std::string Std(const QString& Text) { return Text.toStdString(); }

// The lock code of a typed password, through one UTF-8 copy that is wiped
// (toStdString would leave two copies behind, unwiped).
int32_t LockCodeOf(const QString& Password)
{
    QByteArray bytes = Password.toUtf8();
    const int32_t code = InstallerLockCode(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    WipeMemory(bytes.data(), static_cast<size_t>(bytes.capacity()));
    return code;
}

// A question with a button for each of Choices and Cancel: the position of
// the choice, or -1 for Cancel.
int Choose(QWidget* Parent, const char* Name, const QString& Title, const QString& Text, const QStringList& Choices)
{
    QMessageBox box(QMessageBox::Question, Title, Text, QMessageBox::Cancel, Parent);
    box.setObjectName(Name);
    std::vector<QAbstractButton*> buttons;
    for (const QString& choice : Choices)
        buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box.exec();
    const auto chosen = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return chosen == buttons.end() ? -1 : static_cast<int>(chosen - buttons.begin());
}

QString Counted(size_t Count, const QString& One) { return QString::number(Count) + " " + One + (Count == 1 ? "" : "s"); }

} // namespace

// The status line shows an action's steps while it runs (the operations
// name them) and what is open again once it ends, however it ends.
class TStepShown {
public:
    explicit TStepShown(TMain& Main) : M(Main) { M.StepRunning = true; }
    ~TStepShown() { M.EndStep(); }
    TStepShown(const TStepShown&) = delete;
    TStepShown& operator=(const TStepShown&) = delete;

private:
    TMain& M;
};

// One operator's action or command at a time: the controls that start
// another are off while it runs, and its end brings them back (and closes
// the window when that was asked for meanwhile).
class TActionRun {
public:
    explicit TActionRun(TMain& Main) : M(Main), Focus(QApplication::focusWidget())
    {
        M.RunningAction = true;
        M.UpdateControls();
    }
    ~TActionRun()
    {
        M.RunningAction = false;
        M.ActionEnded();
        // A selector stepped with the arrow keys keeps the keyboard.
        QWidget* now = QApplication::focusWidget();
        if (Focus && Focus->isEnabled() && M.isAncestorOf(Focus) && (!now || M.isAncestorOf(now)))
            Focus->setFocus();
    }
    TActionRun(const TActionRun&) = delete;
    TActionRun& operator=(const TActionRun&) = delete;

private:
    TMain& M;
    QPointer<QWidget> Focus;
};

std::function<void(QWidget*, const QString&)> TMain::ErrorBox = [](QWidget* Parent, const QString& Text) {
    QMessageBox::critical(Parent, "Error", Text, QMessageBox::Ok);
};

std::function<bool(QWidget*, const QString&)> TMain::ConfirmBox = [](QWidget* Parent, const QString& Text) {
    return QMessageBox::question(Parent, "Confirm", Text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
};

std::function<QString(QWidget*, const QString&, const QString&, bool)> TMain::FileNameBox =
    [](QWidget* Parent, const QString& Caption, const QString& Suggested, bool Save) {
        const QString filter = "Preset texts (*.ini *.txt);;All files (*)";
        return Save ? QFileDialog::getSaveFileName(Parent, Caption, Suggested, filter)
                    : QFileDialog::getOpenFileName(Parent, Caption, Suggested, filter);
    };

TMain::TMain(std::unique_ptr<TSerialLink> SerialLink, std::unique_ptr<TUsbLink> UsbLink, TFiles Files, QWidget* Parent)
    : QWidget(Parent), Paths(std::move(Files)), Presets(Std(Paths.Presets)), LogFile(Paths.Log), COM(std::move(SerialLink)),
      USB(std::move(UsbLink)), Devices(std::make_unique<TDeviceList>())
{
    setObjectName("Main");
    setWindowTitle("Quarnel");
    COM->Priority = QThread::NormalPriority;
    USB->Priority = QThread::NormalPriority;
    Devices->COMInterface = COM.get();
    Devices->USBInterface = USB.get();
    Devices->Families = FamilyRegistry();
    Devices->EnabledCOMPorts = "COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10";

    Devices->OnProgress = [this](const TProgress& Progress) { ShowProgress(Progress); };

    TickTimer = new QTimer(this);
    TickTimer->setObjectName("Timer");
    TickTimer->setInterval(500);
    connect(TickTimer, &QTimer::timeout, this, [this] { Guarded([this] { TimerTimer(); }); });
    // A monitor whose data has just come complete is reported connected at
    // once, not up to a tick later. Only while the timer runs, and not
    // inside its own handler, which stops it.
    Devices->OnComplete = [this] {
        if (ConnectionState != 0 || CompleteCheckQueued)
            return;
        CompleteCheckQueued = true;
        QTimer::singleShot(0, this, [this] {
            CompleteCheckQueued = false;
            if (ConnectionState == 0 && TickTimer->isActive())
                Guarded([this] { TimerTimer(); });
        });
    };
    BuildControls();
}

TMain::~TMain()
{
    // The list goes before the links it listens to.
    Devices.reset();
}

void TMain::BuildControls()
{
    auto button = [this](QPushButton*& Button, const char* Name, const QString& Text, void (TMain::*Click)()) {
        Button = new QPushButton(Text, this);
        Button->setObjectName(Name);
        connect(Button, &QPushButton::clicked, this, [this, Click] { RunAction([this, Click] { (this->*Click)(); }); });
    };
    auto label = [this](QLabel*& Label, const char* Name, const QString& Text) {
        Label = new QLabel(Text, this);
        Label->setObjectName(Name);
    };
    auto group = [this](QGroupBox*& Group, const char* Name, const QString& Caption) {
        Group = new QGroupBox(Caption, this);
        Group->setObjectName(Name);
    };

    group(GroupBox1, "GroupBox1", " Select Device ");
    group(GroupBox2, "GroupBox2", " Select Preset ");
    group(GroupBox3, "GroupBox3", " Actions ");
    group(GroupBox4, "GroupBox4", " Program ");
    label(Label1, "Label1", "Device :");
    label(Label2, "Label2", "Preset :");
    label(Label3, "Label3", "Password :");
    label(Label4, "Label4", "Log :");
    ComboBox1 = new TDropDownList(this);
    ComboBox1->setObjectName("ComboBox1");
    ComboBox1->OnCloseUp = [this] { RunAction([this] { ComboBox1CloseUp(); }); };
    ComboBox2 = new TDropDownList(this);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->OnCloseUp = [this] { RunAction([this] { ComboBox2CloseUp(); }); };
    // Why the preset commands and actions stay off for the chosen type,
    // where the operator looks while choosing it.
    DeviceTypeNote = new QLabel(this);
    DeviceTypeNote->setObjectName("DeviceTypeNote");
    DeviceTypeNote->setStyleSheet("color: #b04000;");
    DeviceTypeNote->setWordWrap(true);
    DeviceTypeNote->hide();
    PresetOriginLabel = new QLabel(this);
    PresetOriginLabel->setObjectName("PresetOriginLabel");
    PresetOriginLabel->setStyleSheet("color: #b04000;");
    button(Button1, "Button1", "New...", &TMain::Button1Click);
    button(Button2, "Button2", "Edit...", &TMain::Button2Click);
    button(Button3, "Button3", "Save As...", &TMain::Button3Click);
    button(Button4, "Button4", "Remove", &TMain::Button4Click);
    button(ExportPresetsButton, "ExportPresetsButton", "Export...", &TMain::ExportPresetsClick);
    button(ImportPresetsButton, "ImportPresetsButton", "Import...", &TMain::ImportPresetsClick);
    button(Button5, "Button5", "Program (F5)", &TMain::Button5Click);
    button(Button6, "Button6", "Read (F7)", &TMain::Button6Click);
    button(Button7, "Button7", "Verify (F8)", &TMain::Button7Click);
    Button8 = new QPushButton("Close", this);
    Button8->setObjectName("Button8");
    connect(Button8, &QPushButton::clicked, this, &QWidget::close);
    // Outside the groups that a preset enables: any device's values can be
    // watched with nothing selected.
    ValuesButton = new QPushButton("Values (F9)", this);
    ValuesButton->setObjectName("ValuesButton");
    connect(ValuesButton, &QPushButton::clicked, this, [this] { ShowDeviceValues(); });
    CheckBox1 = new QCheckBox("Enable Installer Lock", this);
    CheckBox1->setObjectName("CheckBox1");
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { Guarded([this] { CheckBox1Click(); }); });
    CheckBox2 = new QCheckBox("Clear History and Status", this);
    CheckBox2->setObjectName("CheckBox2");
    // Program stays off while the lock is ticked without a password: said
    // under the field, not only in a tip.
    LockPasswordHint = new QLabel("Program needs a lock password: type one, or untick the lock", this);
    LockPasswordHint->setObjectName("LockPasswordHint");
    LockPasswordHint->setStyleSheet("color: #b04000;");
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setEchoMode(QLineEdit::Password);
    Label3->setBuddy(Edit1);
    connect(Edit1, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
    RichEdit = new TLogView(this);
    RichEdit->setObjectName("RichEdit");
    Label4->setBuddy(RichEdit);
    StatusLabel = new QLabel(this);
    StatusLabel->setObjectName("StatusLabel");
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    ProgressBar->setMaximumWidth(120);
    ProgressBar->hide();

    // The form: four group boxes one under the other, "Close" at the bottom
    // right; heights as designed, grown where the platform font needs it.
    const double scale = std::max(1.0, fontMetrics().height() / 13.0);
    auto designed = [scale](int Pixels) { return static_cast<int>(Pixels * scale + 0.5); };

    // The two selectors start at the same column.
    const int labelWidth = std::max(Label1->sizeHint().width(), Label2->sizeHint().width());
    Label1->setMinimumWidth(labelWidth);
    Label2->setMinimumWidth(labelWidth);

    auto* selectGroup = new QVBoxLayout(GroupBox1);
    auto* select = new QHBoxLayout;
    select->addWidget(Label1);
    select->addWidget(ComboBox1, 1);
    selectGroup->addLayout(select);
    selectGroup->addWidget(DeviceTypeNote);
    GroupBox1->setMinimumHeight(designed(49));

    auto* preset = new QVBoxLayout(GroupBox2);
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(Label2);
    presetRow->addWidget(ComboBox2, 1);
    presetRow->addWidget(PresetOriginLabel);
    // A long origin (a kit's serial number) is cut here and whole in the tip.
    PresetOriginLabel->setMaximumWidth(designed(190));
    PresetOriginLabel->hide();
    auto* presetButtons = new QHBoxLayout;
    for (QPushButton* b : {Button1, Button2, Button3, Button4, ExportPresetsButton, ImportPresetsButton})
        presetButtons->addWidget(b);
    preset->addLayout(presetRow);
    preset->addLayout(presetButtons);
    GroupBox2->setMinimumHeight(designed(89));

    auto* actions = new QVBoxLayout(GroupBox3);
    auto* lockRow = new QHBoxLayout;
    lockRow->addWidget(CheckBox1);
    lockRow->addStretch(1);
    lockRow->addWidget(Label3);
    lockRow->addWidget(Edit1);
    actions->addLayout(lockRow);
    auto* clearRow = new QHBoxLayout;
    clearRow->addWidget(CheckBox2);
    clearRow->addStretch(1);
    clearRow->addWidget(LockPasswordHint);
    actions->addLayout(clearRow);
    // Its room is kept while it is hidden, so that nothing moves.
    QSizePolicy keep = LockPasswordHint->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    LockPasswordHint->setSizePolicy(keep);
    LockPasswordHint->hide();
    GroupBox3->setMinimumHeight(designed(97));

    auto* program = new QVBoxLayout(GroupBox4);
    program->addWidget(Label4);
    program->addWidget(RichEdit, 1);
    auto* actionButtons = new QHBoxLayout;
    for (QPushButton* b : {Button5, Button6, Button7})
        actionButtons->addWidget(b);
    program->addLayout(actionButtons);
    GroupBox4->setMinimumHeight(designed(225));

    // The status line shares the row of "Close".
    auto* closeRow = new QHBoxLayout;
    closeRow->addWidget(StatusLabel, 1);
    closeRow->addWidget(ProgressBar);
    closeRow->addWidget(ValuesButton);
    closeRow->addWidget(Button8);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(8, 8, 8, 8);
    for (QGroupBox* g : {GroupBox1, GroupBox2, GroupBox3, GroupBox4})
        form->addWidget(g);
    form->addLayout(closeRow);
    // One fixed size: the designed client area or what the font needs.
    const QSize need = sizeHint();
    setFixedSize(std::max(designed(489), need.width()), std::max(designed(544), need.height()));

    // The window sees the function keys before its controls do.
    for (int key : {int(Qt::Key_F5), int(Qt::Key_F7), int(Qt::Key_F8)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, key] { FormKeyDown(key); });
    }
    auto* values = new QShortcut(QKeySequence(Qt::Key_F9), this);
    values->setContext(Qt::WindowShortcut);
    connect(values, &QShortcut::activated, this, [this] { ShowDeviceValues(); });
}

void TMain::ShowDeviceValues()
{
    if (!ValuesView)
        ValuesView = new TDeviceValuesView(*Devices, [this] { return ConnectedDevice(); }, this);
    ValuesView->show();
    ValuesView->raise();
    ValuesView->activateWindow();
}

void TMain::SetWindows(TSetupKalvexPro* Setup, TSavePreset* Save, TConfirmPassword* Confirm, TInstallerLockOff* LockOff)
{
    SetupKalvexPro = Setup;
    SavePresetDialog = Save;
    ConfirmPassword = Confirm;
    InstallerLockOff = LockOff;
    if (!SetupKalvexPro)
        return;
    SetupKalvexPro->SetDeviceLookup([this] { return ConnectedDevice(); });
    TDeviceOperations& operations = SetupKalvexPro->Operations();
    operations.OnLog = [this](const std::string& Text, int Level) { AddToLog(Str(Text), Level); };
    operations.OnRecord = [this](const TProductionRecord& Record) { WriteProductionRecord(Record); };
    // A step's start; how far it has got comes from the device list.
    operations.OnProgress = [this](const TOperationProgress& Progress) {
        if (StepRunning && Progress.Fraction < 1)
            BeginStep(Progress.Step);
    };
}

void TMain::WriteProductionRecord(const TProductionRecord& Record)
{
    bool enabled = true; // a settings file that cannot be read keeps the record on
    try {
        enabled = ProductionRecordEnabledInFile(Std(Paths.Settings));
    } catch (const std::exception&) {
    }
    if (!enabled)
        return;
    const std::string error = TProductionRecordFile::BesideLog(Paths.Log).Append(Record);
    if (!error.empty())
        AddToLog("Error writing the production record! " + Str(error), 3);
}

void TMain::RunAction(const std::function<void()>& Handler)
{
    // A second start inside the first one's waits (a key, a click, a pick)
    // is ignored and says nothing: the first one's result stands alone.
    if (RunningAction)
        return;
    const TActionRun run(*this);
    Guarded(Handler);
}

void TMain::ActionEnded()
{
    UpdateControls();
    if (CloseWhenActionEnds && !Closed)
        QTimer::singleShot(0, this, [this] { close(); });
}

void TMain::Terminate()
{
    Terminating = true;
    if (RunningAction)
        SetupKalvexPro->Operations().RequestStop();
    close();
}

void TMain::SetSettingsOrigin(const QString& Text)
{
    Origin = Text;
    PresetOriginLabel->setText(Text);
    PresetOriginLabel->setToolTip(Text.isEmpty() ? QString()
            : "The settings in use are not those of the preset as stored (" + Text + "). Program, Verify and the "
              "production record use them as they are; save them with Edit... or Save As..., or choose a preset to "
              "go back to its settings.");
    PresetOriginLabel->setVisible(!Text.isEmpty());
}

TPresetUse TMain::PresetInUse() const
{
    return {Std(ComboBox2->currentText()), Origin.isEmpty(), Std(Origin)};
}

void TMain::CaptionSetup(const QString& Shows)
{
    const QString type = ComboBox1->currentIndex() >= 0 ? ComboBox1->currentText() : QString("Kalvex Pro");
    SetupKalvexPro->setWindowTitle(type + " Setup - " + Shows);
}

void TMain::PlaceFrame(QPoint Wanted)
{
    // The title bar must be reachable: a position that leaves it off every
    // screen (a screen unplugged since, a position saved by a drift) is
    // brought back onto the screen the window is on.
    constexpr int titleBar = 30, grip = 100;
    bool reachable = false;
    for (const QScreen* s : QGuiApplication::screens()) {
        const QRect bar(Wanted, QSize(width(), titleBar));
        const QRect on = bar.intersected(s->availableGeometry());
        reachable = reachable || (Wanted.y() >= s->availableGeometry().top() && on.width() >= std::min(grip, width()) && on.height() >= titleBar / 2);
    }
    if (!reachable) {
        const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        if (s) {
            const QRect area = s->availableGeometry();
            Wanted.setX(std::clamp(Wanted.x(), area.left(), std::max(area.left(), area.right() - width())));
            Wanted.setY(std::clamp(Wanted.y(), area.top(), std::max(area.top(), area.bottom() - height())));
        }
    }
    // The saved position is the frame's, as x() and y() give it at close.
    // Start-up places the window before it is first shown, so that the
    // window manager frames it there. Moving a window already shown whose
    // frame is not drawn yet places its inside there instead, a title bar
    // higher at every start: the window system is told that the position is
    // the frame's.
    move(Wanted);
    if (QWindow* window = windowHandle())
        window->setFramePosition(Wanted);
}

void TMain::Guarded(const std::function<void()>& Handler)
{
    try {
        Handler();
    } catch (const std::exception& e) {
        ErrorBox(this, QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------------------
// Start-up and close

void TMain::FormCreate()
{
    const QSize screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->size() : QSize(1024, 768);
    const QPoint centred((screen.width() - width()) / 2, (screen.height() - height()) / 2);
    bool placed = false;
    const auto startUp = [&] {
        QString settingsNotice;
        try {
            bool application = false;
            bool supported = false;
            ApplicationSettings = LoadSettingsSection(Std(Paths.Settings), "Application", &application);
            SupportedDevices = LoadSettingsSection(Std(Paths.Settings), "Supported Devices", &supported);
            // Closing rewrites the file with only these sections: a file
            // with neither (another program's, a mistyped header) is kept.
            if (!application && !supported && QFileInfo(Paths.Settings).size() > 0) {
                const QString backup = QFileInfo(Paths.Settings).dir().filePath("Backup of " + QFileInfo(Paths.Settings).fileName());
                QFile::remove(backup);
                if (!QFile::copy(Paths.Settings, backup))
                    throw ESettingsFileError("Cannot keep a copy of the settings file, which has no known section, as " +
                        Std(backup) + ".");
                settingsNotice = "The settings file \"" + Paths.Settings + "\" has no [Application] or [Supported "
                    "Devices] section, so no device types are known. It is kept as \"" + backup + "\"; closing "
                    "writes a new settings file. Put back the right one to use its settings.";
            }
        } catch (const ESettingsFileError& e) {
            ApplicationSettings.clear();
            SupportedDevices.clear();
            throw ESettingsFileError(e.what() + Std(SettingsFileAdvice()));
        } catch (...) {
            ApplicationSettings.clear();
            SupportedDevices.clear();
            throw;
        }
        SettingsRead = true;

        for (int code = 0; code <= 127; ++code) {
            const std::string name = SettingsValue(SupportedDevices, "Device ID " + std::to_string(code));
            if (!name.empty())
                Devices->SupportedIDs.push_back("ID" + ZeroPad(code, 3) + "=" + name);
        }

        // A value that is no number names its line and what to do.
        const auto number = [this](const char* Key, const std::string& Text) {
            try {
                return TextToInteger(Text);
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(std::string(e.what()) + "\n\nIn the settings file \"" + Std(Paths.Settings) +
                    "\", the [Application] line \"" + Key + "=" + Text + "\" must hold a whole number: correct it, or "
                    "delete the line to start from the default.");
            }
        };
        const std::string count = SettingsValue(ApplicationSettings, "Startup count");
        // The count stops at the largest value rather than overflowing.
        const int started = count.empty() ? 0 : number("Startup count", count);
        SetSettingsValue(ApplicationSettings, "Startup count",
            std::to_string(started == std::numeric_limits<int>::max() ? started : started + 1));

        const std::string x = SettingsValue(ApplicationSettings, "X position");
        const std::string y = SettingsValue(ApplicationSettings, "Y position");
        const int left = x.empty() ? centred.x() : number("X position", x);
        const int top = y.empty() ? centred.y() : number("Y position", y);
        PlaceFrame(QPoint(left, top));
        placed = true;
        // Shown once placed: a window shown first is framed where the window
        // manager chooses, and a move that reaches it before that is lost.
        show();

        for (const std::string& line : SupportedDevices)
            if (line.find('=') != std::string::npos)
                ComboBox1->addItem(Str(line.substr(line.find('=') + 1)));
        ComboBox1->setCurrentIndex(-1);

        if (IsTrueText(SettingsValue(ApplicationSettings, "Remember selected device"))) {
            ComboBox1->setCurrentIndex(ComboBox1->findText(Str(SettingsValue(ApplicationSettings, "Selected device")),
                Qt::MatchExactly | Qt::MatchCaseSensitive));
            DeviceTypeChosen();
        } else {
            SelectedDeviceType = -1;
        }

        // Settle a save that a crash cut short before the presets are read;
        // said after the device-type step, which empties the log.
        const TPresetRecovery recovery = Presets.Reconcile();
        if (!recovery.Message.empty())
            AddToLog(Str(recovery.Message), recovery.Outcome == TPresetRecovery::Restored ? 4 : 3);
        if (!settingsNotice.isEmpty())
            AddToLog(settingsNotice, 3);
        ListPresets(ComboBox2, SelectedDeviceType);

        if (IsTrueText(SettingsValue(ApplicationSettings, "Remember selected preset"))) {
            ComboBox2->setCurrentIndex(ComboBox2->findText(Str(SettingsValue(ApplicationSettings, "Selected preset")),
                Qt::MatchExactly | Qt::MatchCaseSensitive));
            ComboBox2CloseUp();
        }

        // A port that cannot be opened is reported and tried again at every
        // tick; it does not stop start-up.
        Devices->OpenPortsKeepingErrors();
        ReportPortErrors();
        ConnectionState = 0;
        UpdateControls();
        TickTimer->start();
    };
    Guarded([&] {
        try {
            startUp();
        } catch (const EPresetFileError& e) {
            // The presets are read once the window is placed and shown.
            throw EPresetFileError(e.what() + Std(PresetFileAdvice()));
        } catch (...) {
            // Stopped before the window was placed: the box that says why
            // stands over it, and it stands where a first start puts it.
            if (!placed)
                PlaceFrame(centred);
            show();
            throw;
        }
    });
    if (!TickTimer->isActive())
        UpdateControls();
}

QString TMain::SettingsFileAdvice() const
{
    const QFileInfo file(Paths.Settings);
    if (file.isDir())
        return "\n\n\"" + Paths.Settings + "\" is a folder: move it away first. " +
               MissingSettingsAdvice(Paths.Settings, Paths.Defaults);
    if (!file.isFile())
        return "\n\n" + MissingSettingsAdvice(Paths.Settings, Paths.Defaults);
    if (!file.isReadable())
        return "\n\nLet this user read and write \"" + Paths.Settings + "\" (its owner or the superuser can change its "
               "permissions), or start Quarnel as the user it belongs to.";
    return {}; // what else can be wrong with it is said in full already
}

QString TMain::PresetFileAdvice() const
{
    if (QFileInfo::exists(Paths.Presets))
        return {}; // a file that is there is named with its fault and its remedy already
    return "\n\n" + MissingPresetsAdvice(Paths.Presets, Paths.Defaults);
}

void TMain::closeEvent(QCloseEvent* Event)
{
    if (RunningAction && !Closed && !CloseChosen && !CloseDuringAction()) {
        Event->ignore();
        return;
    }
    FormClose();
    QWidget::closeEvent(Event);
}

bool TMain::CloseDuringAction()
{
    // A signal has no one to ask: the action ends first, then the window.
    if (Terminating || CloseWhenActionEnds) {
        CloseWhenActionEnds = true;
        return false;
    }
    if (CloseQuestion) {
        CloseQuestion->raise();
        return false;
    }
    // Asked without a loop of its own: the action goes on meanwhile, so an
    // answer the operator takes time over makes no step of it time out.
    auto* box = new QMessageBox(QMessageBox::Question, "Close Quarnel",
        "An action is still running. Wait until it has ended and then close, or close now?\n\n"
        "A monitor cut off while its settings are being written may hold part of the new settings: program it "
        "again before it is used.",
        QMessageBox::Cancel, this);
    box->setObjectName("CloseDuringAction");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* wait = box->addButton("Wait, Then Close", QMessageBox::AcceptRole);
    QPushButton* now = box->addButton("Close Now", QMessageBox::AcceptRole);
    box->setDefaultButton(wait);
    CloseQuestion = box;
    connect(box, &QMessageBox::finished, this, [this, box, wait, now] {
        const QAbstractButton* chosen = box->clickedButton();
        if (chosen == now || (chosen == wait && !RunningAction)) {
            CloseChosen = true;
            QTimer::singleShot(0, this, [this] { close(); });
        } else if (chosen == wait) {
            CloseWhenActionEnds = true;
            AddToLog("Quarnel closes when the running action has ended.", 1);
        }
    });
    box->open();
    return false;
}

void TMain::FormClose()
{
    if (Closed)
        return;
    Closed = true;
    TickTimer->stop();
    if (ValuesView)
        ValuesView->close();
    try {
        Devices->ClosePorts();
    } catch (const std::exception& e) {
        ErrorBox(this, "Error closing communication ports :" + QString::fromUtf8(e.what()));
    }
    SetSettingsValue(ApplicationSettings, "X position", std::to_string(x()));
    SetSettingsValue(ApplicationSettings, "Y position", std::to_string(y()));
    // Without a settings file read at start-up there is nothing to carry
    // over; writing one now would replace the user's file with a stub.
    if (!SettingsRead)
        return;
    // Only the keys this run owns go onto the file as it is now: what the
    // operator wrote into it meanwhile stays.
    TSettingsChanges owned;
    for (const char* key : {"Startup count", "X position", "Y position", "Selected device", "Selected preset"})
        owned.emplace_back(key, SettingsValue(ApplicationSettings, key));
    Guarded([&] { MergeSettingsFile(Std(Paths.Settings), owned, ApplicationSettings, SupportedDevices); });
}

// ---------------------------------------------------------------------------
// The log

void TMain::AddToLog(const QString& Text, int Level)
{
    // Entries carry file names, preset names, device texts and errors from
    // outside: their control characters are shown, in the window and the
    // log file alike, never acted on or taken for a line break.
    const QString Message = Str(EscapeControls(Std(Text)));
    QTextCharFormat format;
    QFont font = RichEdit->font();
    font.setPointSize(8);
    format.setFont(font);
    format.setForeground(Level == 3 ? QColor(Qt::red) : Level == 4 ? QColor(0, 128, 0) : QColor(Qt::black));
    RichEdit->Append(Level == 5 ? QString() : QTime::currentTime().toString("HH:mm:ss") + ": " + Message, format);

    if (Level != 5 && !LogFile.Append(Level, Message) && !LogFileFailed) {
        LogFileFailed = true;
        AddToLog("Cannot write the log file " + Paths.Log + "; entries are shown here only.", 3);
    }
}

void TMain::ClearLog()
{
    RichEdit->Clear();
}

// ---------------------------------------------------------------------------
// Preset store

const QString TMain::UntypedPresetHint =
    "This preset has no device type yet. Saving it (Edit... then Ok) ties it to the selected device type.";

void TMain::ListPresets(TDropDownList* Items, int32_t DeviceType)
{
    Items->clear();
    Items->setToolTip(QString()); // nothing is picked now
    // An untyped preset is marked beside its text, never in it: Edit and
    // Save As store under the selector's text.
    QFont untypedFont = Items->font();
    untypedFont.setItalic(true);
    for (const TPresetEntry& entry : Presets.ListWithUntyped(DeviceType)) {
        Items->addItem(Str(entry.Name));
        if (!entry.Untyped)
            continue;
        const int at = Items->count() - 1;
        Items->setItemData(at, true, UntypedPresetRole);
        Items->setItemData(at, untypedFont, Qt::FontRole);
        Items->setItemData(at, QColor(Qt::darkGray), Qt::ForegroundRole);
        Items->setItemData(at, UntypedPresetHint, Qt::ToolTipRole);
    }
    Items->setCurrentIndex(-1);
}

void TMain::SavePreset(const QString& Name)
{
    Presets.Save(Std(Name), SelectedDeviceType, SetupKalvexPro->Setup.ToBytes());
    SetSettingsOrigin({}); // what is in use is stored now
    ListPresets(ComboBox2, SelectedDeviceType);
    // The name as stored: cut to the file's 255 characters (every character
    // the file can hold is one UTF-16 unit, so QString counts them alike).
    ComboBox2->setCurrentIndex(ComboBox2->findText(
        Name.left(static_cast<int>(TPresetRecord::MaxNameLength)), Qt::MatchExactly | Qt::MatchCaseSensitive));
    // The preset just saved is the chosen one, so it is the one remembered.
    if (ComboBox2->currentIndex() >= 0)
        SetSettingsValue(ApplicationSettings, "Selected preset", Std(ComboBox2->currentText()));
}

void TMain::RemovePreset(const QString& Name)
{
    const int position = ComboBox2->currentIndex();
    Presets.Remove(Std(Name));
    ListPresets(ComboBox2, SelectedDeviceType);
    ComboBox2->setCurrentIndex(std::min(position, ComboBox2->count() - 1));
    // The preset the selector shows now is the one in use: Program, Verify
    // and the record must not go on with the removed one's settings.
    ComboBox2CloseUp();
}

void TMain::ComboBox1CloseUp()
{
    DeviceTypeChosen();
    ListPresets(ComboBox2, SelectedDeviceType);
    ComboBox2->setCurrentIndex(-1);
    SetSettingsOrigin({});
    SetSettingsValue(ApplicationSettings, "Selected device", Std(ComboBox1->currentText()));
    // The preset selection is gone now, even for the same device type: the
    // controls that need one follow at once, not at the next tick.
    UpdateControls();
}

void TMain::DeviceTypeChosen()
{
    int32_t code = -1;
    const std::string chosen = Std(ComboBox1->currentText());
    for (const std::string& line : SupportedDevices) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && line.substr(eq + 1) == chosen)
            code = static_cast<int32_t>(TextToFixed(line.substr(0, eq), 0));
    }
    if (code != SelectedDeviceType) {
        ComboBox2->setCurrentIndex(-1);
        ClearLog();
        SelectedDeviceType = code;
    }
    if (ConnectionState == 5)
        ConnectionState = 2;
    ExplainNoPresets();
    UpdateControls();
}

void TMain::ExplainNoPresets()
{
    const bool none = SelectedDeviceType >= 0 && !TakesPresets(SelectedDeviceType);
    QString reason;
    if (none) {
        QStringList monitors;
        for (int32_t type : PresetDeviceTypes) {
            const std::string name = SettingsValue(SupportedDevices, "Device ID " + std::to_string(type));
            monitors << (name.empty() ? "type " + QString::number(type) : Str(name));
        }
        reason = ComboBox1->currentText() + " takes no presets: presets are for " + monitors.join(" and ") + " monitors.";
    }
    // Shown for as long as the type stays chosen; the log says it once.
    DeviceTypeNote->setText(reason);
    DeviceTypeNote->setVisible(none);
    if (!none) {
        ExplainedDeviceType = -1;
        return;
    }
    if (SelectedDeviceType == ExplainedDeviceType)
        return;
    ExplainedDeviceType = SelectedDeviceType;
    AddToLog(reason + " New..., Edit..., Save As..., Program, Read and Verify stay off for it.", 0);
}

void TMain::ComboBox2CloseUp()
{
    std::array<uint8_t, TPresetRecord::SetupSize> bytes{};
    if (ComboBox2->currentIndex() >= 0 && Presets.Load(SelectedDeviceType, Std(ComboBox2->currentText()), bytes))
        SetupKalvexPro->Setup = TKalvexProSetupRecord::FromBytes(bytes);
    if (SelectedDeviceType == 34)
        SetupKalvexPro->SyncWithDevice();
    // The closed box shows no item's mark: it says so itself.
    ComboBox2->setToolTip(ComboBox2->currentData(UntypedPresetRole).toBool() ? UntypedPresetHint : QString());
    SetSettingsOrigin({});
    SetSettingsValue(ApplicationSettings, "Selected preset", Std(ComboBox2->currentText()));
    UpdateControls();
}

void TMain::Button1Click()
{
    SavePresetDialog->setWindowTitle("New Preset");
    SavePresetDialog->SetPresetName("New Preset");
    if (SavePresetDialog->exec() != QDialog::Accepted)
        return;
    SetupKalvexPro->ResetToDefaults();
    CaptionSetup("new preset \"" + SavePresetDialog->PresetName() + "\"");
    SetupKalvexPro->exec();
    SavePreset(SavePresetDialog->PresetName());
    UpdateControls();
}

void TMain::Button2Click()
{
    // The editor shows the preset being edited: loading a preset that is not
    // a Kalvex Pro's leaves the editor as it was, and Ok would otherwise store
    // what it showed before under this preset's name.
    SetupKalvexPro->Button2Click();
    CaptionSetup("preset \"" + ComboBox2->currentText() + "\"" + (Origin.isEmpty() ? QString() : " (" + Origin + ")"));
    if (SetupKalvexPro->exec() != QDialog::Accepted)
        return;
    // Saving replaces the records of the name in one rewrite; removing them
    // first would lose the preset should the save then fail.
    SavePreset(ComboBox2->currentText());
    UpdateControls();
}

void TMain::Button3Click()
{
    SavePresetDialog->setWindowTitle("Save Preset");
    SavePresetDialog->SetPresetName(ComboBox2->currentText());
    if (SavePresetDialog->exec() != QDialog::Accepted)
        return;
    SavePreset(SavePresetDialog->PresetName());
    UpdateControls();
}

void TMain::Button4Click()
{
    const QString name = ComboBox2->currentText();
    if (!ConfirmBox(this, "Are you sure you want to remove the preset '" + name + "'?"))
        return;
    RemovePreset(name);
    UpdateControls();
}

QString TMain::PresetTextFolder() const
{
    // The program's own folders are hidden ones: a text is the user's file.
    return LastPresetTextFolder.isEmpty() || !QFileInfo(LastPresetTextFolder).isDir() ? QDir::homePath()
                                                                                      : LastPresetTextFolder;
}

void TMain::ExportPresetsClick()
{
    std::vector<TPresetRecord> records = Presets.Records();
    if (records.empty()) {
        AddToLog("Export: the preset file holds no presets.", 3);
        ErrorBox(this, "The preset file holds no presets to export.");
        return;
    }
    const QString selected = ComboBox2->currentIndex() >= 0 ? ComboBox2->currentText() : QString();
    if (!selected.isEmpty()) {
        const int choice = Choose(this, "ExportWhich", "Export Presets",
            "Export the preset '" + selected + "' or every preset of the preset file?",
            {"This Preset", "All Presets"});
        if (choice < 0) {
            AddToLog("Export cancelled.", 0);
            return;
        }
        if (choice == 0) {
            // The record the selector shows: of this device type, or the untyped one.
            std::string name;
            Utf8ToWindows1252(Std(selected), name);
            const int32_t type = ComboBox2->currentData(UntypedPresetRole).toBool() ? TPresetRecord::NoDeviceType
                                                                                     : SelectedDeviceType;
            records.erase(std::remove_if(records.begin(), records.end(),
                              [&](const TPresetRecord& r) { return r.Name != name || r.DeviceType != type; }),
                records.end());
        }
    }
    const QString what = records.size() == 1 ? "the preset '" + Str(Windows1252ToUtf8(records[0].Name)) + "'"
                                             : Counted(records.size(), "preset");
    const QString suggested = QDir(PresetTextFolder()).filePath(
        records.size() == 1 && !selected.isEmpty() ? selected + ".ini" : QString("Presets.ini"));
    const QString file = FileNameBox(this, "Export Presets", suggested, true);
    if (file.isEmpty()) {
        AddToLog("Export cancelled.", 0);
        return;
    }
    LastPresetTextFolder = QFileInfo(file).absolutePath();
    AddToLog("Exporting " + what + " to " + file + "...", 0);
    const TChosenFileWrite written =
        SavePresetText(Std(file), PresetRecordsText(records), OwnFiles(Paths.Settings, Paths.Presets, Paths.Log));
    if (written.Outcome != TChosenFileWrite::Written) {
        AddToLog(Str(written.Message), 3);
        ErrorBox(this, Str(written.Message));
        return;
    }
    AddToLog("Exported " + what + " to " + file + ".", 4);
}

void TMain::ImportPresetsClick()
{
    const QString file = FileNameBox(this, "Import Presets", PresetTextFolder(), false);
    if (file.isEmpty()) {
        AddToLog("Import cancelled.", 0);
        return;
    }
    LastPresetTextFolder = QFileInfo(file).absolutePath();
    AddToLog("Importing presets from " + file + "...", 0);
    std::string text;
    if (const std::string error = LoadPresetText(Std(file), text); !error.empty()) {
        AddToLog(Str(error), 3);
        ErrorBox(this, Str(error));
        return;
    }
    const TPresetRecordImport import = PresetRecordsOfText(text);
    if (!import.Ok()) {
        // The box shows the first errors (a file that is no preset text at
        // all has one on every line); the log holds them all.
        constexpr size_t Shown = 20;
        QStringList lines;
        for (const TPresetTextError& e : import.Errors) {
            if (static_cast<size_t>(lines.size()) < Shown)
                lines << Str(e.Text());
            AddToLog(file + ": " + Str(e.Text()), 3);
        }
        if (import.Errors.size() > Shown)
            lines << "... and " + QString::number(import.Errors.size() - Shown) + " more in the log.";
        const QString summary = file + " has " + Counted(import.Errors.size(), "error") + "; nothing was imported.";
        AddToLog(summary, 3);
        ErrorBox(this, summary + "\n\n" + lines.join("\n"));
        return;
    }
    if (import.Records.empty()) {
        const QString none = file + " holds no preset; nothing was imported.";
        AddToLog(none, 3);
        ErrorBox(this, none);
        return;
    }
    // Every question before anything is written: a cancel leaves the store as it was.
    std::vector<std::string> skipped;
    const std::vector<std::string> existing = import.NamesIn(Presets.Records());
    for (const std::string& name : existing) {
        const int choice = Choose(this, "PresetExists", "Import Presets",
            "A preset named '" + Str(name) + "' exists already. Replace it with the one of " + file + "?",
            {"Replace", "Skip"});
        if (choice < 0) {
            AddToLog("Import cancelled: nothing was imported.", 0);
            return;
        }
        if (choice == 1) {
            skipped.push_back(name);
            AddToLog("Skipped '" + Str(name) + "': the stored preset is kept.", 0);
        }
    }
    const std::vector<TPresetRecord> records = import.Without(skipped);
    if (records.empty()) {
        AddToLog("Nothing was imported from " + file + ".", 0);
        return;
    }
    // A name stored by another program while the questions were open would
    // be replaced without being asked about.
    const auto refuseUnasked = [&](const std::vector<TPresetRecord>& Stored) {
        const std::set<std::string> asked(existing.begin(), existing.end());
        std::string unasked;
        for (const std::string& name : import.NamesIn(Stored))
            if (!asked.count(name))
                unasked += (unasked.empty() ? "'" : ", '") + name + "'";
        if (!unasked.empty())
            throw EPresetFileError("Another program stored " + unasked + " while the import asked about the names. "
                "Import again to choose for them.");
    };
    try {
        Presets.Import(records, refuseUnasked);
    } catch (const EPresetFileError& e) {
        AddToLog(Str(e.what()) + " Nothing was imported.", 3);
        throw;
    }
    const std::set<std::string> replacedNames(existing.begin(), existing.end());
    for (const TPresetRecord& r : records) {
        const std::string name = Windows1252ToUtf8(r.Name);
        const bool replaced = replacedNames.count(name) != 0;
        // The import's own progress, preset by preset: no connection event.
        AddToLog((replaced ? "Replaced '" : "Imported '") + Str(name) + "'.", 0);
    }
    AddToLog("Imported " + Counted(records.size(), "preset") + " from " + file + ".", 4);
    // The list and the editor show what the store holds now.
    const QString selected = ComboBox2->currentText();
    const bool shownReplaced = std::any_of(records.begin(), records.end(),
        [&](const TPresetRecord& r) { return Windows1252ToUtf8(r.Name) == Std(selected); });
    ListPresets(ComboBox2, SelectedDeviceType);
    ComboBox2->setCurrentIndex(ComboBox2->findText(selected, Qt::MatchExactly | Qt::MatchCaseSensitive));
    // Settings read from a device stay in use unless their preset was
    // replaced: the import chose nothing.
    if (ComboBox2->currentIndex() >= 0 && (Origin.isEmpty() || shownReplaced))
        ComboBox2CloseUp();
    UpdateControls();
}

// ---------------------------------------------------------------------------
// Connection monitor

TDevice* TMain::ConnectedDevice()
{
    const int index = Devices->IndexOfInstance(ConnectedInstance);
    ConnectedDeviceIndex = index;
    return index >= 0 ? &Devices->Devices(index) : nullptr;
}

bool TMain::FollowedDevicePresent()
{
    TDevice* device = ConnectedDevice();
    return device && device->Ready;
}

void TMain::FollowDevice(int Index)
{
    TDevice& device = Devices->Devices(Index);
    ConnectedInstance = device.Instance;
    ConnectedDeviceIndex = Index;
    ConnectedDeviceName = Str(SettingsValue(SupportedDevices, "Device ID " + std::to_string(device.DeviceType)));
}

int TMain::FirstReadyDevice(bool OfSelectedType) const
{
    // A device of the selected type comes first; any other only when none
    // of that type is ready.
    int any = -1;
    for (int i = 0; i < Devices->Count(); ++i) {
        const TDevice& device = Devices->Devices(i);
        if (!device.Ready)
            continue;
        const QString name = Str(SettingsValue(SupportedDevices, "Device ID " + std::to_string(device.DeviceType)));
        if (!name.isEmpty() && name == ComboBox1->currentText())
            return i;
        if (any < 0)
            any = i;
    }
    return OfSelectedType ? -1 : any;
}

void TMain::ConnectTo(int Index, bool Switching)
{
    if (Index < 0)
        return;
    if (Switching)
        AddToLog("", 5);
    FollowDevice(Index);
    TDevice& device = Devices->Devices(Index);
    TParameter lock;
    const bool locked = device.GetParameter("STAT_INSTALLER_LOCK", lock) && lock.Value > 0;
    if (ConnectedDeviceName.isEmpty()) {
        AddToLog("Unsupported Device!", 3);
        ConnectionState = 1;
    } else if (ConnectedDeviceName != ComboBox1->currentText()) {
        AddToLog("Connected: " + ConnectedDeviceName, 1);
        AddToLog("This device cannot be programmed with current preset!", 3);
        ConnectionState = 2;
    } else if (locked) {
        AddToLog("Connected: " + ConnectedDeviceName, 1);
        AddToLog("This device is locked and cannot be programmed!", 3);
        ConnectionState = 3;
    } else {
        AddToLog("Connected: " + ConnectedDeviceName, 1);
        ConnectionState = 5;
    }
}

void TMain::DisconnectCheck()
{
    if (FollowedDevicePresent())
        return;
    ConnectionState = 0;
    AddToLog("Disconnected: " + ConnectedDeviceName, 1);
    AddToLog("", 5);
}

void TMain::ReportPortErrors()
{
    // Each failing port once per reason, until it works again.
    for (const auto& error : Devices->TakeNewPortErrors())
        AddToLog(Str(error.Message), 3);
}

void TMain::TimerTimer()
{
    TickTimer->stop();
    bool changed = false;
    Devices->Refresh(changed);
    ReportPortErrors();
    ShowIdleStatus();

    switch (ConnectionState) {
    case 0: {
        if (!PresetRowsOn)
            break;
        const int first = FirstReadyDevice(false);
        if (first >= 0)
            ConnectTo(first);
        break;
    }
    case 1:
        if (!FollowedDevicePresent())
            ConnectionState = 0;
        break;
    case 2:
        if (PresetRowsOn && ConnectedDeviceName == ComboBox1->currentText()) {
            AddToLog("", 5);
            AddToLog("Connected: " + ConnectedDeviceName, 1);
            ConnectionState = 5;
        } else if (PresetRowsOn) {
            // On a bus of several devices, one of the selected type that is
            // ready too is the one the operator came for.
            ConnectTo(FirstReadyDevice(true), true);
        }
        DisconnectCheck();
        break;
    case 3: {
        // Asked once the action that runs now has ended.
        if (RunningAction)
            break;
        bool unlocked = false;
        {
            const TActionRun run(*this);
            unlocked = DisableInstallerLock();
        }
        if (unlocked) {
            ConnectionState = 5;
            AddToLog("Device successfully unlocked!", 1);
        } else {
            ConnectionState = 4;
        }
        DisconnectCheck();
        break;
    }
    case 4:
        DisconnectCheck();
        break;
    case 5: {
        TParameter lock;
        TDevice* device = ConnectedDevice();
        if (device && device->GetParameter("STAT_INSTALLER_LOCK", lock) && lock.Value > 0)
            ConnectionState = 4;
        DisconnectCheck();
        break;
    }
    default:
        break;
    }
    UpdateControls();
    TickTimer->start();
}

bool TMain::DisableInstallerLock()
{
    std::optional<int32_t> code; // none: the operator cancelled
    {
        // Only the code leaves this block; the typed password is dropped
        // however it ends.
        const TForget forget(*InstallerLockOff);
        if (InstallerLockOff->exec() == QDialog::Accepted)
            code = LockCodeOf(InstallerLockOff->Password());
    }
    return SetupKalvexPro->Operations().Unlock(code).Ok();
}

void TMain::UpdateControls()
{
    // While an action runs nothing may start another; the log and Values
    // stay as they are.
    const std::initializer_list<QWidget*> starters = {ComboBox1, ComboBox2, Button1, Button2, Button3, Button4,
        ExportPresetsButton, ImportPresetsButton, Button5, Button6, Button7, CheckBox1, CheckBox2, Edit1};
    if (RunningAction) {
        for (QWidget* w : starters)
            w->setEnabled(false);
        return;
    }
    for (QWidget* w : {static_cast<QWidget*>(ComboBox1), static_cast<QWidget*>(ExportPresetsButton),
             static_cast<QWidget*>(ImportPresetsButton)})
        w->setEnabled(true);
    const bool device = ComboBox1->currentIndex() >= 0;
    const bool preset = ComboBox2->currentIndex() >= 0;
    // A preset is a monitor's setup record: it is made for, and goes into,
    // only the monitors that hold one.
    const bool presets = TakesPresets(SelectedDeviceType);
    // An open list leaves alone the rows that hang on its choice: the device
    // list the preset row and the preset commands, the preset list the
    // commands and every row after them.
    if (!ComboBox1->DroppedDown()) {
        for (QWidget* w : {static_cast<QWidget*>(GroupBox2), static_cast<QWidget*>(ComboBox2), static_cast<QWidget*>(Label2)})
            w->setEnabled(device);
        Button1->setEnabled(device && presets);
    }
    if (ComboBox2->DroppedDown())
        return;
    if (!ComboBox1->DroppedDown()) {
        for (QPushButton* b : {Button2, Button3})
            b->setEnabled(device && preset && presets);
        Button4->setEnabled(device && preset);
    }
    for (QWidget* w : {static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(CheckBox1),
             static_cast<QWidget*>(CheckBox2), static_cast<QWidget*>(Label3)})
        w->setEnabled(preset);
    Edit1->setEnabled(preset && CheckBox1->isChecked());
    LockPasswordHint->setVisible(presets && preset && CheckBox1->isChecked() && Edit1->text().isEmpty());
    // The log can be read, selected and copied whatever is chosen, so its
    // group stays on; the monitor goes by the choice itself.
    PresetRowsOn = preset;
    Button5->setEnabled(
        presets && preset && ConnectionState == 5 && (!CheckBox1->isChecked() || !Edit1->text().isEmpty()));
    Button6->setEnabled(presets && preset && (ConnectionState == 4 || ConnectionState == 5));
    Button7->setEnabled(presets && preset && (ConnectionState == 4 || ConnectionState == 5));
}

// ---------------------------------------------------------------------------
// The status line

void TMain::ShowIdleStatus()
{
    if (StepRunning)
        return;
    std::vector<std::string> ports, kits;
    for (int i = 0; i < COM->PortCount(); ++i)
        if (COM->IsOpen(COM->PortName(i)))
            ports.push_back(COM->PortName(i));
    // The refresh has just listed the kits; listing them again costs a walk
    // over the USB devices at every tick.
    for (const std::string& kit : Devices->OpenKits)
        if (USB->IsOpen(kit))
            kits.push_back(kit);
    int answering = 0;
    for (int i = 0; i < Devices->Count(); ++i)
        answering += Devices->Devices(i).Connected && Devices->Devices(i).Identified() ? 1 : 0;
    const QString text = Str(IdleStatusText(ports, kits, answering));
    if (StatusLabel->text() != text)
        StatusLabel->setText(text);
}

void TMain::BeginStep(const std::string& Step)
{
    StepRunning = true;
    ShowProgress({Step, 0, 0});
}

void TMain::ShowProgress(const TProgress& Progress)
{
    // Reports outside an action (a dump the monitor sends of itself) are
    // not the operator's business.
    if (!StepRunning)
        return;
    StatusLabel->setText(Str(ProgressText(Progress)));
    // A progress bar paints itself at once when its value changes, and a
    // step reports just before it sends its next frame, which would wait
    // for the paint (half a millisecond a frame): painted from the event
    // loop instead, as the label is.
    ProgressBar->setUpdatesEnabled(false);
    ProgressBar->setRange(0, std::max(0, Progress.Total));
    ProgressBar->setValue(std::min(Progress.Done, std::max(0, Progress.Total)));
    ProgressBar->setUpdatesEnabled(true);
    ProgressBar->show();
}

void TMain::EndStep()
{
    StepRunning = false;
    ProgressBar->hide();
    ProgressBar->reset();
    ShowIdleStatus();
}

// ---------------------------------------------------------------------------
// Operator actions

void TMain::FormKeyDown(int Key)
{
    QPushButton* target = Key == Qt::Key_F5 ? Button5 : Key == Qt::Key_F7 ? Button6 : Key == Qt::Key_F8 ? Button7 : nullptr;
    if (target && target->isEnabled() && !RunningAction)
        target->click();
}

void TMain::Button5Click()
{
    TWaitCursor wait;
    const TStepShown shown(*this);
    TProgramOptions options;
    options.ClearHistory = CheckBox2->isChecked();
    options.Lock = CheckBox1->isChecked();
    if (options.Lock) {
        options.LockCode = LockCodeOf(Edit1->text());
        options.ConfirmLock = [this] { return ConfirmInstallerLockPassword(); };
    }
    options.Preset = PresetInUse();
    SetupKalvexPro->Operations().Program(SetupKalvexPro->Setup, options);
}

void TMain::Button6Click()
{
    TOperationResult result;
    QString from = "read from the device";
    if (const TDevice* device = ConnectedDevice())
        from = "read from " + Str(device->PortID) + ":" + QString::number(device->Address);
    bool taken = false;
    {
        TWaitCursor wait;
        const TStepShown shown(*this);
        result = SetupKalvexPro->Operations().Read(SetupKalvexPro->Frame()->WorkingSetup, [&] {
            CaptionSetup(from);
            taken = SetupKalvexPro->ReviewRead();
        });
    }
    // Ok took the device's settings in place of the preset's: say so beside
    // the name, which still names the stored preset.
    if (taken) {
        // Settings read that are the stored preset's, code for code, are it.
        std::array<uint8_t, TPresetRecord::SetupSize> stored{};
        const bool same = ComboBox2->currentIndex() >= 0 &&
            Presets.Load(SelectedDeviceType, Std(ComboBox2->currentText()), stored) &&
            stored == SetupKalvexPro->Setup.ToBytes();
        SetSettingsOrigin(same ? QString() : "modified: " + from);
    }
    if (result.Outcome == TOperationOutcome::TimedOut)
        throw ESetupError(result.Message);
}

void TMain::Button7Click()
{
    TOperationResult result;
    {
        TWaitCursor wait;
        const TStepShown shown(*this);
        result = SetupKalvexPro->Operations().Verify(
            SetupKalvexPro->Setup, PresetInUse());
    }
    // Logged with the settings it kept from being compared; the error box
    // shows the error itself.
    if (result.Outcome == TOperationOutcome::TimedOut)
        throw ESetupError(result.Message);
}

void TMain::CheckBox1Click()
{
    // The field and the hint under it follow the tick at once.
    UpdateControls();
    if (!CheckBox1->isChecked())
        return;
    Edit1->setEnabled(true);
    Edit1->setFocus();
}

bool TMain::ConfirmInstallerLockPassword()
{
    const TForget forget(*ConfirmPassword);
    // The settings are written; the step that follows reports itself once
    // the operator has answered.
    StatusLabel->setText("Waiting for the installer lock password to be confirmed");
    ProgressBar->hide();
    for (;;) {
        if (ConfirmPassword->exec() != QDialog::Accepted)
            return false;
        if (ConfirmPassword->Password() == Edit1->text())
            return true;
        ErrorBox(this, "Error confirming installer lock password! Passwords don't match");
    }
}
