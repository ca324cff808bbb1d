// Devices of every kind on one simulated bus, over its pseudo-terminal: each
// speaks and answers as its family does, and the faults strike per device.

#include "ModelTestSupport.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/SimBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

using namespace zelsim;
using namespace zelsim::test;
using namespace std::chrono_literals;

namespace {

constexpr auto Generous = 10s;
constexpr uint8_t MonitorAt = 1, VeskAt = 2, InverterAt = 3;

TZelLinkMessage To(uint8_t Address, uint8_t Code, int64_t Value = 0, uint8_t Count = 0)
{
    return TSimClient::Request(Code, Value, Count, Address);
}

class SimBusDevicesTest : public ::testing::Test {
protected:
    // A monitor, an older monitor and an inverter, quiet unless a test says
    // otherwise, so that replies can be read in order.
    SimBusDevicesTest()
        : Monitor(Bus.AddMonitor(MonitorAt, 34, 103))
        , Vesk(Bus.AddDevice(EKind::OlderMonitor, VeskAt, 32, 110).As<TVeskState>())
        , Inverter(Bus.AddDevice(EKind::Inverter, InverterAt, 5, 500).As<TInverterState>())
    {
        for (TSimDevice* d : {static_cast<TSimDevice*>(&Monitor), static_cast<TSimDevice*>(&Vesk),
                 static_cast<TSimDevice*>(&Inverter)})
            d->SetSpontaneousPeriod(0ms);
    }

    void Start()
    {
        Bus.Start(TSimBus::Fast);
        Client = std::make_unique<TSimClient>(Bus.SlavePath());
    }

    std::vector<TZelLinkMessage> Exchange(const TZelLinkMessage& Request, size_t Count)
    {
        return test::Exchange(*Client, Request, Count, Generous);
    }
    TZelLinkMessage ExchangeOne(const TZelLinkMessage& Request) { return test::ExchangeOne(*Client, Request); }

    TSimBus Bus;
    TSimMonitor& Monitor;
    TSimVesk& Vesk;
    TSimInverter& Inverter;
    std::unique_ptr<TSimClient> Client;
};

} // namespace

TEST_F(SimBusDevicesTest, EveryKindSpeaksOnItsOwnWithItsAddressAndType)
{
    Monitor.SetSpontaneousPeriod(100ms);
    Vesk.SetSpontaneousPeriod(100ms);
    Inverter.SetSpontaneousPeriod(100ms);
    Start();
    const std::map<uint8_t, std::set<uint8_t>> expected = {
        {MonitorAt, {96, 97, 98, 100, 101, 102, 103, 104}},
        {VeskAt, {96, 97, 98, 100, 101, 102, 103}},
        {InverterAt, {16, 17, 21, 31, 40, 41, 42, 44, 45, 47, 110, 111, 112, 116, 124, 125, 126, 127}},
    };
    const std::map<uint8_t, uint8_t> types = {{MonitorAt, 34}, {VeskAt, 32}, {InverterAt, 5}};
    auto heard = [](const std::vector<TZelLinkMessage>& Messages) {
        std::map<uint8_t, std::set<uint8_t>> codes;
        for (const TZelLinkMessage& m : Messages)
            codes[m.Address].insert(m.Code);
        return codes;
    };
    std::vector<TZelLinkMessage> messages;
    ASSERT_TRUE(Client->Collect(messages, [&](const auto& m) { return heard(m) == expected; }, Generous));
    for (const TZelLinkMessage& m : messages)
        EXPECT_EQ(m.DeviceType, types.at(m.Address)) << "address " << int(m.Address);
    EXPECT_TRUE(Bus.Received().empty());
}

