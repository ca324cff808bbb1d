// Every family the program speaks, on one simulated bus: the older monitor
// and the inverter beside a battery monitor, found, identified, kept and
// answering their named values through the real link, list and families.
#include "integration/BusFixture.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using zelsim::TSimDevice;

class FamiliesOnBusTest : public KindsOnBusTest {
protected:
    int32_t ValueOf(TDevice& Device, const std::string& Name)
    {
        TParameter p;
        p.Value = -12345;
        EXPECT_TRUE(Device.GetParameter(Name, p)) << Name;
        return p.Value;
    }

    std::string TextOf(TDevice& Device, const std::string& Name)
    {
        TParameter p;
        EXPECT_TRUE(Device.GetParameter(Name, p)) << Name;
        return p.ValueText;
    }

    void ExpectIdentified(const TKindCase& C, uint8_t Address, TSimDevice& Sim)
    {
        TDevice* d = Find("COM1", Address);
        ASSERT_NE(d, nullptr) << C.What;
        EXPECT_EQ(d->DeviceType, C.Type) << C.What;
        EXPECT_EQ(d->Version, C.Version) << C.What;
        EXPECT_EQ(d->Name, C.Model) << C.What;
        EXPECT_EQ(d->Description, C.Description) << C.What;
        EXPECT_EQ(ValueOf(*d, C.ValueName), C.Expected(Sim)) << C.What;
    }
};

TEST_F(FamiliesOnBusTest, ThreeFamiliesOnOneBusAreFoundIdentifiedReadyAndAnswerTheirValues)
{
    TSimDevice& monitor = Add(MonitorKind, 1);
    TSimDevice& older = Add(OlderMonitorKind, 2);
    TSimDevice& inverter = Add(InverterKind, 3);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 1) && IsReady("COM1", 2) && IsReady("COM1", 3); }));
    ASSERT_EQ(List->Count(), 3);
    ExpectIdentified(MonitorKind, 1, monitor);
    ExpectIdentified(OlderMonitorKind, 2, older);
    ExpectIdentified(InverterKind, 3, inverter);

    // Each answers its own names from what its device said, and not the others'.
    TDevice& o = *Find("COM1", 2);
    const zelsim::TVeskState vesk = older.As<zelsim::TVeskState>().State();
    EXPECT_EQ(ValueOf(o, "PAR_BATTERY_CURRENT"), vesk.Measured.MainBatteryCurrent);
    EXPECT_EQ(ValueOf(o, "PAR_BATTERY_STATE_OF_CHARGE"), vesk.Measured.MainBatteryStateOfCharge);
    EXPECT_EQ(ValueOf(o, "FUNC_BATTERY_CAPACITY"), vesk.Functions[0]);
    EXPECT_EQ(ValueOf(o, "HIST_NUMBER_OF_CYCLES"), vesk.History[zelsim::VeskNumberOfCycles]);
    EXPECT_EQ(ValueOf(o, "STAT_CHARGE_EFFICIENCY_FACTOR"), vesk.ChargeEfficiency);
    TParameter none;
    EXPECT_FALSE(o.GetParameter("PAR_MAIN_BATTERY_VOLTAGE", none));

    TDevice& i = *Find("COM1", 3);
    const zelsim::TInverterState inv = inverter.As<zelsim::TInverterState>().State();
    EXPECT_EQ(ValueOf(i, "SPEC_NOMINAL_BATTERY_VOLTAGE"), 24);
    EXPECT_EQ(ValueOf(i, "PAR_AC_OUT_VOLTAGE"), static_cast<int32_t>((inv.Readings[zelsim::ACOutVoltage] + 500) / 1000));
    EXPECT_EQ(TextOf(i, "STAT_POWER_SWITCH_POSITION"), "I");
    EXPECT_EQ(TextOf(i, "STAT_CONTINOUS_MODE"), "On");
    EXPECT_EQ(i.DeviceName, inv.Name);
    EXPECT_FALSE(i.GetParameter("PAR_BATTERY_VOLTAGE", none));
    EXPECT_FALSE(i.SetParameter("FUNC_BATTERY_CAPACITY", 1)) << "an inverter takes no settings";

    // A change at a device reaches its named value while the list keeps polling.
    older.As<zelsim::TVeskState>().Update([](zelsim::TVeskState& s) { s.Measured.MainBatteryVoltage = 2466; });
    inverter.As<zelsim::TInverterState>().Update(
        [](zelsim::TInverterState& s) { s.Leds = zelsim::InverterBits::LedsRed; });
    ASSERT_TRUE(RefreshUntil([&] {
        TParameter v, led;
        return o.GetParameter("PAR_BATTERY_VOLTAGE", v) && v.Value == 2466
            && i.GetParameter("STAT_POWER_BAR_LED_50_PERCENT", led) && led.ValueText == "On (Red)";
    }));
    EXPECT_TRUE(IsReady("COM1", 1) && IsReady("COM1", 2) && IsReady("COM1", 3));
}

