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

// One call of OnLog. In the lines expected here level 0 is a step or a hint, 1 a remark about the
// preset, 3 an error and 4 a success.
struct TLine {
    std::string Text;
    int Level;
    bool operator==(const TLine& Other) const { return Text == Other.Text && Level == Other.Level; }
};
// GoogleTest finds this by argument lookup and prints text and level when two logs differ. Without
// it a failure would show the bytes of the struct.
void PrintTo(const TLine& L, std::ostream* Os) { *Os << "{\"" << L.Text << "\", " << L.Level << "}"; }

// The tests compare whole logs, text and level and order, so a changed wording in the operations
// has to be changed here as well.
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

// After a Program cut off once Groups were acknowledged.
TLine PartlyWritten(int Groups)
{
    // The number is one less than that of the group that failed: group 3 refused gives 2 written.
    // When group 1 fails nothing was written, and the tables expect no such line.
    return {"The monitor may hold part of the new settings (groups written: " + std::to_string(Groups) +
                " of 6); program it again.",
        3};
}

// Objects at namespace scope are initialised in the order they are defined in a file. The codes
// and the lines above must stay ahead of the tables that copy them, or the tables could copy them
// before they have their values.
const int32_t RightCode = InstallerLockCode("Harbour-7");
const int32_t WrongCode = InstallerLockCode("Anchor-3");

class DeviceOperations : public BusTest {
protected:
    void SetUp() override
    {
        // Added before the bus starts, so a test can still lock this monitor or add a second one
        // before it calls Start. 34 and 103 are the device type and firmware version that the
        // production records are later expected to name.
        Monitor = &BusOn(1).AddMonitor(MonitorAddress, 34, 103);
    }

    // Starts the bus and waits for the monitor with all its data.
    void Start()
    {
        // The order is bus, then a ready device, then the callbacks. A test therefore begins with
        // empty Lines and Progress, and a fault added after Start meets the operation under test
        // and not the first exchange of data.
        StartAll();
        ASSERT_TRUE(RefreshUntil([this] { return IsReady("COM1", MonitorAddress); }));
        // The device is looked up at each call and no pointer is kept here. A test can replace the
        // lookup after Start to work on another monitor or on none.
        Operations.SetDeviceLookup([this] { return Find("COM1", MonitorAddress); });
        Operations.OnLog = [this](const std::string& Text, int Level) { Lines.push_back({Text, Level}); };
        Operations.OnProgress = [this](const TOperationProgress& P) { Progress.push_back(P); };
        // Passes the device list's own progress on to the operations. This is how the groups being
        // written become fractions inside a step.
        List->OnProgress = [this](const TProgress& P) { Operations.DeviceProgress(P); };
    }

    // The installer lock as the monitor's status reports it to the program.
    bool ReportsLocked()
    {
        TParameter lock;
        TDevice* device = Find("COM1", MonitorAddress);
        // A missing device or a missing status value also gives false. False is thus evidence of
        // an unlocked monitor only once Start has found the device ready.
        return device && device->GetParameter("STAT_INSTALLER_LOCK", lock) && lock.Value > 0;
    }

    std::vector<std::string> Steps() const
    {
        std::vector<std::string> steps;
        // Neighbouring reports of the same step are folded into one name, so seven reports of one
        // step followed by seven of the next give two entries. A step that came back later would
        // be listed again, which makes a wrong order visible.
        for (const TOperationProgress& p : Progress)
            if (steps.empty() || steps.back() != p.Step)
                steps.push_back(p.Step);
        return steps;
    }

