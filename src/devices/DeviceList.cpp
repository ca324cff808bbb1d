/*
 * Keeps one record per device found on the serial and USB links and carries messages between the
 * links and the devices' protocol interfaces. A link delivers to MessageReceived, which finds the
 * device by kind, port and address or adds it, and Receive passes the message to its interface;
 * what the interface sends comes back through SendMessage to the link of that port. Refresh is to
 * be called repeatedly: it closes dead ports, opens new ones and copies each interface's state
 * into its record. Between refreshes, changes gather in Changed_ and port failures in
 * FailedBetweenRefreshes, so that the next Refresh can report them.
 */
#include "devices/DeviceList.h"

#include "common/Common.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <utility>

TDeviceList::TDeviceList(QObject* Parent) : QObject(Parent) {}

// The links are plain pointers that the list does not own. One that is freed before the list must
// have its pointer set to null first, since it is written to here.
TDeviceList::~TDeviceList()
{
    // Links may outlive the list; they must not call into a freed one.
    if (COMInterface)
        COMInterface->OnMessageReceive = nullptr;
    if (USBInterface)
        USBInterface->OnMessageReceive = nullptr;
}

// Compares addresses only and never reads through Device, so it can be asked about a pointer whose
// device may already have been freed. Refresh relies on this.
int TDeviceList::IndexOf(const TDevice* Device) const
{
    for (size_t i = 0; i < Devices_.size(); ++i)
        if (Devices_[i].get() == Device)
            return static_cast<int>(i);
    return -1;
}

int TDeviceList::IndexOfInstance(uint64_t Instance) const
{
    for (size_t i = 0; i < Devices_.size(); ++i)
        if (Devices_[i]->Instance == Instance)
            return static_cast<int>(i);
    return -1;
}

void TDeviceList::OpenPorts() { OpenPorts(nullptr); }

void TDeviceList::OpenPortsKeepingErrors()
{
    // Emptied first, so that afterwards the list holds the failures of this pass alone.
    RefreshErrors.clear();
    OpenPorts(&RefreshErrors);
}

namespace {

// The error's text, then why the port could not be opened where the link
// knows; empty when the port simply does not exist.
template <typename E>
std::string OpenFailureText(const E& Error)
{
    if (Error.Fault().Absent)
        return {};
    return Error.Fault().Text.empty() ? std::string(Error.what()) : std::string(Error.what()) + " " + Error.Fault().Text;
}

} // namespace

// Ports already open are passed over, so a repeated call opens just those that are new or were
// closed in between. The receive handlers are set again each time, which replaces the earlier ones
// with the same.
void TDeviceList::OpenPorts(std::vector<TPortError>* Failures)
{
    // At start-up the first port that cannot be opened ends the step; while
    // refreshing, each failure is kept and the other ports are still opened.
    auto open = [this, Failures](TZelLink& Link, const std::string& PortID) {
        if (!Failures) {
            Link.Open(PortID);
            return;
        }
        std::string failure;
        try {
            Link.Open(PortID);
            // An opened port has its handed-out errors forgotten, so that a later failure with the
            // same text is reported again.
            PortWorks(PortID);
            return;
        } catch (const EOpenCommError& e) {
            failure = OpenFailureText(e);
        } catch (const EGeneralCommError& e) {
            failure = OpenFailureText(e);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure.empty())
            Reported.erase(PortID); // gone: when it is back and fails, that is news
        else
            AddPortError(PortID, failure);
    };
    if (COMInterface) {
        for (int i = 0; i < COMInterface->PortCount(); ++i) {
            const std::string name = COMInterface->PortName(i);
            if (ContainsSubstring(name, EnabledCOMPorts) && !COMInterface->IsOpen(name))
                open(*COMInterface, name);
        }
        COMInterface->OnMessageReceive = [this](QObject* Sender, const std::string& PortID, const TZelLinkMessage& Data) {
            MessageReceived(Sender, PortID, Data);
        };
    }
    // Rebuilt from nothing on each pass. Kits that were open before are listed again as well,
    // because the test below asks whether the kit is open and not whether this call opened it.
    OpenKits.clear();
    if (USBInterface) {
        const int count = USBInterface->DeviceCount();
        for (int i = 0; i < count; ++i) {
            if (USBInterface->Description(i) != "USB Interface Kit")
                continue;
            const std::string serial = USBInterface->SerialNumber(i);
            if (!USBInterface->IsOpen(serial))
                open(*USBInterface, serial);
            if (USBInterface->IsOpen(serial))
                OpenKits.push_back(serial);
        }
        USBInterface->OnMessageReceive = [this](QObject* Sender, const std::string& PortID, const TZelLinkMessage& Data) {
            MessageReceived(Sender, PortID, Data);
        };
    }
}

