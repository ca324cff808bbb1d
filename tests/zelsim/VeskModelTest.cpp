// The older monitor's model without a port: its replies read the way the
// program reads an older monitor, and its one unacknowledged program message.

#include "common/Common.h"
#include "devices/DeviceInterfaceCommon.h"
#include "ModelTestSupport.h"
#include "zelsim/VeskModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace zelsim;
using namespace zelsim::test;

namespace {

// A program message: the 20 settings as the program packs them, setting 0 as
// its code + 20, two-byte fields high group first.
TZelLinkMessage ProgramMessage(const std::array<int32_t, VeskSettingCount>& Codes)
{
    // Bytes each setting takes, by its index. Four settings of two bytes and sixteen of one make
    // 24 data bytes, the length the model requires of a program message.
    static constexpr int widths[VeskSettingCount] = {2, 2, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    TZelLinkMessage m = Request(113);
    for (size_t i = 0; i < Codes.size(); ++i) {
        // Only setting 0 is shifted: 180 travels as 200, which is 1 x 128 + 72, so the bytes 1 and
        // 72.
        const int32_t v = Codes[i] + (i == 0 ? 20 : 0);
        if (widths[i] == 2)
            m.Data[m.DataLength++] = static_cast<uint8_t>((v >> 7) & 0x7F);
        // Data bytes carry seven bits. A one-byte setting above 127 would lose its upper bits here
        // without any sign of it, so codes meant to come back unchanged must stay below 128.
        m.Data[m.DataLength++] = static_cast<uint8_t>(v & 0x7F);
    }
    return m;
}

// Codes that survive the packing. The four two-byte settings (0, 1, 6 and 7) are above 127 and so
// use both of their bytes, and the others fit in seven bits. Setting 0 travels as 2000, which is
// 15 x 128 + 80. Not all values differ: 19, 51 and 1 occur more than once.
std::array<int32_t, VeskSettingCount> DistinctCodes()
{
    return {1980, 250, 19, 3, 99, 100, 251, 200, 51, 50, 51, 19, 4, 20, 1, 2, 8, 1, 119, 1};
}

// One request with the replies it must draw. Codes and Lengths run in parallel, one entry for each
// reply, and both are empty where the monitor stays silent.
struct TReplyCase {
    const char* Name;
    TZelLinkMessage Request;
    std::vector<uint8_t> Codes; // of the replies, in order
    std::vector<uint8_t> Lengths;
};

} // namespace

// Every request of the family's command table, with what the monitor answers.
TEST(VeskModel, EveryRequestOfItsTableIsAnswered)
{
    // The table separates silence from refusal: a request of the newer monitor gets no reply at
    // all, while a known request without its data gets ReplyNak2. Request 79 gives six replies,
    // with no code 99 among them. The history dump has 25 bytes because the state below has
    // version 110; before 103 it is shorter.
    const std::vector<TReplyCase> cases = {
        {"alarm off", Request(18), {ReplyAck}, {0}},
        {"alarm on", Request(19), {ReplyAck}, {0}},
        {"display test off", Request(32), {ReplyAck}, {0}},
        {"display test on", Request(33), {ReplyAck}, {0}},
        {"backlight off", Request(34), {ReplyAck}, {0}},
        {"backlight on", Request(35), {ReplyAck}, {0}},
        {"request mode off", Request(38), {ReplyAck}, {0}},
        {"request mode on", Request(39), {ReplyAck}, {0}},
        {"lock password", Request(47), {47}, {3}},
        {"reset functions", Request(48), {ReplyAck}, {0}},
        {"reset battery, first", Request(49), {ReplyAck}, {0}},
        {"reset battery, second", Request(50), {ReplyAck}, {0}},
        {"status word", Request(71), {103}, {3}},
        {"all parameters", Request(79), {96, 97, 98, 100, 101, 102}, {3, 3, 3, 3, 3, 3}},
        {"function dump", Request(81), {113}, {VeskFunctionDumpLength}},
        {"history dump", Request(82), {114}, {25}},
        {"identification", Request(95), {127}, {2}},
        {"lock off", Request(115, 1234, 3), {ReplyAck}, {0}},
        {"lock on", Request(116, 1234, 3), {ReplyAck}, {0}},
        // The newer monitor's identification and dump requests are not this monitor's.
        {"the newer monitor's identification", Request(127), {}, {}},
        {"the newer monitor's all status", Request(110), {}, {}},
        {"lock on without its code", Request(116), {ReplyNak2}, {0}},
    };
    for (const TReplyCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each row needs its own state, because AnswerRequest changes it: the lock set by one row
        // would make the monitor refuse a reset in another.
        TVeskState s = DefaultVeskState(6, VeskTypeCode, 110);
        const std::vector<TZelLinkMessage> replies = AnswerRequest(s, c.Request);
        // Must stop the test on a mismatch, since the loop uses the index of a reply for Codes and
        // Lengths as well.
        ASSERT_EQ(replies.size(), c.Codes.size());
        for (size_t i = 0; i < replies.size(); ++i) {
            EXPECT_EQ(replies[i].Code, c.Codes[i]);
            EXPECT_EQ(replies[i].DataLength, c.Lengths[i]);
            EXPECT_EQ(replies[i].Address, 6);
            EXPECT_EQ(replies[i].DeviceType, VeskTypeCode);
        }
    }
}

TEST(VeskModel, IdentificationCarriesTheVersionInTwoBytes)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 103);
    const TZelLinkMessage m = Only(AnswerRequest(s, Request(95)));
    EXPECT_EQ(UnpackValue(m.Data, m.DataLength, 2, -1), 103);
}

