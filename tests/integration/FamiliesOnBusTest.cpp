// Every family the program speaks, on one simulated bus: the older monitor,
// the inverter and the charger beside a battery monitor, found, identified,
// kept and answering their named values through the real link, list and
// families.
#include "integration/BusFixture.h"

#include "families/BrannocProtocol.h"
#include "link/ZelLinkCommon.h"
#include "zelsim/SimOptions.h"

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

TEST_F(FamiliesOnBusTest, FourFamiliesOnOneBusAreFoundIdentifiedReadyAndAnswerTheirValues)
{
    TSimDevice& monitor = Add(MonitorKind, 1);
    TSimDevice& older = Add(OlderMonitorKind, 2);
    TSimDevice& inverter = Add(InverterKind, 3);
    TSimDevice& charger = Add(ChargerKind, 4);
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] {
        return IsReady("COM1", 1) && IsReady("COM1", 2) && IsReady("COM1", 3) && IsReady("COM1", 4);
    }));
    ASSERT_EQ(List->Count(), 4);
    ExpectIdentified(MonitorKind, 1, monitor);
    ExpectIdentified(OlderMonitorKind, 2, older);
    ExpectIdentified(InverterKind, 3, inverter);
    ExpectIdentified(ChargerKind, 4, charger);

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

    // The charger was Ready only with its whole setup in: the alarm blocks,
    // the program selection and all four programs.
    TDevice& c = *Find("COM1", 4);
    const zelsim::TChargerState ch = charger.As<zelsim::TChargerState>().State();
    EXPECT_EQ(c.DeviceName, ch.Name);
    EXPECT_EQ(ValueOf(c, "SPEC_NOMINAL_BATTERY_VOLTAGE"), 12);
    EXPECT_EQ(TextOf(c, "STAT_CHARGE_STAGE"), "Float");
    EXPECT_EQ(TextOf(c, "STAT_INSTALLER_LOCK"), "Off");
    EXPECT_EQ(ValueOf(c, "FUNC_CHARGE_PROGRAM_SELECT"), ch.Setup.ChargeProgramSelect);
    EXPECT_EQ(ValueOf(c, "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON"), ch.Setup.LowBatteryVoltageAlarmOn);
    for (int program = 1; program <= Brannoc::ProgramCount; ++program) {
        const std::string key = "CCP" + std::to_string(program);
        const Brannoc::TChargeProgram& held = ch.Setup.ChargePrograms[static_cast<size_t>(program - 1)];
        EXPECT_EQ(TextOf(c, key + "_HEADER_PROGRAM_NAME"), held.Name);
        EXPECT_EQ(ValueOf(c, key + "_HEADER_PROGRAM_VERSION"), held.ProgramVersion);
        EXPECT_EQ(ValueOf(c, key + "_BULK_VOLTAGE"), held.Stages[1].Voltage);
    }
    EXPECT_FALSE(c.GetParameter("PAR_DC_IN_VOLTAGE", none));

    // A change at a device reaches its named value while the list keeps polling.
    older.As<zelsim::TVeskState>().Update([](zelsim::TVeskState& s) { s.Measured.MainBatteryVoltage = 2466; });
    inverter.As<zelsim::TInverterState>().Update(
        [](zelsim::TInverterState& s) { s.Leds = zelsim::InverterBits::LedsRed; });
    charger.As<zelsim::TChargerState>().Update([](zelsim::TChargerState& s) {
        s.Readings[zelsim::ChargerDCOutVoltage] = 14412; // 14.4 V
        s.Leds |= 1u << Brannoc::LedBit::ChargeAllFlashing;
    });
    ASSERT_TRUE(RefreshUntil([&] {
        TParameter v, led, cv, cled;
        return o.GetParameter("PAR_BATTERY_VOLTAGE", v) && v.Value == 2466
            && i.GetParameter("STAT_POWER_BAR_LED_50_PERCENT", led) && led.ValueText == "On (Red)"
            && c.GetParameter("PAR_DC_OUT_VOLTAGE", cv) && cv.ValueText == "14.4"
            && c.GetParameter("STAT_CHARGE_STATUS_LED_80_PERCENT", cled) && cled.ValueText == "Flashing (Green)";
    }));
    EXPECT_TRUE(IsReady("COM1", 1) && IsReady("COM1", 2) && IsReady("COM1", 3) && IsReady("COM1", 4));
}

