// quarnel-cli read, verify, program and unlock end to end: the real program
// against a simulated monitor, and what the monitor holds afterwards.

#include "cli/CliFixture.h"

#include "common/Common.h"
#include "setup/KalvexProVerify.h"
#include "setup/PresetText.h"
#include "support/MonitorRecords.h"

namespace {

using namespace zelsim;

// Runs the commands that talk to a device against a simulated monitor at COM1:1 and compares their
// output with the state the monitor holds. CliSteps stores the preset "Line" and adds the monitor
// before each test. A test then prepares the monitor where needed, calls StartAll and runs the
// program. Expected settings are mostly computed from the monitor's state and not written out.
// CliProgram puts one test body through a table of option sets and compares the state before and
// after.
constexpr uint8_t FunctionGroupRequest = 113;

class CliSteps : public CliTest {
protected:
    CliSteps()
    {
        TPresetStore store(PathOf("Presets.qr"));
        store.Save("Line", 34, Preset().ToBytes());
    }

    // The monitor starts with settings that differ from "Line"; a test that needs them equal calls
    // HoldLine.
    void SetUp() override { Monitor = &BusOn(1).AddMonitor(1, 34, 103); }

    // The monitor made to hold the preset "Line".
    void HoldLine()
    {
        Monitor->Update([](TMonitorState& S) {
            const TKalvexProSetupRecord preset = Preset();
            // Each table entry ties a field of the record to its slot in the monitor, so the loop
            // covers whatever settings the table lists.
            for (const TKalvexProSetting& setting : KalvexProSettings)
                S.Functions[setting.Slot] = static_cast<int32_t>(preset.*setting.Field);
        });
    }

    TSimMonitor* Monitor = nullptr;
};

TEST_F(CliSteps, ReadShowsTheMonitorsSettingsInUnits)
{
    HoldLine();
    StartAll();
    const std::vector<TSettingShown> expected = ShowSettings(RecordOf(Monitor->State()));
    ASSERT_EQ(expected.size(), 42u);

    const TCliRun text = Run({"read", "--wait", "60"});
    ASSERT_EQ(text.Exit, 0) << text.Err.toStdString();
    QStringList lines;
    for (const TSettingShown& s : expected)
        lines << QString::fromStdString(s.Setting + ": " + s.Value);
    // Compared whole, so the order of the settings counts as well as their texts.
    EXPECT_EQ(text.Out, lines.join('\n') + "\n");
    EXPECT_EQ(text.Err, "Reading device...\nDevice read successfully!\n");

    const TCliRun json = Run({"read", "--json", "--wait", "60"});
    ASSERT_EQ(json.Exit, 0) << json.Err.toStdString();
    std::vector<QJsonObject> settings;
    std::vector<QString> logs;
    // With --json the progress messages are objects on standard output too, told apart by their
    // "log" key; they are separated here so that the settings can be compared by position.
    for (const QJsonObject& o : json.JsonLines())
        if (o.contains("log"))
            logs.push_back(o["log"].toString());
        else
            settings.push_back(o);
    EXPECT_EQ(logs, (std::vector<QString>{"Reading device...", "Device read successfully!"}));
    ASSERT_EQ(settings.size(), expected.size()) << json.Out.toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(settings[i]["port"].toString(), "COM1");
        EXPECT_EQ(settings[i]["address"].toInt(), 1);
        EXPECT_EQ(settings[i]["name"].toString().toStdString(), expected[i].Name);
        EXPECT_EQ(settings[i]["value"].toString().toStdString(), expected[i].Value);
        EXPECT_EQ(settings[i]["code"].toInteger(), expected[i].Code);
    }
}

