// Monitors on a simulated bus, found, identified, polled and programmed
// through the real serial link, device list and monitor family.

#include "BusFixture.h"

#include "common/Common.h"
#include "families/KalvexProProtocol.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <ostream>
#include <vector>

using namespace zelsim;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t Address = 5;

// The codes a test programs: a different code for every setting, within its
// range. The display flags and the self-discharge rate go above 127, where
// what travels differs from what was set.
int32_t SampleCode(const KalvexPro::TSetting& S, int32_t Version)
{
    if (S.Index == 33 || S.Index == KalvexPro::SelfDischargeRateSetting)
        return 200;
    return (S.Index * 7 + 3) % (KalvexPro::LargestCode(S, Version) + 1);
}

// What a monitor of Version holds after being programmed with SampleCode:
// one-byte settings carry 7 bits, and before version 103 the self-discharge
// rate is limited to 125.
int32_t HeldCode(const KalvexPro::TSetting& S, int32_t Version)
{
    const int32_t code = SampleCode(S, Version);
    if (S.Index == 33)
        return code & 0x7F;
    if (S.Index == KalvexPro::SelfDischargeRateSetting && Version < 103)
        return 125;
    return code;
}

int32_t ValueOf(TDevice& Device, const char* Name)
{
    TParameter p;
    p.Value = -12345;
    EXPECT_TRUE(Device.GetParameter(Name, p)) << Name;
    return p.Value;
}

class MonitorOnBusTest : public BusTest {
protected:
    // One monitor at Address on COM1, found and Ready.
    TSimMonitor& StartWithReadyMonitor(uint8_t Type = 34, int32_t Version = 103)
    {
        TSimMonitor& m = BusOn(1).AddMonitor(Address, Type, Version);
        StartAll();
        EXPECT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address); }));
        return m;
    }

    TDevice& Device()
    {
        TDevice* d = Find("COM1", Address);
        EXPECT_NE(d, nullptr);
        return d ? *d : List->Devices(0);
    }

    bool ProgramSamples(int32_t Version)
    {
        TDevice& d = Device();
        EXPECT_TRUE(d.BeginSettings());
        for (const KalvexPro::TSetting& s : KalvexPro::Settings)
            EXPECT_TRUE(d.SetParameter(s.Name, SampleCode(s, Version))) << s.Name;
        return d.ProgramSettings();
    }
};

class MonitorVersionTest : public MonitorOnBusTest, public ::testing::WithParamInterface<int32_t> {};

} // namespace

// How a monitor plays, and what it measures: both encodings, both models.
struct TMonitorCase {
    const char* What;
    uint8_t Type;
    int32_t Version;
    bool AltEncoding;
    TMeasurements Measured;
};

void PrintTo(const TMonitorCase& C, std::ostream* Os) { *Os << C.What; }

class IdentifiedMonitorTest : public MonitorOnBusTest, public ::testing::WithParamInterface<TMonitorCase> {};

