// The device operations with no window: a simulated monitor on a
// pseudo-terminal, the real serial link, device list and monitor family, and
// the operations' log lines, progress and results as a program without a
// display sees them.

#include "setup/DeviceOperations.h"

#include "common/Common.h"
#include "integration/BusFixture.h"
#include "support/MonitorRecords.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace zelsim;

namespace {

constexpr uint8_t FunctionGroupRequest = 113; // a group to program, or without data the dump
constexpr uint8_t ResetHistoryRequest = 50;
constexpr uint8_t MonitorAddress = 5;

struct TLine {
    std::string Text;
    int Level;
    bool operator==(const TLine& Other) const { return Text == Other.Text && Level == Other.Level; }
};
void PrintTo(const TLine& L, std::ostream* Os) { *Os << "{\"" << L.Text << "\", " << L.Level << "}"; }

const TLine Programming{"Programming device...", 0};
const TLine Programmed{"Device programmed successfully!", 4};
const TLine ProgrammingFailed{"Error programming device!", 3};
const TLine Clearing{"Clearing history and status data...", 0};
const TLine Confirming{"Confirming installer lock password...", 0};
const TLine Enabling{"Enabling installer lock...", 0};
const TLine NowLocked{"The device is now locked: it can only be read and verified until it is unplugged.", 4};
const TLine Verifying{"Verifying device...", 0};
const TLine Verified{"Device verified successfully.", 4};
const TLine VerifyFailed{"Error verifying device!", 3};
const TLine Disabling{"Disabling installer lock...", 0};
const TLine TryAgain{"To try another password, unplug the monitor and plug it in again.", 0};

const int32_t RightCode = InstallerLockCode("Harbour-7");
const int32_t WrongCode = InstallerLockCode("Anchor-3");

class DeviceOperations : public BusTest {
protected:
    void SetUp() override
    {
        Monitor = &BusOn(1).AddMonitor(MonitorAddress, 34, 103);
    }

    // Starts the bus and waits for the monitor with all its data.
    void Start()
    {
        StartAll();
        ASSERT_TRUE(RefreshUntil([this] { return IsReady("COM1", MonitorAddress); }));
        Operations.SetDeviceLookup([this] { return Find("COM1", MonitorAddress); });
        Operations.OnLog = [this](const std::string& Text, int Level) { Lines.push_back({Text, Level}); };
        Operations.OnProgress = [this](const TOperationProgress& P) { Progress.push_back(P); };
        List->OnProgress = [this](const TProgress& P) { Operations.DeviceProgress(P); };
    }

    // The installer lock as the monitor's status reports it to the program.
    bool ReportsLocked()
    {
        TParameter lock;
        TDevice* device = Find("COM1", MonitorAddress);
        return device && device->GetParameter("STAT_INSTALLER_LOCK", lock) && lock.Value > 0;
    }

    std::vector<std::string> Steps() const
    {
        std::vector<std::string> steps;
        for (const TOperationProgress& p : Progress)
            if (steps.empty() || steps.back() != p.Step)
                steps.push_back(p.Step);
        return steps;
    }

    // Every report in order, the last at 1 (or none at 1 when it failed).
    void ExpectProgressRises(bool ReachesTheEnd) const
    {
        ASSERT_FALSE(Progress.empty());
        for (size_t i = 1; i < Progress.size(); ++i)
            EXPECT_LE(Progress[i - 1].Fraction, Progress[i].Fraction) << i;
        EXPECT_EQ(Progress.front().Fraction, 0.0);
        for (size_t i = 0; i + 1 < Progress.size(); ++i)
            EXPECT_LT(Progress[i].Fraction, 1.0) << i;
        EXPECT_EQ(Progress.back().Fraction == 1.0, ReachesTheEnd);
    }

