// The setup dialog's device operations against a simulated monitor on a
// pseudo-terminal, through the real serial link, device list and monitor
// family. The family is wrapped so that the tests see which calls reached it.

#include "setup/CommonKalvexProSetupFrame.h"
#include "setup/QuarnelSetupKalvexPro.h"

#include "devices/DeviceList.h"
#include "families/FamilyRegistry.h"
#include "link/ZelLinkCOM.h"
#include "platform/SerialPort.h"
#include "support/Deadline.h"
#include "support/MonitorRecords.h"
#include "zelsim/SimBus.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace zelsim;

namespace {

constexpr uint8_t FunctionGroupRequest = 113;
constexpr int ExtendedVoltageStatusBit = 19;

// What the wrapped family is told to do, and what it saw.
struct TFamilyScript {
    std::vector<std::string> Calls;
    // From this setting read on (counting from 0), setting reads fail: a
    // device that can no longer be asked. -1: never.
    int RefuseSettingReadsFrom = -1;
    int SettingReads = 0;
    // Runs inside each recorded call, after the family has done its work.
    std::function<void(const std::string& Call)> AfterCall;
};

// The monitor family itself, with the operations the setup dialog uses
// written down as they arrive.
class TRecordingFamily : public TFamilyInterface {
public:
    TRecordingFamily(std::unique_ptr<TFamilyInterface> Real, TFamilyScript& Script)
        : Inner(std::move(Real)), Script(Script)
    {
        Inner->OnSend = [this](TFamilyInterface*, const TZelLinkMessage& Msg) { Send(Msg); };
    }

    bool IsConnected() override { return Inner->IsConnected(); }
    bool IsComplete() override { return Inner->IsComplete(); }
    bool ResetData() override { return Inner->ResetData(); }
    int32_t ErrorCount() override { return Inner->ErrorCount(); }
    int32_t Version() override { return Inner->Version(); }
    int32_t Revision() override { return Inner->Revision(); }
    bool SetName(const std::string& Name) override { return Inner->SetName(Name); }
    std::string GetName() override { return Inner->GetName(); }
    std::string GetDeviceName() override { return Inner->GetDeviceName(); }
    std::string GetDescription() override { return Inner->GetDescription(); }
    void ProcessMessage(const TZelLinkMessage& Msg) override { Inner->ProcessMessage(Msg); }

    bool SendCommand(const std::string& Name) override
    {
        return Recorded(Name, [&] { return Inner->SendCommand(Name); });
    }
    bool BeginSettings() override
    {
        return Recorded("BeginSettings", [&] { return Inner->BeginSettings(); });
    }
    bool ProgramSettings() override
    {
        return Recorded("ProgramSettings", [&] { return Inner->ProgramSettings(); });
    }
    bool SetParameter(const std::string& Name, int32_t Value) override
    {
        return Recorded("Set " + Name, [&] { return Inner->SetParameter(Name, Value); });
    }
    bool GetParameter(const std::string& Name, TDeviceParameter& Parameter) override
    {
        if (Name.rfind("FUNC_", 0) != 0)
            return Inner->GetParameter(Name, Parameter);
        return Recorded("Get " + Name, [&] {
            const int read = Script.SettingReads++;
            if (Script.RefuseSettingReadsFrom >= 0 && read >= Script.RefuseSettingReadsFrom)
                return false;
            return Inner->GetParameter(Name, Parameter);
        });
    }
    std::vector<TNamedValue> ListValues() override { return Inner->ListValues(); }

private:
    template <typename Work> bool Recorded(const std::string& Call, Work&& Do)
    {
        Script.Calls.push_back(Call);
        const bool result = Do();
        if (Script.AfterCall)
            Script.AfterCall(Call);
        return result;
    }