    // Every report in order, the last at 1 (or none at 1 when it failed).
    void ExpectProgressRises(bool ReachesTheEnd) const
    {
        // The front() and back() calls below need at least one report.
        ASSERT_FALSE(Progress.empty());
        for (size_t i = 1; i < Progress.size(); ++i)
            EXPECT_LE(Progress[i - 1].Fraction, Progress[i].Fraction) << i;
        EXPECT_EQ(Progress.front().Fraction, 0.0);
        for (size_t i = 0; i + 1 < Progress.size(); ++i)
            EXPECT_LT(Progress[i].Fraction, 1.0) << i;
        // The comparison is exact on purpose: the end has to be reported as 1.0 itself, not as a
        // sum of shares that comes close to it. Failed and differing results must stop below it.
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

// One Program run: the options, the operator's answer, a fault to inject, and then everything that
// is compared afterwards. The three flags at the end describe the simulated monitor, not what the
// program says about it.
struct TProgramCase {
    const char* What;
    bool Verify, Clear, Lock;
    int32_t LockCode;
    // NotAsked also covers runs that want a lock but fail earlier. ConfirmLock stays unset there,
    // and the count of questions must be 0.
    TConfirm Confirm;
    std::optional<TFault> Fault;
    TOperationOutcome Outcome;
    std::vector<TLine> Log;
    std::vector<std::string> Steps;
    bool HoldsPreset, HistoryCleared, Locked;
};
// Names the case in failure messages, where the parameter would otherwise be printed as raw bytes.
void PrintTo(const TProgramCase& C, std::ostream* Os) { *Os << C.What; }

// A run stops at its first failure, so each failing log ends with what was and was not done by
// then. Asking for the lock password is logged but is no step of the progress: "everything" logs
// Confirming and yet lists four steps. A lock that fails after the settings were written still
// leaves HoldsPreset true.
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
        {Programming, ProgrammingFailed, {"Settings group 3 of 6 was refused by the device.", 3}, PartlyWritten(2)},
        {"Programming device"}, false, false, false},
    {"history reset refused", false, true, true, RightCode, TConfirm::NotAsked,
        TFault{EFault::NegativeReply, ResetHistoryRequest, 0, -1}, TOperationOutcome::Failed,
        {Programming, Clearing, {"Error clearing history and status data!", 3},
            {"The history reset was refused by the device.", 3},
            {"The settings were written, but the history and status data were not cleared and the device is not locked.",
                3}},
        {"Programming device", "Clearing history and status data"}, true, false, false},
    {"lock password not confirmed", false, false, true, RightCode, TConfirm::Cancelled, {}, TOperationOutcome::Aborted,
        {Programming, Confirming, {"Error enabling installer lock! Aborted by user.", 3}, ProgrammingFailed,
            {"The settings were written, but the device is not locked.", 3}},
        {"Programming device"}, true, false, false},
    // The monitor keeps its own code for itself.
    {"lock refused", false, false, true, LockCodeScheme::ReservedCode, TConfirm::Given, {}, TOperationOutcome::Failed,
        {Programming, Confirming, Enabling, {"Error enabling installer lock!", 3},
            {"The installer lock was refused by the device.", 3}, ProgrammingFailed,
            {"The settings were written, but the device is not locked.", 3}},
        {"Programming device", "Enabling installer lock"}, true, false, false},
};

class DeviceOperationsProgram : public DeviceOperations, public ::testing::WithParamInterface<TProgramCase> {};

TEST_P(DeviceOperationsProgram, LogsEachStepAndLeavesTheMonitorAsItSays)
{
    const TProgramCase& c = GetParam();
    Start();
    // Taken after Start, so the history resets are compared as a difference and do not depend on
    // the count the monitor began with.
    const TMonitorState before = Monitor->State();
    if (c.Fault)
        Monitor->AddFault(*c.Fault);

    TProgramOptions options;
    options.Verify = c.Verify;
    options.ClearHistory = c.Clear;
    options.Lock = c.Lock;
    options.LockCode = c.LockCode;
    int asked = 0;
    // Without a question to expect the callback stays empty. Otherwise it counts its calls, so a
    // lock confirmed twice would show as well as one not confirmed at all.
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
        // The place of this line varies. For a refused group it is the second line, while for an
        // unconfirmed password it is the second to last, so the whole log is searched for it.
        EXPECT_NE(std::find(c.Log.begin(), c.Log.end(), TLine{result.Message, 3}), c.Log.end()) << result.Message;
    }
    EXPECT_EQ(asked, c.Confirm == TConfirm::NotAsked ? 0 : 1);
    EXPECT_EQ(Steps(), c.Steps);
    ExpectProgressRises(result.Ok());

    const TMonitorState after = Monitor->State();
    // A false here means something because the simulated monitor starts with settings other than
    // the preset's. After group 3 is refused it holds a mixture of both.
    EXPECT_EQ(RecordOf(after) == Preset(), c.HoldsPreset);
    EXPECT_EQ(after.HistoryResets - before.HistoryResets, c.HistoryCleared ? 1 : 0);
    EXPECT_EQ(after.Locked(), c.Locked);
    if (c.Locked) {
        // The lock must carry the code from the options, since a monitor locked with another one
        // could not be unlocked with the operator's password.
        EXPECT_EQ(after.LockCode, c.LockCode);
        // The program learns it from the monitor's status, as the window's
        // connection monitor does.
        EXPECT_TRUE(RefreshUntil([this] { return ReportsLocked(); }));
    } else {
        EXPECT_FALSE(ReportsLocked());
    }
    // The flags must be released after a failure or a cancelled password too, or the next
    // operation would be refused as busy.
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
    // The start of the first step is reported at 0, so a fraction between a quarter and a half
    // under that step's name has to come from the writing itself.
    bool halfway = false;
    for (const TOperationProgress& p : Progress)
        halfway = halfway || (p.Step == "Programming device" && p.Fraction > 0.25 && p.Fraction < 0.5);
    EXPECT_TRUE(halfway);
}

