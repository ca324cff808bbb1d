#include "platform/EventPump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

void PumpEventsOnce(uint32_t MaxWaitMs)
{
    if (MaxWaitMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // WaitForMoreEvents sleeps until something arrives; the timer makes sure
    // "something" includes the deadline. Precise, because coarse timers may
    // fire up to 5% late.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(static_cast<int>(MaxWaitMs > 0x7FFFFFFFu ? 0x7FFFFFFFu : MaxWaitMs));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
