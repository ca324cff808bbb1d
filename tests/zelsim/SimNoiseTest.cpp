// Noise on the simulated bus, read the way the program reads its port: what
// lies between the devices' frames must leave them whole, what goes inside
// them must lose them, and a seed must give the same noise every time.

#include "zelsim/SimBus.h"
#include "zelsim/SimClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace zelsim;
using namespace std::chrono_literals;

namespace {

constexpr auto Generous = 10s;
constexpr uint8_t MonitorType = 34;

// One silent monitor at address 1 on a fast bus with Noise, asked for its
// function groups: six replies, each a frame the noise may touch.
class NoisyDump {
public:
    explicit NoisyDump(const TNoise& Noise)
    {
        Bus.AddMonitor(1, MonitorType, 103).SetSpontaneousPeriod(0ms);
        Bus.SetNoise(Noise);
        Bus.Start(TSimBus::Fast);
        Client = std::make_unique<TSimClient>(Bus.SlavePath());
        Client->Send(TSimClient::Request(113));
        Sent = Bus.WaitFor([this] { return Bus.Sent().size() == 6; }, Generous);
        Noise_ = Bus.NoiseCounts();
        // Everything written reaches the reader: the frames, plus the noise's
        // own bytes (a spoilt byte replaces one, it adds none).
        size_t expected = Noise_.Bytes - Noise_.Parity;
        for (const TZelLinkMessage& m : Bus.Sent()) {
            const TFrame f(m);
            Frames.insert(Frames.end(), f.Bytes(), f.Bytes() + f.Size());
        }
        expected += Frames.size();
        const auto deadline = std::chrono::steady_clock::now() + Generous;
        while (Client->RawBytes().size() < expected && std::chrono::steady_clock::now() < deadline)
            if (auto m = Client->Receive(100ms))
                Heard.push_back(*m);
        while (auto m = Client->Receive(0ms))
            Heard.push_back(*m);
        Whole = Client->RawBytes().size() == expected;
    }

    std::vector<TZelLinkMessage> FromMonitor() const
    {
        std::vector<TZelLinkMessage> own;
        for (const TZelLinkMessage& m : Heard)
            if (m.Address == 1 && m.DeviceType == MonitorType)
                own.push_back(m);
        return own;
    }

    TSimBus Bus;
    std::unique_ptr<TSimClient> Client;
    bool Sent = false;
    bool Whole = false;               // exactly the expected bytes arrived
    TNoiseCounts Noise_;
    std::vector<uint8_t> Frames;      // the monitor's frames as sent, back to back
    std::vector<TZelLinkMessage> Heard;
};

TNoise NoiseOf(int TNoise::*Kind, int Value)
{
    TNoise n;
    n.*Kind = Value;
    return n;
}

} // namespace