// Requests go to everyone: each device takes what its family knows and keeps
// quiet about the rest. A reply from an addressed request after them shows
// that nothing else came.
TEST_F(SimBusDevicesTest, EachFamilyAnswersOnlyItsOwnRequests)
{
    Start();
    const TZelLinkMessage vesk = ExchangeOne(TSimClient::Request(95));
    EXPECT_EQ(vesk.Address, VeskAt);
    EXPECT_EQ(vesk.Code, 127);
    EXPECT_EQ(vesk.DeviceType, 32);

    Client->Send(TSimClient::Request(127));
    const std::vector<TZelLinkMessage> ids = Exchange(To(VeskAt, 47), 3);
    ASSERT_EQ(ids.size(), 3u);
    std::set<std::pair<uint8_t, uint8_t>> from;
    for (const TZelLinkMessage& m : ids)
        from.insert({m.Address, m.Code});
    EXPECT_EQ(from, (std::set<std::pair<uint8_t, uint8_t>>{{MonitorAt, 127}, {InverterAt, 127}, {VeskAt, 47}}));

    const TZelLinkMessage name = ExchangeOne(TSimClient::Request(124));
    EXPECT_EQ(name.Address, InverterAt);
    EXPECT_EQ(name.DataLength, InverterNameLength);
}

TEST_F(SimBusDevicesTest, OlderMonitorTakesTheProgramMessageWithoutAWord)
{
    Start();
    TZelLinkMessage program = To(VeskAt, 113);
    for (int i = 0; i < VeskFunctionDumpLength; ++i)
        program.Data[program.DataLength++] = 1;
    Client->Send(program);
    EXPECT_TRUE(Bus.WaitFor([&] { return Vesk.State().ProgramMessages == 1; }, Generous));
    // The next thing heard is the answer to the next request: no acknowledgement came between.
    const TZelLinkMessage dump = ExchangeOne(To(VeskAt, 81));
    EXPECT_EQ(dump.Code, 113);
    EXPECT_EQ(DataOf(dump), DataOf(program));
    EXPECT_EQ(Vesk.State().Functions[0], 128 + 1 - 20);
    EXPECT_EQ(Monitor.State().Functions, DefaultFunctions());
}

TEST_F(SimBusDevicesTest, InverterCommandsAreAcknowledgedAndChangeItsState)
{
    Start();
    EXPECT_EQ(ExchangeOne(To(InverterAt, 115, 20, 1)).Code, ReplyAck);
    EXPECT_EQ(Inverter.State().Modes & InverterBits::FanRunning, 0u);
    Inverter.Update([](TInverterState& s) { s.Errors = InverterBits::ShortCircuit; });
    Inverter.SetSpontaneousPeriod(100ms);
    const auto errors = Client->ReceiveMatching([](const TZelLinkMessage& m) { return m.Code == 112; }, Generous);
    ASSERT_TRUE(errors);
    EXPECT_EQ(UnpackValue(errors->Data, errors->DataLength, 4, -1), static_cast<int32_t>(InverterBits::ShortCircuit));
}

struct TDeviceFaultCase {
    const char* Name;
    uint8_t Address;
    TFault Fault;
    TZelLinkMessage Request;
    uint8_t ReplyCode; // what comes instead
    int ReplyLength;   // its data length; -1 when nothing comes
};

// Each fault strikes the device it was given to, whatever its kind; a request
// to a second device after it shows what the first one did.
TEST_F(SimBusDevicesTest, FaultsStrikePerDeviceOfAnyKind)
{
    const TDeviceFaultCase cases[] = {
        {"older monitor ignores its identification request", VeskAt, {EFault::NoReply, 95}, To(VeskAt, 95), 0, -1},
        {"inverter refuses a command", InverterAt, {EFault::NegativeReply, 115}, To(InverterAt, 115, 21, 1),
            ReplyNak, 0},
        {"inverter's version comes a byte short", InverterAt, {EFault::WrongLength, 127}, To(InverterAt, 127), 127,
            1},
        {"older monitor's history comes a byte short", VeskAt, {EFault::WrongLength, 114}, To(VeskAt, 82), 114, 24},
        {"older monitor's function dump, not its history", VeskAt, {EFault::WrongLength, 114}, To(VeskAt, 81), 113,
            VeskFunctionDumpLength},
    };
    Start();
    for (const TDeviceFaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimDevice* device = Bus.Device(c.Address);
        ASSERT_NE(device, nullptr);
        device->ClearFaults();
        device->AddFault(c.Fault);
        Client->Send(c.Request);
        // The monitor's identification marks the end.
        const std::vector<TZelLinkMessage> r = Exchange(To(MonitorAt, 127), c.ReplyLength < 0 ? 1 : 2);
        ASSERT_EQ(r.size(), c.ReplyLength < 0 ? 1u : 2u);
        if (c.ReplyLength >= 0) {
            EXPECT_EQ(r[0].Address, c.Address);
            EXPECT_EQ(r[0].Code, c.ReplyCode);
            EXPECT_EQ(r[0].DataLength, c.ReplyLength);
        }
        EXPECT_EQ(r.back().Address, MonitorAt);
        device->ClearFaults();
    }
    // The refused command changed nothing.
    EXPECT_EQ(Inverter.State().Commands, 0);
}

