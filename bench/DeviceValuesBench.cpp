// What the device values window costs: the program's CPU (this process; the
// simulator runs as its own program, paced at the bus's 2400 baud) while one
// device talks, with the window closed and then open on that device with
// two of its values charted, as a percentage of one core.
//
// Run by hand: build/bin/quarnel_bench_devicevalues
// (QUARNEL_BENCH_VALUES_SECONDS sets each measurement's length, 25 s by default).
#include "app/DeviceValuesView.h"
#include "app/QuarnelProgram.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "support/Deadline.h"
#include "support/FakeLinks.h"

#include "BenchSupport.h"
#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double UsedCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& T) { return static_cast<double>(T.tv_sec) + static_cast<double>(T.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct TDeviceKind {
    const char* Option;  // zelsim's --device
    const char* Charted[2]; // the values the chart follows
};

const TDeviceKind Kinds[] = {
    {"monitor:1:34:103", {"PAR_MAIN_BATTERY_VOLTAGE", "PAR_MAIN_BATTERY_CURRENT"}},
    {"charger:1:90:105", {"PAR_DC_OUT_VOLTAGE", "PAR_DC_OUT_CURRENT"}},
};

// The program's windows in a temporary folder, with COM1 at BusPath and the
// monitor's type remembered (no preset: the window follows nothing).
struct TWindow : TBenchWindow {
    explicit TWindow(const std::string& BusPath)
        : TBenchWindow(BusPath, "[Application]\r\nRemember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
                                "[Supported Devices]\r\nDevice ID 34=Kalvex Pro\r\nDevice ID 90=Brannoc 12/25\r\n")
    {
    }
};

// CPU used over Seconds of the event loop, as a percentage of one core.
double CpuPercentOver(int Seconds)
{
    const double cpu = UsedCpuSeconds();
    const auto start = Clock::now();
    WaitUntil([] { return false; }, Seconds * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100 * (UsedCpuSeconds() - cpu) / wall;
}

void BM_ValuesViewCpu(benchmark::State& State)
{
    const TDeviceKind& kind = Kinds[State.range(0)];
    const int seconds = qEnvironmentVariableIntValue("QUARNEL_BENCH_VALUES_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUARNEL_BENCH_VALUES_SECONDS") : 25;
    QTemporaryDir simDir;
    const QString link = simDir.filePath("zelbus");
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + "/zelsim", {"--link", link, "--device", kind.Option});
    if (!sim.waitForStarted() || !WaitUntil([&] { return QFile::exists(link); }, 10000)) {
        State.SkipWithError("zelsim did not start (build it beside this program)");
        return;
    }
    {
        TWindow window(link.toStdString());
        TDeviceList& list = window.Main->DeviceList();
        auto heard = [&] { return list.Count() == 1 && list.Devices(0).Ready; };
        if (!WaitUntil(heard, 60000)) {
            State.SkipWithError("the device was not heard within 60 s");
        } else {
            for (auto _ : State) {
                const double closed = CpuPercentOver(seconds);

                window.Main->ShowDeviceValues();
                TDeviceValuesView* view = window.Main->DeviceValues();
                bool charted = WaitUntil([&] { return view->ItemOf(kind.Charted[0]) && view->ItemOf(kind.Charted[1]); }, 30000);
                for (const char* name : kind.Charted)
                    if (charted)
                        view->ItemOf(name)->setCheckState(0, Qt::Checked);
                charted = charted && view->ChartData().Series().size() == 2;
                if (!charted) {
                    State.SkipWithError("the view has no rows to chart");
                    break;
                }
                const double open = CpuPercentOver(seconds);
                // One refresh alone, on this thread: what each tick of the view costs.
                constexpr int refreshes = 200;
                const double before = ThreadCpuSeconds();
                for (int i = 0; i < refreshes; ++i)
                    view->Refresh();
                const double refreshUs = 1e6 * (ThreadCpuSeconds() - before) / refreshes;
                view->close();

                State.SetIterationTime(2.0 * seconds);
                State.counters["rows"] = benchmark::Counter(static_cast<double>(view->Values().Lines().size()));
                State.counters["cpu_percent_closed"] = benchmark::Counter(closed);
                State.counters["cpu_percent_open"] = benchmark::Counter(open);
                State.counters["cpu_percent_view"] = benchmark::Counter(open - closed);
                State.counters["refresh_us"] = benchmark::Counter(refreshUs);
            }
        }
    }
    sim.terminate();
    sim.waitForFinished();
}
BENCHMARK(BM_ValuesViewCpu)->ArgName("charger")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return RunWindowBenchmarks(argc, argv);
}
