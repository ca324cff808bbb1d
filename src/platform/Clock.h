#pragma once

#include <cstdint>
#include <functional>

// The program's one millisecond tick counter: a steady clock cut to 32 bits,
// like the system counter the device protocols were timed against. It wraps
// after about 49.7 days, so a time passed is always taken as an unsigned
// 32-bit difference (TicksSince), never by comparing two tick values.
using TTickSource = std::function<uint32_t()>;

uint32_t GetTickCount();

// Milliseconds from Start to now, correct across a wrap of the counter.
inline uint32_t TicksSince(uint32_t Start) { return GetTickCount() - Start; }

// Replaces the tick source (tests start it just below the wrap). An empty
// source restores the steady clock. Set it on the main thread before use.
void SetTickSource(TTickSource Source);

// The steady clock itself, in milliseconds cut to 32 bits.
uint32_t SteadyTickCount();