class SilentDeviceTest : public FamiliesOnBusTest, public ::testing::WithParamInterface<TKindCase> {};

// A device that goes silent loses Connected and Ready but stays in the
// list; when it speaks again it is found, identified and Ready again.
TEST_P(SilentDeviceTest, SilentDeviceIsMarkedNotConnectedAndFoundAgain)
{
    const TKindCase& c = GetParam();
    TSimDevice& sim = Add(c, 4);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 4); }));

    sim.SetUnplugged(true);
    ASSERT_TRUE(RefreshUntil([&] {
        const TDevice* d = Find("COM1", 4);
        return d && !d->Connected && !d->Ready;
    }));
    EXPECT_EQ(List->Count(), 1);

    sim.SetUnplugged(false);
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 4); }));
    ExpectIdentified(c, 4, sim);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SilentDeviceTest, ::testing::Values(MonitorKind, OlderMonitorKind, InverterKind),
    [](const ::testing::TestParamInfo<TKindCase>& Info) {
        std::string name = Info.param.What;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// The older monitor takes its 20 settings in one message that it does not
// answer; a fresh function dump reads them back by name.
TEST_F(FamiliesOnBusTest, OlderMonitorIsProgrammedAndReadBackByName)
{
    auto& older = Add(OlderMonitorKind, 2).As<zelsim::TVeskState>();
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 2); }));
    TDevice& d = *Find("COM1", 2);

    ASSERT_TRUE(d.BeginSettings());
    ASSERT_TRUE(d.SetParameter("FUNC_BATTERY_CAPACITY", 180));
    ASSERT_TRUE(d.SetParameter("FUNC_LOW_BATTERY_ALARM_ON", 45));
    ASSERT_TRUE(d.SetParameter("FUNC_BACKLIGHT_MODE", 8));
    ASSERT_TRUE(d.SetParameter("FUNC_CHARGE_EFFICIENCY_FACTOR", 99)); // beyond its largest code: 51
    ASSERT_TRUE(d.ProgramSettings());
    ASSERT_TRUE(BusOn(1).WaitFor([&] { return older.State().ProgramMessages == 1; }, std::chrono::milliseconds(Generous)));
    const zelsim::TVeskState held = older.State();
    EXPECT_EQ(held.Functions[0], 180);
    EXPECT_EQ(held.Functions[4], 45);
    EXPECT_EQ(held.Functions[16], 8);
    EXPECT_EQ(held.Functions[8], 51);

    // Changed at the device behind the program's back, then read again.
    older.Update([](zelsim::TVeskState& s) { s.Functions[1] = 77; });
    ASSERT_TRUE(d.SendCommand("CMD_GET_FUNCTION_DUMP"));
    EXPECT_EQ(ValueOf(d, "FUNC_BATTERY_CAPACITY"), 180);
    EXPECT_EQ(TextOf(d, "FUNC_BATTERY_CAPACITY"), "200");
    EXPECT_EQ(ValueOf(d, "FUNC_LOW_BATTERY_ALARM_ON"), 45);
    EXPECT_EQ(TextOf(d, "FUNC_BACKLIGHT_MODE"), "Automatic");
    EXPECT_EQ(TextOf(d, "FUNC_CHARGE_EFFICIENCY_FACTOR"), "Automatic / Reset to 90%");
    EXPECT_EQ(ValueOf(d, "FUNC_AUTO_SYNC_VOLTAGE"), 77);
}

} // namespace