// One measured value and its bytes. Set changes a default state of the given Version, Code picks
// the reply to look at, and Data is all of that reply's data, high group first.
struct TValueCase {
    const char* Name;
    int32_t Version;
    uint8_t Code;
    std::function<void(TVeskState&)> Set;
    std::vector<uint8_t> Data;
};

// The measured values in the older monitor's own encodings: current and
// amp-hours signed at bit 16, time as hours x 100 + minutes, temperature in
// 256ths of a degree.
TEST(VeskModel, MeasuredValuesTakeTheOlderEncodings)
{
    // Three groups of seven bits, high first. 12.87 V is 1287 = 10 x 128 + 7. A negative number
    // travels as its magnitude with bit 16 set, which is 4 in the first group: -523 gives 4, then
    // 523 = 4 x 128 + 11. A time that is not available is that bit alone at version 110, but plain
    // zero at version 100. Temperatures below zero are sent as zero. In the status word, bit 18 is
    // 16 in the first group, bit 8 is 2 in the second and bit 1 is 2 in the third.
    const TValueCase cases[] = {
        {"voltage 12.87 V", 110, 96, [](TVeskState& s) { s.Measured.MainBatteryVoltage = 1287; }, {0, 10, 7}},
        {"current -5.23 A", 110, 97, [](TVeskState& s) { s.Measured.MainBatteryCurrent = -523; }, {4, 4, 11}},
        {"current 3.00 A", 110, 97, [](TVeskState& s) { s.Measured.MainBatteryCurrent = 300; }, {0, 2, 44}},
        {"amp-hours -15.6", 110, 98, [](TVeskState& s) { s.Measured.MainBatteryAmpHours = -156; }, {4, 1, 28}},
        {"state of charge 87.4 %", 110, 100, [](TVeskState& s) { s.Measured.MainBatteryStateOfCharge = 874; },
            {0, 6, 106}},
        // 90 minutes is 1 h 30: the number 130.
        {"time remaining 90 min", 110, 101, [](TVeskState& s) { s.Measured.MainBatteryTimeRemaining = 90; },
            {0, 1, 2}},
        {"time not available", 110, 101, [](TVeskState& s) { s.Measured.MainBatteryTimeRemaining = -1; },
            {4, 0, 0}},
        {"time remaining 90 min, version 100", 100, 101,
            [](TVeskState& s) { s.Measured.MainBatteryTimeRemaining = 90; }, {0, 1, 2}},
        {"time not available, version 100", 100, 101,
            [](TVeskState& s) { s.Measured.MainBatteryTimeRemaining = -1; }, {0, 0, 0}},
        // 21.5 degrees: 5504 256ths, which the program reads back as 215.
        {"temperature 21.5", 110, 102, [](TVeskState& s) { s.Measured.MainBatteryTemperature = 215; }, {0, 43, 0}},
        {"temperature below zero", 110, 102, [](TVeskState& s) { s.Measured.MainBatteryTemperature = -30; },
            {0, 0, 0}},
        {"status word bits 1, 8 and 18", 110, 103, [](TVeskState& s) { s.StatusWord = (1u << 1) | (1u << 8) | (1u << 18); },
            {16, 2, 2}},
    };
    for (const TValueCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVeskState s = DefaultVeskState(1, VeskTypeCode, c.Version);
        c.Set(s);
        // The status word, code 103, has a request of its own; the other six values come together
        // in answer to request 79.
        const std::vector<TZelLinkMessage> replies =
            AnswerRequest(s, Request(c.Code == 103 ? 71 : 79));
        const TZelLinkMessage* m = Find(replies, c.Code);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(DataOf(*m), c.Data);
    }
}