    TSimMonitor* Monitor = nullptr;
    TDeviceOperations Operations;
    std::vector<TLine> Lines;
    std::vector<TOperationProgress> Progress;
};

// ---------------------------------------------------------------------------
// Program, with its options, as the window's Program button runs it.

enum class TConfirm : uint8_t { NotAsked, Given, Cancelled };

struct TProgramCase {
    const char* What;
    bool Verify, Clear, Lock;
    int32_t LockCode;
    TConfirm Confirm;
    std::optional<TFault> Fault;
    TOperationOutcome Outcome;
    std::vector<TLine> Log;
    std::vector<std::string> Steps;
    bool HoldsPreset, HistoryCleared, Locked;
};
void PrintTo(const TProgramCase& C, std::ostream* Os) { *Os << C.What; }

const TProgramCase ProgramCases[] = {
    {"settings only", false, false, false, 0, TConfirm::NotAsked, {}, TOperationOutcome::Succeeded,
        {Programming, Programmed}, {"Programming device"}, true, false, false},
    {"verified after writing", true, false, false, 0, TConfirm::NotAsked, {}, TOperationOutcome::Succeeded,
        {Programming, Verifying, Verified, Programmed}, {"Programming device", "Verifying device"}, true, false, false},
    {"history cleared", false, true, false, 0, TConfirm::NotAsked, {}, TOperationOutcome::Succeeded,
        {Programming, Clearing, Programmed}, {"Programming device", "Clearing history and status data"}, true, true,
        false},
    {"everything", true, true, true, RightCode, TConfirm::Given, {}, TOperationOutcome::Succeeded,
        {Programming, Verifying, Verified, Clearing, Confirming, Enabling, Programmed, NowLocked},
        {"Programming device", "Verifying device", "Clearing history and status data", "Enabling installer lock"}, true,
        true, true},
    {"a refused function group", false, true, true, RightCode, TConfirm::NotAsked,
        TFault{EFault::NegativeReply, FunctionGroupRequest, 3, -1}, TOperationOutcome::Failed,
        {Programming, ProgrammingFailed}, {"Programming device"}, false, false, false},
    {"history reset refused", false, true, true, RightCode, TConfirm::NotAsked,
        TFault{EFault::NegativeReply, ResetHistoryRequest, 0, -1}, TOperationOutcome::Failed,
        {Programming, Clearing, {"Error clearing history and status data!", 3},
            {"The settings were written, but the history and status data were not cleared and the device is not locked.",
                3}},
        {"Programming device", "Clearing history and status data"}, true, false, false},
    {"lock password not confirmed", false, false, true, RightCode, TConfirm::Cancelled, {}, TOperationOutcome::Aborted,
        {Programming, Confirming, {"Error enabling installer lock! Aborted by user.", 3}, ProgrammingFailed,
            {"The settings were written, but the device is not locked.", 3}},
        {"Programming device"}, true, false, false},
    // The monitor keeps its own code for itself.
    {"lock refused", false, false, true, LockCodeScheme::ReservedCode, TConfirm::Given, {}, TOperationOutcome::Failed,
        {Programming, Confirming, Enabling, {"Error enabling installer lock!", 3}, ProgrammingFailed,
            {"The settings were written, but the device is not locked.", 3}},
        {"Programming device", "Enabling installer lock"}, true, false, false},
};

class DeviceOperationsProgram : public DeviceOperations, public ::testing::WithParamInterface<TProgramCase> {};

TEST_P(DeviceOperationsProgram, LogsEachStepAndLeavesTheMonitorAsItSays)
{
    const TProgramCase& c = GetParam();
    Start();
    const TMonitorState before = Monitor->State();
    if (c.Fault)
        Monitor->AddFault(*c.Fault);

    TProgramOptions options;
    options.Verify = c.Verify;
    options.ClearHistory = c.Clear;
    options.Lock = c.Lock;
    options.LockCode = c.LockCode;
    int asked = 0;
    if (c.Confirm != TConfirm::NotAsked)
        options.ConfirmLock = [&] {
            ++asked;
            return c.Confirm == TConfirm::Given;
        };
    const TOperationResult result = Operations.Program(Preset(), options);

    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(Lines, c.Log);
    // A failure's message is the one it logged as an error.
    if (result.Ok()) {
        EXPECT_EQ(result.Message, "");
    } else {
        EXPECT_NE(std::find(c.Log.begin(), c.Log.end(), TLine{result.Message, 3}), c.Log.end()) << result.Message;
    }
    EXPECT_EQ(asked, c.Confirm == TConfirm::NotAsked ? 0 : 1);
    EXPECT_EQ(Steps(), c.Steps);
    ExpectProgressRises(result.Ok());

    const TMonitorState after = Monitor->State();
    EXPECT_EQ(RecordOf(after) == Preset(), c.HoldsPreset);
    EXPECT_EQ(after.HistoryResets - before.HistoryResets, c.HistoryCleared ? 1 : 0);
    EXPECT_EQ(after.Locked(), c.Locked);
    if (c.Locked) {
        EXPECT_EQ(after.LockCode, c.LockCode);
        // The program learns it from the monitor's status, as the window's
        // connection monitor does.
        EXPECT_TRUE(RefreshUntil([this] { return ReportsLocked(); }));
    } else {
        EXPECT_FALSE(ReportsLocked());
    }
    EXPECT_FALSE(Operations.ProgramBusy || Operations.VerifyBusy);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOperationsProgram, ::testing::ValuesIn(ProgramCases));

// The family's reports of the groups it writes come in as part of the step,
// below the whole until the operation has ended.
TEST_F(DeviceOperations, ProgressFollowsTheGroupsBeingWritten)
{
    Start();
    TProgramOptions options;
    options.Verify = true;
    ASSERT_TRUE(Operations.Program(Preset(), options).Ok());
    ExpectProgressRises(true);
    // Both steps report the family's six groups besides their start.
    EXPECT_GT(Progress.size(), 2u + 2u * 6u);
    bool halfway = false;
    for (const TOperationProgress& p : Progress)
        halfway = halfway || (p.Step == "Programming device" && p.Fraction > 0.25 && p.Fraction < 0.5);
    EXPECT_TRUE(halfway);
}

// A second Program while the first waits for the monitor (the event loop
// runs meanwhile) is refused without touching the device or the first one's
// progress, and reported as a failure.
TEST_F(DeviceOperations, ProgramStartedDuringProgramIsRefused)
{
    Start();
    std::optional<TOperationResult> second;
    std::vector<TLine> secondLines;
    const auto startSecond = [&] {
        const size_t before = Lines.size();
        second = Operations.Program(RecordOf(Monitor->State()), {});
        secondLines.assign(Lines.begin() + static_cast<std::ptrdiff_t>(before), Lines.end());
    };
    // Once the first has got to its second step, with one more to come.
    Operations.OnProgress = [&](const TOperationProgress& P) {
        if (P.Step == "Verifying device" && !second && Progress.back().Step != P.Step)
            QTimer::singleShot(0, startSecond);
        Progress.push_back(P);
    };
    TProgramOptions options;
    options.Verify = true;
    options.ClearHistory = true;
    const TOperationResult first = Operations.Program(Preset(), options);
    EXPECT_TRUE(first.Ok());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Outcome, TOperationOutcome::Busy);
    EXPECT_EQ(secondLines, (std::vector<TLine>{Programming, ProgrammingFailed}));
    EXPECT_EQ(RecordOf(Monitor->State()), Preset());
    EXPECT_EQ(Lines.back(), Programmed);
    ExpectProgressRises(true);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Programming device", "Verifying device", "Clearing history and status data"}));
}