// A second action while a Program waits for the monitor (the event loop
// runs meanwhile) is refused without touching the device or the first one's
// progress, and says nothing: the first one's result stands alone.
TEST_F(DeviceOperations, ProgramStartedDuringProgramIsRefused)
{
    Start();
    std::optional<TOperationResult> second;
    std::vector<TLine> secondLines;
    // Tries all six operations in turn and stops at the first that is not refused as busy. The
    // outcome left in second therefore speaks for all of them: Busy at the end means that each was
    // refused.
    const auto startSecond = [&] {
        // Lines only grows during the test, so whatever lies past this index was logged by the
        // operations tried here.
        const size_t before = Lines.size();
        TKalvexProSetupRecord into;
        const std::vector<std::function<TOperationResult()>> others = {
            [&] { return Operations.Read(into); },
            [&] { return Operations.Verify(Preset()); },
            [&] { return Operations.ClearHistory(); },
            [&] { return Operations.Lock(1234); },
            [&] { return Operations.Unlock(1234); },
            [&] { return Operations.Program(RecordOf(Monitor->State()), {}); },
        };
        for (const auto& other : others) {
            second = other();
            if (second->Outcome != TOperationOutcome::Busy)
                break;
        }
        secondLines.assign(Lines.begin() + static_cast<std::ptrdiff_t>(before), Lines.end());
    };
    // Once the first has got to its second step, with one more to come.
    Operations.OnProgress = [&](const TOperationProgress& P) {
        // The current report is pushed after this check, so back() still names the previous step
        // and the condition holds at the first report of Verifying. The zero timer puts the second
        // action into the event loop that the first one runs while it waits, and not inside this
        // callback.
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
    EXPECT_TRUE(secondLines.empty());
    EXPECT_EQ(RecordOf(Monitor->State()), Preset());
    // One reset, from the first Program. A ClearHistory that had slipped through would make it 2,
    // and the attempted Lock would show in the next check.
    EXPECT_EQ(Monitor->State().HistoryResets, 1);
    EXPECT_FALSE(Monitor->State().Locked());
    EXPECT_EQ(Lines.back(), Programmed);
    ExpectProgressRises(true);
    EXPECT_EQ(Steps(), (std::vector<std::string>{"Programming device", "Verifying device", "Clearing history and status data"}));
}

// ---------------------------------------------------------------------------
// A group whose acknowledgement does not come, or comes spoilt, is sent again
// at most twice; a refusal is not. A failure says which group and why.

const TLine ReadingBack{"A settings group was sent again: reading the settings back...", 0};

// A fault in the writing of one group and how the operation deals with it. In the fault the third
// value is the group and the last is how often it strikes.
struct TWriteFaultCase {
    const char* What;
    TFault Fault;
    // One more than Repeats in each case. If group 6 goes unanswered twice, the third send
    // succeeds: 3 sends, 2 repeats.
    int Sends; // of the faulted group
    TOperationOutcome Outcome;
    int Repeats;
    std::vector<TLine> Log;
};
void PrintTo(const TWriteFaultCase& C, std::ostream* Os) { *Os << C.What; }

// A Program that succeeds after a repeat reads the settings back, and says so once even after two
// repeats. One that fails does not. A refusal is final at the first send, so those cases have 1
// send and 0 repeats.
const TWriteFaultCase WriteFaultCases[] = {
    {"group 3 not acknowledged once", {EFault::NoReply, FunctionGroupRequest, 3, 1}, 2, TOperationOutcome::Succeeded,
        1, {Programming, ReadingBack, Programmed}},
    {"group 6 not acknowledged twice", {EFault::NoReply, FunctionGroupRequest, 6, 2}, 3,
        TOperationOutcome::Succeeded, 2, {Programming, ReadingBack, Programmed}},
    {"group 2's acknowledgement spoilt", {EFault::SpoiltReply, FunctionGroupRequest, 2, 1}, 2,
        TOperationOutcome::Succeeded, 1, {Programming, ReadingBack, Programmed}},
    {"group 4 not acknowledged three times", {EFault::NoReply, FunctionGroupRequest, 4, 3}, 3,
        TOperationOutcome::Failed, 2,
        {Programming, ProgrammingFailed, {"Settings group 4 of 6 was not acknowledged within 1000 ms.", 3},
            PartlyWritten(3)}},
    {"group 1 refused once", {EFault::NegativeReply, FunctionGroupRequest, 1, 1}, 1, TOperationOutcome::Failed, 0,
        {Programming, ProgrammingFailed, {"Settings group 1 of 6 was refused by the device.", 3}}},
    {"group 5 refused once", {EFault::NegativeReply, FunctionGroupRequest, 5, 1}, 1, TOperationOutcome::Failed, 0,
        {Programming, ProgrammingFailed, {"Settings group 5 of 6 was refused by the device.", 3}, PartlyWritten(4)}},
};

class DeviceOperationsWriteFault : public DeviceOperations, public ::testing::WithParamInterface<TWriteFaultCase> {};

TEST_P(DeviceOperationsWriteFault, RepeatsAMissingAcknowledgementAndNamesTheGroupAndCause)
{
    const TWriteFaultCase& c = GetParam();
    Start();
    std::vector<TProductionRecord> records;
    Operations.OnRecord = [&](const TProductionRecord& R) { records.push_back(R); };
    Monitor->AddFault(c.Fault);
    // Empties the bus log after Start, so that the count below covers what this Program sent and
    // nothing from the connecting.
    BusOn(1).ClearLogs();

    const TOperationResult result = Operations.Program(Preset(), {});

    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(Lines, c.Log);
    EXPECT_EQ(result.Repeats, c.Repeats);
    // In the failing cases the third line of the log is the cause, after Programming and
    // ProgrammingFailed. A success has an empty cause even if groups were repeated.
    EXPECT_EQ(result.Cause, result.Ok() ? "" : c.Log[2].Text);
    int sends = 0;
    // A request with this code and no data asks for the dump. The length is checked first, both to
    // leave those out and because the first data byte holds the group number only when there is
    // data.
    for (const TZelLinkMessage& m : BusOn(1).Received())
        sends += m.Code == FunctionGroupRequest && m.DataLength > 0 && m.Data[0] == c.Fault.Group ? 1 : 0;
    EXPECT_EQ(sends, c.Sends);
    EXPECT_EQ(RecordOf(Monitor->State()) == Preset(), result.Ok());
    // Repeats and the read-back belong to the same Program and must not add records of their own.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Success, result.Ok());
    EXPECT_EQ(records[0].Repeats, c.Repeats);
    EXPECT_EQ(records[0].Cause, result.Cause);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceOperationsWriteFault, ::testing::ValuesIn(WriteFaultCases));

// An acknowledgement names no group. Group 3's first answer comes past its
// time, so its repeat takes that answer, and each later group the answer
// to the one before it; group 6's own answer, a refusal, is never waited
// for. The read-back after the repeat finds the settings not all written.
TEST_F(DeviceOperations, AnAnswerTakenForALaterGroupsIsCaughtByTheReadBack)
{
    Start();
    // With each answer 400 ms on its way, one is still outstanding when the next group is sent.
    // The repeat of group 3 takes the late first answer, group 4 the answer to the repeat, and so
    // on until group 6 takes that of group 5. The refusal of group 6 then comes too late to be
    // seen.
    Monitor->SetReplyDelay(std::chrono::milliseconds(400));
    Monitor->AddFault({EFault::LateReply, FunctionGroupRequest, 3, 1});
    Monitor->AddFault({EFault::NegativeReply, FunctionGroupRequest, 6, -1});
    std::vector<TProductionRecord> records;
    Operations.OnRecord = [&](const TProductionRecord& R) { records.push_back(R); };

    const TOperationResult result = Operations.Program(Preset(), {});

    EXPECT_FALSE(result.Ok()) << "group 6 was refused";
    EXPECT_NE(RecordOf(Monitor->State()), Preset());
    // The log must hold something and must not end in success. The exact lines are left open,
    // since the test is about the result being a failure.
    EXPECT_FALSE(Lines.empty() || Lines.back() == Programmed);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].Success);
    EXPECT_FALSE(records[0].Cause.empty());
}

