// The main window against one paced monitor on a noisy bus for minutes on
// end (the simulator runs as its own program, with every kind of noise on
// for the whole time): whether memory stays flat, whether the followed
// monitor stays connected, what the noise cost, and whether Program still
// succeeds at the end, with the noise still on.
//
// Run by hand through scripts/soak [MINUTES], or:
//   QUARNEL_SOAK_MINUTES=10 build/bin/quarnel_bench_soak
// (QUARNEL_SOAK_SEED picks the noise's seed; QUARNEL_SOAK_PROGRAMS, 10 by
// default, how many more Programs follow the first, to show how often one
// meets a spoilt reply; QUARNEL_SOAK_NOISE, zelsim's noise options in
// place of the ones below; QUARNEL_SOAK_BUS=four, the README's four-device
// bus: an older monitor, an inverter and a charger beside the monitor,
// every one of which must stay connected). Prints a short report after
// the benchmark's own line; the exit status is 1 when memory grew by more
// than 2 MB after the first minute, the monitor was lost, or Program failed.
#include "app/QuarnelProgram.h"
#include "setup/ProductionRecord.h"
#include "support/Deadline.h"

#include "BenchSupport.h"
#include "BenchWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in its own unit (kB for memory), or -1.
long StatusField(const std::string& Name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, Name.size() + 1, Name + ":") == 0)
            return std::stol(line.substr(Name.size() + 1));
    return -1;
}

// The program's windows in a temporary folder, remembering Kalvex Pro and a
// preset of default settings, with COM1 at BusPath.
struct TWindow : TKalvexProBenchWindow {
    explicit TWindow(const std::string& BusPath) : TKalvexProBenchWindow(BusPath, "Soak") {}

    // The log's lines from line From on, without their times.
    QStringList LinesFrom(int From) const
    {
        QStringList lines;
        int i = 0;
        for (QTextBlock b = Main->RichEdit->document()->begin(); b.isValid(); b = b.next(), ++i)
            if (i >= From)
                lines << b.text().section(": ", 1);
        return lines;
    }
    int LineCount() const { return Main->RichEdit->document()->blockCount(); }

    // Presses F5 and waits for Program to end; true when it succeeded. The
    // lines of a failure are added to Failures.
    bool Program(QStringList& Failures)
    {
        const int from = LineCount();
        Main->Button5->click(); // returns when programming has ended
        const QStringList lines = LinesFrom(from);
        if (lines.contains("Device programmed successfully!"))
            return true;
        Failures << lines.join(" / ");
        return false;
    }

    // The followed monitor at address 1, or nullptr when it is not listed.
    TDevice* Monitor() const
    {
        TDeviceList& list = Main->DeviceList();
        for (int i = 0; i < list.Count(); ++i)
            if (list.Devices(i).Address == 1)
                return &list.Devices(i);
        return nullptr;
    }
};

// What the noise did, from the simulator's last words.
struct TNoiseSent {
    QString Line;
    double Bytes = 0;
    double Items = 0;
};

TNoiseSent NoiseSentBy(const QString& SimulatorErrors)
{
    TNoiseSent n;
    const QRegularExpressionMatch m =
        QRegularExpression("noise sent: (\\d+) bytes, (\\d+) items \\(([^)]*)\\)").match(SimulatorErrors);
    if (m.hasMatch()) {
        n.Line = m.captured(0);
        n.Bytes = m.captured(1).toDouble();
        n.Items = m.captured(2).toDouble();
    }
    return n;
}

// Every kind of noise, as much as the bus (2400 baud, about 218 bytes a
// second) carries beside the monitor's own frames without queueing them:
// rubbish before every frame, one item alone every quarter second, and a
// tenth of the monitor's frames preceded by a cut frame, a tenth by a
// stranger's, one in twenty spoilt and one in twenty burst before or into.
const QStringList NoiseOptions = {"--garbage", "6", "--noise", "truncated:10", "--noise", "wrong-type:10", "--noise",
    "parity:5", "--noise", "burst:5", "--noise-burst", "24", "--noise-every", "250"};

bool AllWell = true;

