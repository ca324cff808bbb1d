#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <initializer_list>

// What a family interface has heard since a wait began. Its reception sets
// these on the main thread; the waits below clear and watch them.
struct TReplyFlags {
    // Acknowledgement replies: 0 positive, 1 and 2 negative.
    bool Acknowledge[3] = {false, false, false};
    // Data flags, one per reply the family waits for; the family numbers them
    // (the monitor uses its reply codes).
    static constexpr int DataFlagCount = 128;
    std::bitset<DataFlagCount> Data;

    // Set flags through these, so that a wait asleep on them wakes at once.
    void SetAcknowledge(int Reply)
    {
        if (Reply >= 0 && Reply < 3)
            Acknowledge[Reply] = true;
        Wake();
    }
    void SetData(int Flag)
    {
        if (Flag >= 0 && Flag < DataFlagCount)
            Data.set(static_cast<size_t>(Flag));
        Wake();
    }
    bool Refused() const { return Acknowledge[1] || Acknowledge[2]; }

    // Installed by the wait that sleeps on these flags.
    std::function<void()> Waker;
    void Wake()
    {
        if (Waker)
            Waker();
    }
};

// The three waits keep the main thread's event loop running, so that receive
// threads can hand over replies (which set the flags) and the window stays
// live. Everything else queued for the main thread runs too: timer ticks,
// clicks and deliveries from other ports may be handled during a wait.
// The thread sleeps while nothing happens; a time-out is measured on the
// 32-bit tick counter and ends on time across its wrap.

// True when reply 0 arrived and neither reply 1 nor reply 2.
bool WaitForAcknowledge(TReplyFlags& Flags, uint32_t TimeoutMs);

// True when DataFlag arrived and neither reply 1 nor reply 2.
bool WaitForFlag(TReplyFlags& Flags, int DataFlag, uint32_t TimeoutMs);

// True when every flag of DataFlags arrived and neither reply 1 nor reply 2.
bool WaitForAllFlags(TReplyFlags& Flags, std::initializer_list<int> DataFlags, uint32_t TimeoutMs);

// The same for the Count consecutive flags from First.
bool WaitForAllFlags(TReplyFlags& Flags, int First, int Count, uint32_t TimeoutMs);
