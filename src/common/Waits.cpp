#include "common/Waits.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"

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

// The loop the three waits share: for an acknowledgement, or for all the
// Watched data flags.
bool WaitLoop(TReplyFlags& Flags, bool acknowledgeWait, const FlagSet& Watched, uint32_t TimeoutMs)
{
    const uint32_t start = GetTickCount();
    if (acknowledgeWait) {
        Flags.Acknowledge[0] = false;
    } else {
        Flags.Data &= ~Watched;
    }
    Flags.Acknowledge[1] = false;
    Flags.Acknowledge[2] = false;

    for (;;) {
        const uint32_t passed = TicksSince(start);
        if (passed >= TimeoutMs)
            return false;
        const TReplyFlags snapshot = Flags;
        // A data wait with no valid flag to watch can only end by refusal or time-out.
        const bool done = acknowledgeWait
            ? (snapshot.Acknowledge[0] || snapshot.Refused())
            : ((Watched.any() && (snapshot.Data & Watched) == Watched) || snapshot.Refused());
        // Pump once; sleep in it only while the answer is still outstanding.
        PumpEventsOnce(done ? 0 : TimeoutMs - passed);
        if (done)
            return !snapshot.Refused() && (acknowledgeWait ? snapshot.Acknowledge[0] : true);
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