// The README's four-device bus as zelsim plays it, paced at 2400 baud with
// each kind speaking at its own rate: every device becomes Ready through
// the list and the families as the window's timer drives them, and none
// loses its connection while they are all followed for a while after.
TEST_F(FamiliesOnBusTest, TheFourDeviceBusPacedAtTheLinesSpeedIsAllReadyAndStaysConnected)
{
    for (const char* option : {"monitor:1:34:103", "vesk:2:32:110", "inverter:3:5:500", "charger:4:90"})
        zelsim::AddConfiguredDevice(BusOn(1), zelsim::ParseDeviceSpec(option));
    StartAll(zelsim::TSimBus::Paced);
    const auto allReady = [&] {
        return IsReady("COM1", 1) && IsReady("COM1", 2) && IsReady("COM1", 3) && IsReady("COM1", 4);
    };
    ASSERT_TRUE(RefreshUntil(allReady, 90000));
    ASSERT_EQ(List->Count(), 4);

    // Followed for a while longer (as long as the monitor's history and
    // status asks take to come round): nobody drops out.
    int lost = 0;
    bool followed = RefreshUntil([&] {
        for (int i = 0; i < List->Count(); ++i)
            lost += List->Devices(i).Connected ? 0 : 1;
        return false;
    }, 12000);
    EXPECT_FALSE(followed);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(allReady());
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

INSTANTIATE_TEST_SUITE_P(Kinds, SilentDeviceTest, ::testing::Values(MonitorKind, OlderMonitorKind, InverterKind, ChargerKind),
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

// A charger takes its alarm blocks, program selection and program 4 block by
// block, each acknowledged; a fresh dump reads them back by name. Programs 1
// to 3 stay as the charger holds them.
TEST_F(FamiliesOnBusTest, ChargerProgram4IsProgrammedAndReadBackByName)
{
    auto& charger = Add(ChargerKind, 4).As<zelsim::TChargerState>();
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 4); }));
    TDevice& d = *Find("COM1", 4);
    const zelsim::TChargerState before = charger.State();

    ASSERT_TRUE(d.BeginSettings());
    ASSERT_TRUE(d.SetParameter("FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", 152));
    ASSERT_TRUE(d.SetParameter("FUNC_CHARGE_PROGRAM_SELECT", 3));
    ASSERT_TRUE(d.SetParameter("CCP4_HEADER_PROGRAM_TYPE", 5));
    ASSERT_TRUE(d.SetParameter("CCP4_HEADER_PROGRAM_VERSION", 9));
    ASSERT_TRUE(d.SetParameter("CCP4_GENERAL_MAXIMUM_CHARGE_TIME", 33));
    ASSERT_TRUE(d.SetParameter("CCP4_BULK_VOLTAGE", 42));
    ASSERT_TRUE(d.SetParameter("CCP4_FLOAT_MAXIMUM_STAGE_TIME", 83));
    ASSERT_TRUE(d.SetParameter("CCP4_STOP_STAGE_END_CONDITION", 4));
    ASSERT_TRUE(d.SetParameter("CCP1_BULK_VOLTAGE", 7)); // held, never sent
    ASSERT_TRUE(d.ProgramSettings());

    const zelsim::TChargerState held = charger.State();
    EXPECT_EQ(held.BlockWrites, before.BlockWrites + 6 + 2 + Brannoc::StageCount);
    EXPECT_EQ(held.Setup.HighBatteryVoltageAlarmOn, 152);
    EXPECT_EQ(held.Setup.ChargeProgramSelect, 3);
    const Brannoc::TChargeProgram& p4 = held.Setup.ChargePrograms[3];
    EXPECT_EQ(p4.ProgramType, 5);
    EXPECT_EQ(p4.ProgramVersion, 9) << "the header carries the version beside the type";
    EXPECT_EQ(p4.Name, before.Setup.ChargePrograms[3].Name);
    EXPECT_EQ(p4.MaximumChargeTime, 33);
    EXPECT_EQ(p4.Stages[1].Voltage, 42);
    EXPECT_EQ(p4.Stages[5].MaximumStageTime, 83);
    EXPECT_EQ(p4.Stages[8].StageEndCondition, 4);
    EXPECT_EQ(held.Setup.ChargePrograms[0].Stages[1].Voltage, before.Setup.ChargePrograms[0].Stages[1].Voltage);

    // Changed at the charger behind the program's back, then read again.
    charger.Update([](zelsim::TChargerState& s) { s.Setup.ChargePrograms[3].Stages[3].Current = 61; });
    ASSERT_TRUE(d.SendCommand("CMD_GET_FUNCTION_DUMP"));
    EXPECT_EQ(TextOf(d, "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON"), "15.2");
    EXPECT_EQ(ValueOf(d, "FUNC_CHARGE_PROGRAM_SELECT"), 3);
    EXPECT_EQ(ValueOf(d, "CCP4_HEADER_PROGRAM_VERSION"), 9);
    EXPECT_EQ(TextOf(d, "CCP4_GENERAL_MAXIMUM_CHARGE_TIME"), "7 hrs.");
    EXPECT_EQ(TextOf(d, "CCP4_BULK_VOLTAGE"), "12.60");
    EXPECT_EQ(TextOf(d, "CCP4_FLOAT_MAXIMUM_STAGE_TIME"), "30 days");
    EXPECT_EQ(TextOf(d, "CCP4_STOP_STAGE_END_CONDITION"), "Current <=");
    EXPECT_EQ(ValueOf(d, "CCP4_ABSORPTION_CURRENT"), 61);
    EXPECT_EQ(ValueOf(d, "CCP1_BULK_VOLTAGE"), before.Setup.ChargePrograms[0].Stages[1].Voltage);
}

