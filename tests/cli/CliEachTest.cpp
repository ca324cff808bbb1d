// quarnel-cli program --each: the production loop against simulated monitors
// that are plugged in one after another, driven as a rig drives it (its JSON
// lines read as they come, SIGINT to end it).

#include "cli/CliFixture.h"

#include "setup/ProductionRecord.h"
#include "support/Deadline.h"
#include "support/MonitorRecords.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>

#include <signal.h>

namespace {

using namespace zelsim;

constexpr uint8_t FunctionGroupRequest = 113;
const QString Refused = "Settings group 3 of 6 was refused by the device.";

// Standard output of a running quarnel-cli --json, line by line as it comes.
class TLineReader {
public:
    explicit TLineReader(QProcess& Process) : P(Process) {}

    // The next line that Fits, skipping the others; none when the program
    // ended or the deadline passed first.
    std::optional<QJsonObject> Await(const std::function<bool(const QJsonObject&)>& Fits, int Ms)
    {
        const QDeadlineTimer deadline(Ms);
        for (;;) {
            while (Next < Lines.size()) {
                const QJsonObject& line = Lines[Next++];
                if (Fits(line))
                    return line;
            }
            if (deadline.hasExpired())
                return std::nullopt;
            const bool running = P.state() != QProcess::NotRunning;
            if (running)
                P.waitForReadyRead(200);
            Buffer += P.readAllStandardOutput();
            for (int end = Buffer.indexOf('\n'); end >= 0; end = Buffer.indexOf('\n')) {
                Lines.push_back(QJsonDocument::fromJson(Buffer.left(end)).object());
                Buffer.remove(0, end + 1);
            }
            if (!running && Next == Lines.size())
                return std::nullopt;
        }
    }

    std::vector<QJsonObject> Lines;

private:
    QProcess& P;
    QByteArray Buffer;
    size_t Next = 0;
};

std::function<bool(const QJsonObject&)> UnitLine(int Unit)
{
    return [Unit](const QJsonObject& O) { return O["unit"].toInt() == Unit; };
}

class CliEach : public CliTest {
protected:
    CliEach()
    {
        TPresetStore store(PathOf("Presets.qr"));
        store.Save("Line", 34, Preset().ToBytes());
    }

    // Three monitors on one bus, only the first of them plugged in.
    void SetUp() override
    {
        for (uint8_t address = 1; address <= 3; ++address) {
            Monitors.push_back(&BusOn(1).AddMonitor(address, 34, 103));
            Monitors.back()->SetUnplugged(address > 1);
        }
    }

    // The exit code once the loop has ended, -1 when it did not.
    int Finish(QProcess& Process)
    {
        if (!Process.waitForFinished(Generous)) {
            Process.kill();
            Process.waitForFinished(Generous);
            return -1;
        }
        return Process.exitStatus() == QProcess::NormalExit ? Process.exitCode() : -1;
    }

    bool HoldsLine(int Index) const { return RecordOf(Monitors[static_cast<size_t>(Index)]->State()) == Preset(); }

    std::vector<TSimMonitor*> Monitors;
};

TEST_F(CliEach, ThreeMonitorsOneAfterAnotherAreAllProgrammedAndSigintEndsAfterTheUnitBeingWritten)
{
    StartAll();
    QProcess process;
    ASSERT_TRUE(Start(process, {"program", "--preset", "Line", "--each", "--verify", "--json"}));
    TLineReader out(process);
    for (int unit = 1; unit <= 2; ++unit) {
        SCOPED_TRACE(unit);
        const auto line = out.Await(UnitLine(unit), Generous);
        ASSERT_TRUE(line) << process.readAllStandardError().toStdString();
        EXPECT_EQ((*line)["result"].toString(), "ok");
        EXPECT_EQ((*line)["address"].toInt(), unit);
        EXPECT_TRUE(HoldsLine(unit - 1));
        EXPECT_FALSE(HoldsLine(unit));
        // The operator takes the monitor away and plugs in the next.
        Monitors[static_cast<size_t>(unit - 1)]->SetUnplugged(true);
        Monitors[static_cast<size_t>(unit)]->SetUnplugged(false);
    }
    // Interrupted while the third is being written: it is finished first.
    ASSERT_TRUE(out.Await([](const QJsonObject& O) { return O["log"].toString() == "Programming device..."; }, Generous));
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    const auto third = out.Await(UnitLine(3), Generous);
    ASSERT_TRUE(third);
    EXPECT_EQ((*third)["result"].toString(), "ok");
    const auto summary = out.Await([](const QJsonObject& O) { return O.contains("units"); }, Generous);
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["units"].toInt(), 3);
    EXPECT_EQ((*summary)["failed"].toInt(), 0);
    EXPECT_EQ(Finish(process), 0);
    EXPECT_TRUE(HoldsLine(2));
}

