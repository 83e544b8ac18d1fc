#include "EventWait.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>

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

bool every(const std::function<bool()>& step, int intervalMs, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    bool due = true;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&due] { due = true; });
    tick.start(intervalMs);
    QEventLoop loop;
    for (;;) {
        if (due) {
            due = false;
            if (step())
                return true;
        }
        if (deadline.hasExpired())
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

QJsonObject replyTo(QWebSocket& page, const QJsonObject& request, int timeoutMs)
{
    QJsonObject reply;
    const auto connection = QObject::connect(&page, &QWebSocket::textMessageReceived, [&reply](const QString& text) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (!message.contains(QStringLiteral("cmd"))) // not a notification
            reply = message;
    });
    page.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    until([&reply] { return !reply.isEmpty(); }, timeoutMs);
    QObject::disconnect(connection);
    return reply;
}

} // namespace EventWait