// The monitor's far end goes away while group 3 waits for its
// acknowledgement: the repeat cannot be written, and every later step says
// the port went.
TEST_F(DeviceOperations, APortThatGoesAwayIsNamedWithTheStepItCut)
{
    Start();
    // Holds the Program at group 3 without an answer, which gives the timer below time to act
    // within the wait for the acknowledgement.
    Monitor->AddFault({EFault::NoReply, FunctionGroupRequest, 3, -1});
    QTimer unplug;
    // Runs in the event loop that Program keeps going while it waits. Every 5 ms it looks for
    // group 3 among the received messages and stops the bus once it is there, so the port goes
    // after groups 1 and 2 were acknowledged.
    QObject::connect(&unplug, &QTimer::timeout, [this] {
        for (const TZelLinkMessage& m : BusOn(1).Received())
            if (m.Code == FunctionGroupRequest && m.DataLength > 0 && m.Data[0] == 3)
                BusOn(1).Stop();
    });
    unplug.start(5);
    const TOperationResult program = Operations.Program(Preset(), {});
    // The port stays gone for the rest of the test, so the timer has no more to do.
    unplug.stop();
    EXPECT_EQ(program.Outcome, TOperationOutcome::Failed);
    EXPECT_EQ(Lines, (std::vector<TLine>{Programming, ProgrammingFailed,
                         {"The port COM1 went away while writing settings group 3 of 6.", 3}, PartlyWritten(2)}));

    const std::string reading = "The port COM1 went away while reading the settings.";
    // The log is emptied before each operation, so each expected list is that operation's alone.
    // Each has to name the port together with its own step, although the port was gone before it
    // began.
    Lines.clear();
    TKalvexProSetupRecord read;
    EXPECT_EQ(Operations.Read(read).Cause, reading);
    EXPECT_EQ(Lines, (std::vector<TLine>{{"Reading device...", 0}, {"Error reading device!", 3}, {reading, 3}}));
    Lines.clear();
    EXPECT_EQ(Operations.Verify(Preset()).Cause, reading);
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, VerifyFailed, {reading, 3},
                         {"Device did not answer the settings request.", 3}}));
    Lines.clear();
    Operations.ClearHistory();
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing, {"Error clearing history and status data!", 3},
                         {"The port COM1 went away while clearing the history and status data.", 3}}));
    Lines.clear();
    Operations.Lock(RightCode);
    EXPECT_EQ(Lines, (std::vector<TLine>{Enabling, {"Error enabling installer lock!", 3},
                         {"The port COM1 went away while enabling the installer lock.", 3}}));
}

