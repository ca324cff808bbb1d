#include "TarvixFixture.h"

using namespace Tarvix;

TEST_F(TarvixTest, ConnectedWhileHeardWithinTwoSeconds)
{
    ExpectConnectedForTwoSecondsAfter(Flagged(Reply::DCInVoltage, 1), Msg(Reply::DCInVoltage, {0}));
}

// Only firmware 500 of an inverter model is asked, once it has been silent
// for more than 1.5 s; while it stays silent, 1.5 s after the poll, then
// each wait twice the one before.
TEST_F(TarvixTest, OnlyTheSilentFirmwareIsPolledAfterOneAndAHalfSeconds)
{
    struct Case {
        int32_t Version; // -1: never identified
        bool Polled;
    };
    const Case cases[] = {{500, true}, {499, false}, {501, false}, {0, false}, {-1, false}};
    for (const Case& c : cases) {
        FreshInverter(TypeCode);
        if (c.Version >= 0)
            Identify(c.Version);
        Sent.clear();
        Now += 1500;
        EXPECT_TRUE(Inverter->IsConnected());
        EXPECT_TRUE(Sent.empty()) << c.Version;
        Now += 100; // 1.6 s of silence
        EXPECT_TRUE(Inverter->IsConnected());
        ASSERT_EQ(Sent.size(), c.Polled ? 1u : 0u) << c.Version;
        if (c.Polled)
            ExpectRequest(0, Command::Poll, {}, "poll");
        Now += 401; // 2 s of silence: no longer connected
        EXPECT_FALSE(Inverter->IsConnected()) << c.Version;
        EXPECT_EQ(Sent.size(), c.Polled ? 1u : 0u) << c.Version;
        for (const uint32_t wait : {1500u, 3000u, 6000u}) {
            const size_t before = Sent.size();
            Now += wait - 401 - 1; // the wait counts from the last poll
            Inverter->IsConnected();
            EXPECT_EQ(Sent.size(), before) << c.Version << " " << wait;
            Now += 1;
            Inverter->IsConnected();
            EXPECT_EQ(Sent.size(), before + (c.Polled ? 1u : 0u)) << c.Version << " " << wait;
            Now += 401;
        }
    }
}

TEST_F(TarvixTest, AnAnswerStopsThePollAndTheSilenceCountsAcrossTheWrap)
{
    Now = 0xFFFFFA00u;
    Identify(PolledVersion);
    Now += 1501; // wraps
    Inverter->IsConnected();
    EXPECT_EQ(SentCodes(), std::vector<int>{Command::Poll});
    ASSERT_TRUE(Feed(Flagged(Reply::ACOutVoltage, 230000)));
    Now += 1500;
    EXPECT_TRUE(Inverter->IsConnected());
    EXPECT_EQ(Sent.size(), 1u);
}

TEST_F(TarvixTest, CompleteOnlyWhenEveryNeededReplyHasArrived)
{
    const std::vector<TZelLinkMessage> all = EveryNeededReply();
    ASSERT_EQ(all.size(), 16u);
    for (size_t skip = 0; skip < all.size(); ++skip) {
        Inverter = std::make_unique<TTarvixInterface>();
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != skip) {
                ASSERT_TRUE(Feed(all[i]));
            }
        }
        // Neither reply 21 nor the front panel stands in for the missing one.
        ASSERT_TRUE(Feed(Flagged(Reply::Reply21, 1)));
        ASSERT_TRUE(Feed(Number4(Reply::FrontPanel, 1)));
        EXPECT_FALSE(Inverter->IsComplete()) << "without reply " << int(all[skip].Code);
    }
    Inverter = std::make_unique<TTarvixInterface>();
    for (const TZelLinkMessage& m : all)
        ASSERT_TRUE(Feed(m));
    EXPECT_TRUE(Inverter->IsComplete()); // without 21 and the front panel
}

TEST_F(TarvixTest, MeasurementsNotValidNowCountButStatusNotValidNowDoesNot)
{
    std::vector<TZelLinkMessage> all = EveryNeededReply();
    for (TZelLinkMessage& m : all)
        if (FindReply(m.Code)->Coding == TReplyCoding::Flagged)
            m.Data[0] = 1;
    for (const TZelLinkMessage& m : all)
        ASSERT_TRUE(Feed(m));
    EXPECT_FALSE(Inverter->IsComplete());
    ASSERT_TRUE(Feed(Flagged(Reply::DCStatus, 0)));
    EXPECT_FALSE(Inverter->IsComplete());
    ASSERT_TRUE(Feed(Flagged(Reply::ACStatus, 0)));
    EXPECT_TRUE(Inverter->IsComplete());
}

// ResetData marks every reply missing again but keeps the values.
TEST_F(TarvixTest, ResetDataClearsTheReceivedFlagsNotTheValues)
{
    for (const TZelLinkMessage& m : EveryNeededReply(PolledVersion))
        ASSERT_TRUE(Feed(m));
    ASSERT_TRUE(Feed(Flagged(Reply::Reply21, 100)));
    ASSERT_TRUE(Inverter->IsComplete());
    EXPECT_TRUE(Inverter->ResetData());
    EXPECT_FALSE(Inverter->IsComplete());
    for (const TCodedReply& r : Replies)
        EXPECT_FALSE(Inverter->Received(r.Code)) << int(r.Code);
    EXPECT_EQ(Inverter->Version(), PolledVersion);
    EXPECT_EQ(Inverter->GetDeviceName(), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(Parameter("PAR_DC_IN_VOLTAGE").Value, 10);
    // Complete again once everything has come again.
    for (const TZelLinkMessage& m : EveryNeededReply(PolledVersion))
        ASSERT_TRUE(Feed(m));
    EXPECT_TRUE(Inverter->IsComplete());
}

// Once complete, it stays so until ResetData, whatever comes.
TEST_F(TarvixTest, CompletenessStaysUntilReset)
{
    for (const TZelLinkMessage& m : EveryNeededReply())
        ASSERT_TRUE(Feed(m));
    ASSERT_TRUE(Inverter->IsComplete());
    EXPECT_FALSE(Feed(Msg(Reply::DeviceName, {1, 2})));
    EXPECT_TRUE(Inverter->IsComplete());
}

TEST_F(TarvixTest, NamesAndDescription)
{
    EXPECT_EQ(Inverter->GetName(), ""); // no model known yet
    EXPECT_EQ(Inverter->GetDescription(), "DC to AC Sinewave Inverter");
    EXPECT_EQ(Inverter->GetDeviceName(), "");
    ASSERT_TRUE(Feed(Msg(90, {})));
    EXPECT_EQ(Inverter->GetName(), "Tarvix 150");
    EXPECT_TRUE(Inverter->SetName("Workshop inverter"));
    EXPECT_EQ(Inverter->GetName(), "Workshop inverter");
    EXPECT_TRUE(Inverter->SetName(""));
    EXPECT_EQ(Inverter->GetName(), "Tarvix 150");
}
