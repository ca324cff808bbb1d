// quarnel-cli on the README's four-device bus as zelsim plays it, paced at
// the line's 2400 baud: every family's device is listed, and listed ready.

#include "CliFixture.h"

#include "zelsim/SimOptions.h"

#include <QFile>

#include <algorithm>
#include <set>

class CliFourDeviceBus : public CliTest {
protected:
    void SetUp() override
    {
        for (const char* option : {"monitor:1:34:103", "vesk:2:32:110", "inverter:3:5:500", "charger:4:90"})
            zelsim::AddConfiguredDevice(Bus, zelsim::ParseDeviceSpec(option));
        Bus.Start(zelsim::TSimBus::Paced);
        StartAll({{1, Bus.SlavePath()}});
        QFile ini(QString::fromStdString(PathOf("Quarnel.ini")));
        ASSERT_TRUE(ini.open(QIODevice::Append)); // [Supported Devices] is the file's last section
        ini.write("Device ID 32=Kalvex Vesk\nDevice ID 90=Brannoc 12/25\n");
    }

    // Started here, paced, rather than fast as the fixture starts its buses.
    zelsim::TSimBus Bus;
};

TEST_F(CliFourDeviceBus, DevicesOnThePacedFourDeviceBusAreAllReady)
{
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

// With the wait it has by default, devices waits until every device heard
// has identified itself, and lists them in port and address order, each with
// its version and lock state, run after run.
TEST_F(CliFourDeviceBus, DevicesWithTheDefaultWaitListsEveryDeviceWhole)
{
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const TCliRun devices = Run({"devices"});
        ASSERT_EQ(devices.Exit, 0) << devices.Err.toStdString();
        EXPECT_TRUE(devices.Err.isEmpty()) << devices.Err.toStdString();
        EXPECT_EQ(devices.Out, "COM1:1\t34\tKalvex Pro\tversion 103\tunlocked\n"
                               "COM1:2\t32\tKalvex Vesk\tversion 110\tunlocked\n"
                               "COM1:3\t5\tTarvix 300\tversion 500\tno lock\n"
                               "COM1:4\t90\tBrannoc 12/25\tversion 105\tunlocked\n");
    }
}

// A wait too short for them: each device not ready is said, with what it
// lacks. The charger's setup alone needs more idle line than this bus leaves
// in 5 s, so at least one is not ready.
TEST_F(CliFourDeviceBus, DevicesSaysWhichDidNotFinishWithinTheWait)
{
    const TCliRun run = Run({"devices", "--wait", "5", "--json"});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const auto devices = run.JsonLines();
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const QJsonObject& D) { return !D["ready"].toBool(); }))
        << run.Out.toStdString();
    for (const QJsonObject& device : devices) {
        const QString place = device["port"].toString() + ":" + QString::number(device["address"].toInt());
        SCOPED_TRACE(place.toStdString());
        EXPECT_EQ(device["ready"].toBool(), !device.contains("lacks"));
        if (!device["ready"].toBool()) {
            EXPECT_TRUE(run.Err.contains("quarnel-cli: " + place + " " + device["model"].toString() + " (type " +
                                         QString::number(device["type"].toInt()) + ") is not ready within 5 s: " +
                                         device["lacks"].toString() + "\n"))
                << run.Err.toStdString();
        }
    }
}
