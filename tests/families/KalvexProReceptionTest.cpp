/*
 * Feeds replies to a battery monitor interface and checks what it decodes, stores, counts and asks
 * for in return. A test builds a message, hands it to the monitor through the fixture, then reads
 * the result back as named parameters or from the state. Numbers travel as groups of seven bits,
 * highest first, so 10 and 0x0C make 10 * 128 + 12 = 1292. The monitor, the clock Now and the list
 * Sent carry over between the steps of a test, so the order of feeds and clock advances matters.
 */
#include "KalvexProFixture.h"

#include <algorithm>

using namespace KalvexPro;

namespace {

constexpr uint32_t AltEncodingWord = 1u << StatusWordBits::AltEncodingBit;

// One reply and what it must read as. Value is the scaled integer and Text the same number with
// its decimals, so 1292 reads as 12.92.
struct DecodeCase {
    bool AltEncoding;
    uint8_t Code;
    std::vector<uint8_t> Data;
    const char* Name;
    int32_t Value;
    const char* Text;
};

} // namespace

TEST_F(KalvexProTest, ValueRepliesAreDecodedByTheirEncoding)
{
    // The same bytes differ between the encodings. 0x04, 0x01, 0x10 are 4 * 16384 + 128 + 16 =
    // 65680 in the plain one; in the other, 0x04 marks a negative number and leaves -144. The
    // plain encoding uses 0x40 for that mark. A remaining time with the mark becomes -1, not its
    // amount: 0x04, 1, 0x66 is not read as -150.
    const DecodeCase cases[] = {
        {false, 96, {0, 10, 0x0C}, "PAR_MAIN_BATTERY_VOLTAGE", 1292, "12.92"},
        {false, 104, {0, 9, 0x7F}, "PAR_AUX_BATTERY_VOLTAGE", 1279, "12.79"},
        {false, 97, {0x04, 0x01, 0x10}, "PAR_MAIN_BATTERY_CURRENT", 65680, "656.80"},
        {true, 97, {0x04, 0x01, 0x10}, "PAR_MAIN_BATTERY_CURRENT", -144, "-1.44"},
        {false, 97, {0x40, 0x01, 0x10}, "PAR_MAIN_BATTERY_CURRENT", -144, "-1.44"},
        {false, 98, {0x40, 0x00, 0x05}, "PAR_MAIN_BATTERY_AMP_HOURS", -5, "-0.5"},
        {true, 98, {0x04, 0x00, 0x05}, "PAR_MAIN_BATTERY_AMP_HOURS", -5, "-0.5"},
        {false, 100, {0, 7, 0x58}, "PAR_MAIN_BATTERY_STATE_OF_CHARGE", 984, "98.4"},
        {false, 101, {0x40, 0, 0}, "PAR_MAIN_BATTERY_TIME_REMAINING", -1, "-1"},
        {false, 101, {0, 1, 0x2C}, "PAR_MAIN_BATTERY_TIME_REMAINING", 172, "172"},
        {true, 101, {0, 1, 0x66}, "PAR_MAIN_BATTERY_TIME_REMAINING", 150, "150"}, // 230 = 2 h 30 min
        {true, 101, {0x04, 1, 0x66}, "PAR_MAIN_BATTERY_TIME_REMAINING", -1, "-1"},
        {false, 102, {0x40, 0, 0x32}, "PAR_MAIN_BATTERY_TEMPERATURE", -50, "-5.0"},
        {true, 102, {0, 0x32, 0x40}, "PAR_MAIN_BATTERY_TEMPERATURE", 255, "25.5"}, // 6464/256 = 25.25 degrees
        {false, 47, {0, 0x60, 0x39}, "STAT_INSTALLER_LOCK_PASSWORD", 12345, "12345"},
    };
    for (const DecodeCase& c : cases) {
        // A new monitor for each case, because the encoding stays in the state and would carry
        // over to a later plain case.
        Monitor = std::make_unique<TKalvexProInterface>();
        if (c.AltEncoding) {
            ASSERT_TRUE(Feed(ValueReply(Reply::StatusWord, AltEncodingWord)));
        }
        EXPECT_TRUE(Feed(Msg(c.Code, c.Data))) << int(c.Code);
        const TDeviceParameter p = Parameter(c.Name);
        EXPECT_EQ(p.Value, c.Value) << c.Name << " alt " << c.AltEncoding;
        EXPECT_EQ(p.ValueText, c.Text) << c.Name << " alt " << c.AltEncoding;
        EXPECT_TRUE(Monitor->Received(c.Code));
    }
}

