#pragma once

#include "devices/DeviceInterfaceCommon.h"
#include "devices/FamilyInterface.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Creates the family interface that speaks a type code's protocol, or none.
using TFamilyFactory = std::function<std::unique_ptr<TFamilyInterface>(int32_t DeviceType)>;
// Whether the devices of a type code take settings (by name, programmed).
using TSettingsAnswer = std::function<bool(int32_t DeviceType)>;

// What this layer knows of the device families. The families sit above it,
// so whoever builds the device list (the program, a test) hands it over.
struct TFamilyRegistry {
    TFamilyFactory Create;       // empty: no code has a family
    TSettingsAnswer HasSettings; // empty: every family takes settings
};

// One device's protocol facade: created with the device's port and type code,
// it owns the family interface of that code and hands every operation to it,
// so that the rest of the program addresses every device alike, by name.
// A code without a family answers every operation with its default; the
// setting operations of a code without settings never reach its family.
class TDeviceInterface {
public:
    using TSendEvent =
        std::function<void(TDeviceInterface* Sender, const std::string& PortID, const TZelLinkMessage& Data)>;

    TDeviceInterface(const std::string& PortID, int32_t DeviceType, const TFamilyRegistry& Families = {});
    ~TDeviceInterface();
    TDeviceInterface(const TDeviceInterface&) = delete;
    TDeviceInterface& operator=(const TDeviceInterface&) = delete;

    // Set by the device list; carries the family's messages to the link.
    TSendEvent OnSend;
    // Set by the device list; how far the family's long exchanges have got.
    TProgressEvent OnProgress;

    const std::string& PortID() const { return Port; }
    int32_t DeviceType() const { return Type; }
    bool HasFamily() const { return Known; }

    bool IsConnected();
    bool IsComplete();
    bool ResetData();
    int32_t ErrorCount();
    int32_t Version();
    int32_t Revision();
    bool SetName(const std::string& Name);
    std::string GetName();
    std::string GetDeviceName();
    std::string GetDescription();
    bool SendCommand(const std::string& Name);
    void ProcessMessage(const TZelLinkMessage& Msg);
    bool BeginSettings();
    bool ProgramSettings();
    // How the last command or ProgramSettings ended; NoDevice without a family.
    TExchangeOutcome LastExchange() const;
    bool SetParameter(const std::string& Name, int32_t Value);
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter);
    std::vector<TNamedValue> ListValues();

private:
    std::string Port;
    int32_t Type;
    // Never null: a code without a family gets one that answers every call
    // with its default (false, -1, nothing), so that no call needs to ask.
    std::unique_ptr<TFamilyInterface> Family;
    bool Known = false;    // the registry had a family for the code
    bool Settings = false; // the code takes settings
};
