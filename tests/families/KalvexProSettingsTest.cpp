/*
 * Checks how setup codes are limited, written to the monitor and taken over once it acknowledges
 * them. SetParameter changes only the programming copy, ProgramFunctions. ProgramSettings sends
 * that copy as six function groups, one after the other, and the codes of a group reach Functions
 * when it is acknowledged. The tests play the monitor: a send handler records each message and
 * queues the answer the write is waiting for. The version decides some ranges and the width of the
 * self-discharge rate, so where a test identifies the monitor it does so before setting anything.
 */
#include "KalvexProFixture.h"

using namespace KalvexPro;

namespace {

// One SetParameter call. Index is the setting's place in the code array, and Stored is what the
// programming copy holds after the limits of Version.
struct ClampCase {
    const char* Name;
    int32_t Version;
    int32_t Value;
    int Index;
    int32_t Stored;
};

} // namespace

TEST_F(KalvexProTest, SettingsAreLimitedToTheirRangeForTheVersion)
{
    // A value beyond the range moves to the nearest end and the call still returns true: 5000
    // becomes 2279 and -1 becomes 0. The alarm delays end at 11 for version 102 and at 12 for 103.
    const ClampCase cases[] = {
        {"FUNC_BATTERY_CAPACITY", 102, 5000, 26, 2279},
        {"FUNC_BATTERY_CAPACITY", 102, 2279, 26, 2279},
        {"FUNC_DISCHARGE_FLOOR", 102, -1, 3, 0},
        {"FUNC_DISCHARGE_FLOOR", 102, 99, 3, 99},
        {"FUNC_AUTO_SYNC_VOLTAGE", 102, 251, 0, 250},
        {"FUNC_DISPLAY_PARAMETER", 102, 255, 33, 255},
        {"FUNC_SETUP_LOCK", 102, 7, 42, 1},
        {"FUNC_SELF_DISCHARGE_RATE", 102, 200, 31, 200}, // limited to one byte only when programmed
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 102, 12, 9, 11},
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 103, 12, 9, 12},
        {"FUNC_LOW_BATTERY_ALARM_ON_DELAY", 103, 13, 9, 12},
        {"FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY", 102, 12, 14, 11},
        {"FUNC_MAIN_LOW_VOLTAGE_ALARM_ON_DELAY", 103, 12, 14, 12},
        {"FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY", 102, 12, 17, 11},
        {"FUNC_AUX_LOW_VOLTAGE_ALARM_ON_DELAY", 103, 12, 17, 12},
        {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY", 102, 12, 20, 11},
        {"FUNC_MAIN_HIGH_VOLTAGE_ALARM_ON_DELAY", 103, 12, 20, 12},
        {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY", 102, 12, 23, 11},
        {"FUNC_AUX_HIGH_VOLTAGE_ALARM_ON_DELAY", 103, 12, 23, 12},
        {"FUNC_AUTO_SYNC_TIME", 103, 12, 2, 11}, // not an alarm delay
    };
    for (const ClampCase& c : cases) {
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(c.Version);
        EXPECT_TRUE(Monitor->SetParameter(c.Name, c.Value)) << c.Name;
        EXPECT_EQ(Monitor->State().ProgramFunctions[static_cast<size_t>(c.Index)], c.Stored)
            << c.Name << " version " << c.Version << " value " << c.Value;
        EXPECT_EQ(Monitor->State().Functions[static_cast<size_t>(c.Index)], 0) << "only the programming copy";
    }
}

TEST_F(KalvexProTest, SetParameterRefusesOtherNamesAndSendsNothing)
{
    const TKalvexProInterface::TState before = Monitor->State();
    // A name must match in full and in letter case. Being readable does not make an item settable,
    // as the battery voltage shows.
    for (const char* name : {"FUNC_BATTERY_CAPACITYX", "func_battery_capacity", "PAR_MAIN_BATTERY_VOLTAGE",
             "FUNC_UNKNOWN", "", "STAT_INSTALLER_LOCK"})
        EXPECT_FALSE(Monitor->SetParameter(name, 5)) << name;
    EXPECT_EQ(Monitor->State().ProgramFunctions, before.ProgramFunctions);
    EXPECT_EQ(Monitor->State().InstallerLockPassword, 0);

    // The password is limited to 0..65535 and not wrapped; 70000 cut to 16 bits would leave 4464.
    EXPECT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", 70000));
    EXPECT_EQ(Monitor->State().InstallerLockPassword, 65535);
    EXPECT_TRUE(Monitor->SetParameter("STAT_INSTALLER_LOCK_PASSWORD", -3));
    EXPECT_EQ(Monitor->State().InstallerLockPassword, 0);
    EXPECT_TRUE(Sent.empty());
}

