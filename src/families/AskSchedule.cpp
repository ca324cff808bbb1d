/*
 * Asked lengthens the wait and Answered resets it; Due compares it with the time elapsed, but
 * first holds back while answer frames are recent.
 */
#include "families/AskSchedule.h"

#include <algorithm>

namespace {
// Past this many doublings every wait is at the limit; the count stops
// there so that it cannot overflow.
constexpr uint32_t MostDoublings = 16;
} // namespace

// Capping RetryMs keeps the subtraction in WaitMs from wrapping below zero.
TAskSchedule::TAskSchedule(uint32_t IntervalMs, uint32_t RetryMs, uint32_t Now)
    : IntervalMs(IntervalMs), RetryMs(std::min(RetryMs, IntervalMs)), Since(Now)
{
}

uint32_t TAskSchedule::WaitMs() const
{
    if (Unanswered == 0)
        return IntervalMs;
    const uint64_t first = IntervalMs - RetryMs;
    // With 10000 and 2000 ms the waits run 8000, 16000, 32000, then 60000; 64 bits hold even the
    // largest shift.
    const uint64_t wait = first << (Unanswered - 1);
    return static_cast<uint32_t>(std::min<uint64_t>(wait, std::max(LongestWaitMs, IntervalMs)));
}

bool TAskSchedule::Due(uint32_t Now) const
{
    if (AnswerFrameHeard && Now - LastAnswerFrame < AnswerArrivingMs)
        return false;
    return Now - Since >= WaitMs();
}

void TAskSchedule::Asked(uint32_t Now)
{
    Since = Now;
    Unanswered = std::min(Unanswered + 1, MostDoublings);
    IsWanted = false;
}

void TAskSchedule::AnswerFrame(uint32_t Now)
{
    LastAnswerFrame = Now;
    AnswerFrameHeard = true;
}

void TAskSchedule::Answered(uint32_t Now)
{
    Since = Now;
    Unanswered = 0;
    IsWanted = false;
}
