// Discovery and programming end to end: a simulated monitor at the far end
// of a pseudo-terminal, paced at the bus's 2400 baud, found and programmed
// through the real serial link, device list and monitor family.
//
// Each time is also given as a ratio to the time its frames need on the wire
// (bytes x 11 bits / 2400 baud, both directions), counted from the
// simulator's own record of what crossed the wire in that time.
#include "devices/DeviceList.h"
#include "families/FamilyRegistry.h"
#include "families/KalvexProProtocol.h"
#include "link/ZelLinkCOM.h"
#include "platform/EventPump.h"
#include "zelsim/SimBus.h"
#include "zelsim/SimPorts.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

// One paced bus with one monitor, served as COM1 to a device list.
struct TStack {
    zelsim::TSimBus Bus;
    TWireCount Wire;
    std::unique_ptr<TZelLinkCOM> Link;
    std::unique_ptr<TDeviceList> List;

    TStack()
    {
        Bus.AddMonitor(Address, KalvexPro::ProTypeCode, 103);
        Bus.SetTrace([this](const zelsim::TSimBus::TTraffic& T) { Wire.Add(T); });
        Bus.Start(zelsim::TSimBus::Paced);
        Link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor({{1, Bus.SlavePath()}}));
        List = std::make_unique<TDeviceList>();
        List->Families = FamilyRegistry();
        List->COMInterface = Link.get();
        List->SupportedIDs = {"ID033=Kalvex Lite", "ID034=Kalvex Pro"};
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

    // Refreshes often (the window does so every 500 ms) until the monitor is Ready.
    TDevice* WaitReady(std::chrono::seconds Limit)
    {
        const auto end = Clock::now() + Limit;
        TDevice* d = nullptr;
        while (!(d = Ready()) && Clock::now() < end)
            PumpEventsOnce(1);
        return d;
    }

    // A monitor that answers at once and says nothing on its own, so that
    // only the exchange being measured is on the wire.
    void Quiet()
    {
        Bus.Monitor(Address)->SetSpontaneousPeriod(0ms);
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

// Times Operation on a Ready, quiet monitor: manual time, and as counters the
// wire time of its frames, the ratio to it and the main thread's CPU time.
template <typename TOperation>
void MeasureExchange(benchmark::State& state, TOperation&& Operation)
{
    TStack stack;
    stack.List->OpenPorts();
    TDevice* d = stack.WaitReady(30s);
    if (!d) {
        state.SkipWithError("the monitor never became Ready");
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

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
