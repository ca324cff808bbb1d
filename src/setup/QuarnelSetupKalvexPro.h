#pragma once

#include "setup/CommonFrameRecords.h"
#include "setup/KalvexProVerify.h"

#include <QDialog>

#include <functional>
#include <stdexcept>

class QKeyEvent;
class QPushButton;
class TDevice;
class TKalvexProSetupFrame;

// Raised by Read and Verify when the monitor does not send its settings.
class ESetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The monitor setup dialog: hosts the editor (the working copy) and owns the
// committed copy Setup, which Program writes into a monitor and Verify
// compares with. Its operations reach the device that the main window
// follows, looked up afresh at each operation.
class TSetupKalvexPro : public QDialog {
    Q_OBJECT
public:
    // The followed device, or null when there is none at its position.
    using TDeviceLookup = std::function<TDevice*()>;

    explicit TSetupKalvexPro(QWidget* Parent = nullptr);

    TKalvexProSetupRecord Setup; // the committed copy
    bool ProgramBusy = false;
    bool ReadBusy = false;
    bool VerifyBusy = false;

    void SetDeviceLookup(TDeviceLookup Lookup) { DeviceLookup = std::move(Lookup); }
    TKalvexProSetupFrame* Frame() const { return KalvexProSetup; }

    bool ClearHistory();
    bool ProgramDevice();
    // Raises ESetupError when the monitor does not send its settings.
    bool ReadDevice();
    // Raises ESetupError when the monitor does not send its settings.
    bool VerifyDevice();
    // The same, and Report says what was found: when a setting differs, a
    // second walk over the settings just received lists every difference.
    // Filled also when the call raises (NoAnswer).
    bool VerifyDevice(TVerifyReport& Report);
    void ResetToDefaults();
    void SyncWithDevice();

    // How ReadDevice shows the dialog; tests replace it to answer at once.
    std::function<int()> ShowModal;

    // Ok: the working copy becomes Setup. False, with nothing copied, when
    // the text still in an edit box is not a number (the operator was told).
    bool Button1Click();
    void Button2Click(); // Cancel: Setup returns to the working copy
    void SpeedButton1Click();

    // Every way out but Ok (Cancel, Escape, the close box) discards the edits.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* Event) override;

private:
    void FormCreate();
    bool Verify(TVerifyReport* Report);
    TDevice* CurrentDevice() const { return DeviceLookup ? DeviceLookup() : nullptr; }
    TKalvexProSetupFrame* KalvexProSetup = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    TDeviceLookup DeviceLookup;
};