TEST_F(KalvexProTest, StatusWordFillsTheStatusBitsAroundTheEncodingBit)
{
    // Bits 1, 8 (lock), 15 (encoding) and 19 (extended voltage monitor).
    ASSERT_TRUE(Feed(ValueReply(Reply::StatusWord, (1u << 1) | (1u << 8) | (1u << 15) | (1u << 19))));
    const TKalvexProInterface::TState& s = Monitor->State();
    EXPECT_TRUE(s.AltEncoding);
    for (int bit = 0; bit < StatusWordBits::Count; ++bit)
        EXPECT_EQ(s.StatusBit(bit), bit == 1 || bit == 8 || bit == 15 || bit == 19) << bit;
    // The encoding bit is left out of the array, so bits above 15 sit one place lower: bit 19 is
    // at index 18.
    EXPECT_TRUE(s.StatusBits[18]); // bit 19 is the last of the 19 stored bits
    EXPECT_EQ(Parameter("STAT_INSTALLER_LOCK").ValueText, "On");
    EXPECT_EQ(Parameter("STAT_EXTENDED_VOLTAGE_MONITOR").Value, 1);
    EXPECT_EQ(Parameter("STAT_MONITOR_OUT_OF_SYNC").ValueText, "Yes");
    EXPECT_EQ(Parameter("STAT_BATTERY_FULL").ValueText, "No");
}

TEST_F(KalvexProTest, ExternalAlarmsComeFromTheLowEightBits)
{
    // 0b10000101 is 133 and means alarms 1, 3 and 8. In groups of seven bits it travels as 1 and
    // 5, so alarm 8 sits in the first byte; reading only the second would lose it.
    ASSERT_TRUE(Feed(ValueReply(Reply::ExternalAlarms, 0b10000101, 2)));
    for (int alarm = 1; alarm <= 8; ++alarm) {
        const TDeviceParameter p = Parameter("STAT_EXTERNAL_ALARM_" + std::to_string(alarm));
        const bool on = alarm == 1 || alarm == 3 || alarm == 8;
        EXPECT_EQ(p.Value, on ? 1 : 0) << alarm;
        EXPECT_EQ(p.ValueText, on ? "On" : "Off") << alarm;
    }
}

// Every device on the bus answers an identification ask, so the monitor's
// reply comes whenever anyone is identified: all the status is asked for
// only while its data is not all in, not while the groups of its last
// answer are still arriving, and at most every 5 s.
TEST_F(KalvexProTest, IdentificationRepliesAskForAllStatusOnlyWhenItIsNeeded)
{
    // Advances the clock, feeds an optional message and then an identification reply, and returns
    // how often all the status was asked for. Sent is cleared first, so a call counts only its own
    // asks, while the clock and the monitor carry over.
    const auto allStatusAsks = [this](uint32_t AfterMs, const TZelLinkMessage* Before = nullptr) {
        Sent.clear();
        Now += AfterMs;
        if (Before) {
            EXPECT_TRUE(Feed(*Before));
        }
        EXPECT_TRUE(Feed(ValueReply(Reply::Identification, 103, 2)));
        const std::vector<int> codes = SentCodes();
        return std::count(codes.begin(), codes.end(), Command::GetAllStatus);
    };
    std::vector<uint8_t> group(11, 0);
    group[0] = 1;
    const TZelLinkMessage firstGroup = Msg(Reply::FunctionGroup, group);
    // Counted from the ask at 0 ms: 4999 ms is too early. At 5000 ms the limit is over, but the
    // group fed just before holds the ask back. At 6000 ms it goes out again. The calls build on
    // each other and cannot be reordered.
    EXPECT_EQ(allStatusAsks(0), 1);
    EXPECT_EQ(allStatusAsks(4999), 0) << "within 5 s";
    EXPECT_EQ(allStatusAsks(1, &firstGroup), 0) << "its groups are arriving";
    EXPECT_EQ(allStatusAsks(1000), 1) << "a second of quiet";
    for (const TZelLinkMessage& m : EveryNeededReply())
        Feed(m);
    ASSERT_TRUE(Monitor->IsComplete());
    // A minute is far beyond both waiting times, so only the completeness of the data can hold the
    // ask back.
    EXPECT_EQ(allStatusAsks(60000), 0) << "complete";
}

