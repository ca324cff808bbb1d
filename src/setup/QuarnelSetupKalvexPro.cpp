/*
 * Runs the dialog that edits a Kalvex Pro's settings and passes them to and from the device. Setup
 * holds the accepted settings, and the frame's WorkingSetup is the copy being edited. Ok copies
 * the working settings into Setup, and leaving the dialog any other way copies Setup back over
 * them. Programming and verifying use Setup, while a read fills the working copy and then shows it
 * for review.
 */
#include "setup/QuarnelSetupKalvexPro.h"

#include "devices/DeviceList.h"
#include "setup/CommonKalvexProSetupFrame.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

TSetupKalvexPro::TSetupKalvexPro(QWidget* Parent)
    : QDialog(Parent), ProgramBusy(DeviceOperations.ProgramBusy), ReadBusy(DeviceOperations.ReadBusy),
      VerifyBusy(DeviceOperations.VerifyBusy)
{
    setObjectName("SetupKalvexPro");
    setWindowTitle("Kalvex Pro Setup");
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    KalvexProSetup = new TKalvexProSetupFrame(this);
    KalvexProSetup->setObjectName("KalvexProSetup");
    Button1 = new QPushButton("&Ok", this);
    Button1->setObjectName("Button1");
    Button1->setDefault(true);
    Button2 = new QPushButton("&Cancel", this);
    Button2->setObjectName("Button2");
    SpeedButton1 = new QPushButton("Lock", this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setCheckable(true);
    SpeedButton1->setChecked(true);
    SpeedButton1->setVisible(false);

    connect(Button1, &QPushButton::clicked, this, [this] {
        if (Button1Click())
            accept();
    });
    // Connected to reject rather than to Button2Click, so that Cancel, Escape and the window's
    // close button all restore the working copy in the same way.
    connect(Button2, &QPushButton::clicked, this, &TSetupKalvexPro::reject);
    connect(SpeedButton1, &QPushButton::clicked, this, &TSetupKalvexPro::SpeedButton1Click);
    // ReviewRead opens the dialog through this function, so whatever is assigned here decides how
    // the dialog is shown and what counts as accepted.
    ShowModal = [this] { return exec(); };
    // Comes last because it measures the frame and the buttons, which must exist by then.
    FormCreate();
}

void TSetupKalvexPro::FormCreate()
{
    KalvexProSetup->ArrangeLayout();
    KalvexProSetup->move(8, 8);
    const QSize button(std::max(89, Button1->sizeHint().width()), std::max(25, Button1->sizeHint().height()));
    const int width = KalvexProSetup->width() + 16;
    const int height = KalvexProSetup->height() + button.height() + 36;
    setFixedSize(width, height);
    // Centres the buttons in the space below the frame. With a frame 400 high and buttons 25 high,
    // the height is 461 and top is 8 + 400 + 28 / 2 = 422, which leaves 14 above and below.
    const int top = KalvexProSetup->y() + KalvexProSetup->height() + (height - KalvexProSetup->height() - 8 - button.height()) / 2;
    Button2->setGeometry(width - 8 - button.width(), top, button.width(), button.height());
    Button1->setGeometry(Button2->x() - 8 - button.width(), top, button.width(), button.height());
    ProgramBusy = ReadBusy = VerifyBusy = false;
}

bool TSetupKalvexPro::Button1Click()
{
    // A value still being typed counts: take it before the copy. Text that
    // is not a number keeps the dialog open, so that it is not lost either.
    if (!KalvexProSetup->CommitPendingEdit())
        return false;
    Setup = KalvexProSetup->WorkingSetup;
    return true;
}

void TSetupKalvexPro::Button2Click()
{
    KalvexProSetup->WorkingSetup = Setup;
    KalvexProSetup->ShowSetup();
}

void TSetupKalvexPro::reject()
{
    Button2Click();
    QDialog::reject();
}

void TSetupKalvexPro::keyPressEvent(QKeyEvent* Event)
{
    // Enter reaches the dialog after the edit box has taken its text; a box
    // still modified then has just refused it and told the operator, and the
    // default button would only say so a second time.
    const bool enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
    auto* edit = qobject_cast<QLineEdit*>(focusWidget());
    // Only edit boxes inside the frame are held back; for other keys and widgets QDialog does its
    // usual work, such as pressing the default button on Enter.
    if (enter && edit && edit->isModified() && KalvexProSetup->isAncestorOf(edit)) {
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TSetupKalvexPro::SpeedButton1Click() { KalvexProSetup->SetLocked(!SpeedButton1->isChecked()); }

bool TSetupKalvexPro::ClearHistory() { return DeviceOperations.ResetHistory(); }

bool TSetupKalvexPro::ProgramDevice() { return DeviceOperations.WriteSettings(Setup); }

// The result tells whether the read was complete, not whether the operator pressed Ok. A busy
// device returns false without opening the dialog and a timeout throws, while any other outcome,
// even an incomplete one, is shown for review.
bool TSetupKalvexPro::ReadDevice()
{
    using TRead = TDeviceOperations::TReadOutcome;
    const TRead outcome = DeviceOperations.ReadSettings(KalvexProSetup->WorkingSetup);
    if (outcome == TRead::Busy)
        return false;
    if (outcome == TRead::TimedOut)
        throw ESetupError(TDeviceOperations::DumpTimedOut);
    ReviewRead();
    return outcome == TRead::Complete;
}

bool TSetupKalvexPro::ReviewRead()
{
    KalvexProSetup->ShowSetup();
    return ShowModal() == QDialog::Accepted;
}

bool TSetupKalvexPro::VerifyDevice() { return Verify(nullptr); }

bool TSetupKalvexPro::VerifyDevice(TVerifyReport& Report) { return Verify(&Report); }

bool TSetupKalvexPro::Verify(TVerifyReport* Report)
{
    bool timedOut = false;
    const TVerifyReport report = DeviceOperations.CompareWithDevice(Setup, Report != nullptr, timedOut);
    // Handed over before the timeout is thrown, so the caller has the report in that case too.
    if (Report)
        *Report = report;
    if (timedOut)
        throw ESetupError(TDeviceOperations::DumpTimedOut);
    return report.Outcome == TVerifyReport::TOutcome::Matches;
}

void TSetupKalvexPro::ResetToDefaults()
{
    KalvexProSetup->LoadDefaults();
    Setup = KalvexProSetup->WorkingSetup;
    KalvexProSetup->ShowSetup();
}

// Drops edits that were not accepted by copying Setup over them. The extended voltage state is set
// before ShowSetup, so that the display is drawn with it.
void TSetupKalvexPro::SyncWithDevice()
{
    KalvexProSetup->WorkingSetup = Setup;
    TDevice* device = DeviceOperations.Device();
    TParameter parameter;
    // Without a device, or when it does not know the parameter, the extended voltage is treated as
    // off; parameter.Value is read only after a successful lookup.
    const bool known = device && device->GetParameter("STAT_EXTENDED_VOLTAGE_MONITOR", parameter);
    KalvexProSetup->SetExtendedVoltage(known && parameter.Value != 0);
    KalvexProSetup->ShowSetup();
}