void BM_NoisyBusSoak(benchmark::State& State)
{
    const double minutes = qEnvironmentVariableIsSet("QUARNEL_SOAK_MINUTES")
        ? qEnvironmentVariable("QUARNEL_SOAK_MINUTES").toDouble() : 10.0;
    const int totalMs = std::max(10000, static_cast<int>(minutes * 60000));
    // The first minute lets every cache, pool and log settle; shorter runs
    // take their first half.
    const int settleMs = std::min(60000, totalMs / 2);
    const int extraPrograms = qEnvironmentVariableIsSet("QUARNEL_SOAK_PROGRAMS")
        ? qEnvironmentVariableIntValue("QUARNEL_SOAK_PROGRAMS") : 10;
    const QString seed = qEnvironmentVariableIsSet("QUARNEL_SOAK_SEED") ? qEnvironmentVariable("QUARNEL_SOAK_SEED")
                                                                        : QString("12345");

    const QStringList noiseOptions = qEnvironmentVariableIsSet("QUARNEL_SOAK_NOISE")
        ? qEnvironmentVariable("QUARNEL_SOAK_NOISE").split(' ', Qt::SkipEmptyParts) : NoiseOptions;
    const bool fourDevices = qEnvironmentVariable("QUARNEL_SOAK_BUS") == "four";
    const QStringList others = fourDevices
        ? QStringList{"--device", "vesk:2:32:110", "--device", "inverter:3:5:500", "--device", "charger:4:90"}
        : QStringList();
    QTemporaryDir simDir;
    const QString link = simDir.filePath("zelbus");
    QProcess sim;
    sim.start(QCoreApplication::applicationDirPath() + "/zelsim",
        QStringList{"--link", link, "--monitor", "1:34:103", "--noise-seed", seed} + others + noiseOptions);
    if (!sim.waitForStarted() || !WaitUntil([&] { return QFile::exists(link); }, 10000)) {
        State.SkipWithError("zelsim did not start (build it beside this program)");
        AllWell = false;
        return;
    }
    for (auto _ : State) {
        TWindow window(link.toStdString());
        if (!WaitUntil([&] { return window.LoggedCount("Connected: Kalvex Pro") > 0; }, 60000)) {
            const TDevice* monitor = window.Monitor();
            std::printf("Not connected within 60 s: the monitor is %s; the log: %s\n",
                !monitor ? "not listed" : monitor->Ready ? "ready" : monitor->Connected ? "heard, not ready" : "silent",
                qPrintable(window.LinesFrom(0).join(" / ")));
            State.SkipWithError("not connected within 60 s");
            AllWell = false;
            break;
        }
        // On the four-device bus every device must be ready before the run counts.
        const int devices = fourDevices ? 4 : 1;
        const auto readyCount = [&] {
            int n = 0;
            for (int i = 0; i < window.Main->DeviceList().Count(); ++i)
                n += window.Main->DeviceList().Devices(i).Ready ? 1 : 0;
            return n;
        };
        if (!WaitUntil([&] { return readyCount() == devices; }, 90000)) {
            std::printf("Only %d of %d devices ready within 90 s\n", readyCount(), devices);
            State.SkipWithError("not all ready within 90 s");
            AllWell = false;
            break;
        }
        const auto start = Clock::now();
        const double cpuStart = ProcessCpuSeconds();
        const long threadsStart = StatusField("Threads");
        long rssSettled = -1, threadsSettled = -1;
        int errorsSeen = 0, errorsMost = 0, lastErrors = 0, notReadySeconds = 0, othersNotReadySeconds = 0;
        bool settled = false;
        // One look a second: the monitor's reception errors (a count that the
        // family forgives slowly, so rises are summed) and whether it is ready.
        while (Clock::now() - start < std::chrono::milliseconds(totalMs)) {
            WaitUntil([] { return false; }, 1000);
            const TDevice* monitor = window.Monitor();
            const int errors = monitor && monitor->DeviceInterface ? monitor->DeviceInterface->ErrorCount() : 0;
            errorsSeen += std::max(0, errors - lastErrors);
            errorsMost = std::max(errorsMost, errors);
            lastErrors = errors;
            notReadySeconds += monitor && monitor->Ready ? 0 : 1;
            othersNotReadySeconds += readyCount() < devices ? 1 : 0;
            if (!settled && Clock::now() - start >= std::chrono::milliseconds(settleMs)) {
                settled = true;
                rssSettled = StatusField("VmRSS");
                threadsSettled = StatusField("Threads");
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const double cpu = ProcessCpuSeconds() - cpuStart;
        const long rssEnd = StatusField("VmRSS");
        const long threadsEnd = StatusField("Threads");
        const int connects = window.LoggedCount("Connected: Kalvex Pro");
        const int disconnects = window.LoggedCount("Disconnected: Kalvex Pro");
        const bool stillThere = window.Monitor() && window.Monitor()->Connected;
        int connectedAtEnd = 0;
        for (int i = 0; i < window.Main->DeviceList().Count(); ++i)
            connectedAtEnd += window.Main->DeviceList().Devices(i).Connected ? 1 : 0;

        // Program with the noise still on, as an operator would on that bus:
        // a reply the noise spoilt ends Program with its error (never a false
        // success), and the operator presses F5 again.
        constexpr int attemptsAllowed = 3;
        int attempts = 0;
        bool programmed = false;
        QStringList failures;
        while (!programmed && attempts < attemptsAllowed) {
            ++attempts;
            programmed = window.Program(failures);
            if (!programmed)
                WaitUntil([&] { return window.Monitor() && window.Monitor()->Ready; }, 30000);
        }

        // More runs on the same noise: how often a Program meets a spoilt reply.
        int moreRuns = 0, moreFailed = 0;
        for (int i = 0; i < extraPrograms; ++i) {
            if (!WaitUntil([&] { return window.Monitor() && window.Monitor()->Ready; }, 30000))
                break;
            ++moreRuns;
            moreFailed += window.Program(failures) ? 0 : 1;
        }

        // The groups that went again because their acknowledgement was lost
        // or spoilt, as the production record counts them.
        int repeats = 0, recorded = 0;
        const TProductionRecordFile records(window.Dir.path());
        for (const QString& file : records.FilesOf(QDate::currentDate())) {
            std::vector<TProductionRecord> read;
            std::string error;
            if (ReadProductionRecords(file, read, error))
                for (const TProductionRecord& r : read)
                    if (r.Operation == TProductionOperation::Program) {
                        repeats += r.Repeats;
                        ++recorded;
                    }
        }

        sim.terminate();
        sim.waitForFinished(10000);
        const TNoiseSent noise = NoiseSentBy(QString::fromUtf8(sim.readAllStandardError()));

        const double growthMb = static_cast<double>(rssEnd - rssSettled) / 1024.0;
        const bool memoryFlat = rssSettled > 0 && growthMb <= 2.0;
        const bool connected = disconnects == 0 && stillThere && connectedAtEnd == devices;
        AllWell = AllWell && memoryFlat && connected && programmed;

        State.SetIterationTime(wall);
        State.counters["rss_growth_mb"] = benchmark::Counter(growthMb);
        State.counters["disconnects"] = benchmark::Counter(disconnects);
        State.counters["noise_bytes"] = benchmark::Counter(noise.Bytes);
        State.counters["noise_items"] = benchmark::Counter(noise.Items);
        State.counters["reception_errors"] = benchmark::Counter(errorsSeen);
        State.counters["cpu_percent"] = benchmark::Counter(100 * cpu / wall);
        State.counters["program_attempts"] = benchmark::Counter(programmed ? attempts : -1);

        std::printf("\nNoisy bus soak: %.1f min, %s, noise seed %s\n", wall / 60,
            fourDevices ? "the four-device bus paced" : "one paced monitor", qPrintable(seed));
        std::printf("  zelsim noise:       %s\n", qPrintable(noiseOptions.join(' ')));
        std::printf("  noise:              %s\n", noise.Line.isEmpty() ? "(zelsim gave no count)" : qPrintable(noise.Line));
        std::printf("  memory (VmRSS):     %ld kB after %d s, %ld kB at the end: %+.2f MB (%s)\n", rssSettled,
            settleMs / 1000, rssEnd, growthMb, memoryFlat ? "flat, within 2 MB" : "GREW BY MORE THAN 2 MB");
        std::printf("  monitor:            %s; %d connect line(s), %d disconnection(s), not ready in %d of the "
                    "seconds looked at\n",
            connected ? "stayed connected" : "LOST", connects, disconnects, notReadySeconds);
        if (fourDevices)
            std::printf("  the other devices:  %d of %d connected at the end; some device not ready in %d of the "
                        "seconds looked at\n",
                connectedAtEnd - (stillThere ? 1 : 0), devices - 1, othersNotReadySeconds);
        std::printf("  reception errors:   %d counted at the monitor (at most %d at once; 5 drop it)\n", errorsSeen,
            errorsMost);
        std::printf("  threads:            %ld at the start, %ld after %d s, %ld at the end\n", threadsStart,
            threadsSettled, settleMs / 1000, threadsEnd);
        std::printf("  CPU:                %.1f s in %.0f s, %.2f %% of a core\n", cpu, wall, 100 * cpu / wall);
        std::printf("  Program (noise on): %s\n",
            programmed ? (attempts == 1 ? "succeeded at the first attempt"
                                        : qPrintable(QString("succeeded at attempt %1 (the earlier failed on a "
                                                             "spoilt reply, and said so)").arg(attempts)))
                       : "FAILED at every attempt");
        std::printf("  more Programs:      %d of %d failed on the same noise\n", moreFailed, moreRuns);
        std::printf("  groups sent again:  %d in the %d Programs recorded (acknowledgement lost or spoilt)\n", repeats,
            recorded);
        failures.removeDuplicates();
        for (const QString& f : failures)
            std::printf("  a failed Program:   %s\n", qPrintable(f));
        std::printf("  verdict:            %s\n", AllWell ? "pass" : "FAIL");
        std::fflush(stdout);
    }
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        sim.waitForFinished(10000);
    }
}
BENCHMARK(BM_NoisyBusSoak)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const int status = RunWindowBenchmarks(argc, argv);
    return status != 0 || !AllWell ? 1 : 0;
}