TEST_P(IdentifiedMonitorTest, MonitorOnMappedPortIsIdentifiedPolledAndReady)
{
    const TMonitorCase& c = GetParam();
    TSimMonitor& monitor = BusOn(1).AddMonitor(Address, c.Type, c.Version);
    monitor.Update([&](TMonitorState& s) {
        s.Measured = c.Measured;
        if (c.AltEncoding)
            s.StatusWord |= StatusAltEncodingBit;
    });
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address); }));
    ASSERT_EQ(List->Count(), 1);
    TDevice& d = Device();
    EXPECT_EQ(d.Kind, TLocationKind::COM);
    EXPECT_EQ(d.DeviceType, c.Type);
    EXPECT_EQ(d.Version, c.Version);
    EXPECT_EQ(d.Revision, -1);
    EXPECT_EQ(d.Name, c.Type == 33 ? "Kalvex Lite" : "Kalvex Pro");
    EXPECT_EQ(d.Description, "Battery Monitor");
    EXPECT_EQ(Heard(BusOn(1), KalvexPro::Command::GetId), 1);

    // What the monitor measures, counts and holds reached the named values.
    const TMonitorState held = monitor.State();
    EXPECT_EQ(ValueOf(d, "PAR_AUX_BATTERY_VOLTAGE"), held.Measured.AuxBatteryVoltage);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_VOLTAGE"), held.Measured.MainBatteryVoltage);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_CURRENT"), held.Measured.MainBatteryCurrent);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_AMP_HOURS"), held.Measured.MainBatteryAmpHours);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_STATE_OF_CHARGE"), held.Measured.MainBatteryStateOfCharge);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_TIME_REMAINING"), held.Measured.MainBatteryTimeRemaining);
    EXPECT_EQ(ValueOf(d, "PAR_MAIN_BATTERY_TEMPERATURE"), held.Measured.MainBatteryTemperature);
    EXPECT_EQ(ValueOf(d, "STAT_DAYS_RUNNING"), held.Dump.DaysRunning);
    EXPECT_EQ(ValueOf(d, "STAT_DAYS_SINCE_SYNCHRONIZED"), held.Dump.DaysSinceSynchronized);
    EXPECT_EQ(ValueOf(d, "STAT_CHARGE_EFFICIENCY_FACTOR"), held.Dump.ChargeEfficiency);
    EXPECT_EQ(ValueOf(d, "HIST_TOTAL_AMPHOURS_CHARGED"), held.History[TotalAmpHoursCharged]);
    EXPECT_EQ(ValueOf(d, "HIST_DEEPEST_DISCHARGE_AH"), -held.History[DeepestDischargeAh]); // shown as a draw
    EXPECT_EQ(ValueOf(d, "HIST_NUMBER_OF_AUX_HIGH_VOLTAGE_ALARMS"), held.History[NumberOfAuxHighVoltageAlarms]);
    EXPECT_EQ(ValueOf(d, "FUNC_BATTERY_CAPACITY"), held.Functions[26]);
    EXPECT_EQ(ValueOf(d, "STAT_INSTALLER_LOCK"), 0);

    // Polling keeps it: later refreshes find it still heard and complete.
    const size_t sent = BusOn(1).Sent().size();
    ASSERT_TRUE(RefreshUntil([&] { return BusOn(1).Sent().size() > sent + 16; }));
    EXPECT_TRUE(IsReady("COM1", Address));
    EXPECT_EQ(Heard(BusOn(1), KalvexPro::Command::GetId), 1);
}

// Aux V, main V, current, amp-hours, state of charge, time remaining, temperature.
INSTANTIATE_TEST_SUITE_P(Encodings, IdentifiedMonitorTest,
    ::testing::Values(TMonitorCase{"Pro, plain encoding, discharging", 34, 103, false, {1265, 1287, -523, -156, 874, 754, -55}},
        TMonitorCase{"Lite, plain encoding, no time remaining", 33, 102, false, {0, 2650, 4210, 3011, 1000, -1, 215}},
        TMonitorCase{"Pro, alternative encoding, discharging", 34, 103, true, {1301, 1287, -523, -156, 874, 754, 215}},
        TMonitorCase{"Lite, alternative encoding, no time remaining", 33, 103, true, {1265, 1287, 1200, 65, 990, -1, 255}}),
    [](const ::testing::TestParamInfo<TMonitorCase>& Info) { return "Case" + std::to_string(Info.index); });

// Two monitors on one port are two devices at their addresses; a device
// type that the supported list does not name is never taken up.
TEST_F(MonitorOnBusTest, MonitorsAtTwoAddressesAreTwoDevicesAndUnsupportedTypesStayOut)
{
    BusOn(1).AddMonitor(7, 33, 102);
    BusOn(1).AddMonitor(9, 32, 103); // an older monitor type, not supported here
    BusOn(1).AddMonitor(Address, 34, 103);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 7) && IsReady("COM1", Address); }));
    EXPECT_EQ(List->Count(), 2);
    EXPECT_EQ(Find("COM1", 7)->Name, "Kalvex Lite");
    EXPECT_EQ(Find("COM1", 7)->Version, 102);
    EXPECT_EQ(Find("COM1", Address)->Name, "Kalvex Pro");
    EXPECT_EQ(Find("COM1", 9), nullptr);
}