TEST_F(KalvexProTest, IdentificationStoresTheVersionAndAsksForAllStatus)
{
    EXPECT_EQ(Monitor->Version(), -1);
    ASSERT_TRUE(Feed(ValueReply(Reply::Identification, 103, 2)));
    EXPECT_EQ(Monitor->Version(), 103);
    EXPECT_EQ(Monitor->Revision(), -1);
    ASSERT_EQ(Sent.size(), 1u);
    EXPECT_EQ(Sent[0].Code, Command::GetAllStatus);
    EXPECT_EQ(Sent[0].DataLength, 0);
    EXPECT_EQ(Sent[0].Start, 0x80);
    EXPECT_EQ(Sent[0].Address, 0);
    EXPECT_EQ(Sent[0].DeviceType, 127);
}

TEST_F(KalvexProTest, HistoryDumpFillsTheCountersOfItsPart)
{
    // History part one by its layout: 3, 2, 3, 2, 4, 4, 2, 2, 2 bytes after the part byte.
    std::vector<uint8_t> part1 = {1};
    // Value and byte count of each field, in the order they travel. The values differ so that a
    // field read from the wrong place shows. 100000000 needs four bytes, since three groups of
    // seven bits end at 2097151.
    const std::pair<uint32_t, int> fields1[] = {
        {1234, 3}, {250, 2}, {5000, 3}, {800, 2}, {100000000, 4}, {25, 4}, {17, 2}, {9, 2}, {3, 2}};
    for (auto [value, bytes] : fields1)
        for (uint8_t b : Groups(value, bytes))
            part1.push_back(b);
    ASSERT_EQ(part1.size(), 25u);
    std::vector<uint8_t> part2 = {2};
    for (uint32_t v : {1u, 2u, 3u, 4u, 9999u})
        for (uint8_t b : Groups(v, 2))
            part2.push_back(b);

    ASSERT_TRUE(Feed(Msg(Reply::HistoryDump, part1)));
    EXPECT_TRUE(Monitor->Received(TKalvexProInterface::HistoryPartFlag(1)));
    EXPECT_FALSE(Monitor->Received(TKalvexProInterface::HistoryPartFlag(2)));
    ASSERT_TRUE(Feed(Msg(Reply::HistoryDump, part2)));

    // Discharge figures arrive as plain numbers and are shown negative: 1234 in tenths reads as
    // -123.4.
    const std::pair<const char*, const char*> expected[] = {
        {"HIST_AVERAGE_DISCHARGE_AH", "-123.4"},
        {"HIST_AVERAGE_DISCHARGE_SOC", "-25.0"},
        {"HIST_DEEPEST_DISCHARGE_AH", "-500.0"},
        {"HIST_DEEPEST_DISCHARGE_SOC", "-80.0"},
        {"HIST_TOTAL_AMPHOURS_REMOVED", "10000000.0"},
        {"HIST_TOTAL_AMPHOURS_CHARGED", "2.5"},
        {"HIST_NUMBER_OF_CYCLES", "17"},
        {"HIST_NUMBER_OF_SYNCHRONIZATIONS", "9"},
        {"HIST_NUMBER_OF_FULL_DISCHARGES", "3"},
        {"HIST_NUMBER_OF_LOW_BATTERY_ALARMS", "1"},
        {"HIST_NUMBER_OF_MAIN_LOW_VOLTAGE_ALARMS", "2"},
        {"HIST_NUMBER_OF_AUX_LOW_VOLTAGE_ALARMS", "3"},
        {"HIST_NUMBER_OF_MAIN_HIGH_VOLTAGE_ALARMS", "4"},
        {"HIST_NUMBER_OF_AUX_HIGH_VOLTAGE_ALARMS", "9999"},
    };
    for (auto [name, text] : expected)
        EXPECT_EQ(Parameter(name).ValueText, text) << name;
}