TEST_F(KalvexProTest, BeginSettingsStartsFromTheMonitorsCodes)
{
    TSettingCodes codes{};
    codes[5] = 2;
    codes[40] = 1;
    LoadFunctions(codes);
    // Without this copy a write would replace the settings nobody touched with the zeros of the
    // programming copy.
    EXPECT_TRUE(Monitor->BeginSettings());
    EXPECT_EQ(Monitor->State().ProgramFunctions, codes);
}

namespace {

struct GroupBytes {
    int32_t Version;
    std::vector<std::vector<uint8_t>> Groups; // data bytes of groups 1..6
};

} // namespace

TEST_F(KalvexProTest, ProgrammingWritesSixAcknowledgedGroups)
{
    // Each within its range for every version; 0 (200), 26 (2000) and 31 (200)
    // need two bytes, 33 (255) more than seven bits.
    const TSettingCodes codes = {200, 2, 3, 4, 5, 2, 7, 8, 9, 10, 11, 12, 9, 14, 11, 8, 17, 10, 7, 20, 9, 6, 23, 5, 4,
        0, 2000, 19, 29, 30, 31, 200, 33, 255, 35, 1, 14, 1, 2, 1, 1, 3, 1};

    // A group's bytes are its number and then its codes. 200 goes as 1, 72 because 128 + 72 = 200.
    // The place decides the width, not the value, so the 8 in group 2 still takes two bytes, 0 and
    // 8.
    const std::vector<uint8_t> group1 = {1, 1, 72, 2, 3, 4, 5, 2};
    const std::vector<uint8_t> group2 = {2, 7, 0, 8, 9, 10, 11, 12, 9};
    const std::vector<uint8_t> group3 = {3, 0, 14, 11, 8, 0, 17, 10, 7};
    const std::vector<uint8_t> group4 = {4, 0, 20, 9, 6, 0, 23, 5, 4};
    // Setting 33 has a single byte, so 255 is sent as 127, while the checks below expect 255 to be
    // kept.
    const std::vector<uint8_t> group6 = {6, 127, 35, 1, 14, 1, 2, 1, 1, 3, 1};
    const GroupBytes cases[] = {
        // Older: the self-discharge rate is cut to 125 and sent in one byte.
        {102, {group1, group2, group3, group4, {5, 0, 15, 80, 19, 29, 30, 31, 125, 33}, group6}},
        {103, {group1, group2, group3, group4, {5, 0, 15, 80, 19, 29, 30, 31, 1, 72, 33}, group6}},
    };
    for (const GroupBytes& c : cases) {
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(c.Version);
        // Set after Identify, so that Sent holds the six groups and nothing that identification
        // may send.
        Monitor->OnSend = [this](TFamilyInterface*, const TZelLinkMessage& m) {
            Sent.push_back(m);
            DeliverLater(Ack());
        };
        for (const TSetting& s : Settings)
            ASSERT_TRUE(Monitor->SetParameter(s.Name, codes[s.Index]));

        EXPECT_TRUE(Monitor->ProgramSettings()) << c.Version;
        ASSERT_EQ(Sent.size(), 6u);
        for (size_t g = 0; g < 6; ++g) {
            EXPECT_EQ(Sent[g].Code, Command::FunctionGroup);
            EXPECT_EQ(SentData(g), c.Groups[g]) << "version " << c.Version << " group " << g + 1;
        }
        const TKalvexProInterface::TState& s = Monitor->State();
        TSettingCodes expected = codes;
        // Functions must show the rate after the cut, or it would claim a code the monitor was not
        // sent.
        if (c.Version < NewerVersion)
            expected[31] = 125;
        EXPECT_EQ(s.ProgramFunctions[31], expected[31]);
        EXPECT_EQ(s.Functions, expected) << "Functions holds what was programmed";
        EXPECT_EQ(Parameter("FUNC_DISPLAY_PARAMETER").Value, 255);
        Sent.clear();
    }
}

