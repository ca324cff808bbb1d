#pragma once

#include "link/ZelLinkCommon.h"

#include <QObject>
#include <QThread>

#include <string>

// What the device list needs of a link, so that it can be served by the
// serial link, the USB link or a test double alike. All calls come on the
// main thread; OnMessageReceive is raised there too.
class TZelLink : public QObject {
public:
    using QObject::QObject;
    ~TZelLink() override = default;

    // Assigned by the device list; empty drops received messages.
    TMessageReceiveEvent OnMessageReceive;
    // Priority of every receive thread started after it is set.
    QThread::Priority Priority = QThread::NormalPriority;

    virtual bool IsOpen(const std::string& PortID) const = 0;
    // True on success; failures raise the link's communication errors.
    virtual bool Open(const std::string& PortID) = 0;
    // False when the port is not open.
    virtual bool Close(const std::string& PortID) = 0;
    // False when the port is not open; write failures raise EWriteCommError.
    virtual bool SendMessage(const std::string& PortID, const TZelLinkMessage& Msg) = 0;
    // False once the port's receive thread has ended (its device went away,
    // or reading failed), or once the port's name leads to another device
    // than the one open; the port stays open until it is closed.
    virtual bool IsReceiving(const std::string& PortID) const { return IsOpen(PortID); }
};

// Serial ports, listed when the link is created ("COM1".."COM99").
class TSerialLink : public TZelLink {
public:
    using TZelLink::TZelLink;
    virtual int PortCount() const = 0;
    // Empty when Index is outside the list.
    virtual std::string PortName(int Index) const = 0;
    // Adds the ports whose device has appeared since (an adapter plugged in,
    // or back under another number), in number order.
    virtual void ListNewPorts() {}
};

// USB interface kits, listed afresh at every call; PortID is the kit's serial number.
class TUsbLink : public TZelLink {
public:
    using TZelLink::TZelLink;
    // -1 when listing fails (no library, no entry point).
    virtual int DeviceCount() = 0;
    virtual std::string SerialNumber(int Index) = 0;
    virtual std::string Description(int Index) = 0;
};
