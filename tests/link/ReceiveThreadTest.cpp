#include "link/ReceiveThread.h"

#include "LinkFixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// A receive thread that feeds the bytes it was given, then waits to be
// stopped (or fails, when told to).
class TScriptedThread final : public TReceiveThread {
public:
    TScriptedThread(TBytes Bytes, bool FailAfter = false)
        : TReceiveThread("PORT"), Bytes(std::move(Bytes)), FailAfter(FailAfter)
    {
    }
    ~TScriptedThread() override { Stop(); }

protected:
    void Execute() override
    {
        Feed(Bytes.data(), Bytes.size());
        if (FailAfter)
            throw std::runtime_error("lost the port");
        short revents = 0;
        WaitForInput(-1, revents);
    }

private:
    const TBytes Bytes;
    const bool FailAfter;
};

const TZelLinkMessage A = MakeMessage(1, 33, 1, {});
const TZelLinkMessage B = MakeMessage(2, 33, 2, {5});

} // namespace

TEST(ReceiveThread, StopCarriesOutTheDeliveryQueuedWhileTheEventLoopIsIdle)
{
    // With the handler still set the queued message is delivered by Stop;
    // with it cleared (as Close does) nothing is.
    for (const bool cleared : {false, true}) {
        TScriptedThread thread(Concat({FrameBytes(A), FrameBytes(B)}));
        TReceived received;
        auto handler = received.Handler();
        thread.OnMessage = [&](TReceiveThread*, const std::string& Port, const TZelLinkMessage& Msg) {
            handler(nullptr, Port, Msg);
        };
        thread.Start(QThread::NormalPriority);
        ASSERT_TRUE(SpinUntil([&] { return thread.DeliveryWaiting(); }));
        if (cleared)
            thread.OnMessage = nullptr;
        thread.Stop();
        EXPECT_FALSE(thread.IsReceiving());
        const size_t deliveredByStop = received.Items.size();
        DrainEvents();
        EXPECT_EQ(received.Items.size(), deliveredByStop) << "nothing more after Stop";
        if (cleared)
            EXPECT_EQ(deliveredByStop, 0u);
        else
            EXPECT_EQ(received.Messages(), (std::vector<TZelLinkMessage>{A, B}));
        EXPECT_TRUE(received.AllOnMainThread);
    }
}

TEST(ReceiveThread, DeliversOneAtATimeInOrderWhileTheThreadWaits)
{
    TScriptedThread thread(Concat({FrameBytes(A), FrameBytes(B), FrameBytes(A)}));
    std::vector<TZelLinkMessage> got;
    bool overlapped = false;
    bool inside = false;
    thread.OnMessage = [&](TReceiveThread*, const std::string& Port, const TZelLinkMessage& Msg) {
        overlapped = overlapped || inside || Port != "PORT";
        inside = true;
        // The thread waits for this delivery: nothing else is handed over.
        EXPECT_FALSE(thread.DeliveryWaiting());
        got.push_back(Msg);
        DrainEvents();
        inside = false;
    };
    thread.Start(QThread::NormalPriority);
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 3; }));
    EXPECT_EQ(got, (std::vector<TZelLinkMessage>{A, B, A}));
    EXPECT_FALSE(overlapped);
}

TEST(ReceiveThread, AFailureEndsTheThreadQuietlyAfterWhatItDelivered)
{
    TScriptedThread thread(FrameBytes(A), true);
    std::vector<TZelLinkMessage> got;
    thread.OnMessage = [&](TReceiveThread*, const std::string&, const TZelLinkMessage& Msg) { got.push_back(Msg); };
    thread.Start(QThread::NormalPriority);
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsReceiving(); }));
    EXPECT_EQ(got, std::vector<TZelLinkMessage>{A});
    thread.Stop();
}
