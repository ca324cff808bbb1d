#pragma once

#include <cstdint>

// Runs the main thread's event loop once. Events already queued are always
// delivered, also when this runs inside the delivery of another queued event
// (a wait inside a message delivery must still see other ports' messages).
// With MaxWaitMs > 0 the thread then sleeps until an event arrives or
// MaxWaitMs has passed; it never spins. With 0 it returns at once.
void PumpEventsOnce(uint32_t MaxWaitMs);
