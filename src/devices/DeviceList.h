#pragma once

#include "devices/Device.h"
#include "devices/DeviceInterface.h"
#include "devices/Location.h"
#include "link/ZelLink.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Finds the devices reachable through the serial and USB links, keeps one
// TDevice per device and routes messages both ways. Main thread only.
class TDeviceList : public QObject {
public:
    explicit TDeviceList(QObject* Parent = nullptr);
    ~TDeviceList() override;

    TSerialLink* COMInterface = nullptr;
    TUsbLink* USBInterface = nullptr;
    std::string EnabledCOMPorts;
    // "ID" + three-digit type code + "=" + display name, one per supported type.
    std::vector<std::string> SupportedIDs;
    // How far a device's long exchange (programming, a settings dump) has got.
    TProgressEvent OnProgress;
    // A delivery has just made a device's data complete: the device counts
    // as Ready from the next Refresh, which need not wait for its timer.
    std::function<void()> OnComplete;
    // Which family speaks a type code, and which take settings: set by
    // whoever builds the list (the program, or a test with its own
    // families). Empty, no device gets a family.
    TFamilyRegistry Families;

    // The first port that cannot be opened raises its error.
    void OpenPorts();
    // Opens what it can; each port that cannot be opened is kept in
    // RefreshErrors instead, as Refresh keeps it. For start-up, where a
    // port held by another program must not stop the program.
    void OpenPortsKeepingErrors();
    // A device whose port fails while it is polled (an adapter or kit
    // unplugged) counts as gone: it loses Connected and Ready, the other
    // devices are still refreshed, and the failure is kept in
    // RefreshErrors for the caller to report, instead of ending the refresh.
    // A port that cannot be opened here is kept there the same way, unless
    // it simply does not exist (an unplugged adapter says nothing). Serial
    // ports that have appeared since are listed and opened too.
    void Refresh(bool& Changed);
    struct TPortError {
        std::string PortID;
        std::string Message; // the error's text, then why the port could not be opened where that is known
    };
    // Of the last Refresh or OpenPortsKeepingErrors: each port and message once.
    std::vector<TPortError> RefreshErrors;
    // The entries of RefreshErrors not handed out before. A port's error is
    // handed out once, and again only after the port has worked meanwhile (a
    // frame written to it, or it opened) or was gone.
    std::vector<TPortError> TakeNewPortErrors();
    void ClosePorts();
    // The kits open after the last OpenPorts or Refresh, by serial number.
    std::vector<std::string> OpenKits;

    int Count() const { return static_cast<int>(Devices_.size()); }
    TDevice& Devices(int Index) { return *Devices_.at(static_cast<size_t>(Index)); }
    // Position of a device in the list, or -1 once it has been dropped.
    int IndexOf(const TDevice* Device) const;
    int IndexOfInstance(uint64_t Instance) const;

    // Link and interface event handlers.
    void MessageReceived(QObject* Sender, const std::string& PortID, const TZelLinkMessage& Data);
    void SendMessage(TDeviceInterface* Sender, const std::string& PortID, const TZelLinkMessage& Data);

    // One line per device; loading appends. Not used by the window.
    virtual void LoadDeviceTable(const std::string& FileName);
    virtual void SaveDeviceTable(const std::string& FileName);

    int FindDevice(const TLocation& Location) const;
    int FindNextOfKind(TLocationKind Kind, int After) const;
    int AddDevice(TLocationKind Kind, const std::string& PortID, int32_t Address, const std::string& Name);
    void RemoveDevice(int Index);
    void UpdateDevice(TDevice& Device, bool& Changed);

private:
    friend class TDeviceHold;
    friend class TDevice;
    // Failures null: the first port that cannot be opened raises its error.
    void OpenPorts(std::vector<TPortError>* Failures);
    void AddPortError(const std::string& PortID, const std::string& Message);
    void PortWorks(const std::string& PortID);
    // The device's port failed: the device counts as gone, and the failure
    // is kept for the caller to report.
    void PortFailed(TDevice& Device, const std::string& Message);
    void LoseContact(TDevice& Device);
    // A message for a device found or made for it.
    void Receive(TDevice& Device, const std::string& PortID, const TZelLinkMessage& Data);  // it counts as gone, its port lost
    // Closes the ports whose receive thread has ended, so that they are
    // opened afresh once their device is back; their devices count as gone.
    void CloseDeadPorts();
    std::string SupportedName(int32_t DeviceType) const;
    void CallEnded(TDevice& Device);

    std::vector<std::unique_ptr<TDevice>> Devices_;
    // Devices dropped while a call into them was running, freed when it returns.
    std::vector<std::unique_ptr<TDevice>> Dropped;
    bool Changed_ = false;
    uint64_t NextInstance = 1;
    std::map<std::string, std::set<std::string>> Reported; // port -> messages handed out since it last worked
    std::vector<TPortError> FailedBetweenRefreshes; // by calls into devices, for the next Refresh to keep
};
