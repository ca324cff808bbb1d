#pragma once

// The real program stack on a simulated bus: simulated monitors at the far
// end of pseudo-terminals, served as COM ports by the real serial link, found
// and kept by the real device list with the real families. The test drives
// Refresh the way the window's timer does, only more often.

#include "devices/DeviceList.h"
#include "families/FamilyRegistry.h"
#include "link/ZelLinkCOM.h"
#include "support/Deadline.h"
#include "zelsim/SimBus.h"
#include "zelsim/SimPorts.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class BusTest : public ::testing::Test {
protected:
    // Ample for identification (a full second by design), the all-status
    // answers and a loaded machine.
    static constexpr int Generous = 30000;

    // A bus of its own per port, started fast; COMn maps to its pseudo-terminal.
    zelsim::TSimBus& BusOn(int ComNumber)
    {
        auto& bus = Buses[ComNumber];
        if (!bus)
            bus = std::make_unique<zelsim::TSimBus>();
        return *bus;
    }

    // Starts every bus made so far, then the link and the list on COM1..COMn.
    void StartAll(zelsim::TSimBus::EPacing Pacing = zelsim::TSimBus::Fast)
    {
        std::map<int, std::string> paths;
        std::string enabled;
        for (auto& [number, bus] : Buses) {
            bus->Start(Pacing);
            paths[number] = bus->SlavePath();
            enabled += (enabled.empty() ? "COM" : ",COM") + std::to_string(number);
        }
        Link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor(paths));
        List = std::make_unique<TDeviceList>();
        List->Families = FamilyRegistry();
        List->COMInterface = Link.get();
        List->SupportedIDs = SupportedIDs;
        List->EnabledCOMPorts = enabled;
        List->OpenPorts();
    }

    void TearDown() override
    {
        List.reset(); // before the link it listens to
        Link.reset();
        Buses.clear();
    }

    // Refreshes as the window's timer would, until Condition holds.
    bool RefreshUntil(const std::function<bool()>& Condition, int DeadlineMs = Generous)
    {
        return WaitUntil([&] {
            bool changed = false;
            List->Refresh(changed);
            return Condition();
        }, DeadlineMs);
    }

    // The device heard at Address on Port, or nullptr.
    TDevice* Find(const std::string& Port, int32_t Address)
    {
        const int i = List->FindDevice({TLocationKind::COM, Port, Address});
        return i < 0 ? nullptr : &List->Devices(i);
    }

    bool IsReady(const std::string& Port, int32_t Address)
    {
        const TDevice* d = Find(Port, Address);
        return d && d->Connected && d->Ready;
    }

    // Requests with this code that the bus has heard from the program.
    static int Heard(const zelsim::TSimBus& Bus, uint8_t Code)
    {
        int n = 0;
        for (const TZelLinkMessage& m : Bus.Received())
            n += m.Code == Code;
        return n;
    }

    // The device types taken up, as the settings file's list gives them.
    std::vector<std::string> SupportedIDs = {"ID033=Kalvex Lite", "ID034=Kalvex Pro"};
    std::map<int, std::unique_ptr<zelsim::TSimBus>> Buses;
    std::unique_ptr<TZelLinkCOM> Link;
    std::unique_ptr<TDeviceList> List;
};

// A kind of device as the bus plays it and as the program should see it, so
// that a test can be one table over the kinds.
struct TKindCase {
    const char* What;
    zelsim::EKind Kind;
    uint8_t Type;
    int32_t Version;
    const char* Model;       // the name the settings file gives the type
    const char* Description; // what the family says it is
    const char* ValueName;   // a measured value every such device speaks
    int32_t (*Expected)(zelsim::TSimDevice& Device); // that value as the program shows it
};

inline void PrintTo(const TKindCase& C, std::ostream* Os) { *Os << C.What; }

namespace KindsOnBus {
inline int32_t MonitorVoltage(zelsim::TSimDevice& D)
{
    return D.As<zelsim::TMonitorState>().State().Measured.MainBatteryVoltage;
}
inline int32_t OlderMonitorVoltage(zelsim::TSimDevice& D)
{
    return D.As<zelsim::TVeskState>().State().Measured.MainBatteryVoltage;
}
// The inverter sends thousandths; the program keeps tenths of a volt.
inline int32_t InverterVoltage(zelsim::TSimDevice& D)
{
    const auto reading = D.As<zelsim::TInverterState>().State().Readings[zelsim::DCInVoltage];
    return static_cast<int32_t>((reading + 50) / 100);
}
// The charger sends thousandths too.
inline int32_t ChargerVoltage(zelsim::TSimDevice& D)
{
    const auto reading = D.As<zelsim::TChargerState>().State().Readings[zelsim::ChargerDCOutVoltage];
    return static_cast<int32_t>((reading + 50) / 100);
}
} // namespace KindsOnBus

inline const TKindCase MonitorKind{"monitor", zelsim::EKind::Monitor, 34, 103, "Kalvex Pro", "Battery Monitor",
    "PAR_MAIN_BATTERY_VOLTAGE", KindsOnBus::MonitorVoltage};
inline const TKindCase OlderMonitorKind{"older monitor", zelsim::EKind::OlderMonitor, 32, 110, "Kalvex Vesk",
    "Battery Monitor", "PAR_BATTERY_VOLTAGE", KindsOnBus::OlderMonitorVoltage};
inline const TKindCase InverterKind{"inverter", zelsim::EKind::Inverter, 5, 500, "Tarvix 300",
    "DC to AC Sinewave Inverter", "PAR_DC_IN_VOLTAGE", KindsOnBus::InverterVoltage};
inline const TKindCase ChargerKind{"charger", zelsim::EKind::Charger, 90, 105, "Brannoc 12/25", "Battery Charger",
    "PAR_DC_OUT_VOLTAGE", KindsOnBus::ChargerVoltage};

// The bus with every family's types taken up; devices are added by kind.
class KindsOnBusTest : public BusTest {
protected:
    KindsOnBusTest()
    {
        SupportedIDs = {"ID005=Tarvix 300", "ID006=Tarvix 600", "ID032=Kalvex Vesk", "ID033=Kalvex Lite",
            "ID034=Kalvex Pro", "ID090=Brannoc 12/25"};
    }

    zelsim::TSimDevice& Add(const TKindCase& C, uint8_t Address, int ComNumber = 1)
    {
        return BusOn(ComNumber).AddDevice(C.Kind, Address, C.Type, C.Version);
    }
};