// Both port and message must match for an entry to count as a duplicate: one port failing in two
// different ways gets two entries.
void TDeviceList::AddPortError(const std::string& PortID, const std::string& Message)
{
    for (const TPortError& e : RefreshErrors)
        if (e.PortID == PortID && e.Message == Message)
            return;
    RefreshErrors.push_back({PortID, Message});
}

void TDeviceList::PortWorks(const std::string& PortID)
{
    // This runs after every frame written, and the check spares the lookup in the usual case that
    // no error has been handed out.
    if (!Reported.empty())
        Reported.erase(PortID);
}

std::vector<TDeviceList::TPortError> TDeviceList::TakeNewPortErrors()
{
    std::vector<TPortError> fresh;
    for (const TPortError& e : RefreshErrors)
        if (Reported[e.PortID].insert(e.Message).second)
            fresh.push_back(e);
    return fresh;
}

// The failure is stored twice: in RefreshErrors, where the caller can see it at once, and in
// FailedBetweenRefreshes, because Refresh begins by clearing the former.
void TDeviceList::PortFailed(TDevice& Device, const std::string& Message)
{
    AddPortError(Device.PortID, Message);
    // Each once: a flood of messages on a port that cannot be written to
    // fails the same way at every one.
    const bool kept = std::any_of(FailedBetweenRefreshes.begin(), FailedBetweenRefreshes.end(),
        [&](const TPortError& E) { return E.PortID == Device.PortID && E.Message == Message; });
    if (!kept)
        FailedBetweenRefreshes.push_back({Device.PortID, Message});
    LoseContact(Device);
}

void TDeviceList::LoseContact(TDevice& Device)
{
    // Set even if the device already counted as gone. UpdateDevice will not mark it connected
    // while this stands, and Receive clears it once the device has spoken and the identification
    // request has returned.
    Device.PortLost = true;
    // The interface is reset and the change noted just on the way from present to gone, so
    // repeated failures of a lost device do not report a change each time.
    if (Device.Connected || Device.Ready) {
        Device.Connected = false;
        Device.Ready = false;
        if (Device.DeviceInterface)
            Device.DeviceInterface->ResetData();
        Changed_ = true;
    }
}

void TDeviceList::CloseDeadPorts()
{
    const auto closeDead = [this](TZelLink& Link, const std::string& PortID) {
        // Open yet no longer receiving is what marks a port as dead; a closed port is left alone,
        // so its devices are not reset again at each refresh.
        if (!Link.IsOpen(PortID) || Link.IsReceiving(PortID))
            return;
        try {
            Link.Close(PortID);
        } catch (const std::exception&) {
            // Let go of either way; a device that went away cannot be restored.
        }
        for (const auto& device : Devices_)
            if (device->PortID == PortID)
                LoseContact(*device);
    };
    if (COMInterface)
        for (int i = 0; i < COMInterface->PortCount(); ++i)
            closeDead(*COMInterface, COMInterface->PortName(i));
    // OpenKits still holds the result of the previous pass here, as Refresh calls this before
    // OpenPorts rebuilds it.
    if (USBInterface)
        for (const std::string& kit : OpenKits)
            closeDead(*USBInterface, kit);
}