    std::unique_ptr<TFamilyInterface> Inner;
    TFamilyScript& Script;
};

// The calls Read and Verify make up to and including the setting at Slot.
std::vector<std::string> ReadsThrough(size_t Slot)
{
    std::vector<std::string> calls{"CMD_GET_FUNCTION_DUMP"};
    for (const TKalvexProSetting& setting : KalvexProSettings) {
        calls.push_back(std::string("Get ") + setting.Name);
        if (setting.Slot == Slot)
            break;
    }
    return calls;
}

// The operations that wait for the monitor, and the first thing each asks
// of it.
struct TOperation {
    const char* Name;
    bool (TSetupKalvexPro::*Operation)();
    const char* FirstCall;
};
const TOperation Operations[] = {
    {"Program", &TSetupKalvexPro::ProgramDevice, "BeginSettings"},
    {"Read", &TSetupKalvexPro::ReadDevice, "CMD_GET_FUNCTION_DUMP"},
    {"Verify", &TSetupKalvexPro::VerifyDevice, "CMD_GET_FUNCTION_DUMP"},
};

class SetupOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        Monitor = &Bus.AddMonitor(5, 34, 103);
        Bus.Start(TSimBus::Fast);
        TSerialLinkOptions options;
        options.DevicePath = [path = Bus.SlavePath()](int Number) { return Number == 1 ? path : std::string(); };
        options.OpenPort = OpenSerialPort;
        options.ProbePort = ProbeSerialPort;
        Link = std::make_unique<TZelLinkCOM>(nullptr, options);
        List.COMInterface = Link.get();
        List.EnabledCOMPorts = "COM1";
        List.SupportedIDs = {"ID034=Kalvex Pro"};
        List.Families = FamilyRegistry();
        List.Families.Create = [this](int32_t Type) -> std::unique_ptr<TFamilyInterface> {
            std::unique_ptr<TFamilyInterface> real = CreateFamilyInterface(Type);
            if (!real)
                return nullptr;
            return std::make_unique<TRecordingFamily>(std::move(real), Script);
        };
        List.OpenPorts();
        ASSERT_TRUE(WaitForReadyDevice());

        Dialog = std::make_unique<TSetupKalvexPro>();
        // The device the main window follows is the first of its list.
        Dialog->SetDeviceLookup([this]() -> TDevice* { return List.Count() > 0 ? &List.Devices(0) : nullptr; });
        Dialog->ShowModal = [this] {
            ++Shown;
            ShownSetup = Dialog->Frame()->WorkingSetup;
            Dialog->Button1Click();
            return int(QDialog::Accepted);
        };
        Script.Calls.clear();
    }

    void TearDown() override
    {
        // The dialog and the list go before the link and the bus they use.
        Dialog.reset();
        List.ClosePorts();
    }

    // The list refreshed as the main window's timer does, until it holds
    // the monitor with all its data.
    bool WaitForReadyDevice()
    {
        return WaitUntil([this] { return Refreshed() && List.Count() == 1 && List.Devices(0).Ready; }, 60000);
    }

    bool Refreshed()
    {
        bool changed = false;
        List.Refresh(changed);
        return true;
    }

    std::vector<std::string> CallsStartingWith(const std::string& Prefix) const
    {
        std::vector<std::string> calls;
        for (const std::string& call : Script.Calls)
            if (call.rfind(Prefix, 0) == 0)
                calls.push_back(call);
        return calls;
    }

    TSimBus Bus;
    TSimMonitor* Monitor = nullptr;
    std::unique_ptr<TZelLinkCOM> Link;
    TFamilyScript Script;
    TDeviceList List;
    std::unique_ptr<TSetupKalvexPro> Dialog;
    int Shown = 0;
    TKalvexProSetupRecord ShownSetup;
};

} // namespace

TEST_F(SetupOperations, ProgramThenReadBackGivesTheRecordAndVerifyPasses)
{
    Dialog->Setup = Preset();
    ASSERT_TRUE(Dialog->ProgramDevice());
    EXPECT_EQ(RecordOf(Monitor->State()), Preset());
    EXPECT_EQ(CallsStartingWith("Set ").size(), KalvexProSettingCount);

    Dialog->Setup = TKalvexProSetupRecord();
    Dialog->Frame()->LoadDefaults();
    EXPECT_TRUE(Dialog->ReadDevice());
    EXPECT_EQ(Shown, 1);
    EXPECT_EQ(ShownSetup, Preset());
    EXPECT_EQ(Dialog->Setup, Preset()); // taken by Ok

    EXPECT_TRUE(Dialog->VerifyDevice());
    EXPECT_FALSE(Dialog->ProgramBusy || Dialog->ReadBusy || Dialog->VerifyBusy);
}