TEST_P(MonitorVersionTest, SettingsAreProgrammedAndReadBackByName)
{
    const int32_t version = GetParam();
    TSimMonitor& monitor = StartWithReadyMonitor(34, version);
    ASSERT_TRUE(ProgramSamples(version));

    const TMonitorState held = monitor.State();
    for (const KalvexPro::TSetting& s : KalvexPro::Settings)
        EXPECT_EQ(held.Functions[s.Index], HeldCode(s, version)) << s.Name;
    EXPECT_EQ(held.Functions[KalvexPro::UnnamedSetting], 0);

    // Straight after programming, the names read what was programmed (the
    // display flags as set, although only 7 bits travelled).
    TDevice& d = Device();
    EXPECT_EQ(ValueOf(d, "FUNC_DISPLAY_PARAMETER"), 200);
    EXPECT_EQ(ValueOf(d, "FUNC_SELF_DISCHARGE_RATE"), version < 103 ? 125 : 200);

    // A function dump reads the monitor itself, also what changed on it since.
    monitor.Update([](TMonitorState& s) { s.Functions[26] = 1500; });
    ASSERT_TRUE(d.SendCommand("CMD_GET_FUNCTION_DUMP"));
    for (const KalvexPro::TSetting& s : KalvexPro::Settings)
        EXPECT_EQ(ValueOf(d, s.Name), s.Index == 26 ? 1500 : HeldCode(s, version)) << s.Name;
}

INSTANTIATE_TEST_SUITE_P(OlderAndNewerGroupLayouts, MonitorVersionTest, ::testing::Values(102, 103));

// A group the monitor refuses ends programming at once with False: the
// groups before it are programmed, it and the rest are not sent or kept.
TEST_F(MonitorOnBusTest, RefusedGroupStopsProgrammingWithFalse)
{
    struct TCase {
        const char* What;
        int RefusedGroup;
        bool Lock; // a locked monitor refuses every setting write
    };
    const TCase cases[] = {
        {"group 3 refused", 3, false},
        {"group 6 refused", 6, false},
        {"installer lock on", 1, true},
    };
    TSimMonitor& monitor = StartWithReadyMonitor(34, 103);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        monitor.ClearFaults();
        monitor.Update([](TMonitorState& s) {
            s.Functions = DefaultFunctions();
            s.StatusWord &= ~StatusInstallerLockBit;
        });
        ASSERT_TRUE(Device().SendCommand("CMD_GET_FUNCTION_DUMP"));
        if (c.Lock)
            monitor.Lock(4321);
        else
            monitor.AddFault({EFault::NegativeReply, KalvexPro::Command::FunctionGroup, c.RefusedGroup});
        BusOn(1).ClearLogs();

        EXPECT_FALSE(ProgramSamples(103));

        std::vector<int> groupsSent;
        for (const TZelLinkMessage& m : BusOn(1).Received())
            if (m.Code == KalvexPro::Command::FunctionGroup && m.DataLength > 0)
                groupsSent.push_back(m.Data[0]);
        std::vector<int> expectedGroups;
        for (int g = 1; g <= c.RefusedGroup; ++g)
            expectedGroups.push_back(g);
        EXPECT_EQ(groupsSent, expectedGroups);

        const TMonitorState held = monitor.State();
        for (const KalvexPro::TSetting& s : KalvexPro::Settings) {
            int group = 0;
            for (int g = 1; g <= KalvexPro::FunctionGroupCount && group == 0; ++g) {
                const KalvexPro::TFunctionGroupLayout& layout = *KalvexPro::FunctionGroupLayout(g, 103);
                for (uint8_t f = 0; f < layout.FieldCount; ++f)
                    if (layout.Fields[f].Index == s.Index)
                        group = g;
            }
            const int32_t expected = group < c.RefusedGroup ? HeldCode(s, 103) : DefaultFunctions()[s.Index];
            EXPECT_EQ(held.Functions[s.Index], expected) << s.Name;
            // The device's own copy says the same.
            EXPECT_EQ(ValueOf(Device(), s.Name), group < c.RefusedGroup ? SampleCode(s, 103) : expected) << s.Name;
        }
    }
}

