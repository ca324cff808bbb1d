#pragma once

#include <cstdint>

// When one of the program's own asks to a device may go. The bus is slow
// (about 218 bytes a second) and shared: an ask sent while its previous
// answer is still on the wire restarts that answer, and the next ask cuts
// it off again. So an ask is withheld while frames of its answer are still
// arriving, and each further ask before its answer has completed waits
// twice as long as the one before, up to a minute; a completed answer
// brings it back to its own interval.
//
// The times are ticks of the program's 32-bit clock, passed in, so that
// differences stay right across the counter's wrap.
class TAskSchedule {
public:
    // Frames of an answer came this recently: more of it is on its way.
    static constexpr uint32_t AnswerArrivingMs = 1000;
    // The longest wait between two asks while their answers do not complete.
    static constexpr uint32_t LongestWaitMs = 60000;

    // IntervalMs between an answer and the next ask; RetryMs sooner after
    // the first ask left unanswered, the wait then doubling. Counted from Now.
    TAskSchedule(uint32_t IntervalMs, uint32_t RetryMs, uint32_t Now);

    // The whole wait has passed since the last ask or answer, and no frame
    // of its answer came within AnswerArrivingMs.
    bool Due(uint32_t Now) const;
    // The ask has gone: its wait starts, longer if the last one is unanswered.
    void Asked(uint32_t Now);
    // A frame of its answer came.
    void AnswerFrame(uint32_t Now);
    // Its answer is complete (or it is not needed for now): the next ask
    // waits its plain interval, from Now.
    void Answered(uint32_t Now);
    // What it waits now between asks.
    uint32_t WaitMs() const;
    // An ask made on demand is wanted until it goes or is answered.
    void Want() { IsWanted = true; }
    bool Wanted() const { return IsWanted; }

private:
    uint32_t IntervalMs;
    uint32_t RetryMs;
    uint32_t Since;                 // the last ask or answer
    uint32_t LastAnswerFrame = 0;
    bool AnswerFrameHeard = false;  // a tick of 0 must not read as "just arrived"
    uint32_t Unanswered = 0;        // asks sent since the last complete answer
    bool IsWanted = false;
};