// A history reset and a lock the monitor does not answer say so, with their time.
TEST_F(DeviceOperations, AStepNotAcknowledgedSaysItsTime)
{
    Start();
    // Both faults are set before either operation runs. They concern different requests, so each
    // one waits for its own step.
    Monitor->AddFault({EFault::NoReply, ResetHistoryRequest, 0, -1});
    Monitor->AddFault({EFault::NoReply, 47, 0, -1});
    EXPECT_EQ(Operations.ClearHistory().Cause, "The history reset was not acknowledged within 1000 ms.");
    EXPECT_EQ(Operations.Lock(RightCode).Cause, "The installer lock was not acknowledged within 1000 ms.");
    // Lines is not cleared between the two operations, so this is the log of both, one after the
    // other, each with its error line followed by its cause.
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing, {"Error clearing history and status data!", 3},
                         {"The history reset was not acknowledged within 1000 ms.", 3}, Enabling,
                         {"Error enabling installer lock!", 3},
                         {"The installer lock was not acknowledged within 1000 ms.", 3}}));
}

// ---------------------------------------------------------------------------
// Read and Verify

TEST_F(DeviceOperations, ReadFillsTheRecordWithTheMonitorsSettings)
{
    Start();
    TKalvexProSetupRecord read;
    read.Reserved2[0] = 7; // not a setting: left alone
    int reviewed = 0;
    // The callback is the operator's look at the settings that were read. It has to come after the
    // data and before the success line, when the log holds just the first line.
    const TOperationResult result = Operations.Read(read, [&] {
        ++reviewed;
        EXPECT_TRUE(Lines.size() == 1u); // shown before the result is logged
    });
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(reviewed, 1);
    // The expected record is the monitor's own settings plus the slot set above, so one comparison
    // proves both that the settings were read and that the slot was kept.
    TKalvexProSetupRecord expected = RecordOf(Monitor->State());
    expected.Reserved2[0] = 7;
    EXPECT_EQ(read, expected);
    EXPECT_EQ(Lines, (std::vector<TLine>{{"Reading device...", 0}, {"Device read successfully!", 4}}));
    ExpectProgressRises(true);
}