TEST(SimNoise, NoiseBetweenFramesLeavesTheDevicesFramesWhole)
{
    struct TCase {
        const char* Name;
        TNoise Noise;
        bool Strangers; // wrong-type frames reach the reader as messages
    };
    TNoise all;
    all.Garbage = 12;
    all.Truncated = 100;
    all.WrongType = 100;
    const TCase cases[] = {
        {"garbage", NoiseOf(&TNoise::Garbage, 20), false},
        {"truncated", NoiseOf(&TNoise::Truncated, 100), false},
        {"wrong type", NoiseOf(&TNoise::WrongType, 100), true},
        {"all three", all, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        NoisyDump d(c.Noise);
        ASSERT_TRUE(d.Sent);
        ASSERT_TRUE(d.Whole);
        EXPECT_EQ(d.FromMonitor(), d.Bus.Sent()) << "each group once, whole and in order";
        EXPECT_GT(d.Noise_.Bytes, 0u);
        const size_t strangers = d.Heard.size() - d.FromMonitor().size();
        if (!c.Strangers) {
            EXPECT_EQ(strangers, 0u);
            continue;
        }
        EXPECT_EQ(d.Noise_.WrongType, 6u);
        EXPECT_EQ(strangers, 6u);
        for (const TZelLinkMessage& m : d.Heard)
            EXPECT_TRUE(m.DeviceType != MonitorType || m.Address == 1)
                << "a stranger never has the type of a device on the bus";
    }
}

TEST(SimNoise, ASpoiltByteLosesTheFrameItIsIn)
{
    NoisyDump d(NoiseOf(&TNoise::Parity, 100));
    ASSERT_TRUE(d.Sent);
    ASSERT_TRUE(d.Whole);
    EXPECT_EQ(d.Noise_.Parity, 6u);
    EXPECT_TRUE(d.FromMonitor().empty()) << "no group arrives as sent";
    for (const TZelLinkMessage& m : d.Heard)
        for (const TZelLinkMessage& sent : d.Bus.Sent())
            EXPECT_NE(m, sent);
    // The bytes are the frames' own, one in each spoilt and none added.
    const std::vector<uint8_t>& raw = d.Client->RawBytes();
    ASSERT_EQ(raw.size(), d.Frames.size());
    int spoilt = 0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (raw[i] != d.Frames[i]) {
            ++spoilt;
            EXPECT_EQ(raw[i], TSimBus::SpoiltByte(d.Frames[i])) << "at " << i;
            EXPECT_NE(d.Frames[i], 0x80) << "never a start byte spoilt, at " << i;
        }
    EXPECT_EQ(spoilt, 6);
}

TEST(SimNoise, ASpoiltByteHasItsTopBitFlippedButNeverBecomesAnEndByte)
{
    const std::pair<uint8_t, uint8_t> cases[] = {{0x05, 0x85}, {0x00, 0x80}, {0x7E, 0xFE}, {0x7F, 0xFE},
        {TFrame::EndByte, 0x7F}};
    for (const auto& [byte, spoilt] : cases)
        EXPECT_EQ(TSimBus::SpoiltByte(byte), spoilt) << int(byte);
}

TEST(SimNoise, TheSameSeedGivesTheSameNoise)
{
    TNoise n;
    n.Garbage = 5;
    n.Truncated = 50;
    n.WrongType = 50;
    n.Parity = 50;
    n.Burst = 50;
    n.BurstBytes = 17;
    n.Seed = 99;
    NoisyDump first(n);
    NoisyDump again(n);
    n.Seed = 100;
    NoisyDump other(n);
    for (const NoisyDump* d : {&first, &again, &other}) {
        ASSERT_TRUE(d->Sent);
        ASSERT_TRUE(d->Whole);
    }
    EXPECT_GT(first.Noise_.Burst, 0u);
    EXPECT_EQ(first.Client->RawBytes(), again.Client->RawBytes());
    EXPECT_NE(first.Client->RawBytes(), other.Client->RawBytes());
}

TEST(SimNoise, AQuietBusCarriesNoiseOfItsOwnUntilUnplugged)
{
    TSimBus bus;
    bus.AddMonitor(1, MonitorType, 103).SetSpontaneousPeriod(0ms);
    TNoise n;
    n.Garbage = 10;
    n.Every = 20ms;
    bus.SetNoise(n);
    bus.Start(TSimBus::Paced);
    TSimClient client(bus.SlavePath());
    ASSERT_TRUE(bus.WaitFor([&] { return bus.NoiseCounts().Garbage >= 5; }, Generous));
    EXPECT_FALSE(client.Receive(200ms)) << "garbage alone never makes a message";
    EXPECT_TRUE(bus.Sent().empty()) << "noise is no device's frame";
    EXPECT_GE(client.RawBytes().size(), 40u);

    bus.Unplug(true);
    while (client.Receive(200ms)) {
    }
    const size_t before = client.RawBytes().size();
    const uint64_t counted = bus.NoiseCounts().Garbage;
    // Silence can only be shown by waiting: the noise came every 20 ms.
    EXPECT_FALSE(client.Receive(1000ms));
    EXPECT_EQ(client.RawBytes().size(), before);
    EXPECT_EQ(bus.NoiseCounts().Garbage, counted);
}
