/*
 * Runs a receive thread on scripted bytes and checks how its messages reach the main thread. The
 * thread feeds its input in one call, then blocks in a wait or throws, so each test knows what is
 * still to come. OnMessage is set before Start. Deliveries need the main thread's event loop,
 * which WaitUntil and DrainEvents run; SpinUntil leaves it idle, so that a delivery stays queued.
 */
#include "link/ReceiveThread.h"

#include "LinkFixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

// A receive thread that feeds the bytes it was given, then waits to be
// stopped (or fails, when told to).
class TScriptedThread final : public TReceiveThread {
public:
    TScriptedThread(TBytes Bytes, bool FailAfter = false, const std::string& PortID = "PORT")
        : TReceiveThread(PortID), Bytes(std::move(Bytes)), FailAfter(FailAfter)
    {
    }
    // Stop has to run here, not in the base destructor: Execute reads Bytes and FailAfter, which
    // are gone once this destructor has finished.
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
        // WaitUntil would run the event loop and carry out the delivery before Stop could meet it.
        ASSERT_TRUE(SpinUntil([&] { return thread.DeliveryWaiting(); }));
        if (cleared)
            thread.OnMessage = nullptr;
        thread.Stop();
        EXPECT_FALSE(thread.IsReceiving());
        // Counted before events are drained, so that a delivery left behind in the event queue
        // shows up as a difference. The count is 2 with the handler set and 0 with it cleared.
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
    // Draining events inside the handler invites a second delivery to come in on top of this one.
    // If it did, inside would still be true and overlapped would stay set to the end of the test.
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
    // Feed returns once A has been handed over, and the throw follows. The exception has to end
    // only this thread, which shows as IsReceiving turning false.
    ASSERT_TRUE(WaitUntil([&] { return !thread.IsReceiving(); }));
    EXPECT_EQ(got, std::vector<TZelLinkMessage>{A});
    // Stops a thread that has already ended; the destructor then does so once more.
    thread.Stop();
}

TEST(ReceiveThread, PortsHandingOverAtOnceKeepTheirOrderAndPassADeliveryThatWaits)
{
    // Several threads hand over at the same moment. Each port's messages
    // arrive whole, in order and on the main thread, and while the first
    // port's first delivery waits in a nested event loop, the other ports'
    // deliveries go through.
    constexpr int PortCount = 4;
    constexpr uint8_t PerPort = 30;
    std::map<std::string, std::vector<TZelLinkMessage>> sent;
    TReceived received;
    const auto gotFrom = [&](const std::string& Port) {
        std::vector<TZelLinkMessage> messages;
        for (const auto& [port, msg] : received.Items)
            if (port == Port)
                messages.push_back(msg);
        return messages;
    };
    // P0 is left out when WithFirst is false, because the wait in After runs inside P0's own
    // delivery and P0 cannot finish until that wait returns.
    const auto allFrom = [&](bool WithFirst) {
        for (const auto& [port, messages] : sent)
            if ((WithFirst || port != "P0") && gotFrom(port) != messages)
                return false;
        return true;
    };
    bool othersPassedTheWait = false;
    received.After = [&](const std::string& Port) {
        // The size is 1 only at P0's first delivery, so the wait happens once.
        if (Port == "P0" && gotFrom(Port).size() == 1)
            othersPassedTheWait = WaitUntil([&] { return allFrom(false); }, 60000);
    };
    // Declared after the recorder and the flags its handlers use, so the threads are stopped and
    // destroyed before those go away.
    std::vector<std::unique_ptr<TScriptedThread>> threads;
    for (int p = 0; p < PortCount; ++p) {
        const std::string port = "P" + std::to_string(p);
        TBytes bytes;
        for (uint8_t i = 0; i < PerPort; ++i) {
            sent[port].push_back(MakeMessage(static_cast<uint8_t>(p + 1), 33, i, {i}));
            bytes = Concat({bytes, FrameBytes(sent[port].back())});
        }
        threads.push_back(std::make_unique<TScriptedThread>(bytes, false, port));
        threads.back()->OnMessage = [handler = received.Handler()](TReceiveThread*, const std::string& Port,
                                                                   const TZelLinkMessage& Msg) {
            handler(nullptr, Port, Msg);
        };
    }
    // Started in a loop of their own, so that building the 30 frames of a later port gives the
    // earlier ones no head start.
    for (auto& t : threads)
        t->Start(QThread::NormalPriority);
    ASSERT_TRUE(WaitUntil([&] { return allFrom(true); }, 60000));
    EXPECT_TRUE(othersPassedTheWait);
    EXPECT_TRUE(received.AllOnMainThread);
}