TEST_F(DeviceOperations, VerifyNamesEachDifferingSettingAndPassesWhenEqual)
{
    Start();
    // Taken from the monitor itself, so the first Verify has nothing to find. The two changes
    // below are then the only differences.
    TKalvexProSetupRecord preset = RecordOf(Monitor->State());
    const TOperationResult equal = Operations.Verify(preset);
    EXPECT_TRUE(equal.Ok());
    EXPECT_EQ(equal.Report.Outcome, TVerifyReport::TOutcome::Matches);
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, Verified}));
    ExpectProgressRises(true);

    // The high voltage alarm's delay: 10 s in the preset against the
    // monitor's own; the setup lock on against off.
    preset.MainHighVoltageAlarmOnDelay = preset.MainHighVoltageAlarmOnDelay == 2 ? 4 : 2;
    // As with the delay above, the new value depends on the present one, so it differs whatever
    // the monitor holds: 0 becomes 1, anything else becomes 0.
    preset.SetupLock = preset.SetupLock == 0 ? 1 : 0;
    Lines.clear();
    // The reports of the first Verify end at 1. Left in place, they would break the rule that
    // fractions rise and stay below 1 until the end.
    Progress.clear();
    const TOperationResult differs = Operations.Verify(preset);
    EXPECT_EQ(differs.Outcome, TOperationOutcome::Differs);
    EXPECT_EQ(differs.Message, "Error verifying device!");
    std::vector<std::string> names;
    for (const TSettingDifference& d : differs.Report.Differences)
        names.push_back(d.Setting);
    // Compared in order, so the differences have to come in the report's own sequence and no other
    // setting may be named.
    EXPECT_EQ(names, (std::vector<std::string>{"Main Battery: High Voltage Alarm On Delay", "Setup Lock"}));
    ASSERT_EQ(Lines.size(), 4u);
    EXPECT_EQ(Lines[0], Verifying);
    EXPECT_EQ(Lines[1], VerifyFailed);
    // A result of 0 from rfind with position 0 means that the text begins this way. The two values
    // that follow the name are not compared.
    EXPECT_EQ(Lines[2].Text.rfind("Main Battery: High Voltage Alarm On Delay: preset ", 0), 0u) << Lines[2].Text;
    EXPECT_EQ(Lines[3].Text.rfind("Setup Lock: preset ", 0), 0u) << Lines[3].Text;
    EXPECT_EQ(Lines[3].Level, 3);
    // A Verify that finds differences has compared everything, yet it does not report 1, because
    // that is kept for success.
    ExpectProgressRises(false);
}

// A monitor that does not send its settings: the window shows the error in a
// box, so Read logs no result; Verify says that nothing could be compared.
TEST_F(DeviceOperations, SettingsThatDoNotComeAreATimeOut)
{
    Start();
    // Group 0 matches the request that carries no group, so it is the dump that stays unanswered.
    Monitor->AddFault({EFault::NoReply, FunctionGroupRequest, 0, -1});
    // Starts with known contents, so the comparison below shows that a Read without an answer
    // leaves the caller's record untouched.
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
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, VerifyFailed, {"The settings were not received within 6000 ms.", 3},
                          {"Device did not answer the settings request.", 3}}));
    // Message is the text for the box, while Cause names the wait that ran out. Read and Verify
    // give the same cause, although Read writes none of it to the log.
    EXPECT_EQ(verifyResult.Cause, "The settings were not received within 6000 ms.");
    EXPECT_EQ(readResult.Cause, "The settings were not received within 6000 ms.");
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
    // On its own a successful reset logs its step and no closing line. The success line belongs to
    // Program.
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing}));
    ExpectProgressRises(true);

    Monitor->AddFault({EFault::NegativeReply, ResetHistoryRequest, 0, -1});
    Lines.clear();
    const TOperationResult refused = Operations.ClearHistory();
    EXPECT_EQ(refused.Outcome, TOperationOutcome::Failed);
    EXPECT_EQ(Lines, (std::vector<TLine>{Clearing, {"Error clearing history and status data!", 3},
                          {"The history reset was refused by the device.", 3}}));
    EXPECT_EQ(refused.Cause, "The history reset was refused by the device.");
    // The refused reset must not count, so the number is still that of the first, successful one.
    EXPECT_EQ(Monitor->State().HistoryResets, before + 1);
}