TEST(VeskModel, TemperatureReadsBackAsTheProgramRoundsIt)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    s.Measured.MainBatteryTemperature = 215;
    const std::vector<TZelLinkMessage> replies = AnswerRequest(s, Request(79));
    const TZelLinkMessage* m = Find(replies, 102);
    ASSERT_NE(m, nullptr);
    // 21.5 degrees travels as 5504. Divided by 128 that is 43 half degrees, and times 5 it is 215
    // tenths, so the reading moves in steps of half a degree.
    EXPECT_EQ(RoundHalfAway(UnpackValue(m->Data, m->DataLength, 3, -1) / 128.0) * 5, 215);
}

TEST(VeskModel, FunctionDumpPlacesEverySettingAtItsBytes)
{
    // The two-byte settings make the offsets uneven: settings 0 and 1 fill bytes 0 to 3, settings
    // 2 to 5 one byte each, settings 6 and 7 bytes 8 to 11, and the rest one byte each up to byte
    // 23. Setting 1 is 250 = 1 x 128 + 122. Setting 7 is 200 and needs no shift, so it shows the
    // same bytes 1 and 72 as setting 0.
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    s.Functions = DistinctCodes();
    s.Functions[0] = 180; // travels as 200 = 1 x 128 + 72
    const TZelLinkMessage m = Only(AnswerRequest(s, Request(81)));
    ASSERT_EQ(m.Code, 113);
    const std::vector<uint8_t> expected = {1, 72, 1, 122, 19, 3, 99, 100, 1, 123, 1, 72,
        51, 50, 51, 19, 4, 20, 1, 2, 8, 1, 119, 1};
    EXPECT_EQ(DataOf(m), expected);
}

TEST(VeskModel, DisplayParameterSendsOnlyItsLowSevenBits)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    s.Functions[18] = 255;
    // Setting 18 lies at byte 22, because the four two-byte settings before it push it on by four.
    // 255 keeps its low seven bits, which is 127.
    EXPECT_EQ(VeskFunctionDump(s).Data[22], 127);
}

TEST(VeskModel, ProgramMessageSetsAllSettingsWithoutAReply)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    const std::array<int32_t, VeskSettingCount> codes = DistinctCodes();
    // The empty answer alone would also fit a message that was ignored, so the settings and the
    // counter are checked after it.
    EXPECT_TRUE(AnswerRequest(s, ProgramMessage(codes)).empty());
    EXPECT_EQ(s.Functions, codes);
    EXPECT_EQ(s.ProgramMessages, 1);
    // What was written comes back in the dump, byte for byte.
    EXPECT_EQ(DataOf(VeskFunctionDump(s)), DataOf(ProgramMessage(codes)));
}

TEST(VeskModel, CapacityOfTheProgramMessageIsTheNumberLessTwenty)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    // The other settings keep their defaults, so only the capacity is under test.
    std::array<int32_t, VeskSettingCount> codes = DefaultVeskFunctions();
    codes[0] = 180;
    const TZelLinkMessage m = ProgramMessage(codes);
    // These two checks are on the helper, before the model sees the message: 180 + 20 = 200 = 1 x
    // 128 + 72. The model has to take the 20 off again.
    ASSERT_EQ(m.Data[0], 1);
    ASSERT_EQ(m.Data[1], 72);
    AnswerRequest(s, m);
    EXPECT_EQ(s.Functions[0], 180);
}

