#pragma once

#include "link/PortFault.h"
#include "link/ReceiveThread.h"
#include "link/ZelLink.h"
#include "platform/Ftd2xx.h"

#include <memory>
#include <string>
#include <vector>

// The receive thread of one open USB Interface Kit. Reads only its own kit.
class TReadThreadUSB final : public TReceiveThread {
public:
    TReadThreadUSB(const TFtd2xx& Library, FT_HANDLE Handle, const std::string& PortID);
    ~TReadThreadUSB() override;

    // Sets the kit up for the bus, on the caller's thread; each refusal
    // raises EGeneralCommError with its text.
    void Configure();

protected:
    void Execute() override;
    void Wake() override;

private:
    // Sleeps until characters may have arrived, or Stop.
    void WaitForCharacters();

    const TFtd2xx& Library;
    const TFtd2xxEntryPoints Ft; // the thread's own copy
    const FT_HANDLE Handle;
    int ReceiveFd = -1;
    FT_EVENT_HANDLE Event{};
};

// The USB link: FTDI devices listed afresh at every call, kits opened by
// serial number, each open kit with its receive thread. Main thread only.
class TZelLinkUSB final : public TUsbLink {
public:
    // Without a library (null) the link sees no kits; that is no error.
    explicit TZelLinkUSB(QObject* Owner = nullptr, std::unique_ptr<TFtd2xx> Library = MakeDefaultFtd2xx());
    ~TZelLinkUSB() override;

    int DeviceCount() override;
    std::string SerialNumber(int Index) override;
    std::string Description(int Index) override;
    bool IsOpen(const std::string& PortID) const override;
    bool Open(const std::string& PortID) override;
    bool Close(const std::string& PortID) override;
    bool SendMessage(const std::string& PortID, const TZelLinkMessage& Msg) override;

    // False once the kit's thread has ended on an error (the kit stays open).
    bool IsReceiving(const std::string& PortID) const override;

private:
    struct TOpenDevice {
        std::string PortID;
        FT_HANDLE Handle = nullptr;
        std::unique_ptr<TReadThreadUSB> Thread;
    };

    std::string ListText(int Index, FT_DWORD Flag);
    // Why FT_OpenEx refused the kit, for the operator.
    TPortFault OpenFault(const std::string& PortID, FT_STATUS Status);
    void HandleMessage(const std::string& PortID, const TZelLinkMessage& Msg);

    std::unique_ptr<TFtd2xx> Library;
    TFtd2xxEntryPoints Ft; // the link's own: listing, open, close, write
    TPortFaults Faults;
    std::vector<TOpenDevice> Devices;
};
