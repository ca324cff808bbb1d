// What the program costs while it idles on a production bench, measured
// from outside as an operator's machine sees it: the real Quarnel program
// and one zelsim program per port, each playing a paced monitor, and the
// CPU time and wake-ups of Quarnel's threads read from /proc over a minute
// once the followed monitor is connected.
//
// Run by hand: build/bin/quarnel_bench_idlecost
// (QUARNEL_BENCH_IDLE_SECONDS shortens the 60 s measurement).
#include "app/PresetStore.h"
#include "setup/CommonFrameRecords.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

QString ProgramBeside(const char* Name) { return QCoreApplication::applicationDirPath() + "/" + Name; }

// A thread's time on a CPU (ns) and its voluntary context switches, which
// are its wake-ups: it sleeps, and something wakes it.
struct TThreadCost {
    QString Name;
    double CpuNs = 0;
    long long Wakes = 0;
};

std::map<QString, TThreadCost> ThreadCosts(qint64 Pid)
{
    std::map<QString, TThreadCost> costs;
    const QString task = QString("/proc/%1/task").arg(Pid);
    for (const QString& tid : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        TThreadCost c;
        QFile sched(task + "/" + tid + "/schedstat");
        if (!sched.open(QIODevice::ReadOnly))
            continue;
        c.CpuNs = QString(sched.readAll()).split(' ').value(0).toDouble();
        QFile comm(task + "/" + tid + "/comm");
        if (comm.open(QIODevice::ReadOnly))
            c.Name = QString(comm.readAll()).trimmed();
        QFile status(task + "/" + tid + "/status");
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("voluntary_ctxt_switches:"))
                    c.Wakes = line.mid(24).trimmed().toLongLong();
        costs[tid] = c;
    }
    return costs;
}

bool WaitFor(const std::function<bool()>& Condition, int Ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(Ms);
    while (!Condition()) {
        if (Clock::now() > deadline)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Quarnel in a folder of its own with COM1..COMn on as many simulated
// monitors, remembering Kalvex Pro and a preset so that it follows one.
class TBench {
public:
    explicit TBench(int Ports)
    {
        for (int n = 1; n <= Ports; ++n) {
            auto sim = std::make_unique<QProcess>();
            sim->setStandardOutputFile(QProcess::nullDevice());
            sim->start(ProgramBeside("zelsim"), {"--link", Bus(n), "--monitor", "1:34:103"});
            Sims.push_back(std::move(sim));
        }
        QString ini = "[Application]\r\nRemember selected device=TRUE\r\nSelected device=Kalvex Pro\r\n"
                      "Remember selected preset=TRUE\r\nSelected preset=Bench\r\n";
        for (int n = 1; n <= 99; ++n)
            ini += QString("COM%1=%2\r\n").arg(n).arg(n <= Ports ? Bus(n) : QString());
        QFile shipped(ProgramBeside("Quarnel.ini"));
        shipped.open(QIODevice::ReadOnly);
        const QString defaults = shipped.readAll();
        ini += "\r\n" + defaults.mid(defaults.indexOf("[Supported Devices]"));
        QFile file(Dir.filePath("Quarnel.ini"));
        file.open(QIODevice::WriteOnly);
        file.write(ini.toUtf8());
        file.close();
        TKalvexProSetupRecord defaultsRecord;
        defaultsRecord.LoadDefaults();
        QFile(Dir.filePath("Presets.qr")).open(QIODevice::WriteOnly);
        TPresetStore(Dir.filePath("Presets.qr").toStdString()).Save("Bench", 34, defaultsRecord.ToBytes());
    }
    ~TBench()
    {
        Program.terminate();
        Program.waitForFinished(10000);
        for (auto& sim : Sims) {
            sim->terminate();
            sim->waitForFinished(5000);
        }
    }

    // Started, and connected to the followed monitor; then a few seconds
    // more for every port to be open and every monitor complete.
    QString Start()
    {
        for (int n = 1; n <= static_cast<int>(Sims.size()); ++n)
            if (!WaitFor([&] { return QFile::exists(Bus(n)); }, 10000))
                return "zelsim did not start (build it beside this program)";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        Program.setProcessEnvironment(env);
        Program.setStandardOutputFile(QProcess::nullDevice());
        Program.setStandardErrorFile(QProcess::nullDevice());
        Program.start(ProgramBeside("Quarnel"), {"--settings", Dir.path()});
        if (!Program.waitForStarted())
            return "Quarnel did not start (build it beside this program)";
        const auto logged = [&] {
            QFile log(Dir.filePath("Quarnel.log"));
            return log.open(QIODevice::ReadOnly) && log.readAll().contains("Connected: Kalvex Pro");
        };
        if (!WaitFor(logged, 60000))
            return "not connected within 60 s";
        QThread::sleep(5);
        return QString();
    }

    qint64 Pid() const { return Program.processId(); }

private:
    QString Bus(int N) const { return Dir.filePath(QString("bus%1").arg(N)); }

    QTemporaryDir Dir;
    std::vector<std::unique_ptr<QProcess>> Sims;
    QProcess Program;
};

void BM_IdleCost(benchmark::State& State)
{
    const int seconds = qEnvironmentVariableIntValue("QUARNEL_BENCH_IDLE_SECONDS") > 0
        ? qEnvironmentVariableIntValue("QUARNEL_BENCH_IDLE_SECONDS") : 60;
    TBench bench(static_cast<int>(State.range(0)));
    const QString failed = bench.Start();
    if (!failed.isEmpty()) {
        State.SkipWithError(qPrintable(failed));
        return;
    }
    const QString main = QString::number(bench.Pid());
    for (auto _ : State) {
        const auto before = ThreadCosts(bench.Pid());
        const auto start = Clock::now();
        QThread::sleep(static_cast<unsigned long>(seconds));
        const auto after = ThreadCosts(bench.Pid());
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // The ports' receive threads are the program's unnamed threads; Qt
        // names its own.
        double mainNs = 0, receiveNs = 0, otherNs = 0, wakes = 0;
        for (const auto& [tid, cost] : after) {
            const auto was = before.find(tid);
            const TThreadCost from = was == before.end() ? TThreadCost{} : was->second;
            (tid == main ? mainNs : cost.Name == "QThread" ? receiveNs : otherNs) += cost.CpuNs - from.CpuNs;
            wakes += static_cast<double>(cost.Wakes - from.Wakes);
        }
        State.SetIterationTime(wall);
        State.counters["cpu_percent"] = 100 * (mainNs + receiveNs + otherNs) / 1e9 / wall;
        State.counters["main_percent"] = 100 * mainNs / 1e9 / wall;
        State.counters["receive_percent"] = 100 * receiveNs / 1e9 / wall;
        State.counters["other_percent"] = 100 * otherNs / 1e9 / wall;
        State.counters["wakes_per_s"] = wakes / wall;
    }
}
BENCHMARK(BM_IdleCost)->ArgName("ports")->Arg(1)->Arg(10)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) { return RunBenchmarks<QCoreApplication>(argc, argv); }
