#pragma once

#include "setup/CommonFrameRecords.h"
#include "setup/DeviceOperations.h"
#include "setup/KalvexProVerify.h"

#include <QDialog>

#include <functional>

class QKeyEvent;
class QPushButton;
class TDevice;
class TKalvexProSetupFrame;

// The monitor setup dialog: hosts the editor (the working copy) and owns the
// committed copy Setup, which Program writes into a monitor and Verify
// compares with. Its operations reach the device that the main window
// follows, looked up afresh at each operation, through Operations().
class TSetupKalvexPro : public QDialog {
    Q_OBJECT
    // First, as the busy flags below refer to it.
    TDeviceOperations DeviceOperations;

public:
    // The followed device, or null when there is none at its position.
    using TDeviceLookup = TDeviceOperations::TDeviceLookup;

    explicit TSetupKalvexPro(QWidget* Parent = nullptr);

    TKalvexProSetupRecord Setup; // the committed copy
    // The operations' own flags: a start refused by one is refused by all.
    bool& ProgramBusy;
    bool& ReadBusy;
    bool& VerifyBusy;

    void SetDeviceLookup(TDeviceLookup Lookup) { DeviceOperations.SetDeviceLookup(std::move(Lookup)); }
    TKalvexProSetupFrame* Frame() const { return KalvexProSetup; }
    TDeviceOperations& Operations() { return DeviceOperations; }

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
    // Shows what a Read put into the working copy, modally: Ok takes it
    // into Setup (true), Cancel throws it away.
    bool ReviewRead();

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
    TKalvexProSetupFrame* KalvexProSetup = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* SpeedButton1 = nullptr;
};