// ---------------------------------------------------------------------------
// Read and Verify

TEST_F(DeviceOperations, ReadFillsTheRecordWithTheMonitorsSettings)
{
    Start();
    TKalvexProSetupRecord read;
    read.Reserved2[0] = 7; // not a setting: left alone
    int reviewed = 0;
    const TOperationResult result = Operations.Read(read, [&] {
        ++reviewed;
        EXPECT_TRUE(Lines.size() == 1u); // shown before the result is logged
    });
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(reviewed, 1);
    TKalvexProSetupRecord expected = RecordOf(Monitor->State());
    expected.Reserved2[0] = 7;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(Lines, (std::vector<TLine>{{"Reading device...", 0}, {"Device read successfully!", 4}}));
    ExpectProgressRises(true);
}

TEST_F(DeviceOperations, VerifyNamesEachDifferingSettingAndPassesWhenEqual)
{
    Start();
    TKalvexProSetupRecord preset = RecordOf(Monitor->State());
    const TOperationResult equal = Operations.Verify(preset);
    EXPECT_TRUE(equal.Ok());
    EXPECT_EQ(equal.Report.Outcome, TVerifyReport::TOutcome::Matches);
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, Verified}));
    ExpectProgressRises(true);

    // The high voltage alarm's delay: 10 s in the preset against the
    // monitor's own; the setup lock on against off.
    preset.MainHighVoltageAlarmOnDelay = preset.MainHighVoltageAlarmOnDelay == 2 ? 4 : 2;
    preset.SetupLock = preset.SetupLock == 0 ? 1 : 0;
    Lines.clear();
    Progress.clear();
    const TOperationResult differs = Operations.Verify(preset);
    EXPECT_EQ(differs.Outcome, TOperationOutcome::Differs);
    EXPECT_EQ(differs.Message, "Error verifying device!");
    std::vector<std::string> names;
    for (const TSettingDifference& d : differs.Report.Differences)
        names.push_back(d.Setting);
    EXPECT_EQ(names, (std::vector<std::string>{"Main Battery: High Voltage Alarm On Delay", "Setup Lock"}));
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0], Verifying);
    EXPECT_EQ(Lines[1], VerifyFailed);
    EXPECT_EQ(Lines[2].Text.rfind("Main Battery: High Voltage Alarm On Delay: preset ", 0), 0u) << Lines[2].Text;
    EXPECT_EQ(Lines[3].Text.rfind("Setup Lock: preset ", 0), 0u) << Lines[3].Text;
    EXPECT_EQ(Lines[3].Level, 3);
    ExpectProgressRises(false);
}

