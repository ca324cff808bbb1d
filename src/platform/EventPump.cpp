#include "platform/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void PumpEventsOnce(uint32_t MaxWaitMs)
{
    // Inside a queued delivery the dispatcher counts the events queued
    // before it as taken and would sleep over them; deliver them directly.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (MaxWaitMs == 0)
        return;
    QEventLoop sleeper;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&wake, &QTimer::timeout, &sleeper, &QEventLoop::quit);
    wake.start(static_cast<int>(MaxWaitMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : MaxWaitMs));
    // One pass of a local loop: it returns after handling whatever arrives.
    sleeper.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
