// The monitor model without a port: what it answers, decoded the way the
// program decodes a monitor's replies.

#include "common/Common.h"
#include "devices/DeviceInterfaceCommon.h"
#include "zelsim/MonitorModel.h"
#include "ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zelsim;
using test::Only;

namespace {

// The program's reading of the single-value replies: sign-magnitude at bit 20,
// or at bit 16 for current and amp-hours when status bit 15 is set.
int32_t Decode(const TZelLinkMessage& M, bool Alt)
{
    // The raw 21-bit number without a sign, for the encodings that have none. The signed ones
    // unpack the data again with their sign bit.
    const int32_t n = UnpackValue(M.Data, M.DataLength, 3, -1);
    switch (M.Code) {
    case 97:
    // The sign bit limits the magnitude: below bit 16 the largest is 65535, below bit 20 it is
    // 1048575. Decoding 65680, which is 65536 + 144, with the sign at bit 16 would give -144.
    case 98: return UnpackValue(M.Data, M.DataLength, 3, Alt ? 16 : 20);
    case 101:
        // The marker for "not available" is tested before the number is used. 0x40 in the first of
        // three 7-bit bytes is bit 20, the same place as the sign, so it must not reach the signed
        // unpacking.
        if (!Alt)
            return (M.Data[0] & 0x40) ? -1 : UnpackValue(M.Data, M.DataLength, 3, 20);
        // The alternate form writes hours and minutes as decimal digits: 150 minutes is sent as
        // 230, and 2 * 60 + 30 gives 150 again. Its marker, 0x04 in the first byte, is bit 16.
        return (M.Data[0] & 0x04) ? -1 : (n / 100) * 60 + n % 100;
    case 102:
        if (!Alt)
            return UnpackValue(M.Data, M.DataLength, 3, 20);
        // The number counts steps of 5 in 128ths, so 255 is 51 steps, or 6528 on the wire.
        // Rounding comes before the multiplication, so results are multiples of 5.
        return static_cast<int32_t>(RoundHalfAway(n / 128.0) * 5);
    default: return n;
    }
}

// Sends one request straight to the model and expects exactly one reply; any other count is
// recorded as a failure. S is not const because commands change it, and later calls on the same
// state see the change.
TZelLinkMessage Ask(TMonitorState& S, uint8_t Code, int64_t Value = 0, uint8_t Count = 0)
{
    return Only(AnswerRequest(S, TSimClient::Request(Code, Value, Count)));
}

struct TReadingCase {
    const char* Name;
    bool Alt;
    uint8_t Code;
    std::function<void(TMeasurements&)> Set;
    int32_t Expected;
};

} // namespace

TEST(MonitorModel, MeasuredValuesDecodeAsTheProgramReadsThem)
{
    // Values are picked for the limits of their encoding: -144 is sent with the sign at either
    // bit, 65680 needs bit 16 for its magnitude, and -1 as a time means that none is available.
    const TReadingCase cases[] = {
        {"voltage", false, 96, [](TMeasurements& m) { m.MainBatteryVoltage = 2875; }, 2875},
        {"aux voltage", true, 104, [](TMeasurements& m) { m.AuxBatteryVoltage = 1330; }, 1330},
        {"negative current", false, 97, [](TMeasurements& m) { m.MainBatteryCurrent = -144; }, -144},
        {"negative current, alt", true, 97, [](TMeasurements& m) { m.MainBatteryCurrent = -144; }, -144},
        {"large current", false, 97, [](TMeasurements& m) { m.MainBatteryCurrent = 65680; }, 65680},
        {"amp-hours, alt", true, 98, [](TMeasurements& m) { m.MainBatteryAmpHours = -3000; }, -3000},
        {"state of charge", false, 100, [](TMeasurements& m) { m.MainBatteryStateOfCharge = 1000; }, 1000},
        {"time remaining", false, 101, [](TMeasurements& m) { m.MainBatteryTimeRemaining = 14400; }, 14400},
        {"time not available", false, 101, [](TMeasurements& m) { m.MainBatteryTimeRemaining = -1; }, -1},
        {"time remaining, alt", true, 101, [](TMeasurements& m) { m.MainBatteryTimeRemaining = 150; }, 150},
        {"time not available, alt", true, 101, [](TMeasurements& m) { m.MainBatteryTimeRemaining = -1; }, -1},
        {"cold battery", false, 102, [](TMeasurements& m) { m.MainBatteryTemperature = -125; }, -125},
        {"temperature, alt", true, 102, [](TMeasurements& m) { m.MainBatteryTemperature = 255; }, 255},
    };
    for (const TReadingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMonitorState s = DefaultMonitorState(3, 33, 103);
        // The bit must be set before the question is asked, since the model picks its encoding
        // from the status word. The same c.Alt tells Decode which one to expect, as the reply
        // itself is not asked.
        if (c.Alt)
            s.StatusWord |= StatusAltEncodingBit;
        c.Set(s.Measured);
        const TZelLinkMessage m = Ask(s, c.Code);
        EXPECT_EQ(m.Code, c.Code);
        EXPECT_EQ(m.Address, 3);
        EXPECT_EQ(m.DeviceType, 33);
        EXPECT_EQ(Decode(m, c.Alt), c.Expected);
    }
}

