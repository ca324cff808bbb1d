/*
 * Gives tests serial and USB links they can script. A test fills in the ports or kits and names
 * the ports that are to fail, lets the program use the link, then reads the logs and passes
 * messages in through Deliver or DeliverLater. The set of open ports ties the calls together: Open
 * adds to it, and Close and SendMessage return false for a port that is not in it.
 */
#pragma once

#include "link/ZelLink.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Links in memory: they record what is opened, closed and sent, and deliver
// messages on the main thread as the real links do, at once or queued (so
// that they arrive inside a wait).
template <typename Base>
class TFakeLinkCommon : public Base {
public:
    std::set<std::string> Opened;
    std::vector<std::string> OpenLog;
    std::vector<std::string> Closed;
    std::vector<std::pair<std::string, TZelLinkMessage>> Sent;
    std::set<std::string> FailOpen; // Open of these raises EOpenCommError
    std::map<std::string, TPortFault> OpenFaults; // and says this of why
    std::set<std::string> FailWrite; // SendMessage to these raises EWriteCommError

    bool IsOpen(const std::string& PortID) const override { return Opened.count(PortID) > 0; }
    bool Open(const std::string& PortID) override
    {
        // Throws before anything is recorded, so a failed open leaves both Opened and OpenLog
        // unchanged. A port without an entry in OpenFaults reports a default TPortFault.
        if (FailOpen.count(PortID)) {
            const auto fault = OpenFaults.find(PortID);
            throw EOpenCommError("Error creating communication handle!", fault == OpenFaults.end() ? TPortFault() : fault->second);
        }
        Opened.insert(PortID);
        OpenLog.push_back(PortID);
        return true;
    }
    bool Close(const std::string& PortID) override
    {
        if (!Opened.erase(PortID))
            return false;
        Closed.push_back(PortID);
        return true;
    }
    bool SendMessage(const std::string& PortID, const TZelLinkMessage& Msg) override
    {
        // Checked before FailWrite, so a closed port returns false even if its writes are set to
        // raise.
        if (!IsOpen(PortID))
            return false;
        if (FailWrite.count(PortID))
            throw EWriteCommError("Error writing buffer!");
        Sent.emplace_back(PortID, Msg);
        return true;
    }

    void Deliver(const std::string& PortID, const TZelLinkMessage& Msg)
    {
        if (this->OnMessageReceive)
            this->OnMessageReceive(this, PortID, Msg);
    }
    void DeliverLater(const std::string& PortID, const TZelLinkMessage& Msg)
    {
        // The lambda keeps copies of the port and message but only a pointer to the link, so the
        // link must outlive the queued call. The application object must exist, and its event loop
        // has to run for the message to arrive.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [this, PortID, Msg] { Deliver(PortID, Msg); },
            Qt::QueuedConnection);
    }
};

class TFakeSerialLink : public TFakeLinkCommon<TSerialLink> {
public:
    std::vector<std::string> Ports;
    int PortCount() const override { return static_cast<int>(Ports.size()); }
    std::string PortName(int Index) const override
    {
        return Index >= 0 && Index < PortCount() ? Ports[static_cast<size_t>(Index)] : std::string();
    }
};

class TFakeUsbLink : public TFakeLinkCommon<TUsbLink> {
public:
    struct Kit {
        std::string Description;
        std::string Serial;
    };
    std::vector<Kit> Kits;
    bool ListingFails = false;
    // A failed listing gives -1, which keeps it apart from 0, a listing that found no kits.
    int DeviceCount() override { return ListingFails ? -1 : static_cast<int>(Kits.size()); }
    std::string SerialNumber(int Index) override
    {
        return Index >= 0 && Index < static_cast<int>(Kits.size()) ? Kits[static_cast<size_t>(Index)].Serial : "";
    }
    std::string Description(int Index) override
    {
        return Index >= 0 && Index < static_cast<int>(Kits.size()) ? Kits[static_cast<size_t>(Index)].Description : "";
    }
};
