#pragma once

#include "app/LogFile.h"
#include "app/LogView.h"
#include "app/PresetStore.h"
#include "common/SettingsFile.h"
#include "devices/DeviceList.h"
#include "setup/DeviceOperations.h"
#include "setup/ProductionRecord.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TDeviceValuesView;
class TDropDownList;
class TConfirmPassword;
class TInstallerLockOff;
class TSavePreset;
class TSetupKalvexPro;

// The main window: device type and preset selection, the preset commands,
// the operator's actions and the log; it owns both links and the device list
// and follows one device through the connection monitor.
class TMain : public QWidget {
    Q_OBJECT
public:
    struct TFiles {
        QString Settings; // Quarnel.ini
        QString Presets;  // Presets.qr
        QString Log;      // Quarnel.log
        // The folder of the installed default files, named in start-up's
        // errors; empty when none was found.
        QString Defaults;
    };

    TMain(std::unique_ptr<TSerialLink> COM, std::unique_ptr<TUsbLink> USB, TFiles Files, QWidget* Parent = nullptr);
    ~TMain() override;

    // The other windows, created after this one and before start-up.
    void SetWindows(TSetupKalvexPro* Setup, TSavePreset* Save, TConfirmPassword* Confirm, TInstallerLockOff* LockOff);
    // Start-up: settings, selections, ports, timer.
    void FormCreate();
    // Close: timer, ports, window position, settings file.
    void FormClose();

    void AddToLog(const QString& Message, int Level);
    void ClearLog();
    void UpdateControls();

    // Error boxes and questions go through these, so that tests can answer.
    static std::function<void(QWidget*, const QString&)> ErrorBox;
    static std::function<bool(QWidget*, const QString&)> ConfirmBox;
    // The file a preset text is exported to (Save true) or imported from;
    // empty when the operator cancels.
    static std::function<QString(QWidget*, const QString& Caption, const QString& Suggested, bool Save)> FileNameBox;

    // Preset store.
    // Item data of a preset stored without a device type (true), listed
    // under every type until it is saved under one.
    static constexpr int UntypedPresetRole = Qt::UserRole + 1;
    static const QString UntypedPresetHint;
    void ListPresets(TDropDownList* Items, int32_t DeviceType);
    void SavePreset(const QString& Name);
    void RemovePreset(const QString& Name);
    void ComboBox1CloseUp();
    void ComboBox2CloseUp();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    // The presets as text: the selected one or all of them to a file, and
    // the presets of a file into the store.
    void ExportPresetsClick();
    void ImportPresetsClick();
    // Where the file dialogs of both open: the folder last exported to or
    // imported from in this run, else the user's home.
    QString PresetTextFolder() const;

    // Connection monitor.
    void TimerTimer();
    bool DisableInstallerLock();

    // Operator actions.
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void CheckBox1Click();
    // The installer lock's password asked again, until both agree; false
    // when the operator cancels. Program then sets the lock.
    bool ConfirmInstallerLockPassword();
    void FormKeyDown(int Key);

    TSettingsLines ApplicationSettings;
    TSettingsLines SupportedDevices;
    int32_t SelectedDeviceType = -1;
    uint8_t ConnectionState = 0;
    bool CompleteCheckQueued = false; // a connection check runs as soon as the event loop is free
    QString ConnectedDeviceName;
    int32_t ConnectedDeviceIndex = -1;