void TDeviceList::Refresh(bool& Changed)
{
    // Failures met by calls into devices since the last refresh are kept
    // until they have been handed out.
    RefreshErrors.clear();
    for (const TPortError& e : FailedBetweenRefreshes)
        AddPortError(e.PortID, e.Message);
    FailedBetweenRefreshes.clear();
    // The order matters: a dead port must be closed before OpenPorts runs, which skips ports that
    // are still open, and new serial ports must be listed before they can be opened.
    CloseDeadPorts();
    if (COMInterface)
        COMInterface->ListNewPorts();
    OpenPorts(&RefreshErrors);
    // An interface may run the event loop, and a delivery may drop devices,
    // so walk a snapshot and skip what is gone by the time its turn comes.
    for (TLocationKind kind : {TLocationKind::COM, TLocationKind::USB}) {
        std::vector<TDevice*> ofKind;
        for (int i = FindNextOfKind(kind, -1); i >= 0; i = FindNextOfKind(kind, i))
            ofKind.push_back(Devices_[static_cast<size_t>(i)].get());
        for (TDevice* device : ofKind) {
            if (IndexOf(device) < 0)
                continue;
            // Keeps the record alive through the handler below, which still reads its PortID, even
            // if a delivery drops the device during the update.
            TDeviceHold hold(*device);
            try {
                UpdateDevice(*device, Changed_);
            } catch (const EWriteCommError& e) {
                AddPortError(device->PortID, e.what());
                LoseContact(*device);
            }
        }
    }
    // Covers deliveries and lost contacts since the last refresh as well as this pass, since all
    // of them set the same flag; it is cleared only once handed out.
    Changed = Changed_;
    Changed_ = false;
}

void TDeviceList::ClosePorts()
{
    for (size_t i = 0; i < Devices_.size(); ++i) {
        const TDevice& device = *Devices_[i];
        TZelLink* link = nullptr;
        if (device.Kind == TLocationKind::COM)
            link = COMInterface;
        else if (device.Kind == TLocationKind::USB)
            link = USBInterface;
        // Several devices can share a port. The first one closes it, and the check then skips it
        // for the others.
        if (link && link->IsOpen(device.PortID))
            link->Close(device.PortID);
    }
}

std::string TDeviceList::SupportedName(int32_t DeviceType) const
{
    // Type code 7 gives the key "ID007".
    const std::string key = "ID" + ZeroPad(DeviceType, 3);
    for (const std::string& line : SupportedIDs) {
        const size_t eq = line.find('=');
        // The second test also rejects a line without "=": find then returns npos, which is no
        // key's length, and eq + 1 would wrap to 0 and return the whole line.
        if (line.compare(0, eq, key) == 0 && eq == key.size())
            return line.substr(eq + 1);
    }
    return std::string();
}

void TDeviceList::MessageReceived(QObject*, const std::string& PortID, const TZelLinkMessage& Data)
{
    const TLocation location{KindOfPortID(PortID), PortID, Data.Address};
    int index = FindDevice(location);
    if (index < 0) {
        // The type code decides only whether an unknown sender is taken up. Messages from a device
        // already in the list pass without this check.
        if (SupportedName(Data.DeviceType).empty())
            return;
        index = AddDevice(location.Kind, PortID, Data.Address, std::string());
    }
    // Hold the device itself: the identification request waits for its
    // reply, and deliveries from other ports during that wait may move or
    // drop devices.
    TDevice& device = *Devices_[static_cast<size_t>(index)];
    // Made outside the try block, so that the hold still lasts in the handler, which reads Removed
    // after the device may have been dropped.
    TDeviceHold hold(device);
    // A reply that cannot be written must not escape the delivery, which
    // the receive thread waits on.
    try {
        Receive(device, PortID, Data);
    } catch (const EWriteCommError& e) {
        if (!device.Removed)
            PortFailed(device, e.what());
    }
}

void TDeviceList::Receive(TDevice& device, const std::string& PortID, const TZelLinkMessage& Data)
{

    // A device has no interface until its first message, whose type code selects the family. This
    // also applies to records read by LoadDeviceTable, whose stored type is then replaced.
    if (!device.DeviceInterface) {
        device.DeviceInterface = std::make_unique<TDeviceInterface>(PortID, Data.DeviceType, Families);
        device.DeviceInterface->OnSend = [this](TDeviceInterface* Sender, const std::string& Port, const TZelLinkMessage& Msg) {
            SendMessage(Sender, Port, Msg);
        };
        device.DeviceInterface->OnProgress = [this](const TProgress& Progress) {
            // The list's handler is looked up at each call, so it may be set or changed after the
            // interface was made.
            if (OnProgress)
                OnProgress(Progress);
        };
        device.DeviceType = Data.DeviceType;
        device.DeviceInterface->SetName(SupportedName(Data.DeviceType));
        Changed_ = true;
    }
    if (!device.Connected) {
        // Sent before the device is marked connected. If the write raises, Connected stays false
        // and the next message tries the identification again.
        device.DeviceInterface->SendCommand("CMD_GET_ID");
        // The device may have been dropped while the command waited for its reply; a dropped
        // record is not to be marked connected or given the message.
        if (device.Removed)
            return;
        device.Connected = true;
        device.PortLost = false;
        Changed_ = true;
    }
    device.DeviceInterface->ProcessMessage(Data);
    if (!device.Removed && device.DeviceInterface->ErrorCount() >= 5) {
        // The index is looked up afresh, as the list may have shifted since the device was found.
        // If it speaks again later, it is added as a new device with a new Instance.
        RemoveDevice(IndexOf(&device));
        return;
    }
    // Ready is brought up to date by UpdateDevice, not here, so OnComplete can be called for
    // further messages until the next Refresh has run.
    if (!device.Removed && !device.Ready && OnComplete && device.DeviceInterface->IsComplete())
        OnComplete();
}

