// The main window against a simulated Kalvex Pro paced at 2400 baud: how
// soon a monitor that starts talking is logged as connected, how long
// Program takes against the wire time of its own frames, and what the
// program costs in CPU while a Verify waits on the monitor.
//
// Run by hand: build/bin/quarnel_bench_mainwindow
#include "app/PresetStore.h"
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "setup/CommonFrameRecords.h"
#include "support/Deadline.h"
#include "support/FakeLinks.h"
#include "zelsim/SimBus.h"

#include "BenchSupport.h"
#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

#include <atomic>
#include <csignal>
#include <chrono>
#include <ctime>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The program's windows in a temporary folder, remembering Kalvex Pro and a
// preset of default settings, with COM1 at BusPath.
struct TWindow : TKalvexProBenchWindow {
    explicit TWindow(const std::string& BusPath) : TKalvexProBenchWindow(BusPath, "Bench") {}
};

double WireSeconds(size_t Bytes)
{
    return std::chrono::duration<double>(zelsim::TSimBus::ByteTime).count() * static_cast<double>(Bytes);
}

// A paced monitor and the windows, connected to it; with progress:0 (the
// benchmark's argument) the status line is not told how far a step has got.
struct TPacedMonitor {
    zelsim::TSimBus Bus;
    zelsim::TSimMonitor& Monitor = Bus.AddMonitor(1, 34, 103);
    TWindow Window{(Bus.Start(zelsim::TSimBus::Paced), Bus.SlavePath())};

    bool Connected(benchmark::State& State)
    {
        if (!WaitUntil([&] { return Window.Logged("Connected: Kalvex Pro"); }, 60000)) {
            State.SkipWithError("not connected within 60 s");
            return false;
        }
        if (State.range(0) == 0)
            Window.Main->DeviceList().OnProgress = nullptr;
        return true;
    }
};