TEST_F(KalvexProTest, StatusDumpScalesDaysAndChargeEfficiency)
{
    std::vector<uint8_t> data = {StatusDumpLayout::Marker};
    // 12 days and 3 days (shifted left by 2, low bits noise), 31130/32768 = 95.0 %.
    for (uint32_t v : {12u * 4 + 3, 3u * 4 + 1, 31130u, 77u})
        for (uint8_t b : Groups(v, 3))
            data.push_back(b);
    ASSERT_TRUE(Feed(Msg(Reply::StatusDump, data)));
    // The days arrive as 51 and 13. Dropping the two low bits gives 12 and 3, while rounding 51 /
    // 4 would give 13.
    EXPECT_EQ(Parameter("STAT_DAYS_RUNNING").Value, 12);
    EXPECT_EQ(Parameter("STAT_DAYS_SINCE_SYNCHRONIZED").Value, 3);
    const TDeviceParameter efficiency = Parameter("STAT_CHARGE_EFFICIENCY_FACTOR");
    // 31130 * 1000 / 32768 is just over 950, in tenths of a percent.
    EXPECT_EQ(efficiency.Value, 950);
    EXPECT_EQ(efficiency.ValueText, "95.0");
}

TEST_F(KalvexProTest, FunctionGroupsAreReadByTheVersionsLayout)
{
    // The codes all differ, so two fields read in swapped places would show. 2279 needs two bytes,
    // 17 * 128 + 103, and so does 200, for which only the newer of the two layouts has room.
    KalvexPro::TSettingCodes codes{};
    for (int i = 0; i < SettingCount; ++i)
        codes[static_cast<size_t>(i)] = i + 1;
    codes[26] = 2279;
    codes[31] = 200;
    Identify(103);
    LoadFunctions(codes);
    EXPECT_EQ(Monitor->State().Functions, codes);

    // The same settings from an older monitor: 31 travels in one byte.
    Monitor = std::make_unique<TKalvexProInterface>();
    Identify(102);
    codes[31] = 120;
    LoadFunctions(codes);
    EXPECT_EQ(Monitor->State().Functions, codes);
}

struct RejectCase {
    const char* What;
    TZelLinkMessage Message;
};

