#include "devices/DeviceInterface.h"

TDeviceInterface::TDeviceInterface(const std::string& PortID, int32_t DeviceType, const TFamilyRegistry& Families)
    : Port(PortID), Type(DeviceType)
{
    if (Families.Create)
        Family = Families.Create(DeviceType);
    Settings = !Families.HasSettings || Families.HasSettings(DeviceType);
    if (Family) {
        Family->OnSend = [this](TFamilyInterface*, const TZelLinkMessage& Msg) {
            if (OnSend)
                OnSend(this, Port, Msg);
        };
        Family->OnProgress = [this](const TProgress& Progress) {
            if (OnProgress)
                OnProgress(Progress);
        };
    }
}

TDeviceInterface::~TDeviceInterface() = default;

bool TDeviceInterface::IsConnected() { return Family ? Family->IsConnected() : false; }
bool TDeviceInterface::IsComplete() { return Family ? Family->IsComplete() : false; }
bool TDeviceInterface::ResetData() { return Family ? Family->ResetData() : false; }
int32_t TDeviceInterface::ErrorCount() { return Family ? Family->ErrorCount() : -1; }
int32_t TDeviceInterface::Version() { return Family ? Family->Version() : -1; }
int32_t TDeviceInterface::Revision() { return Family ? Family->Revision() : -1; }
bool TDeviceInterface::SetName(const std::string& Name) { return Family ? Family->SetName(Name) : false; }
std::string TDeviceInterface::GetName() { return Family ? Family->GetName() : std::string(); }
std::string TDeviceInterface::GetDeviceName() { return Family ? Family->GetDeviceName() : std::string(); }
std::string TDeviceInterface::GetDescription() { return Family ? Family->GetDescription() : std::string(); }
bool TDeviceInterface::SendCommand(const std::string& Name) { return Family ? Family->SendCommand(Name) : false; }

void TDeviceInterface::ProcessMessage(const TZelLinkMessage& Msg)
{
    if (Family)
        Family->ProcessMessage(Msg);
}

bool TDeviceInterface::BeginSettings() { return HasSettings() ? Family->BeginSettings() : false; }
bool TDeviceInterface::ProgramSettings() { return HasSettings() ? Family->ProgramSettings() : false; }

TExchangeOutcome TDeviceInterface::LastExchange() const
{
    return Family ? Family->LastExchange() : TExchangeOutcome{TExchangeFailure::NoDevice};
}

bool TDeviceInterface::SetParameter(const std::string& Name, int32_t Value)
{
    return HasSettings() ? Family->SetParameter(Name, Value) : false;
}

bool TDeviceInterface::GetParameter(const std::string& Name, TDeviceParameter& Parameter)
{
    return Family ? Family->GetParameter(Name, Parameter) : false;
}

std::vector<TNamedValue> TDeviceInterface::ListValues()
{
    return Family ? Family->ListValues() : std::vector<TNamedValue>{};
}
