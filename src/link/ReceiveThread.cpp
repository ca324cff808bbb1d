#include "link/ReceiveThread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

// The one place where the receive thread and the main thread meet. Held by
// a shared pointer, so that a delivery that closes its own port (and so
// frees the thread) can still finish its bookkeeping here.
struct TReceiveThread::THandOver {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::optional<TZelLinkMessage> Pending; // handed over, not yet taken
    uint64_t Queued = 0;                    // tickets handed out
    uint64_t Done = 0;                      // last ticket delivered (or let go)
    bool Finished = false;                  // the thread's work has ended
    bool Receiving = true;
    // Main thread only: the ticket whose delivery runs further up the stack,
    // and the thread object (null once it is freed).
    uint64_t InDelivery = 0;
    TReceiveThread* Owner = nullptr;
    // Set before the thread starts: where its wake-ups go (null without an
    // application, when only a Stop delivers).
    QObject* Waker = nullptr;
};

namespace {

// A wake-up is made on the receive thread and read on the main thread. Qt's
// lock on its event queue orders the two, but it lives in a library built
// without ThreadSanitizer, which cannot see it: so the event is posted under
// this lock and the main thread takes it before reading the event, an order
// the sanitizer sees and that costs nothing worth counting.
std::mutex PostingMutex;

QEvent::Type WakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

} // namespace

struct TReceiveThread::TWakeEvent final : QEvent {
    explicit TWakeEvent(std::shared_ptr<THandOver> H) : QEvent(WakeEventType()), HandOver(std::move(H)) {}
    const std::shared_ptr<THandOver> HandOver;
};

// Lives on the main thread as a child of the application, which outlives
// every port; the thread, which a delivery may free, is never the receiver.
class TReceiveThread::TWaker final : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* Event) override
    {
        {
            std::lock_guard<std::mutex> posted(PostingMutex);
        }
        if (Event->type() != WakeEventType())
            return QObject::event(Event);
        RunPendingDelivery(static_cast<TWakeEvent*>(Event)->HandOver);
        return true;
    }
};

QObject* TReceiveThread::Waker()
{
    // Made on the main thread, by the first port opened under an application.
    static QPointer<TWaker> waker;
    if (!waker && QCoreApplication::instance())
        waker = new TWaker(QCoreApplication::instance());
    return waker;
}

void RunSetupSteps(std::initializer_list<TSetupStep> Steps)
{
    for (const auto& step : Steps)
        if (!step.Run() && step.Error)
            throw EGeneralCommError(step.Error);
}

TReceiveThread::TReceiveThread(std::string PortID)
    : HandOver(std::make_shared<THandOver>()), Port(std::move(PortID))
{
    HandOver->Owner = this;
    HandOver->Waker = Waker();
    StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (StopFd < 0)
        throw EGeneralCommError("Error creating event for overlapped status operations!");
}

TReceiveThread::~TReceiveThread()
{
    Stop();
    HandOver->Owner = nullptr;
    close(StopFd);
}

void TReceiveThread::Start(QThread::Priority Priority)
{
    Started = true;
    start(Priority);
}

bool TReceiveThread::IsReceiving() const
{
    std::lock_guard<std::mutex> lock(HandOver->Mutex);
    return HandOver->Receiving;
}

bool TReceiveThread::DeliveryWaiting() const
{
    std::lock_guard<std::mutex> lock(HandOver->Mutex);
    return HandOver->Pending.has_value();
}

void TReceiveThread::Stop()
{
    if (!Started)
        return;
    Started = false;
    Terminating = true;
    const uint64_t one = 1;
    (void)!write(StopFd, &one, sizeof one);
    Wake();

    auto h = HandOver;
    for (;;) {
        std::unique_lock<std::mutex> lock(h->Mutex);
        // A delivery of ours that runs further up this stack cannot return
        // before Stop does: let the thread go on without waiting for it.
        if (h->InDelivery != 0 && h->Done < h->InDelivery) {
            h->Done = h->InDelivery;
            h->Changed.notify_all();
        }
        h->Changed.wait(lock, [&] { return h->Pending.has_value() || h->Finished; });
        if (!h->Pending)
            break;
        lock.unlock();
        RunPendingDelivery(h);
    }
    wait();
}

void TReceiveThread::run()
{
    try {
        Execute();
    } catch (...) {
        // Ends quietly, as every reception error does.
    }
    std::unique_lock<std::mutex> lock(HandOver->Mutex);
    // What was handed over is delivered before the thread counts as ended,
    // so that whoever closes a port whose thread has ended loses nothing
    // that it received.
    HandOver->Changed.wait(lock, [&] { return HandOver->Done >= HandOver->Queued; });
    HandOver->Finished = true;
    HandOver->Receiving = false;
    HandOver->Changed.notify_all();
}

TReceiveThread::TWaitResult TReceiveThread::WaitForInput(int Fd, short& Revents)
{
    pollfd fds[2] = {{StopFd, POLLIN, 0}, {Fd, POLLIN, 0}};
    const nfds_t count = Fd >= 0 ? 2 : 1;
    for (;;) {
        Revents = 0;
        const int r = poll(fds, count, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return TWaitResult::Failed;
        }
        if (fds[0].revents != 0 || Terminated())
            return TWaitResult::Stopped;
        Revents = fds[1].revents;
        return TWaitResult::Ready;
    }
}

void TReceiveThread::Feed(const uint8_t* Bytes, size_t Count)
{
    Assembler.Feed(Bytes, Count, [this](const TZelLinkMessage& Msg) { Deliver(Msg); });
}

void TReceiveThread::Deliver(const TZelLinkMessage& Msg)
{
    auto& h = *HandOver;
    std::unique_lock<std::mutex> lock(h.Mutex);
    // One message at a time: the one before must have been delivered. It
    // mostly has, long before the next frame has crossed the bus, so the
    // thread goes back to its port without a wake-up of its own to wait for.
    h.Changed.wait(lock, [&] { return h.Done >= h.Queued; });
    h.Pending = Msg;
    ++h.Queued;
    lock.unlock();
    h.Changed.notify_all(); // a Stop in progress waits for it
    // Wakes the main thread's event loop; a Stop in progress takes the
    // message straight from Pending instead.
    if (h.Waker) {
        std::lock_guard<std::mutex> posting(PostingMutex);
        QCoreApplication::postEvent(h.Waker, new TWakeEvent(HandOver));
    }
}

void TReceiveThread::RunPendingDelivery(const std::shared_ptr<THandOver>& h)
{
    TZelLinkMessage msg;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> lock(h->Mutex);
        if (!h->Pending || !h->Owner)
            return; // already delivered by a Stop
        msg = *h->Pending;
        h->Pending.reset();
        ticket = h->Queued;
    }
    const uint64_t outer = h->InDelivery;
    h->InDelivery = ticket;
    // Copies: the handler may clear OnMessage, or close the port and free
    // the thread, while it runs.
    TReceiveThread* thread = h->Owner;
    const TMessageHandler handler = thread->OnMessage;
    const std::string port = thread->Port;
    // The thread is let go of however the handler ends: one that raises
    // must not leave it waiting for ever, reading nothing more.
    const auto done = [&] {
        h->InDelivery = outer;
        {
            std::lock_guard<std::mutex> lock(h->Mutex);
            h->Done = std::max(h->Done, ticket);
        }
        // Told once the lock is free, so that the thread it wakes does not
        // go straight back to sleep on the lock.
        h->Changed.notify_all();
    };
    try {
        if (handler)
            handler(thread, port, msg);
    } catch (...) {
        done();
        throw;
    }
    done();
}
