#include "common/Waits.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"

#include <QEventLoop>
#include <QTimer>

#include <utility>

namespace {

using FlagSet = std::bitset<TReplyFlags::DataFlagCount>;

FlagSet MakeSet(std::initializer_list<int> DataFlags)
{
    FlagSet set;
    for (int flag : DataFlags)
        if (flag >= 0 && flag < TReplyFlags::DataFlagCount)
            set.set(static_cast<size_t>(flag));
    return set;
}

struct TSnapshot {
    bool Acknowledge[3];
    FlagSet Data;
    bool Refused() const { return Acknowledge[1] || Acknowledge[2]; }
};

TSnapshot Take(const TReplyFlags& Flags)
{
    return {{Flags.Acknowledge[0], Flags.Acknowledge[1], Flags.Acknowledge[2]}, Flags.Data};
}

// Puts this wait's waker on the flags and, when the wait ends, gives them
// back to the wait it interrupted, nudging that one to look again: the
// flags it waits for may have arrived while this one ran.
class TWakerScope {
public:
    TWakerScope(TReplyFlags& Flags, std::function<void()> Waker) : F(Flags), Previous(std::move(F.Waker))
    {
        F.Waker = std::move(Waker);
    }
    ~TWakerScope()
    {
        F.Waker = std::move(Previous);
        F.Wake();
    }
    TWakerScope(const TWakerScope&) = delete;
    TWakerScope& operator=(const TWakerScope&) = delete;

private:
    TReplyFlags& F;
    std::function<void()> Previous;
};

// The loop the three waits share: for an acknowledgement, or for all the
// Watched data flags.
bool WaitLoop(TReplyFlags& Flags, bool acknowledgeWait, const FlagSet& Watched, uint32_t TimeoutMs)
{
    const uint32_t start = GetTickCount();
    if (acknowledgeWait)
        Flags.Acknowledge[0] = false;
    else
        Flags.Data &= ~Watched;
    Flags.Acknowledge[1] = false;
    Flags.Acknowledge[2] = false;

    // A data wait with no valid flag to watch can only end by refusal or time-out.
    auto done = [&](const TSnapshot& s) {
        return acknowledgeWait ? (s.Acknowledge[0] || s.Refused())
                               : ((Watched.any() && (s.Data & Watched) == Watched) || s.Refused());
    };

    // The thread sleeps in a local event loop that the deadline or a newly
    // set flag ends; other events (deliveries, timers, clicks) run meanwhile.
    QEventLoop sleeper;
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline, &QTimer::timeout, &sleeper, &QEventLoop::quit);
    TWakerScope waker(Flags, [&sleeper] { sleeper.quit(); });

    for (;;) {
        const uint32_t passed = TicksSince(start);
        if (passed >= TimeoutMs)
            return false;
        const TSnapshot snapshot = Take(Flags);
        PumpEventsOnce(0);
        if (done(snapshot))
            return !snapshot.Refused() && (acknowledgeWait ? snapshot.Acknowledge[0] : true);
        if (done(Take(Flags)))
            continue; // arrived in this pump: decide on the next pass without sleeping
        // The pump itself may have taken the rest of the time.
        const uint32_t spent = TicksSince(start);
        if (spent >= TimeoutMs)
            continue;
        deadline.start(static_cast<int>(TimeoutMs - spent));
        sleeper.exec();
        deadline.stop();
    }
}

} // namespace

bool WaitForAcknowledge(TReplyFlags& Flags, uint32_t TimeoutMs) { return WaitLoop(Flags, true, FlagSet(), TimeoutMs); }

bool WaitForFlag(TReplyFlags& Flags, int DataFlag, uint32_t TimeoutMs)
{
    return WaitLoop(Flags, false, MakeSet({DataFlag}), TimeoutMs);
}

bool WaitForAllFlags(TReplyFlags& Flags, std::initializer_list<int> DataFlags, uint32_t TimeoutMs)
{
    return WaitLoop(Flags, false, MakeSet(DataFlags), TimeoutMs);
}

bool WaitForAllFlags(TReplyFlags& Flags, int First, int Count, uint32_t TimeoutMs)
{
    FlagSet set;
    for (int flag = First; flag < First + Count; ++flag)
        if (flag >= 0 && flag < TReplyFlags::DataFlagCount)
            set.set(static_cast<size_t>(flag));
    return WaitLoop(Flags, false, set, TimeoutMs);
}