    TDeviceList& DeviceList() { return *Devices; }
    TSerialLink& ZelLinkCOM() { return *COM; }
    TUsbLink& ZelLinkUSB() { return *USB; }
    QTimer& Timer() { return *TickTimer; }
    const TFiles& Files() const { return Paths; }
    // The followed device, or null when it is not in the list.
    TDevice* ConnectedDevice();
    // True while an operator's action or command runs (its device waits keep
    // the event loop going): no other may start until it ends.
    bool ActionRunning() const { return RunningAction; }
    // Where the settings in use came from when they are not the chosen
    // preset's as stored ("modified: read from COM1:1"); empty when they are.
    const QString& SettingsOrigin() const { return Origin; }
    // SIGTERM or SIGINT: an action that runs ends first (a settings write
    // finishes, the later steps are skipped) and the window then closes.
    void Terminate();
    // The live values of a device of the list, in a window of its own (F9).
    void ShowDeviceValues();
    TDeviceValuesView* DeviceValues() { return ValuesView; }

protected:
    void closeEvent(QCloseEvent* Event) override;

private:
    friend class TStepShown;
    friend class TActionRun;
    // Runs an operator's handler unless another one runs; held for its whole
    // run, so that the enable logic and the keys know.
    void RunAction(const std::function<void()>& Handler);
    void ActionEnded();
    // Close asked while an action runs: false, the window stays; the
    // operator's answer closes it now or once the action has ended.
    bool CloseDuringAction();
    // The settings in use are another's than the chosen preset's, or (empty)
    // the preset's again.
    void SetSettingsOrigin(const QString& Text);
    // The preset shown and whether the settings in use are its own, for
    // Program's and Verify's log lines and records.
    TPresetUse PresetInUse() const;
    // The setup dialog's caption: the device type and what it shows.
    void CaptionSetup(const QString& Shows);
    void BuildControls();
    // The lines a start-up error about the settings or the preset file adds:
    // which file, and what to do; empty when its message says it already.
    QString SettingsFileAdvice() const;
    QString PresetFileAdvice() const;
    void DeviceTypeChosen();
    // Says once per choice why a device type that takes no presets leaves
    // the preset commands and the actions off.
    void ExplainNoPresets();
    void FollowDevice(int Index);
    // Puts the window's frame at Wanted, or on the screen when Wanted
    // would leave its title bar off every screen.
    void PlaceFrame(QPoint Wanted);
    // The first ready device, one of the selected type before any other;
    // -1 when there is none (of that type, when OfSelectedType).
    int FirstReadyDevice(bool OfSelectedType) const;
    // Follows the device at Index and says what it is; Switching when it
    // takes over from another device followed until now.
    void ConnectTo(int Index, bool Switching = false);
    bool FollowedDevicePresent();
    void DisconnectCheck();
    void ReportPortErrors();
    // The status line: progress while a long step runs, else what is open.
    void BeginStep(const std::string& Step);
    void ShowProgress(const TProgress& Progress);
    void EndStep();
    void ShowIdleStatus();
    // Runs a handler; an error that escapes it is shown in an error box.
    void Guarded(const std::function<void()>& Handler);
    // Appends a Program's or Verify's record to the day's production record
    // beside the log, unless the settings file turns it off; a record that
    // cannot be written is logged as an error.
    void WriteProductionRecord(const TProductionRecord& Record);

    TFiles Paths;
    TPresetStore Presets;
    TLogFile LogFile;
    bool LogFileFailed = false;
    bool SettingsRead = false;
    bool Closed = false;
    bool StepRunning = false;
    bool RunningAction = false;
    bool CloseWhenActionEnds = false;
    bool Terminating = false;
    bool CloseChosen = false;            // "Close Now" answered: the next close goes through
    QPointer<QWidget> CloseQuestion;     // the question while it is open
    QString Origin;
    int32_t ExplainedDeviceType = -1; // the type last told it takes no presets
    // A preset is chosen, as the controls last showed it (an open preset
    // list leaves them as they were): the connection monitor follows a
    // device only then.
    bool PresetRowsOn = false;
    QString LastPresetTextFolder;

    std::unique_ptr<TSerialLink> COM;
    std::unique_ptr<TUsbLink> USB;
    std::unique_ptr<TDeviceList> Devices;
    uint64_t ConnectedInstance = 0;

    TSetupKalvexPro* SetupKalvexPro = nullptr;
    TSavePreset* SavePresetDialog = nullptr;
    TConfirmPassword* ConfirmPassword = nullptr;
    TInstallerLockOff* InstallerLockOff = nullptr;

public:
    QGroupBox* GroupBox1 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    TDropDownList* ComboBox1 = nullptr;
    TDropDownList* ComboBox2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* ExportPresetsButton = nullptr;
    QPushButton* ImportPresetsButton = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QLineEdit* Edit1 = nullptr;
    TLogView* RichEdit = nullptr;
    QLabel* StatusLabel = nullptr;
    QLabel* PresetOriginLabel = nullptr; // beside the preset selector, never in its text
    QLabel* DeviceTypeNote = nullptr;    // under the device selector: why a type takes no presets
    QLabel* LockPasswordHint = nullptr;  // under the lock's password field while it is needed
    QProgressBar* ProgressBar = nullptr;
    QPushButton* ValuesButton = nullptr;

private:
    QTimer* TickTimer = nullptr;
    TDeviceValuesView* ValuesView = nullptr; // made when first opened
};