void TDeviceList::SendMessage(TDeviceInterface*, const std::string& PortID, const TZelLinkMessage& Data)
{
    // The port's name alone selects the link; the sender is not used. Only a send that the link
    // reports as successful counts as proof that the port works.
    switch (KindOfPortID(PortID)) {
    case TLocationKind::COM:
        if (COMInterface && COMInterface->SendMessage(PortID, Data))
            PortWorks(PortID);
        break;
    case TLocationKind::USB:
        if (USBInterface && USBInterface->SendMessage(PortID, Data))
            PortWorks(PortID);
        break;
    default:
        break;
    }
}

int TDeviceList::FindDevice(const TLocation& Location) const
{
    for (size_t i = 0; i < Devices_.size(); ++i) {
        const TDevice& d = *Devices_[i];
        if (TLocation{d.Kind, d.PortID, d.Address} == Location)
            return static_cast<int>(i);
    }
    return -1;
}

// Starts behind After, so -1 begins at the front and passing each result back in visits every
// device of the kind until -1 is returned.
int TDeviceList::FindNextOfKind(TLocationKind Kind, int After) const
{
    for (size_t i = After < 0 ? 0 : static_cast<size_t>(After) + 1; i < Devices_.size(); ++i)
        if (Devices_[i]->Kind == Kind)
            return static_cast<int>(i);
    return -1;
}

int TDeviceList::AddDevice(TLocationKind Kind, const std::string& PortID, int32_t Address, const std::string& Name)
{
    auto device = std::make_unique<TDevice>();
    device->Owner = this;
    device->Kind = Kind;
    device->PortID = PortID;
    device->Address = Address;
    device->Name = Name;
    // Numbers are counted up and not reused within a list, so IndexOfInstance can find a device
    // after its position has changed, and does not mistake a later device at the same address for
    // it.
    device->Instance = NextInstance++;
    // The largest index already held among the same kind, not one more: both
    // stay 0 for devices found on the bus.
    for (const auto& other : Devices_) {
        if (other->Kind != Kind)
            continue;
        device->KindIndex = std::max(device->KindIndex, other->KindIndex);
        device->KindIndex2 = std::max(device->KindIndex2, other->KindIndex2);
    }
    Devices_.push_back(std::move(device));
    Changed_ = true;
    return static_cast<int>(Devices_.size()) - 1;
}

void TDeviceList::RemoveDevice(int Index)
{
    if (Index < 0 || Index >= Count())
        return;
    TDevice& removed = *Devices_[static_cast<size_t>(Index)];
    // Closes the gap in the numbering of the same kind: with indices 1, 2 and 3, removing 2 turns
    // 3 into 2. The removed device is still in the list but unaffected, its index not being
    // greater than itself.
    for (auto& other : Devices_) {
        if (other->Kind != removed.Kind)
            continue;
        if (other->KindIndex > removed.KindIndex)
            --other->KindIndex;
        if (other->KindIndex2 > removed.KindIndex2)
            --other->KindIndex2;
    }
    // Taken out before erasing, which would otherwise free the device at once. With no call
    // running it is freed at the end of this function.
    std::unique_ptr<TDevice> taken = std::move(Devices_[static_cast<size_t>(Index)]);
    Devices_.erase(Devices_.begin() + Index);
    taken->Removed = true;
    // A call into the device is still running (it is waiting for a reply):
    // free it when that call returns, not under it.
    if (taken->Calls > 0)
        Dropped.push_back(std::move(taken));
}