TEST_F(KalvexProTest, SelfDischargeRateIsCutOnlyWhenItsGroupIsWritten)
{
    // An older monitor that stops acknowledging before group 5: the rate was
    // never written, so the programming copy keeps what was set.
    Identify(102);
    Monitor->BeginSettings();
    ASSERT_TRUE(Monitor->SetParameter("FUNC_SELF_DISCHARGE_RATE", 200));
    // Sent already includes the message being answered. Groups 1 and 2 are acknowledged and group
    // 3 is refused, so the write ends before group 5, which carries the rate.
    Answer = [this](const TZelLinkMessage&) {
        if (Sent.size() < 3)
            DeliverLater(Ack());
        else
            DeliverLater(Ack(Reply::Refused));
    };
    EXPECT_FALSE(Monitor->ProgramSettings());
    ASSERT_EQ(Sent.size(), 3u);
    EXPECT_EQ(Monitor->State().ProgramFunctions[31], 200);
    EXPECT_EQ(Monitor->State().Functions[31], 0);
}

TEST_F(KalvexProTest, UnnamedSettingKeepsItsValueButIsSentAsZero)
{
    TSettingCodes inDevice{};
    inDevice[25] = 99;
    LoadFunctions(inDevice);
    Monitor->BeginSettings();
    Answer = [this](const TZelLinkMessage&) { DeliverLater(Ack()); };
    ASSERT_TRUE(Monitor->ProgramSettings());
    // Group 5 starts with setting 25, so the byte after the group number must be 0 although
    // BeginSettings copied 99. Functions keeps the 99 the monitor reported, not the 0 that was
    // sent.
    EXPECT_EQ(SentData(4)[1], 0);
    EXPECT_EQ(Monitor->State().Functions[25], 99);
}

// What the monitor answers to each message of a settings write, in turn.
enum class TGroupAnswer : uint8_t { Ack, Silent, Refused };

struct TWriteCase {
    const char* What;
    std::vector<TGroupAnswer> Answers; // one per message sent; after the last, Ack
    std::vector<int> GroupsSent;       // the group of each message sent
    TExchangeFailure Failure;
    int Group;   // where it stopped, 0 when it did not
    int Repeats;
};

TEST_F(KalvexProTest, AGroupNotAcknowledgedIsSentAgainAtMostTwiceAndARefusalStands)
{
    using A = TGroupAnswer;
    // A group left silent is sent up to three times, then the write gives up: 1, 2, 3, 3, 3 has
    // two repeats. A refusal ends the write at once, even after a silence. Repeats adds up over
    // the groups, as with 2 and 5 silent once each.
    const TWriteCase cases[] = {
        {"all acknowledged", {}, {1, 2, 3, 4, 5, 6}, TExchangeFailure::None, 0, 0},
        {"group 3 silent once", {A::Ack, A::Ack, A::Silent}, {1, 2, 3, 3, 4, 5, 6}, TExchangeFailure::None, 0, 1},
        {"group 3 silent twice", {A::Ack, A::Ack, A::Silent, A::Silent}, {1, 2, 3, 3, 3, 4, 5, 6},
            TExchangeFailure::None, 0, 2},
        {"groups 2 and 5 silent once each", {A::Ack, A::Silent, A::Ack, A::Ack, A::Ack, A::Silent},
            {1, 2, 2, 3, 4, 5, 5, 6}, TExchangeFailure::None, 0, 2},
        {"group 3 silent three times", {A::Ack, A::Ack, A::Silent, A::Silent, A::Silent}, {1, 2, 3, 3, 3},
            TExchangeFailure::NotAcknowledged, 3, 2},
        {"group 1 silent for ever", {A::Silent, A::Silent, A::Silent}, {1, 1, 1}, TExchangeFailure::NotAcknowledged,
            1, 2},
        {"group 3 refused", {A::Ack, A::Ack, A::Refused}, {1, 2, 3}, TExchangeFailure::Refused, 3, 0},
        {"group 6 refused after a silence", {A::Ack, A::Ack, A::Ack, A::Ack, A::Ack, A::Silent, A::Refused},
            {1, 2, 3, 4, 5, 6, 6}, TExchangeFailure::Refused, 6, 1},
    };
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.What);
        Monitor = std::make_unique<TKalvexProInterface>();
        Sent.clear();
        Monitor->OnSend = [&, this](TFamilyInterface*, const TZelLinkMessage& m) {
            Sent.push_back(m);
            // The message was added just above, so the size of Sent is its number counted from 1.
            const A answer = Sent.size() <= c.Answers.size() ? c.Answers[Sent.size() - 1] : A::Ack;
            if (answer == A::Silent)
                SilenceLater();
            else
                DeliverLater(Ack(answer == A::Ack ? Reply::Acknowledge : Reply::Refused));
        };
        // 1 is within the range of each setting and differs from the 0 a new monitor starts with,
        // so codes taken over can be told from those left alone.
        for (const TSetting& s : Settings)
            Monitor->SetParameter(s.Name, 1);
        EXPECT_EQ(Monitor->ProgramSettings(), c.Failure == TExchangeFailure::None);
        std::vector<int> groups;
        for (const TZelLinkMessage& m : Sent)
            groups.push_back(m.Data[0]);
        EXPECT_EQ(groups, c.GroupsSent);
        const TExchangeOutcome& outcome = Monitor->LastExchange();
        EXPECT_EQ(outcome.Failure, c.Failure);
        EXPECT_EQ(outcome.Group, c.Group);
        EXPECT_EQ(outcome.GroupCount, FunctionGroupCount);
        EXPECT_EQ(outcome.Repeats, c.Repeats);
        EXPECT_EQ(outcome.TimeoutMs, 1000u);
        // The acknowledged groups are taken over, the rest keeps the device's codes.
        const int acknowledged = c.Group == 0 ? FunctionGroupCount : c.Group - 1;
        for (int group = 1; group <= FunctionGroupCount; ++group) {
            // The monitors of this test are not identified, so the layout is asked for with -1,
            // the unknown version.
            const TFunctionGroupLayout& layout = *FunctionGroupLayout(group, -1);
            for (uint8_t i = 0; i < layout.FieldCount; ++i) {
                const uint8_t index = layout.Fields[i].Index;
                const int32_t expected = group <= acknowledged && index != 25 ? 1 : 0;
                EXPECT_EQ(Monitor->State().Functions[index], expected) << "setting " << int(index);
            }
        }
    }
}