// A block the charger refuses stops programming with its own text; what was
// acknowledged before it is what the program now shows, and nothing after it
// was sent.
TEST_F(FamiliesOnBusTest, ChargerThatRefusesABlockStopsProgrammingThere)
{
    auto& charger = Add(ChargerKind, 4).As<zelsim::TChargerState>();
    StartAll();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 4); }));
    TDevice& d = *Find("COM1", 4);
    charger.Update([](zelsim::TChargerState& s) { s.RefuseBlock = Brannoc::Block::HighBatteryVoltageAlarm; });
    const int writesBefore = charger.State().BlockWrites;

    ASSERT_TRUE(d.BeginSettings());
    ASSERT_TRUE(d.SetParameter("FUNC_AC_FAIL_MEMORY_TIME", 12));
    ASSERT_TRUE(d.SetParameter("FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON", 111));
    ASSERT_TRUE(d.SetParameter("FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON", 155));
    try {
        d.ProgramSettings();
        ADD_FAILURE() << "programming went on past a refused block";
    } catch (const EGeneralCommError& e) {
        EXPECT_STREQ(e.what(), "Error programming settings (high battery voltage alarm)!");
    }
    EXPECT_EQ(charger.State().BlockWrites, writesBefore + 2);
    EXPECT_EQ(ValueOf(d, "FUNC_AC_FAIL_MEMORY_TIME"), 12);
    EXPECT_EQ(ValueOf(d, "FUNC_LOW_BATTERY_VOLTAGE_ALARM_ON"), 111);
    EXPECT_NE(ValueOf(d, "FUNC_HIGH_BATTERY_VOLTAGE_ALARM_ON"), 155);
}

} // namespace
