// A monitor whose adapter is unplugged and plugged in again comes back on
// another device node: under another COM number, or behind the same link
// (as /dev/serial/by-id names an adapter) now pointing elsewhere. The real
// link and list find it again without being made anew.
#include "BusFixture.h"
#include "families/KalvexProProtocol.h"
#include "support/PortLinks.h"

#include <QTemporaryDir>

#include <functional>
#include <ostream>

namespace {

class PortMoves : public BusTest {
protected:
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    // The node COMn opens, where a test's links live.
    std::string LinkOf(int ComNumber) const { return Dir.filePath("port" + QString::number(ComNumber)).toStdString(); }

    // The link and the list on COM1 and COM2, each a link that need not
    // point anywhere yet.
    void StartLinked()
    {
        Link = std::make_unique<TZelLinkCOM>(nullptr, zelsim::SerialLinkOptionsFor({{1, LinkOf(1)}, {2, LinkOf(2)}}));
        List = std::make_unique<TDeviceList>();
        List->Families = FamilyRegistry();
        List->COMInterface = Link.get();
        List->SupportedIDs = SupportedIDs;
        List->EnabledCOMPorts = "COM1,COM2";
        List->OpenPortsKeepingErrors();
    }

    // An adapter with the monitor on it, plugged in at COMn's link.
    zelsim::TSimBus& PlugIn(int Adapter, int ComNumber)
    {
        zelsim::TSimBus& bus = BusOn(Adapter);
        if (!bus.Monitor(1))
            bus.AddMonitor(1, 34, 103);
        bus.Start(zelsim::TSimBus::Fast);
        EXPECT_TRUE(PointLink(LinkOf(ComNumber), bus.SlavePath()));
        return bus;
    }

    QTemporaryDir Dir;
};

class PortMovesCases;

struct TMoveCase {
    const char* Name;
    int ComeBackOn; // the COM number the monitor is found on afterwards
    // From the monitor ready on COM1 through adapter 1 to adapter 2 plugged in.
    std::function<void(PortMovesCases&)> Move;
};

void PrintTo(const TMoveCase& C, std::ostream* Out) { *Out << C.Name; }

class PortMovesCases : public PortMoves, public ::testing::WithParamInterface<TMoveCase> {
public:
    // For the table's moves, which run outside the fixture.
    using PortMoves::BusOn;
    using PortMoves::LinkOf;
    using PortMoves::PlugIn;
};

} // namespace

TEST_P(PortMovesCases, TheMonitorIsFoundAgainOnItsNewNode)
{
    const TMoveCase& c = GetParam();
    PlugIn(1, 1);
    StartLinked();
    ASSERT_TRUE(RefreshUntil([&] { return IsReady("COM1", 1); }));

    c.Move(*this);
    const std::string port = "COM" + std::to_string(c.ComeBackOn);
    zelsim::TSimBus& now = BusOn(2);
    // Heard through the new adapter, and taken up from scratch.
    ASSERT_TRUE(RefreshUntil([&] { return Heard(now, KalvexPro::Command::GetId) > 0 && IsReady(port, 1); }))
        << "open: COM1 " << Link->IsOpen("COM1") << ", COM2 " << Link->IsOpen("COM2");
    EXPECT_TRUE(Link->IsReceiving(port));
    TParameter voltage;
    ASSERT_TRUE(Find(port, 1)->GetParameter("PAR_MAIN_BATTERY_VOLTAGE", voltage));
    EXPECT_EQ(voltage.Value, BusOn(2).Monitor(1)->State().Measured.MainBatteryVoltage);
    // Nothing of the old node is said to the operator: an unplugged adapter
    // is not a fault.
    EXPECT_TRUE(List->TakeNewPortErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Moves, PortMovesCases,
    ::testing::Values(
        // The adapter's node goes, and it comes back under another number,
        // which did not exist when the program started.
        TMoveCase{"AnotherNumber", 2,
            [](PortMovesCases& T) {
                T.BusOn(1).Stop();
                RemoveLink(T.LinkOf(1));
                T.PlugIn(2, 2);
            }},
        // The link by id follows the adapter to its new node; the old one is gone.
        TMoveCase{"LinkToANewNode", 1,
            [](PortMovesCases& T) {
                T.BusOn(1).Stop();
                T.PlugIn(2, 1);
            }},
        // The link moves while the old node is still there (a driver that
        // keeps it until it is closed, never saying it hung up): the port
        // follows the link.
        TMoveCase{"LinkMovesFromALiveNode", 1,
            [](PortMovesCases& T) {
                T.BusOn(1).Unplug(true);
                T.PlugIn(2, 1);
            }}),
    [](const ::testing::TestParamInfo<TMoveCase>& Info) { return std::string(Info.param.Name); });

// Ports that appear are listed in number order among those there before,
// each once, and only once their device is there.
TEST_F(PortMoves, PortsThatAppearAreListedInNumberOrder)
{
    zelsim::TSimBus& bus = BusOn(1);
    bus.Start(zelsim::TSimBus::Fast);
    ASSERT_TRUE(PointLink(LinkOf(2), bus.SlavePath()));
    TZelLinkCOM link(nullptr, zelsim::SerialLinkOptionsFor({{1, LinkOf(1)}, {2, LinkOf(2)}, {3, LinkOf(3)}}));
    const auto listed = [&] {
        std::vector<std::string> names;
        for (int i = 0; i < link.PortCount(); ++i)
            names.push_back(link.PortName(i));
        return names;
    };
    ASSERT_EQ(listed(), (std::vector<std::string>{"COM2"}));
    link.ListNewPorts();
    EXPECT_EQ(listed(), (std::vector<std::string>{"COM2"}));

    ASSERT_TRUE(PointLink(LinkOf(3), bus.SlavePath()));
    link.ListNewPorts();
    ASSERT_TRUE(PointLink(LinkOf(1), bus.SlavePath()));
    link.ListNewPorts();
    link.ListNewPorts();
    EXPECT_EQ(listed(), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
}
