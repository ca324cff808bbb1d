/*
 * Checks when the battery monitor counts as connected, when it asks for its history by itself and
 * when its data is complete. Accepted replies set received flags, IsComplete needs a certain set
 * of them, and ResetData takes that set back while the values stay. The polling test runs on one
 * clock, so each step starts from the moment the step before it ended. The last test reaches the
 * same class through the family registry and a TDeviceInterface.
 */
#include "KalvexVeskFixture.h"

#include "families/FamilyRegistry.h"

using namespace KalvexVesk;

TEST_F(KalvexVeskTest, ConnectedWhileHeardWithinTwoSeconds)
{
    // Code 90 is unknown to the monitor but accepted; the voltage reply has one byte where three
    // are needed and is refused.
    ExpectConnectedForTwoSecondsAfter(Msg(90, {}), Msg(Reply::BatteryVoltage, {1}));
}

// Only the history is polled: 10 s after its last answer, or 8 s after an
// unanswered request.
TEST_F(KalvexVeskTest, HistoryIsAskedForEveryTenSecondsAndNothingElse)
{
    ExpectPolledAt(10000, {}, {Command::GetHistoryDump});
    EXPECT_EQ(Sent[0].DataLength, 0);

    Sent.clear();
    ExpectPolledAt(8000, {}, {Command::GetHistoryDump});

    Sent.clear();
    // The answer comes 3 s after the second request, and the 10 s count from the answer, not from
    // the request.
    Now += 3000;
    ASSERT_TRUE(Feed(HistoryDump()));
    ExpectPolledAt(10000, {}, {Command::GetHistoryDump});
}

TEST_F(KalvexVeskTest, HistoryPollCountsAcrossTheTickCounterWrap)
{
    // The 32-bit counter passes zero after 4001 ms, so 10 s later it reads 5999. Renew comes after
    // the clock is set, so that the new monitor starts counting here.
    Now = 0xFFFFFFFFu - 4000;
    Renew();
    ExpectPolledAt(10000, {}, {Command::GetHistoryDump}); // wrapped
}

TEST_F(KalvexVeskTest, CompleteOnlyOnceEveryReplyHasArrived)
{
    // Version 102 lets the replies come in any order: identifying as 100 would drop a time
    // remaining read earlier, and as 103 a short history.
    const std::vector<TZelLinkMessage> all = EveryNeededReply();
    // Each round holds back one reply and feeds it last, which shows that each of them is needed
    // and that the rest do not suffice.
    for (size_t skip = 0; skip < all.size(); ++skip) {
        Renew();
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != skip) {
                ASSERT_TRUE(Feed(all[i]));
            }
        }
        EXPECT_FALSE(Monitor->IsComplete()) << "without reply " << int(all[skip].Code);
        ASSERT_TRUE(Feed(all[skip]));
        EXPECT_TRUE(Monitor->IsComplete()) << "with reply " << int(all[skip].Code);
    }
}

TEST_F(KalvexVeskTest, ResetDataClearsExactlyTheCompletenessFlags)
{
    for (const TZelLinkMessage& m : EveryNeededReply())
        ASSERT_TRUE(Feed(m));
    // The password is not needed for completeness, so its flag has to outlive ResetData.
    ASSERT_TRUE(Feed(ValueReply(Reply::InstallerLockPassword, 77)));
    ASSERT_TRUE(Monitor->IsComplete());
    // Cached: kept until ResetData.
    EXPECT_TRUE(Monitor->IsComplete());

    EXPECT_TRUE(Monitor->ResetData());
    EXPECT_FALSE(Monitor->IsComplete());
    for (int flag : {VoltageReceived, CurrentReceived, AmpHoursReceived, StateOfChargeReceived, TimeRemainingReceived,
             TemperatureReceived, StatusWordReceived, HistoryReceived, FunctionsReceived, IdReceived})
        EXPECT_FALSE(Monitor->Received(flag)) << flag;
    EXPECT_TRUE(Monitor->Received(PasswordReceived));
    // The values stay.
    EXPECT_EQ(State().MainBatteryVoltage, 1);
    EXPECT_EQ(Monitor->Version(), 102);
    EXPECT_EQ(State().InstallerLockPassword, 77);
}

TEST(KalvexVeskRegistry, TypeCode32IsTheOlderMonitorWithSettings)
{
    const TFamilyRegistry registry = FamilyRegistry();
    std::unique_ptr<TFamilyInterface> family = registry.Create(TypeCode);
    ASSERT_NE(dynamic_cast<TKalvexVeskInterface*>(family.get()), nullptr);
    EXPECT_EQ(family->GetName(), "Kalvex Vesk");
    EXPECT_TRUE(registry.HasSettings(TypeCode));

    TDeviceInterface face("COM1", TypeCode, registry);
    EXPECT_TRUE(face.BeginSettings());
    EXPECT_TRUE(face.SetParameter("FUNC_BATTERY_CAPACITY", 180));
    TDeviceParameter p;
    EXPECT_TRUE(face.GetParameter("PAR_BATTERY_VOLTAGE", p));
    EXPECT_EQ(p.Subgroup, "Battery");
}