TEST_F(SetupOperations, VerifyStopsAtTheFirstDifferingSetting)
{
    const TKalvexProSetupRecord device = RecordOf(Monitor->State());
    // First, one in the middle (slot 20 of 0..42), one after the reserved
    // slot, and the last.
    for (size_t slot : {0u, 20u, 26u, 42u}) {
        SCOPED_TRACE(slot);
        Dialog->Setup = device;
        Dialog->Setup.SetSlot(slot, device.Slot(slot) == 0 ? 1 : 0);
        Script.Calls.clear();
        EXPECT_FALSE(Dialog->VerifyDevice());
        EXPECT_EQ(Script.Calls, ReadsThrough(slot));
    }
    Dialog->Setup = device;
    Script.Calls.clear();
    EXPECT_TRUE(Dialog->VerifyDevice());
    EXPECT_EQ(Script.Calls, ReadsThrough(42));
    EXPECT_EQ(Script.Calls.size(), 1 + KalvexProSettingCount);
}

TEST_F(SetupOperations, VerifyComparesWithTheMonitorsOwnSettings)
{
    Dialog->Setup = RecordOf(Monitor->State());
    // Changed on the monitor itself, not through the program.
    Monitor->Update([](TMonitorState& State) { State.Functions[31] = 77; });
    EXPECT_FALSE(Dialog->VerifyDevice());
    EXPECT_EQ(Script.Calls, ReadsThrough(31));
    Dialog->Setup.SelfDischargeRate = 77;
    EXPECT_TRUE(Dialog->VerifyDevice());
}

TEST_F(SetupOperations, ReadFillsTheWorkingCopyUpToTheFirstSettingThatCannotBeRead)
{
    Dialog->Setup = Preset();
    Dialog->Frame()->WorkingSetup = Preset();
    Script.RefuseSettingReadsFrom = 10;
    EXPECT_FALSE(Dialog->ReadDevice());
    EXPECT_EQ(Shown, 1); // the operator still sees what was read

    const TKalvexProSetupRecord device = RecordOf(Monitor->State());
    for (size_t i = 0; i < KalvexProSettingCount; ++i) {
        const TKalvexProSetting& setting = KalvexProSettings[i];
        EXPECT_EQ(ShownSetup.*setting.Field, (i < 10 ? device : Preset()).*setting.Field) << setting.Name;
    }
    EXPECT_EQ(Script.Calls.size(), 1u + 11u); // the dump, ten reads and the refused one
    EXPECT_FALSE(Dialog->ReadBusy);
}

TEST_F(SetupOperations, SilentMonitorMakesReadAndVerifyRaiseTheTimeOut)
{
    Dialog->Setup = Preset();
    Dialog->Frame()->WorkingSetup = Preset();
    Monitor->SetUnplugged(true);
    const std::function<bool()> operations[] = {[this] { return Dialog->ReadDevice(); },
                                                [this] { return Dialog->VerifyDevice(); }};
    for (const auto& operation : operations) {
        try {
            operation();
            ADD_FAILURE() << "no error raised";
        } catch (const ESetupError& e) {
            EXPECT_STREQ(e.what(), "Error reading setup data from device! Operation timed-out.");
        }
    }
    EXPECT_EQ(Shown, 0);
    EXPECT_EQ(Dialog->Frame()->WorkingSetup, Preset());
    EXPECT_EQ(CallsStartingWith("Get ").size(), 0u);
    EXPECT_FALSE(Dialog->ReadBusy || Dialog->VerifyBusy);
}

