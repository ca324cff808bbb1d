#include "common/Waits.h"
#include "platform/Clock.h"
#include "support/Deadline.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <thread>

namespace {

// Sets a flag from another thread the way a receive thread's hand-over does:
// the change itself runs on the main thread.
void SetFromOtherThread(std::function<void()> change)
{
    std::thread([change] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), change, Qt::QueuedConnection);
    }).join();
}

constexpr uint32_t LongTimeout = 30000;

class WaitsTest : public ::testing::Test {
protected:
    void TearDown() override { SetTickSource({}); }
    TReplyFlags flags;
};

} // namespace

TEST_F(WaitsTest, FlagFromAnotherThreadEndsTheWaitBeforeItsTimeOut)
{
    SetFromOtherThread([this] { flags.SetData(42); });
    const uint32_t start = SteadyTickCount();
    EXPECT_TRUE(WaitForFlag(flags, 42, LongTimeout));
    EXPECT_LT(SteadyTickCount() - start, LongTimeout);
}

TEST_F(WaitsTest, FlagsSeenBeforeTheWaitDoNotCount)
{
    flags.SetData(7);
    flags.SetAcknowledge(0);
    flags.SetAcknowledge(1);
    EXPECT_FALSE(WaitForFlag(flags, 7, 50));
    flags.SetAcknowledge(0);
    EXPECT_FALSE(WaitForAcknowledge(flags, 50));
}

struct AcknowledgeCase {
    std::vector<int> Replies; // delivered together, in one event
    bool Expected;
};

TEST_F(WaitsTest, AcknowledgeWaitEndsOnAnyReplyAndSucceedsOnlyOnAPlainReplyZero)
{
    const AcknowledgeCase cases[] = {
        {{0}, true}, {{1}, false}, {{2}, false}, {{0, 2}, false}, {{1, 0}, false},
    };
    for (const auto& c : cases) {
        SetFromOtherThread([this, replies = c.Replies] {
            for (int r : replies)
                flags.SetAcknowledge(r);
        });
        const uint32_t start = SteadyTickCount();
        EXPECT_EQ(WaitForAcknowledge(flags, LongTimeout), c.Expected);
        EXPECT_LT(SteadyTickCount() - start, LongTimeout);
    }
}

TEST_F(WaitsTest, DataWaitEndsFalseOnANegativeAcknowledgement)
{
    SetFromOtherThread([this] { flags.SetAcknowledge(2); });
    const uint32_t start = SteadyTickCount();
    EXPECT_FALSE(WaitForFlag(flags, 5, LongTimeout));
    EXPECT_LT(SteadyTickCount() - start, LongTimeout);
}

TEST_F(WaitsTest, AllFlagsWaitNeedsEveryFlag)
{
    // The parts arrive one event at a time; the wait must not end on the first.
    int delivered = 0;
    for (int flag : {10, 11, 12, 13, 14, 15})
        SetFromOtherThread([this, flag, &delivered] { flags.SetData(flag); ++delivered; });
    EXPECT_TRUE(WaitForAllFlags(flags, {10, 11, 12, 13, 14, 15}, LongTimeout));
    EXPECT_EQ(delivered, 6);

    SetFromOtherThread([this] { flags.SetData(20); });
    EXPECT_FALSE(WaitForAllFlags(flags, {20, 21}, 200));
}

TEST_F(WaitsTest, OtherEventsRunDuringAWait)
{
    bool ticked = false;
    QTimer::singleShot(10, [&] { ticked = true; flags.SetAcknowledge(0); });
    EXPECT_TRUE(WaitForAcknowledge(flags, LongTimeout));
    EXPECT_TRUE(ticked);
}

TEST_F(WaitsTest, TimeOutEndsOnTimeAcrossTheTickWrap)
{
    // The counter reads 50 ms below its wrap when the wait starts.
    const uint32_t offset = 0xFFFFFFFFu - 50u - SteadyTickCount();
    SetTickSource([offset] { return SteadyTickCount() + offset; });
    const uint32_t start = SteadyTickCount();
    EXPECT_FALSE(WaitForFlag(flags, 3, 300));
    const uint32_t took = SteadyTickCount() - start;
    EXPECT_GE(took, 300u);
    EXPECT_LT(took, LongTimeout);
}

TEST_F(WaitsTest, WaitWithAnUnknownFlagTimesOut)
{
    EXPECT_FALSE(WaitForFlag(flags, TReplyFlags::DataFlagCount, 50));
    EXPECT_FALSE(WaitForFlag(flags, -1, 50));
}

// A wait inside the delivery of a queued event (a message hand-over) must
// still see the events queued behind it, such as other ports' replies.
TEST_F(WaitsTest, WaitInsideAQueuedDeliverySeesEventsQueuedBehindIt)
{
    bool inner = false;
    bool outer = false;
    QMetaObject::invokeMethod(qApp, [&] {
        const uint32_t start = SteadyTickCount();
        inner = WaitForFlag(flags, 1, LongTimeout);
        EXPECT_LT(SteadyTickCount() - start, LongTimeout);
    }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(qApp, [&] { flags.SetData(1); }, Qt::QueuedConnection);
    TReplyFlags outerFlags;
    QMetaObject::invokeMethod(qApp, [&] { outerFlags.SetAcknowledge(0); }, Qt::QueuedConnection);
    outer = WaitForAcknowledge(outerFlags, LongTimeout);
    EXPECT_TRUE(inner);
    EXPECT_TRUE(outer);
}

// An inner wait on the same flags takes the wake-up; the outer one must
// still notice its own flag when the inner one returns.
TEST_F(WaitsTest, NestedWaitsOnTheSameFlagsBothEnd)
{
    bool inner = false;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] { flags.SetData(2); flags.SetAcknowledge(0); });
        inner = WaitForFlag(flags, 2, LongTimeout);
    });
    const uint32_t start = SteadyTickCount();
    EXPECT_TRUE(WaitForAcknowledge(flags, LongTimeout));
    EXPECT_TRUE(inner);
    EXPECT_LT(SteadyTickCount() - start, LongTimeout);
}

TEST_F(WaitsTest, WaitInsideATimerTickEndsOnItsDeadline)
{
    bool ended = false;
    QTimer::singleShot(0, [&] {
        EXPECT_FALSE(WaitForFlag(flags, 4, 100));
        ended = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return ended; }));
}
