/*
 * Feeds replies to the battery monitor and checks what reaches its state. A message must carry the
 * right type code and length; its code then selects the decoding, which for the time remaining and
 * the history also depends on the monitor's version. Since the version arrives in a reply of its
 * own, the order of replies matters, and some tests vary it on purpose. Numbers travel in groups
 * of 7 bits, highest group first, and an accepted reply sets a received flag that later decides
 * what is still asked for.
 */
#include "KalvexVeskFixture.h"

using namespace KalvexVesk;

namespace {

// The same value Version() gives before any identification; cases with it skip Identify.
constexpr int32_t Unidentified = -1;
// Zero cannot be the mark for "not fed", because a current of 0 is a case of its own for version
// 100.
constexpr int32_t NoCurrent = 0x7FFFFFFF; // no current reply fed

// Version and Current are the context the reply is read in, Code and Data the reply itself, and
// the rest is what the named parameter must then show.
struct DecodeCase {
    int32_t Version;
    int32_t Current; // hundredths of an ampere, fed first
    uint8_t Code;
    std::vector<uint8_t> Data;
    const char* Name;
    int32_t Value;
    const char* Text;
};

} // namespace

TEST_F(KalvexVeskTest, ValueRepliesAreDecodedByTheirCoding)
{
    // Three bytes give 21 bits: {0, 10, 0x0C} is 10 x 128 + 12 = 1292. A first byte of 0x04 is 4 x
    // 16384 = 65536, which is bit 16, the sign; the rest of {0x04, 0x01, 0x10} is 128 + 16 = 144.
    // A temperature of 6464 is 50.5 half degrees, rounded to 51, so 255 tenths. A time of 230 is 2
    // h 30 min, so 150 minutes.
    const DecodeCase cases[] = {
        {Unidentified, NoCurrent, 96, {0, 10, 0x0C}, "PAR_BATTERY_VOLTAGE", 1292, "12.92"},
        {Unidentified, NoCurrent, 97, {0x04, 0x01, 0x10}, "PAR_BATTERY_CURRENT", -144, "-1.44"}, // sign at bit 16
        {Unidentified, NoCurrent, 97, {0x00, 0x01, 0x10}, "PAR_BATTERY_CURRENT", 144, "1.44"},
        {Unidentified, NoCurrent, 98, {0x04, 0x00, 0x05}, "PAR_BATTERY_AMP_HOURS", -5, "-0.5"},
        {Unidentified, NoCurrent, 100, {0, 7, 0x58}, "PAR_BATTERY_STATE_OF_CHARGE", 984, "98.4"},
        {Unidentified, NoCurrent, 47, {0, 0x60, 0x39}, "STAT_INSTALLER_LOCK_PASSWORD", 12345, "12345"},
        // 256ths of a degree, to tenths in half degrees, halves away from zero.
        {Unidentified, NoCurrent, 102, {0, 0x32, 0x40}, "PAR_BATTERY_TEMPERATURE", 255, "25.5"}, // 6464: 25.25 degrees
        {Unidentified, NoCurrent, 102, {0, 0, 64}, "PAR_BATTERY_TEMPERATURE", 5, "0.5"},         // 0.25 degrees
        {Unidentified, NoCurrent, 102, {0, 0, 63}, "PAR_BATTERY_TEMPERATURE", 0, "0.0"},
        {Unidentified, NoCurrent, 102, {0, 1, 64}, "PAR_BATTERY_TEMPERATURE", 10, "1.0"}, // 192: 0.75 degrees
        // Hours x 100 + minutes; the sign bit marks "not available".
        {Unidentified, NoCurrent, 101, {0, 1, 0x66}, "PAR_BATTERY_TIME_REMAINING", 150, "150"}, // 230
        {102, NoCurrent, 101, {0, 1, 0x66}, "PAR_BATTERY_TIME_REMAINING", 150, "150"},
        {102, NoCurrent, 101, {0x04, 1, 0x66}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        {101, -100, 101, {0x04, 0, 0}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        // Version 100 sends it unsigned and means it only while discharging.
        {100, -100, 101, {0, 1, 2}, "PAR_BATTERY_TIME_REMAINING", 90, "90"}, // 130
        {100, 0, 101, {0, 1, 2}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        {100, 100, 101, {0, 1, 2}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        {100, NoCurrent, 101, {0, 1, 2}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        {100, -100, 101, {0, 0, 0}, "PAR_BATTERY_TIME_REMAINING", -1, "-1"},
        {100, -100, 101, {0x04, 0, 0}, "PAR_BATTERY_TIME_REMAINING", 39336, "39336"}, // 65536: 655 h 36 min
    };
    for (const DecodeCase& c : cases) {
        // Each case gets a new monitor, so no version or current is left from the case before.
        // Both must be fed ahead of the reply under test, since version 100 needs them to read a
        // time remaining.
        Renew();
        if (c.Version != Unidentified)
            Identify(c.Version);
        if (c.Current != NoCurrent) {
            // A current travels as sign and magnitude, not as two's complement: -100 is sent as
            // 65536 + 100 = 65636.
            const uint32_t magnitude = static_cast<uint32_t>(c.Current < 0 ? -c.Current : c.Current);
            ASSERT_TRUE(Feed(ValueReply(Reply::BatteryCurrent, c.Current < 0 ? magnitude | (1u << 16) : magnitude)));
        }
        EXPECT_TRUE(Feed(Msg(c.Code, c.Data))) << int(c.Code);
        const TDeviceParameter p = Parameter(c.Name);
        EXPECT_EQ(p.Value, c.Value) << c.Name << " version " << c.Version << " current " << c.Current;
        EXPECT_EQ(p.ValueText, c.Text) << c.Name << " version " << c.Version;
        // The flag is asked for by the reply's code, so flag numbers and reply codes have to
        // agree.
        EXPECT_TRUE(Monitor->Received(c.Code));
    }
}

TEST_F(KalvexVeskTest, StatusWordKeepsOnlyTheBitsTheMonitorUses)
{
    struct Case {
        int WordBit;
        int Kept; // index in StatusBits, -1 for none
    };
    // The bits that are not kept leave no gap in StatusBits: word bits 11 and 14 move down by two,
    // to 9 and 12, and bits 17 and 18 by four, to 13 and 14.
    const Case cases[] = {{0, 0}, {1, 1}, {8, 8}, {9, -1}, {10, -1}, {11, 9}, {14, 12}, {15, -1}, {16, -1},
        {17, 13}, {18, 14}, {19, -1}};
    for (const Case c : cases) {
        // Each word has a single bit set and replaces the one before, so a bit left standing from
        // the last case fails the loops below.
        ASSERT_TRUE(Feed(ValueReply(Reply::StatusWord, 1u << c.WordBit)));
        for (int i = 0; i < StatusBitCount; ++i)
            EXPECT_EQ(State().StatusBits[static_cast<size_t>(i)], i == c.Kept) << "word bit " << c.WordBit;
        // StatusBit takes the bit's place in the word, StatusBits the kept index: word bit 11 is
        // StatusBit(11) but StatusBits[9]. A bit that is not kept reads false even when the word
        // had it set.
        for (int bit = 0; bit < 20; ++bit)
            EXPECT_EQ(State().StatusBit(bit), bit == c.WordBit && c.Kept >= 0) << bit;
    }
    EXPECT_TRUE(Monitor->Received(StatusWordReceived));
}

// Identification leads to the function dump, the function dump to the
// history, each only while it is missing.
TEST_F(KalvexVeskTest, EachDumpAsksForTheNextOneStillMissing)
{
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 104, 2)));
    EXPECT_EQ(Monitor->Version(), 104);
    EXPECT_TRUE(Monitor->Received(IdReceived));
    EXPECT_EQ(SentCodes(), std::vector<int>{Command::GetFunctionDump});
    EXPECT_EQ(Sent[0].DataLength, 0);

    Sent.clear();
    ASSERT_TRUE(Feed(FunctionDump({})));
    EXPECT_EQ(SentCodes(), std::vector<int>{Command::GetHistoryDump});

    Sent.clear();
    // The history goes first, so that the function dump after it finds nothing missing; the
    // identification then finds the function dump already held.
    ASSERT_TRUE(Feed(HistoryDump()));
    ASSERT_TRUE(Feed(FunctionDump({})));
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 104, 2)));
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexVeskTest, FunctionDumpIsReadFromItsFixedPositions)
{
    // Capacity travels as its amp-hours (code + 20), high 7 bits first.
    std::vector<uint8_t> bytes(FunctionDumpLength, 0);
    // Settings 0, 1, 6 and 7 take two bytes each, so from setting 8 on the byte is the index plus
    // 4: setting 8 is at byte 12 and setting 19 at byte 23.
    bytes[0] = 1, bytes[1] = 72;   // 200 Ah: code 180
    bytes[2] = 1, bytes[3] = 2;    // auto-sync voltage 130
    bytes[8] = 1, bytes[9] = 123;  // low voltage alarm 251
    bytes[12] = 49;                // charge efficiency
    bytes[22] = 119;               // display
    bytes[23] = 1;                 // setup lock
    ASSERT_TRUE(Feed(Msg(Reply::FunctionDump, bytes)));
    // Settings whose bytes were left at zero are expected as code 0. Only the capacity is shifted:
    // 1 x 128 + 72 = 200 Ah, less 20, is code 180.
    TSettingCodes expected{};
    expected[0] = 180;
    expected[1] = 130;
    expected[6] = 251;
    expected[8] = 49;
    expected[18] = 119;
    expected[19] = 1;
    EXPECT_EQ(State().Functions, expected);
    EXPECT_TRUE(Monitor->Received(FunctionsReceived));
}