TEST_F(SetupOperations, ProgramThatAGroupDoesNotAcknowledgeIsFalse)
{
    const TFault faults[] = {
        {EFault::NegativeReply, FunctionGroupRequest, 3, -1},
        {EFault::NoReply, FunctionGroupRequest, 6, -1},
    };
    Dialog->Setup = Preset();
    for (const TFault& fault : faults) {
        SCOPED_TRACE(fault.Group);
        Monitor->ClearFaults();
        Monitor->AddFault(fault);
        EXPECT_FALSE(Dialog->ProgramDevice());
        EXPECT_FALSE(Dialog->ProgramBusy);
    }
    // Groups before the refused one were written; group 6 (display and
    // modes) never was.
    EXPECT_NE(Monitor->State().Functions[36], static_cast<int32_t>(Preset().BacklightMode));
    Monitor->ClearFaults();
    EXPECT_TRUE(Dialog->ProgramDevice());
    EXPECT_EQ(RecordOf(Monitor->State()), Preset());
}

TEST_F(SetupOperations, SecondStartWhileRunningIsRefusedWithoutTouchingTheDevice)
{
    Dialog->Setup = RecordOf(Monitor->State());
    for (const TOperation& c : Operations) {
        SCOPED_TRACE(c.Name);
        Script.Calls.clear();
        int secondResult = -1;
        // Runs inside the first start's wait for the monitor.
        QTimer::singleShot(0, [&] { secondResult = (Dialog.get()->*c.Operation)() ? 1 : 0; });
        EXPECT_TRUE((Dialog.get()->*c.Operation)());
        EXPECT_EQ(secondResult, 0);
        EXPECT_EQ(std::count(Script.Calls.begin(), Script.Calls.end(), c.FirstCall), 1);
        // Once ended, it starts again.
        EXPECT_TRUE((Dialog.get()->*c.Operation)());
    }
}

TEST_F(SetupOperations, DeviceDroppedDuringAnOperationAnswersFalse)
{
    Dialog->Setup = RecordOf(Monitor->State());
    for (const TOperation& c : Operations) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WaitForReadyDevice());
        Script.Calls.clear();
        // Dropped (as after repeated reception errors) once the operation
        // has asked the monitor for the first time.
        Script.AfterCall = [&](const std::string& Call) {
            if (Call == c.FirstCall && List.Count() > 0)
                List.RemoveDevice(0);
        };
        EXPECT_FALSE((Dialog.get()->*c.Operation)());
        Script.AfterCall = nullptr;
        // No setting went to or came from the dropped device.
        for (const char* prefix : {"Set ", "Get ", "ProgramSettings"})
            EXPECT_TRUE(CallsStartingWith(prefix).empty()) << prefix;
    }
}

TEST_F(SetupOperations, ReadThenOkTakesTheSettingsAndCancelKeepsSetup)
{
    struct TCase {
        const char* Button;
        bool Taken;
    };
    const TCase cases[] = {{"Button1", true}, {"Button2", false}};
    const TKalvexProSetupRecord device = RecordOf(Monitor->State());
    // The real modal loop this time, answered by a click on the button.
    Dialog->ShowModal = [this] {
        ++Shown;
        return Dialog->exec();
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Button);
        Dialog->Setup = Preset();
        Dialog->Frame()->WorkingSetup = Preset();
        QTimer click;
        TKalvexProSetupRecord shown;
        QObject::connect(&click, &QTimer::timeout, [&] {
            if (!Dialog->isVisible())
                return;
            click.stop();
            shown = Dialog->Frame()->WorkingSetup;
            QTest::mouseClick(Dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button)), Qt::LeftButton);
        });
        click.start(20);
        EXPECT_TRUE(Dialog->ReadDevice());
        EXPECT_FALSE(Dialog->isVisible());
        EXPECT_EQ(shown, device);
        EXPECT_EQ(Dialog->Setup, c.Taken ? device : Preset());
        EXPECT_EQ(Dialog->Frame()->WorkingSetup, Dialog->Setup);
    }
    EXPECT_EQ(Shown, 2);
}

TEST_F(SetupOperations, ClearHistoryResetsTheMonitorsHistory)
{
    const int before = Monitor->State().HistoryResets;
    EXPECT_TRUE(Dialog->ClearHistory());
    EXPECT_EQ(Monitor->State().HistoryResets, before + 1);
    Monitor->SetUnplugged(true);
    EXPECT_FALSE(Dialog->ClearHistory());
}

