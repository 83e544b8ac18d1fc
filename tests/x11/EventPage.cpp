#include "EventPage.h"

#include <QDeadlineTimer>

bool EventPage::open(quint16 port)
{
    return m_page.open(port) && !m_page.webconnect().isEmpty();
}

bool EventPage::receive(int timeoutMs)
{
    const QJsonObject text = m_page.nextObject(timeoutMs);
    if (text.isEmpty())
        return false;
    (text.contains(QStringLiteral("cmd")) ? m_notifications : m_replies).append(text);
    return true;
}

QJsonObject EventPage::call(const QString& cmd, const QJsonObject& args, int timeoutMs)
{
    QJsonObject request = args;
    const QString sequence = QString::number(++m_nSequence);
    request.insert(QStringLiteral("cmd"), cmd);
    request.insert(QStringLiteral("uuid"), m_page.uuid());
    request.insert(QStringLiteral("sequence"), sequence);
    m_page.send(request);
    QDeadlineTimer deadline(timeoutMs);
    do {
        for (int i = 0; i < m_replies.size(); ++i)
            if (m_replies.at(i).value(QStringLiteral("sequence")).toString() == sequence)
                return m_replies.takeAt(i);
    } while (!deadline.hasExpired() && receive(int(qMax<qint64>(1, deadline.remainingTime()))));
    return {};
}

QJsonObject EventPage::waitFor(const std::function<bool(const QJsonObject&)>& match, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        for (int i = 0; i < m_notifications.size(); ++i)
            if (match(m_notifications.at(i)))
                return m_notifications.takeAt(i);
    } while (!deadline.hasExpired() && receive(int(qMax<qint64>(1, deadline.remainingTime()))));
    return {};
}

QJsonObject EventPage::waitStreamEvent(const QString& event, int wndIndex, int timeoutMs)
{
    return waitFor(
        [&](const QJsonObject& n) {
            return n.value(QStringLiteral("cmd")).toString() == QLatin1String("window.onPluginEventHandler")
                && n.value(QStringLiteral("event")).toString() == event
                && n.value(QStringLiteral("wndIndex")).toInt(-1) == wndIndex;
        },
        timeoutMs);
}