TEST_F(SimBusDevicesTest, DelayedInverterAnswersAfterAPromptOlderMonitor)
{
    Inverter.SetReplyDelay(400ms);
    Start();
    Client->Send(To(InverterAt, 126));
    const std::vector<TZelLinkMessage> r = Exchange(To(VeskAt, 95), 2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].Address, VeskAt);
    EXPECT_EQ(r[1].Address, InverterAt);
    EXPECT_EQ(r[1].Code, 126);
}

// A device that goes silent says nothing, asked or not, while the others go
// on; plugged back, it speaks again on its own.
TEST_F(SimBusDevicesTest, UnpluggedInverterIsSilentUntilPluggedBack)
{
    Inverter.SetSpontaneousPeriod(100ms);
    Vesk.SetSpontaneousPeriod(100ms);
    Start();
    ASSERT_TRUE(Client->ReceiveMatching([](const TZelLinkMessage& m) { return m.Address == InverterAt; }, Generous));
    Inverter.SetUnplugged(true);
    EXPECT_TRUE(Inverter.Unplugged());
    Bus.ClearLogs();
    Client->Send(To(InverterAt, 127));
    // Several rounds of the older monitor pass without a word from the inverter.
    ASSERT_TRUE(Bus.WaitFor([&] {
        const auto sent = Bus.Sent();
        return std::count_if(sent.begin(), sent.end(), [](const TZelLinkMessage& m) { return m.Code == 103; }) >= 5;
    }, Generous));
    for (const TZelLinkMessage& m : Bus.Sent())
        EXPECT_NE(m.Address, InverterAt);
    Inverter.SetUnplugged(false);
    EXPECT_FALSE(Inverter.Unplugged());
    EXPECT_TRUE(Bus.WaitFor([&] {
        const auto sent = Bus.Sent();
        return std::any_of(sent.begin(), sent.end(), [](const TZelLinkMessage& m) { return m.Address == InverterAt; });
    }, Generous));
}

TEST_F(SimBusDevicesTest, HandlesFindTheirDevicesAndRefuseAnotherKindsState)
{
    EXPECT_EQ(Bus.Device(VeskAt), &static_cast<TSimDevice&>(Vesk));
    EXPECT_EQ(Bus.Device(VeskAt)->Kind(), EKind::OlderMonitor);
    EXPECT_EQ(Bus.Monitor(VeskAt), nullptr);
    EXPECT_EQ(Bus.Monitor(MonitorAt), &Monitor);
    EXPECT_EQ(Bus.Device(99), nullptr);
    EXPECT_THROW(Bus.Device(InverterAt)->As<TVeskState>(), std::logic_error);
    // A monitor added by kind is a monitor handle like any other.
    TSimDevice& added = Bus.AddDevice(EKind::Monitor, 9, 33, 102);
    EXPECT_EQ(Bus.Monitor(9), &added);
    EXPECT_EQ(Bus.Monitor(9)->State().Version, 102);
}

TEST_F(SimBusDevicesTest, AddDeviceRefusesATypeOutsideItsKind)
{
    EXPECT_THROW(Bus.AddDevice(EKind::Inverter, 9, 10, 500), std::invalid_argument);
    EXPECT_THROW(Bus.AddDevice(EKind::OlderMonitor, 9, 33, 110), std::invalid_argument);
    EXPECT_THROW(Bus.AddDevice(EKind::Monitor, 9, 32, 103), std::invalid_argument);
    EXPECT_EQ(Bus.Device(9), nullptr);
}