TEST(MonitorModel, NotAvailableTimeCarriesTheMarkerBitOfItsEncoding)
{
    // The same time is asked for twice, with just the encoding bit changed in between. Comparing
    // the whole first byte shows that no other bit travels with the marker.
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    s.Measured.MainBatteryTimeRemaining = -1;
    EXPECT_EQ(Ask(s, 101).Data[0], 0x40);
    s.StatusWord |= StatusAltEncodingBit;
    EXPECT_EQ(Ask(s, 101).Data[0], 0x04);
}

TEST(MonitorModel, StatusDumpCarriesDaysAndChargeEfficiencyInTheirScaling)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    s.Dump = {4000, 12, 873, 0};
    const TZelLinkMessage m = Ask(s, 115);
    ASSERT_EQ(m.DataLength, 13);
    EXPECT_EQ(m.Data[0], 1);
    // Joins three 7-bit bytes, highest first, into a 21-bit number. Byte 0 is the part number, so
    // the fields start at 1, 4 and 7.
    auto field = [&m](int First) {
        return (m.Data[First] << 14) | (m.Data[First + 1] << 7) | m.Data[First + 2];
    };
    // Days are sent times four, 4000 as 16000, and the shift drops the two lowest bits.
    EXPECT_EQ(field(1) >> 2, 4000);
    EXPECT_EQ(field(4) >> 2, 12);
    // Efficiency is a fraction of 32768: 873 thousandths is about 28606, which gives 872.99 back
    // and rounds to 873.
    EXPECT_EQ(RoundHalfAway(field(7) / 32768.0 * 1000), 873);
}

TEST(MonitorModel, HistoryPartsCarryEveryCounterAtItsPlace)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    // Each counter gets its own value, 100 plus its index, so a counter packed in the wrong place
    // shows up as a wrong number. The large total has to be set after this loop, which would
    // overwrite it.
    for (int i = 0; i < HistoryCount; ++i)
        s.History[static_cast<size_t>(i)] = 100 + i;
    s.History[TotalAmpHoursCharged] = 200000000; // needs all 28 bits of its four bytes
    const std::vector<TZelLinkMessage> parts = AnswerRequest(s, TSimClient::Request(114));
    ASSERT_EQ(parts.size(), 2u);
    ASSERT_EQ(parts[0].DataLength, 25);
    ASSERT_EQ(parts[1].DataLength, 11);
    // Counters differ in width, so the width is passed in; 64 bits leave room for the four-byte
    // total.
    auto field = [](const TZelLinkMessage& m, int First, int Width) {
        int64_t v = 0;
        for (int i = 0; i < Width; ++i)
            v = (v << 7) | m.Data[static_cast<size_t>(First + i)];
        return v;
    };
    EXPECT_EQ(field(parts[0], 1, 3), 100);       // average discharge Ah
    EXPECT_EQ(field(parts[0], 9, 2), 103);       // deepest discharge SOC
    EXPECT_EQ(field(parts[0], 15, 4), 200000000); // total charged
    EXPECT_EQ(field(parts[0], 23, 2), 108);      // full discharges
    EXPECT_EQ(field(parts[1], 1, 2), 109);       // low battery alarms
    EXPECT_EQ(field(parts[1], 9, 2), 113);       // aux high voltage alarms
}