// A monitor whose messages keep failing is dropped after the fifth bad one
// and taken up afresh, identification and all, when it speaks again.
TEST_F(MonitorOnBusTest, MonitorSendingBadMessagesIsDroppedAfterFiveAndFoundAgain)
{
    struct TCase {
        const char* What;
        uint8_t Code;
    };
    const TCase cases[] = {
        {"measured value one byte short", KalvexPro::Reply::MainBatteryVoltage},
        {"function groups one byte short", KalvexPro::Reply::FunctionGroup},
    };
    TSimMonitor& monitor = StartWithReadyMonitor(34, 103);
    monitor.SetSpontaneousPeriod(100ms);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const uint64_t before = Device().Instance;
        const int identified = Heard(BusOn(1), KalvexPro::Command::GetId);
        monitor.AddFault({EFault::WrongLength, c.Code, 0, 5});
        if (c.Code == KalvexPro::Reply::FunctionGroup)
            Device().SendCommand("CMD_GET_FUNCTION_DUMP"); // five of the six groups go bad

        ASSERT_TRUE(RefreshUntil([&] {
            const TDevice* d = Find("COM1", Address);
            return d && d->Instance != before && d->Ready;
        }));
        EXPECT_EQ(List->Count(), 1);
        EXPECT_EQ(List->IndexOfInstance(before), -1);
        EXPECT_EQ(Device().DeviceType, 34);
        EXPECT_EQ(Device().Version, 103);
        EXPECT_EQ(Heard(BusOn(1), KalvexPro::Command::GetId), identified + 1);
    }
}

// Silence is no reason to drop a monitor: it loses Connected and Ready, stays
// in the list, and is identified again when it speaks again.
TEST_F(MonitorOnBusTest, SilentMonitorLosesConnectedAndReadyButStays)
{
    TSimMonitor& monitor = StartWithReadyMonitor(34, 103);
    const uint64_t instance = Device().Instance;
    monitor.SetUnplugged(true);
    ASSERT_TRUE(RefreshUntil([&] { return !Device().Connected; }));
    EXPECT_FALSE(Device().Ready);
    EXPECT_EQ(List->Count(), 1);
    EXPECT_EQ(Device().Instance, instance);

    monitor.SetUnplugged(false);
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address); }));
    EXPECT_EQ(Device().Instance, instance);
    EXPECT_EQ(Heard(BusOn(1), KalvexPro::Command::GetId), 2);
}

// The monitor turns bad while its own programming call waits for a group's
// acknowledgement: the list drops it under the call, which must still end
// on a live device (the sanitizers watch this) and report failure.
TEST_F(MonitorOnBusTest, MonitorTurningBadDuringProgrammingWaitIsDroppedAfterTheCall)
{
    TSimMonitor& monitor = StartWithReadyMonitor(34, 103);
    monitor.AddFault({EFault::NoReply, KalvexPro::Command::FunctionGroup, 1});
    monitor.AddFault({EFault::WrongLength, KalvexPro::Reply::MainBatteryVoltage, 0, 5});
    monitor.SetSpontaneousPeriod(20ms);
    // The five bad messages are on their way before programming begins, so
    // they are delivered inside its first wait.
    ASSERT_TRUE(BusOn(1).WaitFor([&] {
        int bad = 0;
        for (const TZelLinkMessage& m : BusOn(1).Sent())
            bad += m.Code == KalvexPro::Reply::MainBatteryVoltage && m.DataLength != 3;
        return bad >= 5;
    }, std::chrono::milliseconds(Generous)));

    TDevice& device = Device();
    const uint64_t instance = device.Instance;
    {
        TDeviceHold hold(device);
        EXPECT_FALSE(ProgramSamples(103));
        EXPECT_FALSE(device.InList());
        EXPECT_FALSE(device.SendCommand("CMD_GET_ID")); // a dropped device takes no calls
    }
    EXPECT_EQ(List->IndexOfInstance(instance), -1);
    monitor.ClearFaults();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address); }));
    EXPECT_NE(Device().Instance, instance);
}