// Frees the device if it was dropped during the call, so the caller must not touch it afterwards.
// For a device still in the list nothing happens.
void TDeviceList::CallEnded(TDevice& Device)
{
    auto it = std::find_if(Dropped.begin(), Dropped.end(), [&](const auto& d) { return d.get() == &Device; });
    if (it != Dropped.end())
        Dropped.erase(it);
}

void TDeviceList::UpdateDevice(TDevice& Device, bool& Changed)
{
    if (!Device.DeviceInterface)
        return;
    TDeviceHold hold(Device);
    TDeviceInterface& face = *Device.DeviceInterface;
    // Assigns only on a difference and never clears Changed, so one flag can collect the changes
    // of many fields and devices.
    auto update = [&Changed](auto& field, const auto& value) {
        if (field != value) {
            field = value;
            Changed = true;
        }
    };

    // A device whose port failed is not connected, however recently it was
    // heard: it must be identified afresh when it speaks again, which takes
    // it up as connected and its port as working.
    const bool connected = face.IsConnected() && !Device.PortLost;
    if (connected != Device.Connected) {
        Device.Connected = connected;
        // Done before the fields below are read, so that they are taken from the interface as it
        // stands after the reset.
        if (!connected)
            face.ResetData();
        Changed = true;
    }
    update(Device.Ready, face.IsComplete());
    update(Device.Version, face.Version());
    update(Device.Revision, face.Revision());
    update(Device.Name, face.GetName());
    update(Device.Description, face.GetDescription());
    const std::string deviceName = face.GetDeviceName();
    // An empty answer keeps the device name known so far, whereas Name and Description are
    // overwritten even by an empty text.
    if (!deviceName.empty())
        update(Device.DeviceName, deviceName);
}

void TDeviceList::SaveDeviceTable(const std::string& FileName)
{
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("Cannot create file \"" + FileName + "\".");
    for (const auto& d : Devices_) {
        // LoadDeviceTable reads these fifteen fields by position, so both must change together.
        // Connected and Ready are written as false whatever their state, since a stored device has
        // yet to be heard again.
        const std::string fields[] = {
            LocationKindText(d->Kind), d->PortID, std::to_string(d->Address), std::to_string(d->Reserved),
            std::to_string(d->DeviceType), std::to_string(d->Version), std::to_string(d->Revision), d->Name,
            d->DeviceName, d->Description, BoolToText(false), BoolToText(false), BoolToText(d->ReservedFlag),
            std::to_string(d->KindIndex), std::to_string(d->KindIndex2),
        };
        out << '<';
        for (size_t i = 0; i < std::size(fields); ++i)
            out << (i ? "><" : "") << fields[i];
        out << ">\r\n";
    }
    // Forces buffered data out, so that a failed write shows in the check below; the destructor
    // would drop the error silently.
    out.flush();
    if (!out)
        throw std::runtime_error("Cannot write file \"" + FileName + "\".");
}

void TDeviceList::LoadDeviceTable(const std::string& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + FileName + "\".");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // An opening bracket is skipped and a closing one starts the next field, so "<a><b>" gives
        // "a", "b" and an empty last field.
        std::vector<std::string> fields(1);
        for (char ch : line) {
            if (ch == '>')
                fields.emplace_back();
            else if (ch != '<')
                fields.back() += ch;
        }
        // Cuts off the empty sixteenth field of a saved line and pads a shorter line with empty
        // texts, so that the indices up to 14 exist.
        fields.resize(15);
        auto device = std::make_unique<TDevice>();
        device->Owner = this;
        // Instance is not part of the file: loaded devices get fresh numbers and so do not clash
        // with those already in the list.
        device->Instance = NextInstance++;
        device->Kind = LocationKindFromText(fields[0]);
        device->PortID = fields[1];
        device->Address = TextToInteger(fields[2]);
        device->Reserved = TextToInteger(fields[3]);
        device->DeviceType = TextToInteger(fields[4]);
        device->Version = TextToInteger(fields[5]);
        device->Revision = TextToInteger(fields[6]);
        device->Name = fields[7];
        device->DeviceName = fields[8];
        device->Description = fields[9];
        device->Connected = IsTrueText(fields[10]);
        device->Ready = IsTrueText(fields[11]);
        device->ReservedFlag = IsTrueText(fields[12]);
        device->KindIndex = TextToInteger(fields[13]);
        device->KindIndex2 = TextToInteger(fields[14]);
        Devices_.push_back(std::move(device));
    }
    Changed_ = true;
}
