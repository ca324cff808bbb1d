#pragma once

#include "devices/DeviceInterface.h"
#include "devices/Location.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TDeviceList;
class TDevice;

// Keeps a device alive while it is held: a device that the list drops
// meanwhile (after reception errors) is freed only when the last hold ends.
// Whoever works on a device across calls that can wait holds it, and asks
// InList() rather than trusting a position found before the wait.
class TDeviceHold {
public:
    explicit TDeviceHold(TDevice& Device);
    ~TDeviceHold();
    TDeviceHold(const TDeviceHold&) = delete;
    TDeviceHold& operator=(const TDeviceHold&) = delete;

private:
    TDevice& D;
};

// One device on the bus, owned by the list. Its state is copied from its
// interface at every refresh, so the window reads it without the protocol.
class TDevice {
public:
    std::unique_ptr<TDeviceInterface> DeviceInterface; // from its first message on
    TLocationKind Kind = TLocationKind::Unknown;
    std::string PortID;
    int32_t Address = 0;
    int32_t Reserved = -1;
    int32_t DeviceType = -1;
    int32_t Version = -1;
    int32_t Revision = -1;
    std::string Name;
    std::string DeviceName;
    std::string Description;
    bool Connected = false; // heard recently; also: identification was asked for
    bool Ready = false;     // every data group received since contact was (re)gained
    // Its port failed or went away since it was last heard: calls into it
    // are false at once instead of waiting for an answer that cannot come.
    bool PortLost = false;
    bool ReservedFlag = false;
    int32_t KindIndex = 0;
    int32_t KindIndex2 = 0;
    // Names this device for as long as the program runs: positions shift
    // when devices are dropped, and a freed device's address may be reused.
    uint64_t Instance = 0;

    // False when the device has no interface yet or has been dropped from
    // the list. Each may wait for the device and so run the event loop; the
    // device stays alive until the call returns, even if the list drops it
    // meanwhile.
    bool SendCommand(const std::string& Name);
    bool BeginSettings();
    bool ProgramSettings();
    // How the last SendCommand or ProgramSettings ended and why it failed
    // (PortGone once the port failed, NoDevice without an interface). Read
    // it while the device is held: a dropped device is freed when the call
    // that ran into it returns.
    TExchangeOutcome LastExchange;
    bool SetParameter(const std::string& Name, int32_t Value);
    // Parameter is left untouched when the answer is False.
    bool GetParameter(const std::string& Name, TParameter& Parameter);
    // Every named value the device has, with whether it has been received;
    // empty without an interface. Asks the device nothing.
    std::vector<TValueRow> ListValues();

    // False once the list has dropped the device (it stays alive while a
    // call into it runs).
    bool InList() const { return !Removed; }
    // It has answered its identification request: every family takes the
    // version from that reply. A device made from a frame heard in passing
    // (noise read as a frame, a stranger's frame) that never answers stays
    // unidentified.
    bool Identified() const { return Version >= 0; }

private:
    friend class TDeviceList;
    friend class TDeviceHold;
    bool Usable() const { return DeviceInterface && !Removed; }
    // Runs a call into the interface; a port that fails to write makes the
    // call false, and the device is then gone (PortLost) until it is heard
    // again.
    template <typename TCall>
    bool Guarded(TCall&& Call);
    // Guarded, keeping the interface's LastExchange.
    template <typename TCall>
    bool Exchanged(TCall&& Call);
    TDeviceList* Owner = nullptr;
    int Calls = 0;        // calls into the interface now running
    bool Removed = false; // taken out of the list; freed when Calls is 0
};
