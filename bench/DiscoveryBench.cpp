// Discovery and programming end to end: a simulated monitor at the far end
// of a pseudo-terminal, paced at the bus's 2400 baud, found and programmed
// through the real serial link, device list and monitor family.
//
// Discovery of a bus with a device of each family is measured too, and a
// battery charger's setup dump and programming.
//
// Each time is also given as a ratio to the time its frames need on the wire
// (bytes x 11 bits / 2400 baud, both directions), counted from the
// simulator's own record of what crossed the wire in that time.
#include "devices/DeviceList.h"
#include "families/BrannocSetup.h"
#include "families/FamilyRegistry.h"
#include "families/KalvexProProtocol.h"
#include "link/ZelLinkCOM.h"
#include "platform/EventPump.h"
#include "zelsim/SimBus.h"
#include "zelsim/SimPorts.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t Address = 1;

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

// Bytes that crossed the wire, both directions; the time the simulator's
// first frame was complete, and when the program asked for all status (the
// identification reply had been taken in) with the bytes since.
class TWireCount {
public:
    void Add(const zelsim::TSimBus::TTraffic& T)
    {
        std::lock_guard<std::mutex> l(M);
        const size_t size = TFrame(T.Message).Size();
        Bytes += size;
        if (!T.FromProgram && !FirstFrame)
            FirstFrame = Clock::now();
        if (T.FromProgram && T.Message.Code == KalvexPro::Command::GetAllStatus && !AllStatus) {
            AllStatus = Clock::now();
            BytesSinceAllStatus = 0;
        }
        BytesSinceAllStatus += size;
    }
    size_t Take()
    {
        std::lock_guard<std::mutex> l(M);
        const size_t b = Bytes;
        Bytes = 0;
        return b;
    }
    std::optional<Clock::time_point> FirstFrameAt()
    {
        std::lock_guard<std::mutex> l(M);
        return FirstFrame;
    }
    std::optional<Clock::time_point> AllStatusAt(size_t& BytesSince)
    {
        std::lock_guard<std::mutex> l(M);
        BytesSince = BytesSinceAllStatus;
        return AllStatus;
    }

private:
    std::mutex M;
    size_t Bytes = 0;
    std::optional<Clock::time_point> FirstFrame;
    std::optional<Clock::time_point> AllStatus;
    size_t BytesSinceAllStatus = 0;
};

double WireSeconds(size_t Bytes) { return static_cast<double>(Bytes) * 11.0 / 2400.0; }

// The device a stack's bus plays.
struct TStackDevice {
    zelsim::EKind Kind;
    uint8_t Type;
    int32_t Version;
};

constexpr TStackDevice Monitor{zelsim::EKind::Monitor, KalvexPro::ProTypeCode, 103};
constexpr TStackDevice Charger{zelsim::EKind::Charger, 90, 105};

// One paced bus with one device, served as COM1 to a device list.
struct TStack {
    zelsim::TSimBus Bus;
    TWireCount Wire;
    std::unique_ptr<TZelLinkCOM> Link;
    std::unique_ptr<TDeviceList> List;

    explicit TStack(const TStackDevice& Device = Monitor)
    {
        Bus.AddDevice(Device.Kind, Address, Device.Type, Device.Version);
        Bus.SetTrace([this](const zelsim::TSimBus::TTraffic& T) { Wire.Add(T); });
        Bus.Start(zelsim::TSimBus::Paced);
        Link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor({{1, Bus.SlavePath()}}));
        List = std::make_unique<TDeviceList>();
        List->Families = FamilyRegistry();
        List->COMInterface = Link.get();
        List->SupportedIDs = {"ID033=Kalvex Lite", "ID034=Kalvex Pro", "ID090=Brannoc 12/25"};
        List->EnabledCOMPorts = "COM1";
    }
    ~TStack()
    {
        List.reset();
        Link.reset();
        Bus.Stop();
    }

    TDevice* Ready()
    {
        bool changed = false;
        List->Refresh(changed);
        if (List->Count() == 0 || !List->Devices(0).Ready)
            return nullptr;
        return &List->Devices(0);
    }

    // Refreshes often (the window does so every 500 ms) until the device is Ready.
    TDevice* WaitReady(std::chrono::seconds Limit)
    {
        const auto end = Clock::now() + Limit;
        TDevice* d = nullptr;
        while (!(d = Ready()) && Clock::now() < end)
            PumpEventsOnce(1);
        return d;
    }

    // A device that answers at once and says nothing on its own, so that
    // only the exchange being measured is on the wire.
    void Quiet()
    {
        Bus.Device(Address)->SetSpontaneousPeriod(0ms);
        // Let what was queued go out: quiet once nothing crossed for 100 ms.
        for (;;) {
            const size_t sent = Bus.Sent().size();
            if (!Bus.WaitFor([&] { return Bus.Sent().size() > sent; }, 100ms))
                break;
        }
        Wire.Take();
    }
};

} // namespace

