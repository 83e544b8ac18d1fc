#pragma once

// A page for tests that mix requests and notifications: replies are matched
// to their request by "sequence", every notification that arrives meanwhile
// is kept, and the test waits for the notification it expects.

#include "PageClient.h"

#include <QJsonObject>
#include <QList>
#include <functional>

class EventPage
{
public:
    bool open(quint16 port);
    void close() { m_page.close(); }
    QString uuid() const { return m_page.uuid(); }

    // Sends "<module>.<command>" with the arguments, uuid and a fresh
    // sequence; answers the reply (an empty object when none came in time).
    QJsonObject call(const QString& cmd, const QJsonObject& args = {}, int timeoutMs = 10000);

    // Waits for a notification that satisfies the predicate (kept ones first)
    // and takes it out of the kept ones; an empty object when none came in time.
    QJsonObject waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs);
    // A stream event ("window.onPluginEventHandler") of that name for the sub-window.
    QJsonObject waitStreamEvent(const QString& event, int wndIndex, int timeoutMs = 20000);
    QList<QJsonObject> notifications() const { return m_notifications; }
    void forgetNotifications() { m_notifications.clear(); }

private:
    bool receive(int timeoutMs);

    PageClient m_page;
    QList<QJsonObject> m_notifications;
    QList<QJsonObject> m_replies;
    int m_nSequence = 0;
};
