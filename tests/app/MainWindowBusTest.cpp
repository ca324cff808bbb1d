// The real window on the README's four-device bus as zelsim plays it, paced
// at the line's 2400 baud: every family's device becomes Ready, the values
// window shows the monitor's measured values as they change, and the
// monitor is followed for two minutes without a disconnection.
#include "MainWindowFixture.h"

#include "app/DeviceValuesView.h"
#include "zelsim/SimOptions.h"

#include <QLabel>
#include <QTreeWidget>

namespace {

class MainWindowBus : public MainWindowFixture {
protected:
    int CountLogged(const QString& Line) const
    {
        int n = 0;
        for (const QString& l : Log())
            n += l == Line ? 1 : 0;
        return n;
    }
    bool AllReady(int Count) const
    {
        TDeviceList& list = Main->DeviceList();
        int ready = 0;
        for (int i = 0; i < list.Count(); ++i)
            ready += list.Devices(i).Ready ? 1 : 0;
        return ready == Count;
    }
    // What the list and the log hold, for a failure's message.
    std::string Described() const
    {
        std::string text;
        TDeviceList& list = Main->DeviceList();
        for (int i = 0; i < list.Count(); ++i)
            text += "address " + std::to_string(list.Devices(i).Address) + (list.Devices(i).Ready ? " ready\n" : " not ready\n");
        for (const QString& l : Log())
            text += l.toStdString() + "\n";
        return text;
    }
};

TEST_F(MainWindowBus, EveryDeviceOfThePacedFourDeviceBusIsReadyAndTheMonitorStaysConnected)
{
    WriteFile("Quarnel.ini", QByteArray(RememberingSettings) + "Device ID 5=Tarvix 300\r\nDevice ID 32=Kalvex Vesk\r\nDevice ID 90=Brannoc 12/25\r\n");
    AddPresets({"Boat"});
    for (const char* option : {"monitor:1:34:103", "vesk:2:32:110", "inverter:3:5:500", "charger:4:90"})
        zelsim::AddConfiguredDevice(*Bus, zelsim::ParseDeviceSpec(option));
    Bus->Start(zelsim::TSimBus::Paced);
    Start();

    ASSERT_TRUE(WaitUntil([&] { return AllReady(4); }, 60000)) << Described();
    ASSERT_TRUE(WaitForLog("Connected: Kalvex Pro", 30000)) << Described();

    // F9, as the operator presses it: the followed monitor's measured
    // values arrive, and keep arriving while the other three talk.
    Main->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == Main.get(); }));
    QTest::keyClick(Main.get(), Qt::Key_F9);
    TDeviceValuesView* view = Main->DeviceValues();
    ASSERT_TRUE(view && WaitUntil([&] { return view->isVisible(); }));
    ASSERT_TRUE(WaitUntil([&] { return view->StateLabel->text() == "Kalvex Pro (COM1, address 1): connected"; }, 30000))
        << view->StateLabel->text().toStdString();
    const auto reading = [&] {
        QTreeWidgetItem* item = view->ItemOf("PAR_MAIN_BATTERY_VOLTAGE");
        return item ? item->text(1) : QString();
    };
    ASSERT_TRUE(WaitUntil([&] { return !reading().isEmpty() && reading() != "not received"; }, 30000))
        << reading().toStdString();
    const QString before = reading();
    auto& monitor = static_cast<zelsim::TSimMonitor&>(*Bus->Device(1));
    monitor.Update([](zelsim::TMonitorState& s) { s.Measured.MainBatteryVoltage += 57; });
    EXPECT_TRUE(WaitUntil([&] { return reading() != before; }, 30000)) << before.toStdString();

    // Followed for two minutes: a disconnection would end the wait early.
    EXPECT_FALSE(WaitUntil([&] { return LogHas("Disconnected: Kalvex Pro"); }, 120000));
    EXPECT_EQ(CountLogged("Connected: Kalvex Pro"), 1);
    EXPECT_TRUE(AllReady(4));
}

} // namespace