TEST_F(CliSteps, ReadAsPresetTextGivesATextThatImportsAsThePresetTheMonitorHolds)
{
    HoldLine();
    StartAll();
    // Named by its model and place: the monitor gives itself no name.
    TPresetText expected;
    expected.Name = "Kalvex Pro COM1:1";
    expected.DeviceType = 34;
    expected.Setup = RecordOf(Monitor->State()).ToBytes();
    const TCliRun read = Run({"read", "--format", "preset", "--wait", "60"});
    ASSERT_EQ(read.Exit, 0) << read.Err.toStdString();
    // The text must equal that of the export function to the last character, with nothing added on
    // standard output.
    EXPECT_EQ(read.Out.toStdString(), ExportPresetText({expected}));
    EXPECT_EQ(read.Err, "Reading device...\nDevice read successfully!\n");

    // Under a name of one's own, it goes into the store, and the monitor holds it.
    const TCliRun named = Run({"read", "--format", "preset", "--name", "Dock 4", "--json", "--wait", "60"});
    ASSERT_EQ(named.Exit, 0) << named.Err.toStdString();
    QString text;
    // With --json the whole preset text travels inside one object. If none had it, text would stay
    // empty and the comparison below would fail.
    for (const QJsonObject& o : named.JsonLines())
        if (o.contains("text")) {
            EXPECT_EQ(o["name"].toString(), "Dock 4");
            EXPECT_EQ(o["deviceType"].toInt(), 34);
            EXPECT_EQ(o["port"].toString(), "COM1");
            text = o["text"].toString();
        }
    expected.Name = "Dock 4";
    EXPECT_EQ(text.toStdString(), ExportPresetText({expected}));
    QFile file(QString::fromStdString(PathOf("dock.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    // Closing writes out what is still buffered, so the import, a separate run, finds the complete
    // text.
    file.close();
    const TCliRun import = Run({"presets", "import", file.fileName()});
    ASSERT_EQ(import.Exit, 0) << import.Err.toStdString();
    // This closes the circle: the settings went from the monitor through text and store, and must
    // still equal what the monitor holds.
    const TCliRun verify = Run({"verify", "--preset", "Dock 4", "--wait", "60"});
    EXPECT_EQ(verify.Exit, 0) << verify.Out.toStdString() << verify.Err.toStdString();
}

TEST_F(CliSteps, ReadAsPresetTextNeedsAMonitorAndNameGoesOnlyWithIt)
{
    // The monitor from SetUp stays on COM1, so the inverter has to be chosen with --device.
    BusOn(2).AddDevice(zelsim::EKind::Inverter, 1, 5, 500);
    StartAll();
    const TCliRun charger = Run({"read", "--format", "preset", "--device", "COM2:1", "--wait", "60"});
    EXPECT_EQ(charger.Exit, 2);
    EXPECT_TRUE(charger.Err.contains("--format preset: the device at COM2:1 is a Tarvix 300, which holds no preset"))
        << charger.Err.toStdString();
    EXPECT_TRUE(charger.Out.isEmpty());
    // Without --format, read gives plain text, where a preset name has no use; it is refused and
    // not ignored.
    const TCliRun name = Run({"read", "--name", "Dock"});
    EXPECT_EQ(name.Exit, 2);
    EXPECT_TRUE(name.Err.contains("--name names the preset of --format preset")) << name.Err.toStdString();
}

TEST_F(CliSteps, VerifyListsEveryDifferenceAndSaysWithItsExitCode)
{
    HoldLine();
    StartAll();
    const TCliRun equal = Run({"verify", "--preset", "Line", "--wait", "60"});
    EXPECT_EQ(equal.Exit, 0) << equal.Err.toStdString();
    EXPECT_EQ(equal.Out, "COM1:1: holds the preset \"Line\"\n");

    // Two settings changed on the monitor: both are listed, nothing else.
    Monitor->Update([](TMonitorState& S) {
        // Both values have to differ from those in "Line", or the count of two below would not
        // hold.
        S.Functions[KalvexProSettings[0].Slot] = 100;
        S.Functions[KalvexProSettings[1].Slot] = 50;
    });
    const TCliRun different = Run({"verify", "--preset", "Line", "--wait", "60"});
    EXPECT_EQ(different.Exit, 1) << different.Err.toStdString();
    const QStringList lines = different.Out.split('\n', Qt::SkipEmptyParts);
    // Only differences go to standard output; the summary goes to standard error and does not
    // count here.
    ASSERT_EQ(lines.size(), 2) << different.Out.toStdString();
    for (const QString& l : lines)
        EXPECT_TRUE(l.contains(": preset ") && l.contains(", device ")) << l.toStdString();
    EXPECT_TRUE(different.Err.contains("quarnel-cli: COM1:1: 2 settings differ from the preset \"Line\""))
        << different.Err.toStdString();

    const TCliRun json = Run({"verify", "--preset", "Line", "--json", "--wait", "60"});
    EXPECT_EQ(json.Exit, 1);
    int differences = 0;
    // Log lines and the closing object lack one of the two keys, so only differences are counted.
    for (const QJsonObject& o : json.JsonLines())
        if (o.contains("preset") && o.contains("device")) {
            ++differences;
            EXPECT_NE(o["preset"], o["device"]);
        }
    EXPECT_EQ(differences, 2);
    // The exit code comes in the last object, after the differences.
    EXPECT_EQ(json.JsonLines().back()["exitCode"].toInt(), 1);
}

// A program run: its options, the exit code, and what the monitor then holds.
struct TProgramCase {
    const char* Name; // the test's name
    QStringList Options;
    bool RefuseGroup; // the monitor refuses one function group
    int Exit;
    bool HoldsPreset;
    bool HistoryCleared;
    bool Locked;
    const char* Message;
};

// Inherits the stored preset and the monitor from CliSteps and adds the table row as the test's
// parameter.
class CliProgram : public CliSteps, public ::testing::WithParamInterface<TProgramCase> {};

TEST_P(CliProgram, LeavesTheMonitorAsItSays)
{
    const TProgramCase& c = GetParam();
    // The 3 is the group that the expected message names as "Settings group 3 of 6". The fault is
    // in place before the program runs.
    if (c.RefuseGroup)
        Monitor->AddFault({EFault::NegativeReply, FunctionGroupRequest, 3, -1});
    StartAll();
    // HistoryResets is a counter, so a cleared history shows as a difference of 1 between the two
    // states.
    const TMonitorState before = Monitor->State();
    // The password is supplied in all cases, also without --lock. The cases that expect no lock
    // thus show that a password alone does not lock the monitor.
    const TCliRun run = Run(QStringList{"program", "--preset", "Line", "--wait", "60"} + c.Options, {}, "Harbour-7");
    EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
    // Success is reported on standard output and a refusal on standard error, so either may hold
    // the message.
    EXPECT_TRUE(run.Out.contains(c.Message) || run.Err.contains(c.Message)) << run.Out.toStdString() << run.Err.toStdString();
    EXPECT_FALSE(run.Out.contains("Harbour-7") || run.Err.contains("Harbour-7"));
    const TMonitorState after = Monitor->State();
    // Compared in both directions: after a refused group the monitor must not hold the whole
    // preset.
    EXPECT_EQ(RecordOf(after) == Preset(), c.HoldsPreset);
    EXPECT_EQ(after.HistoryResets - before.HistoryResets, c.HistoryCleared ? 1 : 0);
    EXPECT_EQ(after.Locked(), c.Locked);
    if (c.Locked) {
        EXPECT_EQ(after.LockCode, InstallerLockCode("Harbour-7"));
    }
}

const TProgramCase ProgramCases[] = {
    {"Plain", {}, false, 0, true, false, false, "COM1:1: programmed with the preset \"Line\""},
    {"Verified", {"--verify"}, false, 0, true, false, false, "programmed with the preset \"Line\", verified"},
    {"HistoryCleared", {"--clear-history"}, false, 0, true, true, false, ", history cleared"},
    {"Locked", {"--lock", "--verify"}, false, 0, true, false, true, ", verified, locked"},
    {"Everything", {"--clear-history", "--lock", "--verify"}, false, 0, true, true, true, "history cleared, locked"},
    {"GroupRefused", {"--verify"}, true, 4, false, false, false,
        "quarnel-cli: COM1:1: Error programming device! Settings group 3 of 6 was refused by the device.\n"},
};

// The generator replaces the index in the test's name with the row's Name, which must therefore be
// unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CliProgram, ::testing::ValuesIn(ProgramCases),
    [](const ::testing::TestParamInfo<TProgramCase>& Info) { return std::string(Info.param.Name); });

TEST_F(CliSteps, UnlockWithTheRightPasswordUnlocks)
{
    // The lock is set with the code computed from the same password that the program is given
    // below.
    Monitor->Lock(InstallerLockCode("Harbour-7"));
    StartAll();
    const TCliRun run = Run({"unlock", "--wait", "60"}, "Harbour-7\n");
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_EQ(run.Out, "COM1:1: unlocked\n");
    // The monitor itself is asked, since the message alone would not prove that the lock is off.
    EXPECT_FALSE(Monitor->State().Locked());
}

} // namespace