// A monitor on one port is dropped while the delivery of another port's
// first message waits for that device's identification.
TEST_F(MonitorOnBusTest, MonitorDroppedWhileAnotherPortsDeliveryWaits)
{
    TSimMonitor& first = BusOn(1).AddMonitor(Address, 34, 103);
    TSimMonitor& second = BusOn(2).AddMonitor(Address, 33, 103);
    second.SetUnplugged(true);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address); }));
    const uint64_t instance = Device().Instance;

    const auto badSentOnCom1 = [&] {
        int bad = 0;
        for (const TZelLinkMessage& m : BusOn(1).Sent())
            bad += m.Code == KalvexPro::Reply::MainBatteryVoltage && m.DataLength != 3;
        return bad;
    };
    // COM1's monitor turns bad inside COM2's first delivery, which then
    // waits a full second for identification while COM1's five bad messages
    // are delivered. Watch whether COM1's device is dropped inside it.
    int com2Deliveries = 0;
    bool armed = false;
    bool droppedInsideCom2 = false;
    const TMessageReceiveEvent listHandler = Link->OnMessageReceive;
    Link->OnMessageReceive = [&, listHandler](QObject* Sender, const std::string& Port, const TZelLinkMessage& Msg) {
        const bool com2 = Port == "COM2";
        if (com2 && !armed) {
            armed = true;
            first.AddFault({EFault::WrongLength, KalvexPro::Reply::MainBatteryVoltage, 0, 5});
            first.SetSpontaneousPeriod(20ms);
            EXPECT_TRUE(BusOn(1).WaitFor([&] { return badSentOnCom1() >= 5; }, std::chrono::milliseconds(Generous)));
        }
        com2Deliveries += com2;
        listHandler(Sender, Port, Msg);
        com2Deliveries -= com2;
        if (!com2 && com2Deliveries > 0 && List->IndexOfInstance(instance) < 0)
            droppedInsideCom2 = true;
    };
    second.SetUnplugged(false);

    // Deliveries only, no refresh, so that the watch stays in place.
    ASSERT_TRUE(WaitUntil([&] {
        return com2Deliveries == 0 && Find("COM2", Address) && List->IndexOfInstance(instance) < 0;
    }, Generous));
    EXPECT_TRUE(droppedInsideCom2);

    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", Address) && IsReady("COM2", Address); }));
    EXPECT_EQ(List->Count(), 2);
    EXPECT_EQ(Find("COM2", Address)->Name, "Kalvex Lite");
    EXPECT_NE(Device().Instance, instance);
}

// Every command the family knows is one the monitor answers as the family
// expects (the lock commands have their own test).
TEST_F(MonitorOnBusTest, EveryCommandIsAnsweredAsTheFamilyExpects)
{
    StartWithReadyMonitor(34, 103);
    std::string previous;
    for (const KalvexPro::TCommand& c : KalvexPro::Commands) {
        const std::string name = c.Name;
        if (name == previous || name == "CMD_INSTALLER_LOCK_ON" || name == "CMD_INSTALLER_LOCK_OFF")
            continue;
        previous = name;
        EXPECT_TRUE(Device().SendCommand(name)) << name;
    }
}

TEST_F(MonitorOnBusTest, InstallerLockGoesOnAndOffWithItsPassword)
{
    TSimMonitor& monitor = StartWithReadyMonitor(34, 103);
    const int32_t code = InstallerLockCode("Harbour7");
    TDevice& d = Device();
    ASSERT_TRUE(d.SetParameter("STAT_INSTALLER_LOCK_PASSWORD", code));
    ASSERT_TRUE(d.SendCommand("CMD_INSTALLER_LOCK_ON"));
    EXPECT_TRUE(monitor.State().Locked());
    EXPECT_EQ(monitor.State().LockCode, code);
    EXPECT_EQ(ValueOf(d, "STAT_INSTALLER_LOCK"), 1);

    ASSERT_TRUE(d.SetParameter("STAT_INSTALLER_LOCK_PASSWORD", InstallerLockCode("harbour8")));
    EXPECT_FALSE(d.SendCommand("CMD_INSTALLER_LOCK_OFF"));
    EXPECT_TRUE(monitor.State().Locked());

    ASSERT_TRUE(d.SendCommand("CMD_GET_INSTALLER_LOCK_PASSWORD"));
    EXPECT_EQ(ValueOf(d, "STAT_INSTALLER_LOCK_PASSWORD"), code);
    ASSERT_TRUE(d.SendCommand("CMD_INSTALLER_LOCK_OFF"));
    EXPECT_FALSE(monitor.State().Locked());
    EXPECT_EQ(ValueOf(d, "STAT_INSTALLER_LOCK"), 0);
}