TEST_F(DeviceOperations, LockThenTheMonitorReportsLocked)
{
    Start();
    ASSERT_FALSE(ReportsLocked());
    EXPECT_TRUE(Operations.Lock(RightCode).Ok());
    EXPECT_EQ(Lines, (std::vector<TLine>{Enabling}));
    EXPECT_TRUE(Monitor->State().Locked());
    // The monitor is locked as soon as the operation returns, but the program learns it from a
    // later status message, so this has to be waited for.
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

// Every failure ends with the TryAgain hint, and the error stands just before it. A cancelled
// password is logged without the Disabling line, because the unlocking is not begun.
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
    // Locked before the bus starts, so the status that makes the device ready already reports the
    // lock and the check after Start can be made at once.
    Monitor->Lock(RightCode);
    Start();
    ASSERT_TRUE(ReportsLocked());
    if (!c.DeviceThere)
        Operations.SetDeviceLookup([] { return nullptr; });

    const TOperationResult result = Operations.Unlock(c.Code);
    EXPECT_EQ(result.Outcome, c.Outcome);
    EXPECT_EQ(Lines, c.Log);
    if (!result.Ok()) {
        // The error is the second to last line, before TryAgain: index 1 of 3 for a wrong
        // password. The check is kept to failures because the log of a success has one line and
        // the subtraction would wrap around.
        EXPECT_EQ(TLine({result.Message, 3}), c.Log[c.Log.size() - 2]);
    }
    // Asked of the simulated monitor itself, since in the case without a device the program's
    // lookup finds nothing.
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
    options.Preset.Name = "Boat";
    std::optional<TOperationResult> second;
    Operations.OnProgress = [&](const TOperationProgress& P) {
        // Starts a second Program from the event loop while the first one is clearing the history.
        // It replaces the handler from Start, so Progress stays empty in this test.
        if (P.Step == "Clearing history and status data" && !second)
            QTimer::singleShot(0, [&] { second = Operations.Program(Preset(), {}); });
    };
    ASSERT_TRUE(Operations.Program(Preset(), options).Ok());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->Outcome, TOperationOutcome::Busy);

    Monitor->AddFault({EFault::NegativeReply, FunctionGroupRequest, 3, -1});
    EXPECT_FALSE(Operations.Program(Preset(), {}).Ok());
    // The monitor holds the whole preset from the first Program, and the refused one rewrote
    // groups 1 and 2 with the same values. This change is therefore the one difference that Verify
    // finds.
    Monitor->Update([](TMonitorState& s) { s.Functions[26] = 180; });
    EXPECT_EQ(Operations.Verify(Preset(), TPresetUse{"Boat", true, {}}).Outcome, TOperationOutcome::Differs);

    // Four operations were asked for, three Programs and a Verify. The Program refused as busy
    // leaves no record, which makes three.
    ASSERT_EQ(records.size(), 3u) << "the refused second Program is no unit";
    for (const TProductionRecord& r : records) {
        EXPECT_EQ(r.ProgramVersion, "9.8.7");
        EXPECT_EQ(r.Port, "COM1");
        EXPECT_EQ(r.Address, MonitorAddress);
        EXPECT_EQ(r.DeviceType, 34);
        EXPECT_EQ(r.FirmwareVersion, "103");
        // The checksum is that of the settings asked for, so the failed Program has the same one
        // as the others, although it did not write them all.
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

// Settings that are not the stored preset's are said so in the log, right
// after the step's first line, and in the record.
TEST_F(DeviceOperations, SettingsNotTheStoredPresetsAreLoggedAndRecorded)
{
    Start();
    std::vector<TProductionRecord> records;
    Operations.OnRecord = [&](const TProductionRecord& R) { records.push_back(R); };
    // The preset's name, whether the settings are the stored ones, and where they came from if
    // not. The log line and the record take all three from here.
    const TPresetUse modified{"Sample", false, "modified: read from COM1:1"};
    const TLine notStored{"The settings in use are not the stored preset 'Sample' (modified: read from COM1:1).", 1};

    TProgramOptions options;
    options.Verify = true;
    options.Preset = modified;
    ASSERT_TRUE(Operations.Program(Preset(), options).Ok());
    // The remark comes once, after the first line of the Program, and is not repeated when the
    // same Program goes on to verify.
    EXPECT_EQ(Lines, (std::vector<TLine>{Programming, notStored, Verifying, Verified, Programmed}));
    Lines.clear();
    ASSERT_TRUE(Operations.Verify(Preset(), modified).Ok());
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, notStored, Verified}));
    Lines.clear();
    ASSERT_TRUE(Operations.Verify(Preset(), TPresetUse{"Sample", true, {}}).Ok());
    EXPECT_EQ(Lines, (std::vector<TLine>{Verifying, Verified}));

    ASSERT_EQ(records.size(), 3u);
    // The first two records are the Program and the Verify with modified settings. The third, with
    // the stored preset, has an empty origin.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(records[i].Preset, "Sample");
        EXPECT_FALSE(records[i].StoredPreset);
        EXPECT_EQ(records[i].SettingsOrigin, "modified: read from COM1:1");
    }
    EXPECT_TRUE(records[2].StoredPreset);
    EXPECT_EQ(records[2].SettingsOrigin, "");
}