TEST_F(CliEach, AUnitThatRefusesAGroupIsReportedAndTheLoopGoesOnToExitWithItsCode)
{
    Monitors[1]->AddFault({EFault::NegativeReply, FunctionGroupRequest, 3, -1});
    StartAll();
    QProcess process;
    ASSERT_TRUE(Start(process, {"program", "--preset", "Line", "--each", "--json"}));
    TLineReader out(process);
    const char* const results[] = {"ok", "failed", "ok"};
    for (int unit = 1; unit <= 3; ++unit) {
        SCOPED_TRACE(unit);
        const auto line = out.Await(UnitLine(unit), Generous);
        ASSERT_TRUE(line) << process.readAllStandardError().toStdString();
        EXPECT_EQ((*line)["result"].toString(), results[unit - 1]);
        EXPECT_EQ((*line)["address"].toInt(), unit);
        Monitors[static_cast<size_t>(unit - 1)]->SetUnplugged(true);
        if (unit < 3)
            Monitors[static_cast<size_t>(unit)]->SetUnplugged(false);
    }
    const auto failed = std::find_if(out.Lines.begin(), out.Lines.end(), UnitLine(2));
    ASSERT_NE(failed, out.Lines.end());
    EXPECT_EQ((*failed)["exitCode"].toInt(), 4);
    EXPECT_TRUE((*failed)["message"].toString().contains("Error programming device!"));
    EXPECT_EQ((*failed)["cause"].toString(), Refused);
    EXPECT_TRUE(HoldsLine(0));
    EXPECT_FALSE(HoldsLine(1));
    EXPECT_TRUE(HoldsLine(2));

    // Interrupted while it waits for the next monitor: the last failure's code.
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    const auto summary = out.Await([](const QJsonObject& O) { return O.contains("units"); }, Generous);
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["units"].toInt(), 3);
    EXPECT_EQ((*summary)["failed"].toInt(), 1);
    EXPECT_EQ((*summary)["exitCode"].toInt(), 4);
    EXPECT_EQ(Finish(process), 4);

    // One production record per unit, in the settings folder, the failed
    // one with its reason.
    std::vector<TProductionRecord> records;
    std::string error;
    const TProductionRecordFile file(Dir.path());
    ASSERT_TRUE(ReadProductionRecords(file.FileNameFor(QDate::currentDate()), records, error)) << error;
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].Operation, TProductionOperation::Program);
        EXPECT_EQ(records[i].Port, "COM1");
        EXPECT_EQ(records[i].Address, static_cast<int32_t>(i + 1));
        EXPECT_EQ(records[i].Preset, "Line");
        EXPECT_EQ(records[i].Success, i != 1);
        EXPECT_FALSE(records[i].ProgramVersion.empty());
    }
    EXPECT_EQ(records[1].Message, "Error programming device!");
    EXPECT_EQ(records[1].Cause, Refused.toStdString());
}

// Without --json the failed unit's result line says why, as the log does.
TEST_F(CliEach, AFailedUnitsResultLineGivesTheCause)
{
    Monitors[0]->AddFault({EFault::NegativeReply, FunctionGroupRequest, 3, -1});
    StartAll();
    QProcess process;
    ASSERT_TRUE(Start(process, {"program", "--preset", "Line", "--each"}));
    const QByteArray expected = "unit 1: COM1:1: failed (exit 4): " + Refused.toUtf8() + "\n";
    QByteArray out;
    ASSERT_TRUE(WaitUntil([&] {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
        return out.contains(expected);
    }, Generous)) << out.toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    EXPECT_EQ(Finish(process), 4);
}

// Fresh monitors off the shelf all answer at the same bus address: the next
// one there is a new unit, not the one just done.
TEST_F(CliEach, TheNextMonitorAtTheSameAddressIsANewUnit)
{
    StartAll();
    QProcess process;
    ASSERT_TRUE(Start(process, {"program", "--preset", "Line", "--each", "--json"}));
    TLineReader out(process);
    const auto first = out.Await(UnitLine(1), Generous);
    ASSERT_TRUE(first) << process.readAllStandardError().toStdString();
    EXPECT_EQ((*first)["result"].toString(), "ok");
    EXPECT_TRUE(HoldsLine(0));
    // Taken away, and once the line has seen it go, another with the
    // factory settings put in its place.
    Monitors[0]->SetUnplugged(true);
    ASSERT_TRUE(out.Await([](const QJsonObject& O) { return O["log"].toString() == "unit 1: COM1:1 has gone"; }, Generous));
    Monitors[0]->Update([](TMonitorState& S) { S.Functions = DefaultFunctions(); });
    ASSERT_FALSE(HoldsLine(0));
    Monitors[0]->SetUnplugged(false);
    const auto second = out.Await(UnitLine(2), Generous);
    ASSERT_TRUE(second) << process.readAllStandardError().toStdString();
    EXPECT_EQ((*second)["result"].toString(), "ok");
    EXPECT_EQ((*second)["address"].toInt(), 1);
    EXPECT_TRUE(HoldsLine(0));

    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    const auto summary = out.Await([](const QJsonObject& O) { return O.contains("units"); }, Generous);
    ASSERT_TRUE(summary);
    EXPECT_EQ((*summary)["units"].toInt(), 2);
    EXPECT_EQ((*summary)["failed"].toInt(), 0);
    EXPECT_EQ(Finish(process), 0);
}

} // namespace