TEST_F(KalvexVeskTest, HistoryDumpFillsTheCountersAndTheChargeEfficiency)
{
    // The ten fields fill the 25 bytes without a gap. The first is the charge efficiency, which is
    // stored apart from History; the last two, of 3 bytes each, are missing from the 19-byte form.
    // Two bytes reach 16383, enough for the 9999 below.
    TZelLinkMessage dump = HistoryDump();
    WriteGroups(dump.Data, 0, 3, 4096); // 4096 / 65536 = 6.25 %
    WriteGroups(dump.Data, 3, 3, 1234);
    WriteGroups(dump.Data, 6, 3, 20000);
    WriteGroups(dump.Data, 9, 2, 11);
    WriteGroups(dump.Data, 11, 2, 12);
    WriteGroups(dump.Data, 13, 2, 13);
    WriteGroups(dump.Data, 15, 2, 14);
    WriteGroups(dump.Data, 17, 2, 9999);
    WriteGroups(dump.Data, 19, 3, 456);
    WriteGroups(dump.Data, 22, 3, 789);

    struct Case {
        int32_t Version;
        int32_t AverageSoc;
        int32_t DeepestSoc;
    };
    // The dump is the same each time and holds both states of charge, but for version 102 they are
    // given as -1 and not read.
    for (const Case c : {Case{103, 456, 789}, Case{110, 456, 789}, Case{102, -1, -1}}) {
        Renew();
        Identify(c.Version);
        ASSERT_TRUE(Feed(dump)) << c.Version;
        EXPECT_EQ(State().ChargeEfficiency, 63) << c.Version; // 62.5 tenths, half away from zero
        const std::array<int32_t, HistoryFieldCount> expected = {1234, 20000, 11, 12, 13, 14, 9999, c.AverageSoc, c.DeepestSoc};
        EXPECT_EQ(State().History, expected) << c.Version;
        EXPECT_TRUE(Monitor->Received(HistoryReceived));
    }
}

