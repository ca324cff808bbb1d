#pragma once

#include "platform/EventPump.h"

#include <QDeadlineTimer>

#include <functional>

// Runs the event loop until Condition holds or the (generous) deadline
// passes; returns whether it holds. For waiting in tests without fixed sleeps.
inline bool WaitUntil(const std::function<bool()>& Condition, int DeadlineMs = 10000)
{
    QDeadlineTimer deadline(DeadlineMs);
    while (!Condition()) {
        if (deadline.hasExpired())
            return false;
        PumpEventsOnce(20);
    }
    return true;
}