// From the end of the first frame a newly plugged monitor sends to the log
// line "Connected: Kalvex Pro".
void BM_FirstFrameToConnected(benchmark::State& State)
{
    double afterLast = 0;
    for (auto _ : State) {
        zelsim::TSimBus bus;
        bus.AddMonitor(1, 34, 103);
        bus.Unplug(true);
        bus.Start(zelsim::TSimBus::Paced);
        TWindow window(bus.SlavePath());
        std::atomic<int64_t> firstFrame{0}, lastFrame{0};
        bus.SetTrace([&](const zelsim::TSimBus::TTraffic& T) {
            int64_t none = 0;
            if (!T.FromProgram) {
                firstFrame.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
                lastFrame = Clock::now().time_since_epoch().count();
            }
        });
        bus.Unplug(false);
        if (!WaitUntil([&] { return window.Logged("Connected: Kalvex Pro"); }, 60000)) {
            State.SkipWithError("not connected within 60 s");
            return;
        }
        const auto connected = Clock::now().time_since_epoch().count();
        bus.SetTrace(nullptr);
        State.SetIterationTime(std::chrono::duration<double>(Clock::duration(connected - firstFrame.load())).count());
        // What is the program's own: from the last frame the monitor sent
        // before it was reported (the last of its status replies) on.
        afterLast += std::chrono::duration<double, std::milli>(Clock::duration(connected - lastFrame.load())).count();
    }
    State.counters["after_last_frame_ms"] = benchmark::Counter(afterLast / static_cast<double>(State.iterations()));
}
BENCHMARK(BM_FirstFrameToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From F5 to "Device programmed successfully!", and that time against the
// wire time of the frames that crossed the bus meanwhile. The simulator
// paces what the monitor sends; what the program writes a pseudo-terminal
// takes at once, so the program's own frames cost no time here. Both ratios
// are given: against the monitor's frames (the paced part) and against all.
// With progress:0 the status line is not told how far programming has got,
// which is how Program ran before it showed progress.
void BM_ProgramAgainstWireTime(benchmark::State& State)
{
    TPacedMonitor paced;
    if (!paced.Connected(State))
        return;
    zelsim::TSimBus& bus = paced.Bus;
    zelsim::TSimMonitor& monitor = paced.Monitor;
    TWindow& window = paced.Window;
    double totalSeconds = 0, totalWire = 0, totalMonitorWire = 0;
    for (auto _ : State) {
        // Only the frames of the operation: the monitor's spontaneous values
        // pause while it runs.
        monitor.SetSpontaneousPeriod(std::chrono::milliseconds(0));
        std::atomic<size_t> bytes{0}, monitorBytes{0};
        bus.SetTrace([&](const zelsim::TSimBus::TTraffic& T) {
            bytes += TFrame(T.Message).Size();
            if (!T.FromProgram)
                monitorBytes += TFrame(T.Message).Size();
        });
        window.Main->ClearLog();
        const auto start = Clock::now();
        window.Main->Button5->click(); // returns when programming has ended
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        bus.SetTrace(nullptr);
        monitor.SetSpontaneousPeriod(std::chrono::milliseconds(1000));
        if (!window.Logged("Device programmed successfully!")) {
            State.SkipWithError("programming failed");
            return;
        }
        State.SetIterationTime(seconds);
        totalSeconds += seconds;
        totalWire += WireSeconds(bytes);
        totalMonitorWire += WireSeconds(monitorBytes);
        WaitUntil([] { return false; }, 1500); // the monitor is heard again between runs
    }
    const double runs = static_cast<double>(State.iterations());
    State.counters["wire_ms_all"] = benchmark::Counter(1000 * totalWire / runs);
    State.counters["wire_ms_monitor"] = benchmark::Counter(1000 * totalMonitorWire / runs);
    State.counters["per_wire_all"] = benchmark::Counter(totalSeconds / totalWire);
    State.counters["per_wire_monitor"] = benchmark::Counter(totalSeconds / totalMonitorWire);
}
BENCHMARK(BM_ProgramAgainstWireTime)
    ->ArgName("progress")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The turn-around during Program: from a reply's last byte leaving the
// simulated monitor to the first byte of the program's next request
// reaching it, as the median over every such pair of a run. What the
// program does in between (the receive thread, its hand-over to the main
// thread, the wait that ends, the next frame written) is all that is
// measured; the bus itself adds nothing. With progress:0 the status line is
// not told how far programming has got.
void BM_TurnAround(benchmark::State& State)
{
    TPacedMonitor paced;
    if (!paced.Connected(State))
        return;
    zelsim::TSimBus& bus = paced.Bus;
    zelsim::TSimMonitor& monitor = paced.Monitor;
    TWindow& window = paced.Window;
    std::vector<double> gaps;
    for (auto _ : State) {
        monitor.SetSpontaneousPeriod(std::chrono::milliseconds(0));
        std::mutex lock;
        std::vector<zelsim::TSimBus::TTraffic> traffic;
        bus.SetTrace([&](const zelsim::TSimBus::TTraffic& T) {
            std::lock_guard<std::mutex> l(lock);
            traffic.push_back(T);
        });
        window.Main->ClearLog();
        const auto start = Clock::now();
        window.Main->Button5->click(); // returns when programming has ended
        State.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bus.SetTrace(nullptr);
        monitor.SetSpontaneousPeriod(std::chrono::milliseconds(1000));
        if (!window.Logged("Device programmed successfully!")) {
            State.SkipWithError("programming failed");
            return;
        }
        std::lock_guard<std::mutex> l(lock);
        for (size_t i = 1; i < traffic.size(); ++i)
            if (traffic[i].FromProgram && !traffic[i - 1].FromProgram)
                gaps.push_back(std::chrono::duration<double, std::milli>(traffic[i].At - traffic[i - 1].At).count());
        WaitUntil([] { return false; }, 1500); // the monitor is heard again between runs
    }
    if (gaps.empty())
        return;
    std::sort(gaps.begin(), gaps.end());
    const auto at = [&](double Share) { return gaps[static_cast<size_t>(Share * static_cast<double>(gaps.size() - 1))]; };
    State.counters["pairs"] = benchmark::Counter(static_cast<double>(gaps.size()));
    State.counters["median_ms"] = benchmark::Counter(at(0.5));
    State.counters["p10_ms"] = benchmark::Counter(at(0.1));
    State.counters["p90_ms"] = benchmark::Counter(at(0.9));
}
BENCHMARK(BM_TurnAround)->ArgName("progress")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// CPU time of the program (this process; the simulator runs as its own
// program) while a Verify waits on the monitor's settings, against the
// Verify's wall time. The benchmark's own code is not running meanwhile: it
// is inside the click. With silent:1 the simulator is stopped first, so the
// Verify waits out its whole time-out: the cost of waiting alone. What the
// program costs when it idles is measured from outside by
// quarnel_bench_idlecost.
void BM_VerifyCpu(benchmark::State& State)
{
    const bool silent = State.range(0) != 0;
    QTemporaryDir simDir;
    const QString link = simDir.filePath("zelbus");
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + "/zelsim", {"--link", link, "--monitor", "1:34:103"});
    if (!sim.waitForStarted() || !WaitUntil([&] { return QFile::exists(link); }, 10000)) {
        State.SkipWithError("zelsim did not start (build it beside this program)");
        return;
    }
    {
        TWindow window(link.toStdString());
        if (!WaitUntil([&] { return window.Logged("Connected: Kalvex Pro"); }, 60000)) {
            State.SkipWithError("not connected within 60 s");
        } else {
            // The monitor holds the preset, so that each Verify reads it all and succeeds.
            window.Main->Button5->click();
            if (!window.Logged("Device programmed successfully!"))
                State.SkipWithError("programming failed");
            if (silent)
                kill(static_cast<pid_t>(sim.processId()), SIGSTOP);
            double totalCpu = 0, totalWall = 0;
            for (auto _ : State) {
                window.Main->ClearLog();
                const double cpu = ProcessCpuSeconds();
                const auto start = Clock::now();
                window.Main->Button7->click(); // returns when verifying has ended
                const double wall = std::chrono::duration<double>(Clock::now() - start).count();
                totalCpu += ProcessCpuSeconds() - cpu;
                totalWall += wall;
                State.SetIterationTime(wall);
                if (!silent && !window.Logged("Device verified successfully.")) {
                    State.SkipWithError("verifying failed");
                    break;
                }
            }
            State.counters["cpu_s"] = benchmark::Counter(totalCpu / static_cast<double>(State.iterations()));
            State.counters["cpu_percent_of_wall"] = benchmark::Counter(100 * totalCpu / totalWall);
        }
    }
    kill(static_cast<pid_t>(sim.processId()), SIGCONT);
    sim.terminate();
    sim.waitForFinished();
}
BENCHMARK(BM_VerifyCpu)->ArgName("silent")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
