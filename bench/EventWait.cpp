#include "EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace EventWait {

bool until(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // A slow tick so that the deadline is noticed even when no socket stirs;
    // progress itself always arrives as an event, so done() is checked after
    // every batch of events, not on the tick.
    QTimer tick;
    tick.start(20);
    QEventLoop loop;
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pause(int ms)
{
    until([] { return false; }, ms);
}

} // namespace EventWait