// A monitor that does not send its settings: the window shows the error in a
// box, so Read logs no result; Verify says that nothing could be compared.
TEST_F(DeviceOperations, SettingsThatDoNotComeAreATimeOut)
{
    Start();
    Monitor->AddFault({EFault::NoReply, FunctionGroupRequest, 0, -1});
    TKalvexProSetupRecord read = Preset();
    bool reviewed = false;
    const TOperationResult readResult = Operations.Read(read, [&] { reviewed = true; });
    EXPECT_EQ(readResult.Outcome, TOperationOutcome::TimedOut);
    EXPECT_EQ(readResult.Message, TDeviceOperations::DumpTimedOut);
    EXPECT_FALSE(reviewed);
    EXPECT_EQ(read, Preset());
    EXPECT_EQ(Lines, (std::vector<TLine>{{"Reading device...", 0}}));

    Lines.clear();
    const TOperationResult verifyResult = Operations.Verify(Preset());
    EXPECT_EQ(verifyResult.Outcome, TOperationOutcome::TimedOut);
    EXPECT_EQ(verifyResult.Message, TDeviceOperations::DumpTimedOut);
    EXPECT_EQ(Lines,
        (std::vector<TLine>{Verifying, VerifyFailed, {"Device did not answer the settings request.", 3}}));
    EXPECT_FALSE(Operations.ReadBusy || Operations.VerifyBusy);
}

// ---------------------------------------------------------------------------
// History, lock and unlock on their own

TEST_F(DeviceOperations, ClearHistoryResetsTheMonitorsHistory)
{
    Start();
    const int before = Monitor->State().HistoryResets;
    EXPECT_TRUE(Operations.ClearHistory().Ok());
    EXPECT_EQ(Monitor->State().HistoryResets, before + 1);
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing}));
    ExpectProgressRises(true);

    Monitor->AddFault({EFault::NegativeReply, ResetHistoryRequest, 0, -1});
    Lines.clear();
    const TOperationResult refused = Operations.ClearHistory();
    EXPECT_EQ(refused.Outcome, TOperationOutcome::Failed);
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing, {"Error clearing history and status data!", 3}}));
    EXPECT_EQ(Monitor->State().HistoryResets, before + 1);
}

TEST_F(DeviceOperations, LockThenTheMonitorReportsLocked)
{
    Start();
    ASSERT_FALSE(ReportsLocked());
    EXPECT_TRUE(Operations.Lock(RightCode).Ok());
    EXPECT_EQ(Lines, (std::vector<TLine>{Enabling}));
    EXPECT_TRUE(Monitor->State().Locked());
    EXPECT_TRUE(RefreshUntil([this] { return ReportsLocked(); }));
    ExpectProgressRises(true);
}

struct TUnlockCase {
    const char* What;
    std::optional<int32_t> Code; // none: the operator cancelled
    bool DeviceThere;
    TOperationOutcome Outcome;
    std::vector<TLine> Log;
    bool StaysLocked;
};
void PrintTo(const TUnlockCase& C, std::ostream* Os) { *Os << C.What; }

