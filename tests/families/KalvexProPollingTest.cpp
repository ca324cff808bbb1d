#include "KalvexProFixture.h"

#include <algorithm>

using namespace KalvexPro;

TEST_F(KalvexProTest, ConnectedWhileHeardWithinTwoSeconds)
{
    ExpectConnectedForTwoSecondsAfter(Msg(90, {}), Msg(96, {1}));
}

TEST_F(KalvexProTest, ConnectionSurvivesTheTickCounterWrap)
{
    Now = 0xFFFFFF00u;
    Feed(Msg(90, {}));
    Now += 0x200; // wrapped
    EXPECT_TRUE(Monitor->IsConnected());
    Now += 2000;
    EXPECT_FALSE(Monitor->IsConnected());
}

TEST_F(KalvexProTest, HistoryAndStatusAreAskedForEveryTenSeconds)
{
    ExpectPolledAt(10000, {}, {114, 115});
    for (size_t i = 0; i < Sent.size(); ++i)
        EXPECT_EQ(Sent[i].DataLength, 0);

    // Unanswered: asked again 8 s after the request.
    Sent.clear();
    ExpectPolledAt(8000, {}, {114, 115});

    // Answered: asked again 10 s after the answer. The status dump, left
    // unanswered twice, waits twice as long as before: 16 s.
    Sent.clear();
    Now += 3000;
    std::vector<uint8_t> history(11, 0);
    history[0] = 2;
    ASSERT_TRUE(Feed(Msg(Reply::HistoryDump, history)));
    ExpectPolledAt(10000, {}, {114});
    Sent.clear();
    ExpectPolledAt(3000, {}, {115});
}

namespace {

std::vector<TZelLinkMessage> EverythingBut(int Skip)
{
    std::vector<TZelLinkMessage> all = KalvexProTest::EveryNeededReply();
    if (Skip >= 0)
        all.erase(all.begin() + Skip);
    return all;
}

} // namespace

TEST_F(KalvexProTest, CompleteOnlyWhenEveryReplyHasArrived)
{
    const size_t count = EverythingBut(-1).size();
    ASSERT_EQ(count, 18u);
    for (size_t skip = 0; skip < count; ++skip) {
        Monitor = std::make_unique<TKalvexProInterface>();
        for (const TZelLinkMessage& m : EverythingBut(static_cast<int>(skip)))
            ASSERT_TRUE(Feed(m));
        EXPECT_FALSE(Monitor->IsComplete()) << "without reply " << skip;
    }
    Monitor = std::make_unique<TKalvexProInterface>();
    for (const TZelLinkMessage& m : EverythingBut(-1))
        Feed(m);
    EXPECT_TRUE(Monitor->IsComplete()); // the aux voltage is not needed
}

TEST_F(KalvexProTest, AltEncodingAlsoNeedsTheAuxVoltage)
{
    Feed(ValueReply(Reply::StatusWord, 1u << StatusWordBits::AltEncodingBit));
    for (const TZelLinkMessage& m : EverythingBut(-1))
        if (m.Code != Reply::StatusWord)
            Feed(m);
    EXPECT_FALSE(Monitor->IsComplete());
    Feed(ValueReply(Reply::AuxBatteryVoltage, 1200));
    EXPECT_TRUE(Monitor->IsComplete());
}

// A monitor speaks its values before it is asked for its status word; those
// read before the word named the other encoding were read wrongly, and the
// monitor is complete only once they have come again.
TEST_F(KalvexProTest, ValuesReadBeforeTheEncodingWasKnownAreAwaitedAgain)
{
    for (const TZelLinkMessage& m : EverythingBut(-1))
        if (m.Code != Reply::StatusWord)
            Feed(m);
    Feed(ValueReply(Reply::AuxBatteryVoltage, 1200));
    Feed(ValueReply(Reply::MainBatteryCurrent, 0x10000 | 523)); // -5.23 A in the alternative coding
    Feed(ValueReply(Reply::StatusWord, 1u << StatusWordBits::AltEncodingBit));
    EXPECT_FALSE(Monitor->IsComplete());
    for (uint8_t reply : {Reply::MainBatteryCurrent, Reply::MainBatteryAmpHours, Reply::TimeRemaining})
        Feed(ValueReply(reply, 0x10000 | 523));
    EXPECT_FALSE(Monitor->IsComplete()) << "the temperature is still the one read before";
    Feed(ValueReply(Reply::Temperature, 6464));
    ASSERT_TRUE(Monitor->IsComplete());
    TDeviceParameter current;
    ASSERT_TRUE(Monitor->GetParameter("PAR_MAIN_BATTERY_CURRENT", current));
    EXPECT_EQ(current.Value, -523);
}

