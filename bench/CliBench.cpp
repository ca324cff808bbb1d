// quarnel-cli program from process start to exit, against a simulated
// monitor that is already talking on a pseudo-terminal paced at the bus's
// 2400 baud.
//
// The time is given as a ratio to what the bus itself makes it take: the
// wire time of the run's exchange (the program's frames and the monitor's
// answers, bytes x 11 bits / 2400 baud) plus the identification floor: the
// monitor's 1 s identification wait and the wait, up to one period of its
// spoken values, until it is first heard. The monitor's spoken values are
// not part of the exchange. Start-up (quarnel-cli --version, start to exit)
// is given on its own.
#include "app/PresetStore.h"
#include "setup/CommonFrameRecords.h"
#include "zelsim/MonitorModel.h"
#include "zelsim/SimBus.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint8_t Address = 1;
constexpr double IdentificationWaitS = 1.0;
constexpr double SpokenPeriodS = 1.0; // the monitor speaks its values once a second

double Seconds(Clock::duration D) { return std::chrono::duration<double>(D).count(); }
double WireSeconds(size_t Bytes) { return static_cast<double>(Bytes) * 11.0 / 2400.0; }

// What crossed the wire since the last Reset: the exchange's bytes, the
// monitor's spoken values apart, and when the monitor was first heard.
class TWire {
public:
    explicit TWire(std::vector<uint8_t> SpokenOrder) : Spoken(std::move(SpokenOrder)) {}

    void Add(const zelsim::TSimBus::TTraffic& T)
    {
        std::lock_guard<std::mutex> l(M);
        const size_t size = TFrame(T.Message).Size();
        if (T.FromProgram) {
            Exchange += size;
            LastFromProgram = true;
            return;
        }
        Heard.push_back(Clock::now());
        // A round of spoken values opens with its first code when no request
        // is waiting for an answer, and goes on in its own order; replies
        // (which go first on the bus) may come between.
        if (!LastFromProgram && T.Message.Code == Spoken.front() && Round == Spoken.size())
            Round = 0;
        if (Round < Spoken.size() && T.Message.Code == Spoken[Round]) {
            ++Round;
            SpokenBytes += size;
        } else {
            Exchange += size;
        }
        LastFromProgram = false;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> l(M);
        Exchange = SpokenBytes = 0;
        Heard.clear();
    }
    size_t ExchangeBytes()
    {
        std::lock_guard<std::mutex> l(M);
        return Exchange;
    }
    // When the first frame of the monitor after At was complete.
    std::optional<Clock::time_point> FirstHeardAfter(Clock::time_point At)
    {
        std::lock_guard<std::mutex> l(M);
        for (const Clock::time_point t : Heard)
            if (t > At)
                return t;
        return std::nullopt;
    }

private:
    std::mutex M;
    const std::vector<uint8_t> Spoken;
    size_t Round = 0;
    size_t Exchange = 0;
    size_t SpokenBytes = 0;
    bool LastFromProgram = false;
    std::vector<Clock::time_point> Heard; // each frame of the monitor
};

std::vector<uint8_t> SpokenCodes()
{
    std::vector<uint8_t> codes;
    for (const TZelLinkMessage& m : zelsim::SpontaneousMessages(zelsim::DefaultMonitorState(Address, 34, 103)))
        codes.push_back(m.Code);
    return codes;
}

// Runs quarnel-cli with Arguments, its output discarded; the exit code, -1
// when it did not run or did not exit.
int RunCli(const std::vector<std::string>& Arguments)
{
    const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/quarnel-cli";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : Arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// The settings folder: COM1 leads to the bus, every other port nowhere, and
// a preset for the monitor.
struct TSettings {
    QTemporaryDir Dir;

    explicit TSettings(const std::string& BusPath)
    {
        std::string text = "[Application]\n";
        for (int n = 1; n <= 10; ++n)
            text += "COM" + std::to_string(n) + "=" +
                    (n == 1 ? BusPath : QDir(Dir.path()).filePath("absent").toStdString()) + "\n";
        text += "\n[Supported Devices]\nDevice ID 34=Kalvex Pro\n";
        QFile ini(QDir(Dir.path()).filePath("Quarnel.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(text.c_str());
        ini.close();
        const std::string presets = QDir(Dir.path()).filePath("Presets.qr").toStdString();
        QFile(QString::fromStdString(presets)).open(QIODevice::WriteOnly);
        TKalvexProSetupRecord record;
        record.LoadDefaults();
        TPresetStore(presets).Save("Bench", 34, record.ToBytes());
    }
    std::string Path() const { return Dir.path().toStdString(); }
};

double StartupSeconds(int Runs)
{
    double total = 0;
    for (int i = 0; i < Runs; ++i) {
        const auto start = Clock::now();
        RunCli({"--version"});
        total += Seconds(Clock::now() - start);
    }
    return total / Runs;
}

} // namespace

// Process start to exit of quarnel-cli --version: what every command pays
// before it reaches the bus.
static void BM_CliStartup(benchmark::State& state)
{
    for (auto _ : state) {
        const auto start = Clock::now();
        if (RunCli({"--version"}) != 0) {
            state.SkipWithError("quarnel-cli did not run");
            return;
        }
        state.SetIterationTime(Seconds(Clock::now() - start));
    }
}
BENCHMARK(BM_CliStartup)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// quarnel-cli program --preset Bench --device COM1:1, start to exit.
static void BM_CliProgram(benchmark::State& state)
{
    zelsim::TSimBus bus;
    TWire wire(SpokenCodes());
    bus.AddMonitor(Address, 34, 103);
    bus.SetTrace([&wire](const zelsim::TSimBus::TTraffic& T) { wire.Add(T); });
    bus.Start(zelsim::TSimBus::Paced);
    const TSettings settings(bus.SlavePath());
    // Already talking: it has spoken at least once.
    if (!bus.WaitFor([&bus] { return bus.Sent().size() >= SpokenCodes().size(); }, 10s)) {
        state.SkipWithError("the monitor never spoke");
        return;
    }
    const double startup = StartupSeconds(5);
    double elapsed = 0;
    double exchange = 0;
    double heardWait = 0;
    for (auto _ : state) {
        wire.Reset();
        const auto start = Clock::now();
        const int exit = RunCli({"--settings", settings.Path(), "program", "--preset", "Bench", "--device", "COM1:1",
            "--wait", "60"});
        const auto end = Clock::now();
        if (exit != 0) {
            state.SkipWithError(("quarnel-cli program exited with " + std::to_string(exit)).c_str());
            return;
        }
        state.SetIterationTime(Seconds(end - start));
        elapsed += Seconds(end - start);
        exchange += WireSeconds(wire.ExchangeBytes());
        // The program can hear the monitor from its first frame after the
        // start-up; the wait for it counts up to one period of its values.
        const auto ready = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(startup));
        const auto heard = wire.FirstHeardAfter(ready);
        heardWait += heard ? std::min(Seconds(*heard - ready), SpokenPeriodS) : SpokenPeriodS;
    }
    const double n = static_cast<double>(state.iterations());
    const double floor = IdentificationWaitS + heardWait / n;
    state.counters["heard_wait_ms"] = heardWait / n * 1000;
    state.counters["elapsed_ms"] = elapsed / n * 1000;
    state.counters["exchange_wire_ms"] = exchange / n * 1000;
    state.counters["floor_ms"] = floor * 1000;
    state.counters["startup_ms"] = startup * 1000;
    state.counters["ratio"] = (elapsed / n) / (exchange / n + floor);
}
BENCHMARK(BM_CliProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
