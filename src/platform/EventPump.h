#pragma once

#include <cstdint>

// Runs the main thread's event loop once. With MaxWaitMs > 0 and nothing
// pending, the thread sleeps until an event arrives (a message handed over by
// a receive thread, a timer, a window event) or MaxWaitMs has passed; it never
// spins. With MaxWaitMs 0 it handles what is pending and returns at once.
void PumpEventsOnce(uint32_t MaxWaitMs);