TEST_F(KalvexProTest, CompletenessIsKeptUntilResetData)
{
    for (const TZelLinkMessage& m : EverythingBut(-1))
        Feed(m);
    ASSERT_TRUE(Monitor->IsComplete());

    // A later function dump request clears the group flags, yet stays complete.
    Answer = [this](const TZelLinkMessage&) { SilenceLater(); };
    EXPECT_FALSE(Monitor->SendCommand("CMD_GET_FUNCTION_DUMP"));
    EXPECT_TRUE(Monitor->IsComplete());

    Feed(ValueReply(Reply::InstallerLockPassword, 77));
    EXPECT_TRUE(Monitor->ResetData());
    EXPECT_FALSE(Monitor->IsComplete());
    EXPECT_TRUE(Monitor->Received(Reply::InstallerLockPassword)); // not a completeness flag
    EXPECT_EQ(Monitor->Version(), 102);                          // values stay
    EXPECT_EQ(Parameter("PAR_MAIN_BATTERY_VOLTAGE").Value, 1);

    for (const TZelLinkMessage& m : EverythingBut(0))
        Feed(m);
    EXPECT_FALSE(Monitor->IsComplete());
    Feed(ValueReply(Reply::MainBatteryVoltage, 1));
    EXPECT_TRUE(Monitor->IsComplete());
}

TEST_F(KalvexProTest, NotConnectedBeforeAnyMessageEvenRightAfterTheCounterStarts)
{
    // The last-message tick starts at 0; a counter near 0 must not read as "just heard".
    Now = 500;
    Monitor = std::make_unique<TKalvexProInterface>();
    EXPECT_FALSE(Monitor->IsConnected());
    Feed(Msg(90, {}));
    EXPECT_TRUE(Monitor->IsConnected());
}

TEST_F(KalvexProTest, AFailedPollRequestIsNotRepeatedOnEveryPoll)
{
    int attempts = 0;
    Monitor->OnSend = [&attempts](TFamilyInterface*, const TZelLinkMessage&) {
        ++attempts;
        throw EWriteCommError("Write failed!");
    };
    Now += 10000;
    EXPECT_THROW(Monitor->IsConnected(), EWriteCommError);
    EXPECT_THROW(Monitor->IsConnected(), EWriteCommError); // the status request, still due
    EXPECT_EQ(attempts, 2);
    Now += 500;
    EXPECT_FALSE(Monitor->IsConnected());
    EXPECT_EQ(attempts, 2);
}

// On a noisy bus a reply of the contact (identification, then all the
// status) may be lost; the monitor goes on speaking and must not stay
// short of its data, never ready, until it falls silent.
class KalvexProContactTest : public KalvexProTest {
protected:
    // Polls once a second for Seconds, the monitor speaking just before each
    // poll (a code that carries no data); how often it was asked for its
    // identification meanwhile.
    long IdentificationAsksIn(int Seconds, bool Speaking = true)
    {
        Sent.clear();
        for (int s = 0; s < Seconds; ++s) {
            Now += 1000;
            if (Speaking)
                Feed(Msg(90, {}));
            Monitor->IsConnected();
        }
        const std::vector<int> codes = SentCodes();
        return std::count(codes.begin(), codes.end(), KalvexPro::Command::GetId);
    }
};

TEST_F(KalvexProContactTest, WhicheverContactReplyIsLostTheIdentificationIsAskedForAgain)
{
    const std::vector<TZelLinkMessage> all = EveryNeededReply();
    for (size_t lost = 0; lost < all.size(); ++lost) {
        SCOPED_TRACE("without reply " + std::to_string(lost));
        Renew();
        for (size_t i = 0; i < all.size(); ++i) {
            if (i != lost) {
                ASSERT_TRUE(Feed(all[i]));
            }
        }
        EXPECT_EQ(IdentificationAsksIn(4), 0) << "the contact's own replies may still be coming";
        EXPECT_EQ(IdentificationAsksIn(1), 1);
        EXPECT_EQ(IdentificationAsksIn(4), 0);
        EXPECT_EQ(IdentificationAsksIn(1), 1) << "and again while it lacks it";

        ASSERT_TRUE(Feed(all[lost]));
        ASSERT_TRUE(Monitor->IsComplete());
        EXPECT_EQ(IdentificationAsksIn(30), 0) << "complete: never again";
    }
}

TEST_F(KalvexProContactTest, ASilentMonitorIsNotAskedAndItsWaitStartsAgainWhenItSpeaks)
{
    const std::vector<TZelLinkMessage> all = EveryNeededReply();
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_TRUE(Feed(all[i]));
    EXPECT_EQ(IdentificationAsksIn(20, false), 0);
    EXPECT_EQ(IdentificationAsksIn(4), 0);
    EXPECT_EQ(IdentificationAsksIn(1), 1);
}