// Unacknowledged means silent also when the message cannot be taken.
TEST(VeskModel, ProgramMessageOfAnotherLengthOrUnderTheLockChangesNothingSilently)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    // One byte short, 23 instead of 24. The lock is still off here, so the length alone must be
    // the reason for ignoring it.
    TZelLinkMessage shortMessage = ProgramMessage(DistinctCodes());
    --shortMessage.DataLength;
    EXPECT_TRUE(AnswerRequest(s, shortMessage).empty());
    // The newer monitor's function group write, which shares the code.
    EXPECT_TRUE(AnswerRequest(s, Request(113, 1, 1)).empty());
    // From here on the message has its full length, and only the lock stands in its way.
    s.StatusWord |= StatusInstallerLockBit;
    EXPECT_TRUE(AnswerRequest(s, ProgramMessage(DistinctCodes())).empty());
    // Checked once after all three attempts. ProgramMessages counts messages that were taken, so
    // the ignored ones leave it at 0.
    EXPECT_EQ(s.Functions, DefaultVeskFunctions());
    EXPECT_EQ(s.ProgramMessages, 0);
}

TEST(VeskModel, HistoryDumpFollowsItsLayoutAndHasSocFiguresFromVersion103)
{
    // Joins Count groups of seven bits from byte First on, high group first. It does not look at
    // DataLength, so the length has to be asserted before it is used.
    auto group = [](const TZelLinkMessage& m, size_t First, int Count) {
        int32_t v = 0;
        for (int i = 0; i < Count; ++i)
            v = (v << 7) | m.Data[First + static_cast<size_t>(i)];
        return v;
    };
    // The two versions on either side of the change in layout.
    for (int32_t version : {102, 103}) {
        SCOPED_TRACE(version);
        TVeskState s = DefaultVeskState(1, VeskTypeCode, version);
        // 90.0 % in tenths. As a fraction of 65536 it is 58982.4, no whole number, so it only
        // comes back as 900 after rounding.
        s.ChargeEfficiency = 900;
        for (int i = 0; i < VeskHistoryCount; ++i)
            s.History[static_cast<size_t>(i)] = 300 + i;
        // 20000 is above 16383, the most two groups can hold: it is 1 x 16384 + 28 x 128 + 32. The
        // other figures are 300 plus their index, so two that changed places would be noticed.
        s.History[VeskAverageDischargeAh] = 20000; // needs the third group
        const TZelLinkMessage m = Only(AnswerRequest(s, Request(82)));
        ASSERT_EQ(m.Code, 114);
        // The first eight fields take 3 x 3 + 5 x 2 = 19 bytes. From version 103 two more fields
        // of three bytes bring it to 25.
        ASSERT_EQ(m.DataLength, version >= 103 ? 25 : 19);
        EXPECT_EQ(m.DataLength, VeskHistoryLength(version));
        // 90.0 % as a fraction of 65536, read back as the program rounds it.
        EXPECT_EQ(RoundHalfAway(group(m, 0, 3) / 65536.0 * 1000), 900);
        EXPECT_EQ(group(m, 3, 3), 20000);
        EXPECT_EQ(group(m, 6, 3), 301);  // deepest discharge Ah
        EXPECT_EQ(group(m, 9, 2), 302);  // cycles
        EXPECT_EQ(group(m, 11, 2), 303); // synchronisations
        EXPECT_EQ(group(m, 13, 2), 304); // full discharges
        EXPECT_EQ(group(m, 15, 2), 305); // low voltage alarms
        EXPECT_EQ(group(m, 17, 2), 306); // high voltage alarms
        // In the shorter dump these bytes lie past the end of the data, so they are not read.
        if (version >= 103) {
            EXPECT_EQ(group(m, 19, 3), 307);
            EXPECT_EQ(group(m, 22, 3), 308);
        }
    }
}