TEST_F(KalvexProTest, MalformedRepliesAreRejectedCountedAndStoreNothing)
{
    std::vector<uint8_t> shortGroup1 = {1, 0, 5, 6};
    // Where the number or marker is wrong, the length is that of a good reply, as with the 25
    // bytes of history part 3, so the length cannot be what gets it refused.
    const RejectCase cases[] = {
        {"voltage with two bytes", Msg(Reply::MainBatteryVoltage, {1, 2})},
        {"voltage with four bytes", Msg(Reply::MainBatteryVoltage, {0, 0, 1, 2})},
        {"identification with three bytes", Msg(Reply::Identification, {0, 0, 103})},
        {"function group 7", Msg(Reply::FunctionGroup, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"function group 0", Msg(Reply::FunctionGroup, {0, 0, 0, 0, 0, 0, 0, 0})},
        {"empty function group", Msg(Reply::FunctionGroup, {})},
        {"history part 3", Msg(Reply::HistoryDump, std::vector<uint8_t>(25, 3))},
        {"status dump marker 2", Msg(Reply::StatusDump, {2, 0, 0, 4, 0, 0, 4, 0, 0, 0, 0, 0, 0})},
        // Cut short: the missing bytes would be read as stale data.
        {"short function group", Msg(Reply::FunctionGroup, shortGroup1)},
        {"short history part", Msg(Reply::HistoryDump, {2, 0, 1, 0, 2})},
        {"short status dump", Msg(Reply::StatusDump, {1, 0, 0, 4})},
        {"another device type", Msg(Reply::MainBatteryVoltage, {0, 0, 9}, KalvexPro::LiteTypeCode)},
    };
    // This good reply fixes the type code, which the last case needs, and stores 1250 to compare
    // with. ResetData then clears the received flags but keeps the value, so a flag found set
    // later can only come from a refused reply.
    ASSERT_TRUE(Feed(ValueReply(Reply::MainBatteryVoltage, 1250)));
    Monitor->ResetData();
    int32_t errors = 0;
    for (const RejectCase& c : cases) {
        // A copy and not a reference, so that it keeps the values from before the feed.
        const TKalvexProInterface::TState before = Monitor->State();
        EXPECT_FALSE(Feed(c.Message)) << c.What;
        EXPECT_EQ(Monitor->ErrorCount(), ++errors) << c.What;
        const TKalvexProInterface::TState& after = Monitor->State();
        EXPECT_EQ(after.MainBatteryVoltage, 1250) << c.What;
        EXPECT_EQ(after.Functions, before.Functions) << c.What;
        EXPECT_EQ(after.History, before.History) << c.What;
        EXPECT_EQ(after.DaysRunning, before.DaysRunning) << c.What;
        EXPECT_EQ(after.TypeCode, TypeCode) << c.What;
        EXPECT_EQ(after.Id.Version, -1) << c.What;
        for (int flag = 0; flag < TReplyFlags::DataFlagCount; ++flag)
            EXPECT_FALSE(Monitor->Received(flag)) << c.What << " flag " << flag;
    }
}

TEST_F(KalvexProTest, FirstMessageFixesTheTypeCodeAndTheDefaultName)
{
    // The name is empty until a message tells the type. The first one settles it; a later message
    // from the other type is refused and leaves the name as it was.
    EXPECT_EQ(Monitor->GetName(), "");
    ASSERT_TRUE(Feed(Msg(90, {}, KalvexPro::LiteTypeCode))); // a code without meaning is accepted
    EXPECT_EQ(Monitor->GetName(), "Kalvex Lite");
    EXPECT_FALSE(Feed(Msg(90, {}, KalvexPro::ProTypeCode)));
    EXPECT_EQ(Monitor->GetName(), "Kalvex Lite");
    EXPECT_TRUE(Monitor->SetName("Bay 3 monitor"));
    EXPECT_EQ(Monitor->GetName(), "Bay 3 monitor");
    EXPECT_EQ(Monitor->GetDeviceName(), "");
    EXPECT_EQ(Monitor->GetDescription(), "Battery Monitor");

    auto pro = std::make_unique<TKalvexProInterface>();
    pro->ProcessMessage(Msg(90, {}, KalvexPro::ProTypeCode));
    EXPECT_EQ(pro->GetName(), "Kalvex Pro");
}

TEST_F(KalvexProTest, ErrorCountDrainsOnlyAfterAMinuteWithoutErrors)
{
    const TZelLinkMessage bad = Msg(Reply::MainBatteryVoltage, {1});
    const TZelLinkMessage good = ValueReply(Reply::MainBatteryVoltage, 1);
    Feed(bad);
    // With the errors a second apart, a minute counted from the first one would already be over at
    // the next check, and the count would have dropped.
    Now += 1000;
    Feed(bad);
    ASSERT_EQ(Monitor->ErrorCount(), 2);

    Now += 60000; // exactly a minute after the last error: not yet
    Feed(good);
    EXPECT_EQ(Monitor->ErrorCount(), 2);

    Now += 1;
    Feed(good);
    EXPECT_EQ(Monitor->ErrorCount(), 1);
    Feed(good); // the quiet period is not restarted by forgiving one
    EXPECT_EQ(Monitor->ErrorCount(), 0);
    Feed(good);
    EXPECT_EQ(Monitor->ErrorCount(), 0);

    // A new error restarts the minute.
    Feed(bad);
    Feed(bad);
    Now += 30000;
    // 30000 ms after the errors is too early, and this good reply must not restart the wait: at
    // 60001 ms the next one lowers the count to 1.
    Feed(good);
    EXPECT_EQ(Monitor->ErrorCount(), 2);
    Now += 30001;
    Feed(good);
    EXPECT_EQ(Monitor->ErrorCount(), 1);
}