TEST(MonitorModel, FunctionGroupFiveFollowsTheIdentificationVersion)
{
    EXPECT_EQ(FunctionGroupLength(5, 102), 10);
    EXPECT_EQ(FunctionGroupLength(5, 103), 11);
    // From 103 on the group is one byte longer: a zero stands at byte 8 and moves function 31 to
    // byte 9 and function 32 to byte 10. Both test values are below 128 and fit one 7-bit byte.
    for (int32_t version : {102, 103}) {
        SCOPED_TRACE(version);
        TMonitorState s = DefaultMonitorState(1, 34, version);
        s.Functions[31] = 125;
        s.Functions[32] = 51;
        const TZelLinkMessage m = FunctionGroupMessage(s, 5);
        ASSERT_EQ(m.DataLength, FunctionGroupLength(5, version));
        if (version >= 103) {
            EXPECT_EQ(m.Data[8], 0);
            EXPECT_EQ(m.Data[9], 125);
            EXPECT_EQ(m.Data[10], 51);
        } else {
            EXPECT_EQ(m.Data[8], 125);
            EXPECT_EQ(m.Data[9], 51);
        }
    }
}

TEST(MonitorModel, ResetFunctionsRestoresTheFactorySettings)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    // Overwrites every setting first, so the reset has to write the defaults back and cannot pass
    // by leaving them untouched.
    s.Functions.fill(7);
    EXPECT_EQ(Ask(s, 48).Code, ReplyAck);
    EXPECT_EQ(s.Functions, DefaultFunctions());
}

TEST(MonitorModel, SynchronizeClearsOutOfSyncAndCountsIt)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    s.StatusWord |= StatusOutOfSyncBit;
    // Taken before the command, because the counter need not start at zero; only the step of one
    // is checked.
    const int64_t before = s.History[NumberOfSynchronizations];
    EXPECT_EQ(Ask(s, 44).Code, ReplyAck);
    EXPECT_EQ(s.StatusWord & StatusOutOfSyncBit, 0u);
    EXPECT_EQ(s.Dump.DaysSinceSynchronized, 0);
    EXPECT_EQ(s.History[NumberOfSynchronizations], before + 1);
}

TEST(MonitorModel, ResetAlarmsClearsOnlyTheAlarmBits)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    // Assigned, not added, so the whole word is known and the comparison below also catches a bit
    // that was wrongly cleared or set.
    s.StatusWord = StatusAlarmBits | StatusInstallerLockBit | StatusAltEncodingBit;
    EXPECT_EQ(Ask(s, 51).Code, ReplyAck);
    EXPECT_EQ(s.StatusWord, StatusInstallerLockBit | StatusAltEncodingBit);
}

TEST(MonitorModel, ModeCommandsSwitchTheirMode)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    // Two modes are switched on and then one off, which shows that 18 clears the alarm mode
    // without touching the backlight.
    Ask(s, 19);
    Ask(s, 35);
    EXPECT_TRUE(s.Modes[ModeAlarm]);
    EXPECT_TRUE(s.Modes[ModeBacklight]);
    Ask(s, 18);
    EXPECT_FALSE(s.Modes[ModeAlarm]);
    EXPECT_TRUE(s.Modes[ModeBacklight]);
}

TEST(MonitorModel, MalformedRequestsGetTheSecondNegativeReplyAndUnknownCodesNone)
{
    TMonitorState s = DefaultMonitorState(1, 34, 103);
    const TMonitorState before = s;
    EXPECT_EQ(Ask(s, 56, 4, 2).Code, ReplyNak2);  // no calibration channel 4
    EXPECT_EQ(Ask(s, 46, 5, 2).Code, ReplyNak2);  // lock code in two bytes
    EXPECT_EQ(Ask(s, 113, 7, 1).Code, ReplyNak2); // group 7
    // Asked without Ask, whose check for exactly one reply would fail on the silence expected
    // here.
    EXPECT_TRUE(AnswerRequest(s, TSimClient::Request(90)).empty());
    EXPECT_EQ(s.Functions, before.Functions);
    EXPECT_EQ(s.Calibrations, 0);
}

TEST(MonitorModel, RequestsForOtherAddressesOrTypesAreNotTaken)
{
    const TMonitorState s = DefaultMonitorState(9, 33, 103);
    EXPECT_TRUE(IsAddressedTo(s, TSimClient::Request(127)));
    EXPECT_TRUE(IsAddressedTo(s, TSimClient::Request(127, 0, 0, 9)));
    EXPECT_FALSE(IsAddressedTo(s, TSimClient::Request(127, 0, 0, 8)));
    // The address stays as in the first request, which was accepted, so the type alone must cause
    // the refusal.
    TZelLinkMessage otherType = TSimClient::Request(127);
    otherType.DeviceType = 34;
    EXPECT_FALSE(IsAddressedTo(s, otherType));
}
