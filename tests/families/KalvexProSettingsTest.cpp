#include "KalvexProFixture.h"

using namespace KalvexPro;

namespace {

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
    for (const char* name : {"FUNC_BATTERY_CAPACITYX", "func_battery_capacity", "PAR_MAIN_BATTERY_VOLTAGE",
             "FUNC_UNKNOWN", "", "STAT_INSTALLER_LOCK"})
        EXPECT_FALSE(Monitor->SetParameter(name, 5)) << name;
    EXPECT_EQ(Monitor->State().ProgramFunctions, before.ProgramFunctions);
    EXPECT_EQ(Monitor->State().InstallerLockPassword, 0);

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

    const std::vector<uint8_t> group1 = {1, 1, 72, 2, 3, 4, 5, 2};
    const std::vector<uint8_t> group2 = {2, 7, 0, 8, 9, 10, 11, 12, 9};
    const std::vector<uint8_t> group3 = {3, 0, 14, 11, 8, 0, 17, 10, 7};
    const std::vector<uint8_t> group4 = {4, 0, 20, 9, 6, 0, 23, 5, 4};
    const std::vector<uint8_t> group6 = {6, 127, 35, 1, 14, 1, 2, 1, 1, 3, 1};
    const GroupBytes cases[] = {
        // Older: the self-discharge rate is cut to 125 and sent in one byte.
        {102, {group1, group2, group3, group4, {5, 0, 15, 80, 19, 29, 30, 31, 125, 33}, group6}},
        {103, {group1, group2, group3, group4, {5, 0, 15, 80, 19, 29, 30, 31, 1, 72, 33}, group6}},
    };
    for (const GroupBytes& c : cases) {
        Monitor = std::make_unique<TKalvexProInterface>();
        Identify(c.Version);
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
    EXPECT_EQ(SentData(4)[1], 0);
    EXPECT_EQ(Monitor->State().Functions[25], 99);
}

TEST_F(KalvexProTest, ProgrammingStopsAtTheFirstGroupNotAcknowledged)
{
    struct Case {
        const char* What;
        size_t FailingGroup; // 1..6
        bool Silent;
    };
    const Case cases[] = {
        {"refused group 3", 3, false},
        {"silent group 1", 1, true},
        {"refused group 6", 6, false},
    };
    TSettingCodes codes{};
    codes.fill(1);
    for (const Case& c : cases) {
        Monitor = std::make_unique<TKalvexProInterface>();
        Sent.clear();
        Monitor->OnSend = [&, this](TFamilyInterface*, const TZelLinkMessage& m) {
            Sent.push_back(m);
            if (Sent.size() < c.FailingGroup)
                DeliverLater(Ack());
            else if (c.Silent)
                SilenceLater();
            else
                DeliverLater(Ack(Reply::Refused));
        };
        for (const TSetting& s : Settings)
            Monitor->SetParameter(s.Name, 1);
        EXPECT_FALSE(Monitor->ProgramSettings()) << c.What;
        EXPECT_EQ(Sent.size(), c.FailingGroup) << c.What;
        // The acknowledged groups are taken over, the rest keeps the device's codes.
        for (int group = 1; group <= FunctionGroupCount; ++group) {
            const TFunctionGroupLayout& layout = *FunctionGroupLayout(group, -1);
            for (uint8_t i = 0; i < layout.FieldCount; ++i) {
                const uint8_t index = layout.Fields[i].Index;
                const int32_t expected = static_cast<size_t>(group) < c.FailingGroup && index != 25 ? 1 : 0;
                EXPECT_EQ(Monitor->State().Functions[index], expected) << c.What << " setting " << int(index);
            }
        }
    }
}

TEST_F(KalvexProTest, SettingsChangedDuringAGroupsWaitAreNotRecordedAsProgrammed)
{
    Monitor->SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 100);
    Answer = [this](const TZelLinkMessage& m) {
        if (m.Data[0] == 1)
            Later([this] { Monitor->SetParameter("FUNC_AUTO_SYNC_VOLTAGE", 200); });
        DeliverLater(Ack());
    };
    ASSERT_TRUE(Monitor->ProgramSettings());
    EXPECT_EQ(Monitor->State().Functions[0], 100);
    EXPECT_EQ(Monitor->State().ProgramFunctions[0], 200);
}
