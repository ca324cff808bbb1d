/*
 * Runs calls into a device's interface so that the device outlives them and a failed write becomes
 * a plain false. Holds count the running calls, and the last to end hands a dropped device to its
 * list for freeing. Guarded adds the port check and catches the write error; Exchanged wraps
 * Guarded and records the outcome.
 */
#include "devices/Device.h"

#include "devices/DeviceList.h"

#include <utility>

TDeviceHold::TDeviceHold(TDevice& Device) : D(Device) { ++D.Calls; }

TDeviceHold::~TDeviceHold()
{
    if (--D.Calls == 0 && D.Removed && D.Owner)
        D.Owner->CallEnded(D); // frees D
}

template <typename TCall>
bool TDevice::Guarded(TCall&& Call)
{
    if (!Usable() || PortLost)
        return false;
    TDeviceHold hold(*this);
    try {
        return Call();
    } catch (const EWriteCommError& e) {
        if (Owner && !Removed)
            Owner->PortFailed(*this, e.what());
        return false;
    }
}

template <typename TCall>
bool TDevice::Exchanged(TCall&& Call)
{
    if (!Usable() || PortLost) {
        LastExchange = {Usable() ? TExchangeFailure::PortGone : TExchangeFailure::NoDevice};
        return false;
    }
    // Guarded's own hold ends before the lines below read the interface. Without this outer one, a
    // device dropped during the call would already be freed.
    TDeviceHold hold(*this);
    const bool result = Guarded(std::forward<TCall>(Call));
    LastExchange = DeviceInterface->LastExchange();
    if (!result && PortLost)
        LastExchange.Failure = TExchangeFailure::PortGone;
    else if (!result && LastExchange.Ok())
        LastExchange.Failure = TExchangeFailure::NoDevice; // refused by the facade: no settings
    return result;
}

bool TDevice::SendCommand(const std::string& Name)
{
    return Exchanged([&] { return DeviceInterface->SendCommand(Name); });
}

bool TDevice::BeginSettings()
{
    return Guarded([&] { return DeviceInterface->BeginSettings(); });
}

bool TDevice::ProgramSettings()
{
    return Exchanged([&] { return DeviceInterface->ProgramSettings(); });
}

bool TDevice::SetParameter(const std::string& Name, int32_t Value)
{
    return Guarded([&] { return DeviceInterface->SetParameter(Name, Value); });
}

bool TDevice::GetParameter(const std::string& Name, TParameter& Parameter)
{
    // PortLost is not checked, so the interface can still be asked after its port failed.
    if (!Usable())
        return false;
    TDeviceHold hold(*this);
    TParameter p;
    if (!DeviceInterface->GetParameter(Name, p))
        return false;
    Parameter = std::move(p);
    return true;
}

std::vector<TValueRow> TDevice::ListValues()
{
    if (!Usable())
        return {};
    TDeviceHold hold(*this);
    return DeviceInterface->ListValues();
}
