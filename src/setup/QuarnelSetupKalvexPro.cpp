#include "setup/QuarnelSetupKalvexPro.h"

#include "devices/DeviceList.h"
#include "setup/CommonKalvexProSetupFrame.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

namespace {

const char* const DumpTimedOut = "Error reading setup data from device! Operation timed-out.";

// Clears a busy flag however the operation ends.
class TBusy {
public:
    explicit TBusy(bool& Flag) : F(Flag) { F = true; }
    ~TBusy() { F = false; }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    bool& F;
};

} // namespace

TSetupKalvexPro::TSetupKalvexPro(QWidget* Parent) : QDialog(Parent)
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
    connect(Button2, &QPushButton::clicked, this, &TSetupKalvexPro::reject);
    connect(SpeedButton1, &QPushButton::clicked, this, &TSetupKalvexPro::SpeedButton1Click);
    ShowModal = [this] { return exec(); };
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
    if (enter && edit && edit->isModified() && KalvexProSetup->isAncestorOf(edit)) {
        Event->accept();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TSetupKalvexPro::SpeedButton1Click() { KalvexProSetup->SetLocked(!SpeedButton1->isChecked()); }

bool TSetupKalvexPro::ClearHistory()
{
    TDevice* device = CurrentDevice();
    return device && device->SendCommand("CMD_RESET_BATTERY");
}

bool TSetupKalvexPro::ProgramDevice()
{
    if (ProgramBusy)
        return false;
    TBusy busy(ProgramBusy);
    TDevice* device = CurrentDevice();
    if (!device)
        return false;
    // Held for the whole run: the device may be dropped from the list
    // during a wait, and must then not be freed under us.
    TDeviceHold hold(*device);
    const TKalvexProSetupRecord setup = Setup;
    device->BeginSettings();
    for (const TKalvexProSetting& setting : KalvexProSettings)
        device->SetParameter(setting.Name, static_cast<int32_t>(setup.*setting.Field));
    return device->ProgramSettings();
}

bool TSetupKalvexPro::ReadDevice()
{
    if (ReadBusy)
        return false;
    TBusy busy(ReadBusy);
    bool complete = false;
    {
        TDevice* device = CurrentDevice();
        if (!device)
            throw ESetupError(DumpTimedOut);
        // Held from before the first wait: a device dropped during the dump
        // must stay alive until the walk has asked it (and been refused).
        TDeviceHold hold(*device);
        if (!device->SendCommand("CMD_GET_FUNCTION_DUMP"))
            throw ESetupError(DumpTimedOut);
        complete = true;
        for (const TKalvexProSetting& setting : KalvexProSettings) {
            TParameter parameter;
            if (!device->GetParameter(setting.Name, parameter)) {
                complete = false;
                break;
            }
            KalvexProSetup->WorkingSetup.*setting.Field = static_cast<uint32_t>(parameter.Value);
        }
    }
    KalvexProSetup->ShowSetup();
    ShowModal();
    return complete;
}

bool TSetupKalvexPro::VerifyDevice() { return Verify(nullptr); }

bool TSetupKalvexPro::VerifyDevice(TVerifyReport& Report) { return Verify(&Report); }

bool TSetupKalvexPro::Verify(TVerifyReport* Report)
{
    TVerifyReport unused;
    TVerifyReport& report = Report ? *Report : unused;
    report = TVerifyReport(); // no answer, until the settings are in
    if (VerifyBusy) {
        report.Outcome = TVerifyReport::TOutcome::Busy;
        return false;
    }
    TBusy busy(VerifyBusy);
    TDevice* device = CurrentDevice();
    if (!device)
        throw ESetupError(DumpTimedOut);
    TDeviceHold hold(*device); // from before the first wait, as for Read
    if (!device->SendCommand("CMD_GET_FUNCTION_DUMP"))
        throw ESetupError(DumpTimedOut);
    const TKalvexProSetupRecord setup = Setup;
    const TSettingReader read = [device](const std::string& Name, TParameter& Parameter) {
        return device->GetParameter(Name, Parameter);
    };
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter parameter;
        if (!read(setting.Name, parameter))
            return false;
        if (!CodeMatches(setup, setting, parameter)) {
            // Reading a setting waits for nothing, so this walk sees the
            // same settings as the one it follows.
            if (Report)
                report = CompareSettings(setup, read);
            return false;
        }
    }
    report.Outcome = TVerifyReport::TOutcome::Matches;
    return true;
}

void TSetupKalvexPro::ResetToDefaults()
{
    KalvexProSetup->LoadDefaults();
    Setup = KalvexProSetup->WorkingSetup;
    KalvexProSetup->ShowSetup();
}

void TSetupKalvexPro::SyncWithDevice()
{
    KalvexProSetup->WorkingSetup = Setup;
    TDevice* device = CurrentDevice();
    TParameter parameter;
    const bool known = device && device->GetParameter("STAT_EXTENDED_VOLTAGE_MONITOR", parameter);
    KalvexProSetup->SetExtendedVoltage(known && parameter.Value != 0);
    KalvexProSetup->ShowSetup();
}