const TUnlockCase UnlockCases[] = {
    {"the right password", RightCode, true, TOperationOutcome::Succeeded, {Disabling}, false},
    {"a wrong password", WrongCode, true, TOperationOutcome::Refused,
        {Disabling, {"Error disabling installer lock! Password incorrect.", 3}, TryAgain}, true},
    {"cancelled", std::nullopt, true, TOperationOutcome::Aborted,
        {{"Error disabling installer lock! Aborted by user.", 3}, TryAgain}, true},
    {"no device", RightCode, false, TOperationOutcome::Failed,
        {Disabling, {"Error disabling installer lock!", 3}, TryAgain}, true},
};

class DeviceOperationsUnlock : public DeviceOperations, public ::testing::WithParamInterface<TUnlockCase> {};

TEST_P(DeviceOperationsUnlock, TakesOnlyTheRightPassword)
{
    const TUnlockCase& c = GetParam();
    Monitor->Lock(RightCode);
    Start();
    ASSERT_TRUE(ReportsLocked());
    if (!c.DeviceThere)
        Operations.SetDeviceLookup([] { return nullptr; });

    const TOperationResult result = Operations.Unlock(c.Code);
    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(Lines, c.Log);
    if (!result.Ok()) {
        EXPECT_EQ(TLine({result.Message, 3}), c.Log[c.Log.size() - 2]);
    }
    EXPECT_EQ(Monitor->State().Locked(), c.StaysLocked);
    if (!c.StaysLocked) {
        EXPECT_TRUE(RefreshUntil([this] { return !ReportsLocked(); }));
        ExpectProgressRises(true);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOperationsUnlock, ::testing::ValuesIn(UnlockCases));

} // namespace

// Each Program and Verify that asked the device is one production record:
// the device, the preset's name and checksum, the options asked for and how
// it ended. A Program refused because one runs already asked nothing.
TEST_F(DeviceOperations, EachProgramAndVerifyMakesOneRecord)
{
    Start();
    std::vector<TProductionRecord> records;
    Operations.ProgramVersion = "9.8.7";
    Operations.OnRecord = [&](const TProductionRecord& R) { records.push_back(R); };

    TProgramOptions options;
    options.ClearHistory = true;
    options.PresetName = "Boat";
    std::optional<TOperationResult> second;
    Operations.OnProgress = [&](const TOperationProgress& P) {
        if (P.Step == "Clearing history and status data" && !second)
            QTimer::singleShot(0, [&] { second = Operations.Program(Preset(), {}); });
    };
    ASSERT_TRUE(Operations.Program(Preset(), options).Ok());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Outcome, TOperationOutcome::Busy);

    Monitor->AddFault({EFault::NegativeReply, FunctionGroupRequest, 3, -1});
    EXPECT_FALSE(Operations.Program(Preset(), {}).Ok());
    Monitor->Update([](TMonitorState& s) { s.Functions[26] = 180; });
    EXPECT_EQ(Operations.Verify(Preset(), "Boat").Outcome, TOperationOutcome::Differs);

    ASSERT_EQ(records.size(), 3u) << "the refused second Program is no unit";
    for (const TProductionRecord& r : records) {
        EXPECT_EQ(r.ProgramVersion, "9.8.7");
        EXPECT_EQ(r.Port, "COM1");
        EXPECT_EQ(r.Address, MonitorAddress);
        EXPECT_EQ(r.DeviceType, 34);
        EXPECT_EQ(r.FirmwareVersion, "103");
        EXPECT_EQ(r.PresetChecksum, PresetCodesChecksum(Preset()));
        EXPECT_TRUE(r.Time.isValid());
    }
    EXPECT_EQ(records[0].Operation, TProductionOperation::Program);
    EXPECT_TRUE(records[0].Success);
    EXPECT_TRUE(records[0].HistoryCleared);
    EXPECT_EQ(records[0].Preset, "Boat");
    EXPECT_FALSE(records[1].Success);
    EXPECT_EQ(records[1].Message, ProgrammingFailed.Text);
    EXPECT_FALSE(records[1].HistoryCleared);
    EXPECT_EQ(records[1].Preset, "");
    EXPECT_EQ(records[2].Operation, TProductionOperation::Verify);
    EXPECT_FALSE(records[2].Success);
    ASSERT_EQ(records[2].Differences.size(), 1u);
}
