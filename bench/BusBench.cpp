// The README's four-device bus (a monitor, an older monitor, an inverter and
// a charger), the simulator's devices paced at 2400 baud, through the real
// serial link, device list and families, refreshed every 500 ms as the
// window does:
// - from the first frame until every device is Ready;
// - over the next minute, how busy the line is with the program running
//   (and how much of that is the program's own requests), and whether any
//   device lost its connection;
// - the same bus over a minute with the program silent: the port is only
//   read, so that the devices speak on their own and nothing asks them.
//
// Run by hand: build/bin/quarnel_bench_bus
#include "devices/DeviceList.h"
#include "families/FamilyRegistry.h"
#include "link/ZelLinkCOM.h"
#include "platform/EventPump.h"
#include "zelsim/SimBus.h"
#include "zelsim/SimOptions.h"
#include "zelsim/SimPorts.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t Addresses[] = {1, 2, 3, 4};

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }

// What crossed the line, by direction, and when the devices' first frame did.
struct TLineFigures {
    size_t ProgramBytes = 0;
    size_t DeviceBytes = 0;
    std::optional<Clock::time_point> FirstFrame;
};

// Wire time of what crossed, by direction, from a moment on.
class TLineCount {
public:
    void Add(const zelsim::TSimBus::TTraffic& T)
    {
        std::lock_guard<std::mutex> l(M);
        (T.FromProgram ? F.ProgramBytes : F.DeviceBytes) += TFrame(T.Message).Size();
        if (!T.FromProgram && !F.FirstFrame)
            F.FirstFrame = Clock::now();
    }
    void Restart()
    {
        std::lock_guard<std::mutex> l(M);
        F.ProgramBytes = F.DeviceBytes = 0;
    }
    TLineFigures Figures()
    {
        std::lock_guard<std::mutex> l(M);
        return F;
    }

private:
    std::mutex M;
    TLineFigures F;
};

// The README's bus, started paced, its traffic counted into Count.
void StartReadmeBus(zelsim::TSimBus& Bus, TLineCount& Count)
{
    for (const char* option : {"monitor:1:34:103", "vesk:2:32:110", "inverter:3:5:500", "charger:4:90"})
        zelsim::AddConfiguredDevice(Bus, zelsim::ParseDeviceSpec(option));
    Bus.SetTrace([&Count](const zelsim::TSimBus::TTraffic& T) { Count.Add(T); });
    Bus.Start(zelsim::TSimBus::Paced);
}

double WireSeconds(size_t Bytes)
{
    return std::chrono::duration<double>(zelsim::TSimBus::ByteTime).count() * static_cast<double>(Bytes);
}

} // namespace

// With the program running: first frame to all Ready, then a minute on.
static void BM_FourDeviceBus(benchmark::State& State)
{
    for (auto _ : State) {
        zelsim::TSimBus bus;
        TLineCount count;
        StartReadmeBus(bus, count);
        auto link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor({{1, bus.SlavePath()}}));
        auto list = std::make_unique<TDeviceList>();
        list->Families = FamilyRegistry();
        list->COMInterface = link.get();
        list->SupportedIDs = {"ID005=Tarvix 300", "ID032=Kalvex Vesk", "ID034=Kalvex Pro", "ID090=Brannoc 12/25"};
        list->EnabledCOMPorts = "COM1";
        list->OpenPorts();

        const auto isReady = [&](uint8_t Address) {
            const int at = list->FindDevice({TLocationKind::COM, "COM1", Address});
            return at >= 0 && list->Devices(at).Ready;
        };
        const auto allReady = [&] {
            for (uint8_t a : Addresses)
                if (!isReady(a))
                    return false;
            return true;
        };
        int lost = 0;
        auto lastRefresh = Clock::now() - 1s;
        // Refreshes as the window's tick does until Until says stop or the time is up.
        const auto run = [&](Clock::duration For, const std::function<bool()>& Until) {
            const auto end = Clock::now() + For;
            while (Clock::now() < end && !(Until && Until())) {
                if (Clock::now() - lastRefresh >= 500ms) {
                    bool changed = false;
                    list->Refresh(changed);
                    lastRefresh = Clock::now();
                    for (uint8_t a : Addresses) {
                        const int at = list->FindDevice({TLocationKind::COM, "COM1", a});
                        lost += at >= 0 && !list->Devices(at).Connected ? 1 : 0;
                    }
                }
                PumpEventsOnce(1);
            }
        };
        run(90s, allReady);
        const auto readyAt = Clock::now();
        const std::optional<Clock::time_point> first = count.Figures().FirstFrame;
        if (!allReady() || !first) {
            State.SkipWithError("not all Ready within 90 s");
            return;
        }
        State.SetIterationTime(Seconds(readyAt - *first));

        lost = 0;
        count.Restart();
        const auto start = Clock::now();
        run(60s, nullptr);
        const double seconds = Seconds(Clock::now() - start);
        const TLineFigures minute = count.Figures();
        const size_t programBytes = minute.ProgramBytes, deviceBytes = minute.DeviceBytes;
        State.counters["ready_s"] = Seconds(readyAt - *first);
        State.counters["busy_percent"] = 100 * WireSeconds(programBytes + deviceBytes) / seconds;
        State.counters["own_requests_percent"] = 100 * WireSeconds(programBytes) / seconds;
        State.counters["device_bytes"] = static_cast<double>(deviceBytes);
        State.counters["program_bytes"] = static_cast<double>(programBytes);
        State.counters["lost_looks"] = lost;
        State.counters["all_ready_at_end"] = allReady() ? 1 : 0;
        list.reset();
        link.reset();
        bus.Stop();
    }
}
BENCHMARK(BM_FourDeviceBus)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The same bus with nobody asking: a raw reader drains the port for a minute.
static void BM_FourDeviceBusSilent(benchmark::State& State)
{
    for (auto _ : State) {
        zelsim::TSimBus bus;
        TLineCount count;
        StartReadmeBus(bus, count);
        const int fd = open(bus.SlavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios t{};
        if (fd < 0 || tcgetattr(fd, &t) != 0) {
            State.SkipWithError("cannot open the simulator's port");
            return;
        }
        cfmakeraw(&t); // no echo back onto the bus
        tcsetattr(fd, TCSANOW, &t);
        const auto start = Clock::now();
        while (Clock::now() - start < 60s) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
            }
        }
        const double seconds = Seconds(Clock::now() - start);
        const size_t deviceBytes = count.Figures().DeviceBytes;
        State.SetIterationTime(seconds);
        State.counters["busy_percent"] = 100 * WireSeconds(deviceBytes) / seconds;
        State.counters["device_bytes"] = static_cast<double>(deviceBytes);
        State.counters["scheduled_percent"] = 100 * bus.SpontaneousBusyShare();
        close(fd);
        bus.Stop();
    }
}
BENCHMARK(BM_FourDeviceBusSilent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