TEST_F(KalvexVeskTest, ChargeEfficiencyIsAFractionOf65536)
{
    struct Case {
        uint32_t Number;
        int32_t Tenths;
    };
    // 98 x 1000 / 65536 is 1.495 and gives 1, while 99 gives 1.51 and so 2. 65536 itself is valid
    // and means 100 %, so the number needs more than 16 bits.
    for (const Case c : {Case{0, 0}, Case{32768, 500}, Case{58982, 900}, Case{65536, 1000}, Case{98, 1}, Case{99, 2}}) {
        TZelLinkMessage dump = HistoryDump();
        WriteGroups(dump.Data, 0, 3, c.Number);
        ASSERT_TRUE(Feed(dump));
        EXPECT_EQ(Parameter("STAT_CHARGE_EFFICIENCY_FACTOR").Value, c.Tenths) << c.Number;
    }
}

TEST_F(KalvexVeskTest, MalformedRepliesAreRejectedCountedAndStoreNothing)
{
    // Known values are stored first and ResetData then takes back their flags but not the values.
    // A refused message that still had an effect would show as a changed value or as a flag that
    // is set again.
    ASSERT_TRUE(Feed(ValueReply(Reply::BatteryVoltage, 1200)));
    TSettingCodes held{};
    held[0] = 100;
    ASSERT_TRUE(Feed(FunctionDump(held)));
    Identify(103);
    Monitor->ResetData();

    TZelLinkMessage shortDump = FunctionDump({});
    shortDump.DataLength = FunctionDumpLength - 1;
    TZelLinkMessage olderHistory = HistoryDump(19); // what a monitor before 103 sends
    // Marks the number of cycles, so that a history taken in by mistake would show as 77 there.
    WriteGroups(olderHistory.Data, 9, 2, 77);
    struct Case {
        const char* What;
        TZelLinkMessage Message;
    };
    // Lengths must match exactly: the voltage is refused with one byte too few and with one too
    // many. The last message is well formed and fails only because its type code, 33, differs from
    // that of the messages before.
    const Case cases[] = {
        {"voltage in 2 bytes", Msg(Reply::BatteryVoltage, {0, 5})},
        {"voltage in 4 bytes", Msg(Reply::BatteryVoltage, {0, 0, 0, 5})},
        {"identification in 3 bytes", ValueReply(Reply::Identification, 90, 3)},
        {"function dump of 23 bytes", shortDump},
        {"history of 19 bytes from a monitor of version 103", olderHistory},
        {"another type code", ValueReply(Reply::BatteryVoltage, 5, 3, 33)},
    };
    int32_t errors = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(Feed(c.Message)) << c.What;
        // A refused message adds exactly one to the count, whatever it was refused for.
        EXPECT_EQ(Monitor->ErrorCount(), ++errors) << c.What;
    }
    EXPECT_EQ(State().MainBatteryVoltage, 1200);
    EXPECT_EQ(State().Functions, held);
    EXPECT_EQ(State().History[NumberOfCycles], 0);
    EXPECT_EQ(Monitor->Version(), 103);
    for (int flag : {VoltageReceived, FunctionsReceived, HistoryReceived, IdReceived})
        EXPECT_FALSE(Monitor->Received(flag)) << flag;

    // The shorter history is whole for an older monitor.
    Identify(102);
    // This is the message refused above; only the version held by the monitor has changed.
    EXPECT_TRUE(Feed(olderHistory));
    EXPECT_EQ(State().History[NumberOfCycles], 77);
}

