#pragma once

#include "link/PortFault.h"
#include "link/ReceiveThread.h"
#include "link/ZelLink.h"
#include "platform/SerialPort.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// The receive thread of one open serial port. Created on the main thread,
// where it sets the port up for reception (each refusal raises
// EGeneralCommError with its text); reads only its own port.
class TReadThreadCOM final : public TReceiveThread {
public:
    TReadThreadCOM(TSerialPort& Port, const std::string& PortID);
    ~TReadThreadCOM() override;

    // After Stop: the port as it was before reception, but for the line
    // settings (they stay); nothing when the device went away. Raises
    // EGeneralCommError.
    void ReleasePort();

protected:
    void Execute() override;

private:
    enum class TStepResult { Received, Nothing, Dropped, Gone };
    // One pass over what arrived.
    TStepResult ReceiveStep();

    TSerialPort& Port;
    TSerialTimeouts SavedTimeouts;
    std::atomic<bool> DeviceGone{false}; // set by the thread, read after Stop
};

// "COMn" to its device path: the [Application] key COMn of the settings file
// when there is one; otherwise COM1-COM4 are /dev/ttyS0-3, COM5-COM8
// /dev/ttyUSB0-3 and COM9-COM10 /dev/ttyACM0-1, except for a tty that serves
// a USB Interface Kit (the USB link has those) or that a key gives to another
// port. Empty: no device.
using TComKeys = std::map<std::string, std::string>; // upper-case key -> value
using TKitTtyTest = std::function<bool(const std::string& DevicePath)>;
std::string ComDevicePath(int Number, const TComKeys& Keys, const TKitTtyTest& ServedByUsbLink);

// The [Application] COMn keys of the settings file (keys upper-cased, the
// first line of a key counts); none when the file is missing.
TComKeys ReadComKeys(const std::string& SettingsFile);

// How the link finds and opens its ports; tests replace any of them.
struct TSerialLinkOptions {
    std::function<std::string(int Number)> DevicePath; // "" when COMn has no device
    TSerialPortOpener OpenPort;
    TSerialPortProbe ProbePort;
};

// Reads the keys from the settings file the program was given (each program
// names its own: the window's and the command line's need not sit beside
// the executable, nor share its name) and leaves out the USB Interface Kits
// found in sysfs; opens real ttys.
TSerialLinkOptions DefaultSerialLinkOptions(const std::string& SettingsFile);

// The serial link: ports "COM1".."COM99", listed at creation by probing (a
// port that exists is listed even when it cannot be opened yet) and, on
// ListNewPorts, once their device appears; each open port with its receive
// thread. Main thread only. Open failures carry why the port could not be
// opened.
class TZelLinkCOM final : public TSerialLink {
public:
    TZelLinkCOM(QObject* Owner, TSerialLinkOptions Options);
    ~TZelLinkCOM() override;

    int PortCount() const override;
    std::string PortName(int Index) const override;
    bool IsOpen(const std::string& PortID) const override;
    bool Open(const std::string& PortID) override;
    bool Close(const std::string& PortID) override;
    bool SendMessage(const std::string& PortID, const TZelLinkMessage& Msg) override;

    // The device path behind a port name, as resolved at creation.
    std::string DevicePath(const std::string& PortID) const;
    // False once the port's thread has ended on an error, or once its path
    // leads to another device than the one open (a link re-pointed to an
    // adapter plugged in again); the port stays open.
    bool IsReceiving(const std::string& PortID) const override;
    void ListNewPorts() override;

private:
    struct TOpenDevice {
        std::string PortID;
        std::unique_ptr<TSerialPort> Handle;
        std::unique_ptr<TReadThreadCOM> Thread;
        dev_t Node = 0; // the device opened; 0 when it is not a character device
    };

    void HandleMessage(const std::string& PortID, const TZelLinkMessage& Msg);
    const TOpenDevice* Find(const std::string& PortID) const;

    TSerialLinkOptions Options;
    TPortFaults Faults;
    std::map<std::string, std::string> Paths; // port name -> device path, fixed at creation
    std::vector<std::string> Ports;
    std::vector<std::string> Unlisted; // ports with a path but no device yet
    std::vector<TOpenDevice> Devices;
};