TEST_F(SetupOperations, SyncTellsTheEditorWhetherTheMonitorHasTheExtendedVoltageInput)
{
    auto extended = [this] {
        TParameter p;
        return List.Count() > 0 && List.Devices(0).GetParameter("STAT_EXTENDED_VOLTAGE_MONITOR", p) && p.Value != 0;
    };
    Dialog->Setup = Preset();
    Monitor->Update([](TMonitorState& State) { State.StatusWord |= 1u << ExtendedVoltageStatusBit; });
    ASSERT_TRUE(WaitUntil([&] { return Refreshed() && extended(); }, 60000));
    Dialog->SyncWithDevice();
    EXPECT_TRUE(Dialog->Frame()->HasExtendedVoltage());
    EXPECT_EQ(Dialog->Frame()->WorkingSetup, Preset());

    Monitor->Update([](TMonitorState& State) { State.StatusWord &= ~(1u << ExtendedVoltageStatusBit); });
    ASSERT_TRUE(WaitUntil([&] { return Refreshed() && !extended(); }, 60000));
    Dialog->SyncWithDevice();
    EXPECT_FALSE(Dialog->Frame()->HasExtendedVoltage());
}

TEST_F(SetupOperations, VerifyWithAReportListsEveryDifferenceOfTheSameDump)
{
    const TKalvexProSetupRecord device = RecordOf(Monitor->State());
    Dialog->Setup = device;
    for (size_t slot : {20u, 26u})
        Dialog->Setup.SetSlot(slot, device.Slot(slot) == 0 ? 1 : 0);
    Dialog->Setup.Reserved1 = device.Reserved1 + 1; // never compared
    TVerifyReport report;
    EXPECT_FALSE(Dialog->VerifyDevice(report));
    // Verify's own walk stops at the first difference; the list comes from a
    // second walk over all settings of the same dump, which is not asked for
    // again.
    std::vector<std::string> calls = ReadsThrough(20);
    for (const TKalvexProSetting& setting : KalvexProSettings)
        calls.push_back(std::string("Get ") + setting.Name);
    EXPECT_EQ(Script.Calls, calls);
    EXPECT_EQ(report.Outcome, TVerifyReport::TOutcome::Differs);
    ASSERT_EQ(report.Differences.size(), 2u);
    EXPECT_EQ(report.Differences[0].Setting, "Main Battery: High Voltage Alarm On Delay");
    EXPECT_EQ(report.Differences[1].Setting, "Battery Capacity");

    // A match needs no second walk.
    Dialog->Setup = device;
    Script.Calls.clear();
    EXPECT_TRUE(Dialog->VerifyDevice(report));
    EXPECT_EQ(report.Outcome, TVerifyReport::TOutcome::Matches);
    EXPECT_EQ(Script.Calls, ReadsThrough(42));
}

TEST_F(SetupOperations, VerifyReportSaysWhyNothingWasCompared)
{
    Dialog->Setup = RecordOf(Monitor->State());
    TVerifyReport report;

    // A second start inside the first one's wait.
    TVerifyReport second;
    bool secondResult = true;
    QTimer::singleShot(0, [&] { secondResult = Dialog->VerifyDevice(second); });
    EXPECT_TRUE(Dialog->VerifyDevice(report));
    EXPECT_FALSE(secondResult);
    EXPECT_EQ(second.Outcome, TVerifyReport::TOutcome::Busy);
    EXPECT_EQ(report.Outcome, TVerifyReport::TOutcome::Matches);

    // A setting that cannot be read after the dump.
    Script.RefuseSettingReadsFrom = Script.SettingReads + 5;
    EXPECT_FALSE(Dialog->VerifyDevice(report));
    EXPECT_EQ(report.Outcome, TVerifyReport::TOutcome::NoAnswer);
    EXPECT_TRUE(report.Differences.empty());
    Script.RefuseSettingReadsFrom = -1;

    // No dump: the error is raised, and the report says so all the same.
    ASSERT_TRUE(Dialog->VerifyDevice(report));
    Monitor->SetUnplugged(true);
    EXPECT_THROW(Dialog->VerifyDevice(report), ESetupError);
    EXPECT_EQ(report.Outcome, TVerifyReport::TOutcome::NoAnswer);
    EXPECT_FALSE(Dialog->VerifyBusy);
}
