#include "setup/QuarnelSetupKalvexPro.h"

#include "devices/DeviceList.h"
#include "setup/CommonKalvexProSetupFrame.h"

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

// A device call's answer when there is no device to ask.
template <typename Call>
bool OnDevice(TDevice* Device, Call&& call)
{
    return Device ? call(*Device) : false;
}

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
        Button1Click();
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, [this] {
        Button2Click();
        reject();
    });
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

void TSetupKalvexPro::Button1Click()
{
    // A value still being typed counts: take it before the copy.
    KalvexProSetup->CommitPendingEdit();
    Setup = KalvexProSetup->WorkingSetup;
}

void TSetupKalvexPro::Button2Click()
{
    KalvexProSetup->WorkingSetup = Setup;
    KalvexProSetup->ShowSetup();
}

void TSetupKalvexPro::SpeedButton1Click() { KalvexProSetup->SetLocked(!SpeedButton1->isChecked()); }

bool TSetupKalvexPro::ClearHistory()
{
    TDevice* device = DeviceLookup ? DeviceLookup() : nullptr;
    return OnDevice(device, [](TDevice& d) { return d.SendCommand("CMD_RESET_BATTERY"); });
}

bool TSetupKalvexPro::ProgramDevice()
{
    if (ProgramBusy)
        return false;
    TBusy busy(ProgramBusy);
    TDevice* device = DeviceLookup ? DeviceLookup() : nullptr;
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
        TDevice* device = DeviceLookup ? DeviceLookup() : nullptr;
        if (!device || !device->SendCommand("CMD_GET_FUNCTION_DUMP"))
            throw ESetupError(DumpTimedOut);
        TDeviceHold hold(*device);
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

bool TSetupKalvexPro::VerifyDevice()
{
    if (VerifyBusy)
        return false;
    TBusy busy(VerifyBusy);
    TDevice* device = DeviceLookup ? DeviceLookup() : nullptr;
    if (!device || !device->SendCommand("CMD_GET_FUNCTION_DUMP"))
        throw ESetupError(DumpTimedOut);
    TDeviceHold hold(*device);
    const TKalvexProSetupRecord setup = Setup;
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        TParameter parameter;
        if (!device->GetParameter(setting.Name, parameter) ||
            static_cast<uint32_t>(parameter.Value) != setup.*setting.Field)
            return false;
    }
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
    TDevice* device = DeviceLookup ? DeviceLookup() : nullptr;
    TParameter parameter;
    const bool known = device && device->GetParameter("STAT_EXTENDED_VOLTAGE_MONITOR", parameter);
    KalvexProSetup->SetExtendedVoltage(known && parameter.Value != 0);
    KalvexProSetup->ShowSetup();
}