// From the simulator's first frame (complete on the wire) to Ready: the
// device is created by that frame, asks for identification, and the
// identification reply asks for all status.
static void BM_FirstFrameToReady(benchmark::State& state)
{
    double elapsed = 0;
    double wire = 0;
    double identifying = 0;
    double afterId = 0;
    double afterIdWire = 0;
    for (auto _ : state) {
        TStack stack;
        stack.List->OpenPorts();
        TDevice* d = stack.WaitReady(30s);
        const auto readyAt = Clock::now();
        const auto first = stack.Wire.FirstFrameAt();
        size_t bytesSince = 0;
        const auto allStatus = stack.Wire.AllStatusAt(bytesSince);
        if (!d || !first || !allStatus) {
            state.SkipWithError("the monitor never became Ready");
            return;
        }
        state.SetIterationTime(Seconds(readyAt - *first));
        elapsed += Seconds(readyAt - *first);
        wire += WireSeconds(stack.Wire.Take());
        identifying += Seconds(*allStatus - *first);
        afterId += Seconds(readyAt - *allStatus);
        afterIdWire += WireSeconds(bytesSince);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wire_ms"] = wire / n * 1000;
    state.counters["ratio"] = elapsed / wire;
    // The part up to the request for all status is the identification
    // request's wait inside the first delivery, a full second by design.
    state.counters["to_all_status_ms"] = identifying / n * 1000;
    state.counters["after_id_ms"] = afterId / n * 1000;
    state.counters["after_id_ratio"] = afterId / afterIdWire;
}
BENCHMARK(BM_FirstFrameToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// Times Operation on a Ready, quiet device: manual time, and as counters the
// wire time of its frames, the ratio to it and the main thread's CPU time.
template <typename TOperation>
void MeasureExchange(benchmark::State& state, TOperation&& Operation, const TStackDevice& Device = Monitor)
{
    TStack stack(Device);
    stack.List->OpenPorts();
    TDevice* d = stack.WaitReady(30s);
    if (!d) {
        state.SkipWithError("the device never became Ready");
        return;
    }
    stack.Quiet();
    double elapsed = 0;
    double wire = 0;
    double cpu = 0;
    int round = 0;
    for (auto _ : state) {
        const double cpuBefore = ThreadCpuSeconds();
        const auto start = Clock::now();
        const bool ok = Operation(*d, ++round);
        const double seconds = Seconds(Clock::now() - start);
        cpu += ThreadCpuSeconds() - cpuBefore;
        stack.Bus.WaitFor([] { return false; }, 20ms); // the trace of the last frame
        if (!ok) {
            state.SkipWithError("the operation failed");
            return;
        }
        state.SetIterationTime(seconds);
        elapsed += seconds;
        wire += WireSeconds(stack.Wire.Take());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wire_ms"] = wire / n * 1000;
    state.counters["ratio"] = elapsed / wire;
    state.counters["main_cpu_ms"] = cpu / n * 1000;
}

} // namespace

// BeginSettings, the 42 SetParameter and ProgramSettings: six groups, each
// acknowledged. Every round programs other codes.
static void BM_ProgramSettings(benchmark::State& state)
{
    MeasureExchange(state, [](TDevice& d, int Round) {
        bool ok = d.BeginSettings();
        for (const KalvexPro::TSetting& s : KalvexPro::Settings)
            ok = d.SetParameter(s.Name, (s.Index + Round) % (s.Largest + 1)) && ok;
        return d.ProgramSettings() && ok;
    });
}
BENCHMARK(BM_ProgramSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// CMD_GET_FUNCTION_DUMP: one request, six group replies.
static void BM_FunctionDump(benchmark::State& state)
{
    MeasureExchange(state, [](TDevice& d, int) { return d.SendCommand("CMD_GET_FUNCTION_DUMP"); });
}
BENCHMARK(BM_FunctionDump)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A charger's CMD_GET_FUNCTION_DUMP: one request, the six settings blocks and
// the four charge programs' 48 blocks.
static void BM_ChargerFunctionDump(benchmark::State& state)
{
    MeasureExchange(state, [](TDevice& d, int) { return d.SendCommand("CMD_GET_FUNCTION_DUMP"); }, Charger);
}
BENCHMARK(BM_ChargerFunctionDump)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A charger's ProgramSettings: the five alarm blocks, the program selection
// and program 4's header, general block and ten stages, each acknowledged.
// Every round programs other stage voltages.
static void BM_ChargerProgramSettings(benchmark::State& state)
{
    MeasureExchange(
        state,
        [](TDevice& d, int Round) {
            bool ok = d.BeginSettings();
            for (const Brannoc::TStage& stage : Brannoc::Stages)
                ok = d.SetParameter(std::string("CCP4_") + stage.Key + "_VOLTAGE", (stage.Number * 7 + Round) % 111)
                    && ok;
            return d.ProgramSettings() && ok;
        },
        Charger);
}
BENCHMARK(BM_ChargerProgramSettings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

namespace {

// Bytes on the wire while a mixed bus is found: all of them, and those a
// discovery cannot do without (the program's requests and the first reply of
// each code from each device: identification and the first poll answers).
class TFirstReplies {
public:
    void Add(const zelsim::TSimBus::TTraffic& T)
    {
        std::lock_guard<std::mutex> l(M);
        const size_t size = TFrame(T.Message).Size();
        All += size;
        if (!T.FromProgram && !FirstFrame)
            FirstFrame = Clock::now();
        if (T.FromProgram || Seen.insert({T.Message.Address, T.Message.Code}).second)
            Needed += size;
    }
    void Take(size_t& AllBytes, size_t& NeededBytes, std::optional<Clock::time_point>& First)
    {
        std::lock_guard<std::mutex> l(M);
        AllBytes = All;
        NeededBytes = Needed;
        First = FirstFrame;
    }

private:
    std::mutex M;
    size_t All = 0;
    size_t Needed = 0;
    std::set<std::pair<uint8_t, uint8_t>> Seen;
    std::optional<Clock::time_point> FirstFrame;
};

} // namespace

// A battery monitor, an older monitor and an inverter on one paced bus: from
// the first frame until all three are Ready. Each device speaks at its own
// pace (measurements once a second; the inverter its identification every
// third second), so the figure is mostly theirs; the ratio compares it with
// the wire time of what discovery needs.
static void BM_ThreeDevicesToReady(benchmark::State& state)
{
    constexpr uint8_t Addresses[] = {1, 2, 3};
    double elapsed = 0;
    double wire = 0;
    double needed = 0;
    std::array<double, 3> readyEach{};
    for (auto _ : state) {
        zelsim::TSimBus bus;
        TFirstReplies count;
        bus.AddMonitor(Addresses[0], KalvexPro::ProTypeCode, 103);
        bus.AddDevice(zelsim::EKind::OlderMonitor, Addresses[1], 32, 110);
        bus.AddDevice(zelsim::EKind::Inverter, Addresses[2], 5, 500);
        bus.SetTrace([&count](const zelsim::TSimBus::TTraffic& T) { count.Add(T); });
        bus.Start(zelsim::TSimBus::Paced);
        auto link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor({{1, bus.SlavePath()}}));
        auto list = std::make_unique<TDeviceList>();
        list->Families = FamilyRegistry();
        list->COMInterface = link.get();
        list->SupportedIDs = {"ID005=Tarvix 300", "ID032=Kalvex Vesk", "ID034=Kalvex Pro"};
        list->EnabledCOMPorts = "COM1";
        list->OpenPorts();

        std::array<std::optional<Clock::time_point>, 3> readyAt;
        const auto end = Clock::now() + 60s;
        auto allReady = [&] {
            for (const auto& r : readyAt)
                if (!r)
                    return false;
            return true;
        };
        // Refreshed every 500 ms as the window does (a refresh polls, and an
        // inverter is polled at every one while it is silent); in between,
        // each device is watched for the moment its data is all in.
        auto lastRefresh = Clock::now() - 1s;
        while (!allReady() && Clock::now() < end) {
            if (Clock::now() - lastRefresh >= 500ms) {
                bool changed = false;
                list->Refresh(changed);
                lastRefresh = Clock::now();
            }
            for (size_t i = 0; i < 3; ++i) {
                const int at = list->FindDevice({TLocationKind::COM, "COM1", Addresses[i]});
                if (readyAt[i] || at < 0)
                    continue;
                TDevice& d = list->Devices(at);
                if (d.Connected && d.DeviceInterface && d.DeviceInterface->IsComplete())
                    readyAt[i] = Clock::now();
            }
            PumpEventsOnce(1);
        }
        size_t allBytes = 0;
        size_t neededBytes = 0;
        std::optional<Clock::time_point> first;
        count.Take(allBytes, neededBytes, first);
        list.reset();
        link.reset();
        bus.Stop();
        if (!allReady() || !first) {
            state.SkipWithError((std::string("not Ready within a minute:") + (readyAt[0] ? "" : " monitor") + (readyAt[1] ? "" : " older") + (readyAt[2] ? "" : " inverter") + ", bytes " + std::to_string(allBytes)).c_str());
            return;
        }
        const auto last = std::max({*readyAt[0], *readyAt[1], *readyAt[2]});
        state.SetIterationTime(Seconds(last - *first));
        elapsed += Seconds(last - *first);
        wire += WireSeconds(allBytes);
        needed += WireSeconds(neededBytes);
        for (size_t i = 0; i < 3; ++i)
            readyEach[i] += Seconds(*readyAt[i] - *first);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["wire_ms"] = wire / n * 1000;
    state.counters["needed_wire_ms"] = needed / n * 1000;
    state.counters["ratio"] = elapsed / needed;
    // Near 1: the three devices keep the wire busy the whole time.
    state.counters["ratio_all_wire"] = elapsed / wire;
    state.counters["monitor_ms"] = readyEach[0] / n * 1000;
    state.counters["older_ms"] = readyEach[1] / n * 1000;
    state.counters["inverter_ms"] = readyEach[2] / n * 1000;
}
BENCHMARK(BM_ThreeDevicesToReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
