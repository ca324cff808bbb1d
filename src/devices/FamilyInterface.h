#pragma once

#include "common/Progress.h"
#include "common/Waits.h"
#include "devices/DeviceInterfaceCommon.h"
#include "link/ZelLinkCommon.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The operations every device family provides. A family is created without
// arguments and learns its device's type code from the messages it
// processes. All calls come on the main thread; an operation that waits for
// a reply keeps the event loop running (the waits of common/Waits.h), so
// ProcessMessage and other deliveries may run in the middle of it.
class TFamilyInterface {
public:
    using TSendEvent = std::function<void(TFamilyInterface* Sender, const TZelLinkMessage& Msg)>;

    virtual ~TFamilyInterface() = default;

    // Set once by the facade; the family sends every message through it.
    TSendEvent OnSend;
    // Set by the facade; told how far a long exchange has got.
    TProgressEvent OnProgress;

    virtual bool IsConnected() = 0;
    virtual bool IsComplete() = 0;
    virtual bool ResetData() = 0;
    virtual int32_t ErrorCount() = 0;
    virtual int32_t Version() = 0;
    virtual int32_t Revision() = 0;
    virtual bool SetName(const std::string& Name) = 0;
    virtual std::string GetName() = 0;
    virtual std::string GetDeviceName() = 0;
    virtual std::string GetDescription() = 0;
    virtual bool SendCommand(const std::string& Name) = 0;
    virtual void ProcessMessage(const TZelLinkMessage& Msg) = 0;
    virtual bool BeginSettings() = 0;
    virtual bool ProgramSettings() = 0;
    // How the last command or ProgramSettings ended, and why it failed.
    const TExchangeOutcome& LastExchange() const { return Exchange; }
    virtual bool SetParameter(const std::string& Name, int32_t Value) = 0;
    virtual bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) = 0;
    // Every named value the device has, in catalogue order, each as
    // GetParameter gives it and with whether its reply has come. Asks the
    // device nothing.
    virtual std::vector<TNamedValue> ListValues() = 0;

protected:
    // Sends only while the event is set; link write errors pass through.
    void Send(const TZelLinkMessage& Msg)
    {
        if (OnSend)
            OnSend(this, Msg);
    }

    void ReportProgress(const std::string& Step, int Done, int Total)
    {
        if (OnProgress)
            OnProgress({Step, Done, Total});
    }

    // Set by ProcessMessage, watched by the waits.
    TReplyFlags Flags;
    // Set by the family when a command or settings write ends.
    TExchangeOutcome Exchange;
};