// The family's one answer to what a monitor of a version holds: what
// SetParameter and the group write make of the codes.
TEST_F(KalvexProTest, ProgrammedCodesAreWhatTheWriteLeavesInTheMonitor)
{
    // The unnamed setting has no entry in Settings and stays 0. The rate gets 200, which is within
    // its range, so that the cut to one byte shows apart from the range limit.
    TSettingCodes codes{};
    for (const TSetting& s : Settings)
        codes[s.Index] = s.LargestNewer + 5; // beyond every range
    codes[SelfDischargeRateSetting] = 200;
    for (int32_t version : {102, 103}) {
        SCOPED_TRACE(version);
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(version);
        Monitor->OnSend = [this](TFamilyInterface*, const TZelLinkMessage&) { DeliverLater(Ack()); };
        for (const TSetting& s : Settings)
            Monitor->SetParameter(s.Name, codes[s.Index]);
        ASSERT_TRUE(Monitor->ProgramSettings());
        TSettingCodes held = Monitor->State().Functions;
        // A write does not take over the unnamed setting, while ProgrammedCodes passes it through,
        // so its place is made equal before comparing.
        held[UnnamedSetting] = codes[UnnamedSetting];
        EXPECT_EQ(TKalvexProInterface::ProgrammedCodes(codes, version), held);
    }
    const TSettingCodes older = TKalvexProInterface::ProgrammedCodes(codes, 102);
    EXPECT_EQ(older[SelfDischargeRateSetting], OneByteSelfDischargeLimit);
    EXPECT_EQ(older[9], 11);
    EXPECT_EQ(TKalvexProInterface::ProgrammedCodes(codes, 103)[SelfDischargeRateSetting], 200);
}

TEST_F(KalvexProTest, SettingsChangedDuringAGroupsWaitAreNotRecordedAsProgrammed)
{
    Monitor->SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 100);
    Answer = [this](const TZelLinkMessage& m) {
        // The change is queued ahead of the acknowledgement, so it lands while group 1, which
        // carries this setting, is waiting. The monitor was sent 100, so Functions must become 100
        // and not the 200 now in the programming copy.
        if (m.Data[0] == 1)
            Later([this] { Monitor->SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 200); });
        DeliverLater(Ack());
    };
    ASSERT_TRUE(Monitor->ProgramSettings());
    EXPECT_EQ(Monitor->State().Functions[0], 100);
    EXPECT_EQ(Monitor->State().ProgramFunctions[0], 200);
}