// An older monitor takes some settings only limited: the record's checksum
// is that of the codes it was programmed with, which differ from the
// preset's exactly at the alarm delays and the self-discharge rate.
TEST_F(DeviceOperations, TheRecordsChecksumIsOfTheCodesAnOlderMonitorWasProgrammedWith)
{
    constexpr uint8_t OlderAddress = 7;
    // Differs from the fixture's monitor in address and firmware version. It is added before Start
    // so that it is on the bus when the bus starts.
    TSimMonitor& older = BusOn(1).AddMonitor(OlderAddress, 34, 102);
    Start();
    // Start waits for the fixture's own monitor alone, so this one needs a wait of its own before
    // the lookup is turned to it.
    ASSERT_TRUE(RefreshUntil([this] { return IsReady("COM1", OlderAddress); }));
    Operations.SetDeviceLookup([this] { return Find("COM1", OlderAddress); });
    std::vector<TProductionRecord> records;
    Operations.OnRecord = [&](const TProductionRecord& R) { records.push_back(R); };

    ASSERT_TRUE(Operations.Program(Preset(), {}).Ok());

    TKalvexProSetupRecord limited = Preset();
    // The test proves something only if the preset exceeds what this version takes. Should the
    // preset change, these lines stop the test here instead of letting it pass without a limited
    // value.
    ASSERT_EQ(limited.LowBatteryAlarmOnDelay, 12u);
    ASSERT_EQ(limited.MainLowVoltageAlarmOnDelay, 12u);
    ASSERT_EQ(limited.SelfDischargeRate, 250u);
    // The two delays go from 12 to 11 and the rate from 250 to 125. Every other setting is
    // expected to arrive unchanged.
    limited.LowBatteryAlarmOnDelay = 11;
    limited.MainLowVoltageAlarmOnDelay = 11;
    limited.SelfDischargeRate = 125;
    EXPECT_EQ(RecordOf(older.State()), limited) << "what the monitor holds";
    // Verify compares with what a monitor of that version can hold: the
    // monitor just programmed matches, and its record names the same codes.
    EXPECT_TRUE(Operations.Verify(Preset()).Ok());
    ASSERT_EQ(records.size(), 2u);
    for (const TProductionRecord& r : records) {
        EXPECT_EQ(r.FirmwareVersion, "102");
        EXPECT_EQ(r.PresetChecksum, PresetCodesChecksum(limited));
        // The two checksums must differ, or the check above could not tell the codes sent from
        // those of the preset.
        EXPECT_NE(r.PresetChecksum, PresetCodesChecksum(Preset()));
    }
    EXPECT_TRUE(records[1].Success);
}