TEST_F(KalvexVeskTest, FirstMessageFixesTheTypeCodeAndTheNameIsTheModelsUntilSet)
{
    EXPECT_EQ(Monitor->GetName(), "Kalvex Vesk");
    EXPECT_EQ(Monitor->GetDescription(), "Battery Monitor");
    EXPECT_EQ(Monitor->GetDeviceName(), "");
    EXPECT_EQ(Monitor->Revision(), -1);
    EXPECT_EQ(Monitor->Version(), -1);
    ASSERT_TRUE(Feed(Msg(90, {}, 31))); // an unknown code is accepted and fixes the type code
    EXPECT_EQ(State().TypeCode, 31);
    EXPECT_EQ(Monitor->GetName(), "Kalvex Vesk"); // whatever the type code
    // TypeCode is the family's own code, yet it is refused here, because the first message came
    // under 31 and that binds the monitor.
    EXPECT_FALSE(Feed(Msg(90, {}, TypeCode)));
    EXPECT_TRUE(Monitor->SetName("Boat"));
    EXPECT_EQ(Monitor->GetName(), "Boat");
}

// A reply read before the version was known may have been read by the rules
// of another firmware: it is awaited again where the version reads it
// otherwise, so that the device is complete only with values read right.
TEST_F(KalvexVeskTest, RepliesReadBeforeTheVersionAreAwaitedAgainWhereItMatters)
{
    struct Case {
        int32_t Version;
        bool TimeRemainingKept;
        bool HistoryKept;
    };
    // Version 100 reads the time remaining by other rules, so that reply is dropped. From 103 on a
    // 19-byte history is too short, so that one is dropped. Versions 101 and 102 read both just as
    // an unidentified monitor does, and nothing is lost.
    for (const Case c : {Case{100, false, true}, Case{101, true, true}, Case{102, true, true}, Case{103, true, false},
             Case{110, true, false}}) {
        Renew();
        ASSERT_TRUE(Feed(ValueReply(Reply::TimeRemaining, 130)));
        ASSERT_TRUE(Feed(HistoryDump(19)));
        Identify(c.Version);
        EXPECT_EQ(Monitor->Received(TimeRemainingReceived), c.TimeRemainingKept) << c.Version;
        EXPECT_EQ(Monitor->Received(HistoryReceived), c.HistoryKept) << c.Version;
        // The function dump that identification asks for then asks for the history again.
        ASSERT_TRUE(Feed(FunctionDump({})));
        EXPECT_EQ(SentCodes(), c.HistoryKept ? std::vector<int>{} : std::vector<int>{Command::GetHistoryDump});
    }
}