TEST(VeskModel, ResetsAndModesChangeWhatTheyName)
{
    TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
    // The state is first moved away from what the resets produce, so that a reset that does
    // nothing would show.
    s.Functions.fill(3);
    s.Measured.MainBatteryStateOfCharge = 400;
    s.StatusWord |= StatusOutOfSyncBit;
    AnswerRequest(s, Request(48));
    EXPECT_EQ(s.Functions, DefaultVeskFunctions());
    // The first battery reset declares the battery full: 1000 is 100.0 %. It also clears the
    // out-of-sync bit and has a counter of its own, apart from that of the history reset.
    AnswerRequest(s, Request(49));
    EXPECT_EQ(s.Measured.MainBatteryStateOfCharge, 1000);
    EXPECT_EQ(s.StatusWord & StatusOutOfSyncBit, 0u);
    EXPECT_EQ(s.BatteryResets, 1);
    AnswerRequest(s, Request(50));
    EXPECT_EQ(s.History, (std::array<int32_t, VeskHistoryCount>{}));
    EXPECT_EQ(s.HistoryResets, 1);
    AnswerRequest(s, Request(35));
    AnswerRequest(s, Request(39));
    EXPECT_TRUE(s.Modes[ModeBacklight]);
    EXPECT_TRUE(s.Modes[ModeRequest]);
    // Request 38 undoes 39, so the mode must have been seen on before it is checked as off.
    AnswerRequest(s, Request(38));
    EXPECT_FALSE(s.Modes[ModeRequest]);
}

// One request sent to a monitor that is locked or not, with the reply code and the lock state it
// must leave behind.
struct TLockCase {
    const char* Name;
    bool LockedBefore;
    TZelLinkMessage Request;
    uint8_t Reply;
    bool LockedAfter;
};

TEST(VeskModel, InstallerLockGoesOnAndOffWithItsCodeAndGuardsTheResets)
{
    const int32_t code = InstallerLockCode("Secret7");
    // Locking fails only for the reserved code, and unlocking needs exactly the code in force: one
    // more than it is refused and the lock stays on. The two resets, which are acknowledged on an
    // unlocked monitor, are refused under the lock.
    const TLockCase cases[] = {
        {"lock", false, Request(116, code, 3), ReplyAck, true},
        {"lock with the reserved code", false, Request(116, LockCodeScheme::ReservedCode, 3), ReplyNak, false},
        {"unlock with the right code", true, Request(115, code, 3), ReplyAck, false},
        {"unlock with a wrong code", true, Request(115, code + 1, 3), ReplyNak, true},
        {"reset functions while locked", true, Request(48), ReplyNak, true},
        {"history reset while locked", true, Request(50), ReplyNak, true},
    };
    for (const TLockCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVeskState s = DefaultVeskState(1, VeskTypeCode, 110);
        if (c.LockedBefore) {
            // Both parts are needed: the status bit makes the monitor locked, and the code is what
            // an unlock request is compared with.
            s.LockCode = code;
            s.StatusWord |= StatusInstallerLockBit;
        }
        // A copy from before the request, since AnswerRequest works on s itself.
        const TVeskState before = s;
        EXPECT_EQ(Only(AnswerRequest(s, c.Request)).Code, c.Reply);
        EXPECT_EQ(s.Locked(), c.LockedAfter);
        // A refused request must leave the settings and the history as they were, which matters
        // most for the two resets.
        if (c.Reply == ReplyNak) {
            EXPECT_EQ(s.Functions, before.Functions);
            EXPECT_EQ(s.History, before.History);
        }
        // The password request reports the code in force.
        const TZelLinkMessage password = Only(AnswerRequest(s, Request(47)));
        // In the "lock" row the state had not been given this code beforehand, so reading it back
        // shows that request 116 stored it.
        if (c.LockedAfter) {
            EXPECT_EQ(UnpackValue(password.Data, password.DataLength, 3, -1), code);
        }
    }
}

TEST(VeskModel, SpeaksItsMeasuredValuesAndStatusWordOnItsOwn)
{
    const TVeskState s = DefaultVeskState(4, VeskTypeCode, 110);
    // A multiset keeps duplicates, so a value sent twice fails the comparison, where a set would
    // hide it.
    std::multiset<uint8_t> codes;
    for (const TZelLinkMessage& m : SpontaneousMessages(s)) {
        EXPECT_EQ(m.Address, 4);
        EXPECT_EQ(m.DeviceType, VeskTypeCode);
        EXPECT_EQ(m.DataLength, 3);
        codes.insert(m.Code);
    }
    // The six values of request 79 and the status word of request 71, each once, without anyone
    // asking for them.
    EXPECT_EQ(codes, (std::multiset<uint8_t>{96, 97, 98, 100, 101, 102, 103}));
}
