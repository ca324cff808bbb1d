/*
 * Stands between a device's callers and the family object that handles its type code. The
 * constructor obtains the family from the registry, or puts in one that does nothing, so the
 * forwarding methods need no null check. Calls go down to the family, while outgoing messages and
 * progress come back up through callbacks set in the constructor. Setting calls pass only for
 * types that have settings.
 */
#include "devices/DeviceInterface.h"

namespace {

// The family of a code that has none: its answers are the facade's defaults
// (false, -1, nothing), and it sends nothing.
class TNoFamily final : public TFamilyInterface {
public:
    // Set once here, since no method below starts an exchange that could change it.
    TNoFamily() { Exchange.Failure = TExchangeFailure::NoDevice; }
    bool IsConnected() override { return false; }
    bool IsComplete() override { return false; }
    bool ResetData() override { return false; }
    int32_t ErrorCount() override { return -1; }
    // A negative version is also what TDevice::Identified takes as not identified.
    int32_t Version() override { return -1; }
    int32_t Revision() override { return -1; }
    bool SetName(const std::string&) override { return false; }
    std::string GetName() override { return {}; }
    std::string GetDeviceName() override { return {}; }
    std::string GetDescription() override { return {}; }
    bool SendCommand(const std::string&) override { return false; }
    void ProcessMessage(const TZelLinkMessage&) override {}
    bool BeginSettings() override { return false; }
    bool ProgramSettings() override { return false; }
    bool SetParameter(const std::string&, int32_t) override { return false; }
    bool GetParameter(const std::string&, TDeviceParameter&) override { return false; }
    std::vector<TNamedValue> ListValues() override { return {}; }
};

} // namespace

TDeviceInterface::TDeviceInterface(const std::string& PortID, int32_t DeviceType, const TFamilyRegistry& Families)
    : Port(PortID), Type(DeviceType)
{
    if (Families.Create)
        Family = Families.Create(DeviceType);
    // Must be recorded before the substitute is put in, because Family is never null after that.
    Known = Family != nullptr;
    if (!Known)
        Family = std::make_unique<TNoFamily>();
    // A registry without a HasSettings function counts every type as having settings.
    Settings = !Families.HasSettings || Families.HasSettings(DeviceType);
    // The callback captures this, so it is valid only while this object stays at its address.
    // OnSend is looked up at each message, so it can be set after construction; while it is unset,
    // messages are dropped. The family's own pointer is ignored, and the receiver gets this object
    // and its port instead.
    Family->OnSend = [this](TFamilyInterface*, const TZelLinkMessage& Msg) {
        if (OnSend)
            OnSend(this, Port, Msg);
    };
    Family->OnProgress = [this](const TProgress& Progress) {
        if (OnProgress)
            OnProgress(Progress);
    };
}

TDeviceInterface::~TDeviceInterface() = default;

bool TDeviceInterface::IsConnected() { return Family->IsConnected(); }
bool TDeviceInterface::IsComplete() { return Family->IsComplete(); }
bool TDeviceInterface::ResetData() { return Family->ResetData(); }
int32_t TDeviceInterface::ErrorCount() { return Family->ErrorCount(); }
int32_t TDeviceInterface::Version() { return Family->Version(); }
int32_t TDeviceInterface::Revision() { return Family->Revision(); }
bool TDeviceInterface::SetName(const std::string& Name) { return Family->SetName(Name); }
std::string TDeviceInterface::GetName() { return Family->GetName(); }
std::string TDeviceInterface::GetDeviceName() { return Family->GetDeviceName(); }
std::string TDeviceInterface::GetDescription() { return Family->GetDescription(); }
bool TDeviceInterface::SendCommand(const std::string& Name) { return Family->SendCommand(Name); }
void TDeviceInterface::ProcessMessage(const TZelLinkMessage& Msg) { Family->ProcessMessage(Msg); }
TExchangeOutcome TDeviceInterface::LastExchange() const { return Family->LastExchange(); }

bool TDeviceInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return Family->GetParameter(Name, Parameter);
}

std::vector<TNamedValue> TDeviceInterface::ListValues() { return Family->ListValues(); }

// A code without settings never reaches its family with a setting call.
bool TDeviceInterface::BeginSettings() { return Settings && Family->BeginSettings(); }
// A refusal here never reaches the family, so its last outcome may still read as Ok;
// TDevice::Exchanged then reports NoDevice.
bool TDeviceInterface::ProgramSettings() { return Settings && Family->ProgramSettings(); }

bool TDeviceInterface::SetParameter(const std::string& Name, int32_t Value)
{
    return Settings && Family->SetParameter(Name, Value);
}
