// quarnel-cli on the README's four-device bus as zelsim plays it, paced at
// the line's 2400 baud: every family's device is listed, and listed ready.

#include "CliFixture.h"

#include "zelsim/SimOptions.h"

#include <QFile>

#include <set>

TEST_F(CliTest, DevicesOnThePacedFourDeviceBusAreAllReady)
{
    // Started here, paced, rather than fast as the fixture starts its buses.
    zelsim::TSimBus bus;
    for (const char* option : {"monitor:1:34:103", "vesk:2:32:110", "inverter:3:5:500", "charger:4:90"})
        zelsim::AddConfiguredDevice(bus, zelsim::ParseDeviceSpec(option));
    bus.Start(zelsim::TSimBus::Paced);
    StartAll({{1, bus.SlavePath()}});
    QFile ini(QString::fromStdString(PathOf("Quarnel.ini")));
    ASSERT_TRUE(ini.open(QIODevice::Append)); // [Supported Devices] is the file's last section
    ini.write("Device ID 32=Kalvex Vesk\nDevice ID 90=Brannoc 12/25\n");
    ini.close();

    const TCliRun run = Run({"devices", "--wait", "40", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    std::set<int> ready;
    for (const QJsonObject& device : run.JsonLines()) {
        EXPECT_EQ(device["port"].toString(), "COM1");
        if (device["ready"].toBool())
            ready.insert(device["address"].toInt());
    }
    EXPECT_EQ(ready, (std::set<int>{1, 2, 3, 4})) << run.Out.toStdString();
}
