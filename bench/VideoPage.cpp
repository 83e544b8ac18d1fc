/*
 * Every text the socket delivers goes through onText, connected in the constructor: texts with a
 * "cmd" become time-stamped notifications, all others become replies filed under their "sequence".
 * send stamps each request with the uuid and a rising counter, and call and takeReply look up that
 * same key. streamEvent and streamEvents only scan the stored notifications. open has to succeed
 * first, because the uuid that send attaches comes from the webconnect reply. The waits in open,
 * close and call depend on EventWait::until letting the socket's signals be handled while it
 * waits.
 */
#include "VideoPage.h"

#include "EventWait.h"

#include <QJsonDocument>
#include <QUrl>

namespace {
const QString kStreamEvent = QStringLiteral("window.onPluginEventHandler");
}

VideoPage::VideoPage(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &VideoPage::onText);
}

void VideoPage::onText(const QString& text)
{
    // The time is taken before parsing, so JSON work is not counted in a stream event's timing.
    const Clock::time_point at = Clock::now();
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    // Text that is not a JSON object parses to an empty object and lands among the replies under
    // the empty key. An untaken reply is replaced by a later one with the same sequence.
    if (object.contains(QStringLiteral("cmd")))
        m_notifications.append({object, at});
    else
        m_replies.insert(object.value(QStringLiteral("sequence")).toString(), object);
}

bool VideoPage::open(quint16 port, int timeoutMs, QString* error)
{
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    if (!EventWait::until([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs)) {
        *error = QStringLiteral("the page did not connect: ") + m_socket.errorString();
        return false;
    }
    // webconnect is answered without a sequence of the request's.
    m_socket.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
    // Any reply counts here, since the webconnect answer carries no sequence to match.
    if (!EventWait::until([this] { return !m_replies.isEmpty(); }, timeoutMs)) {
        *error = QStringLiteral("no answer to system.webconnect");
        return false;
    }
    // The first entry in hash order is taken and the rest dropped, so later requests start with an
    // empty hash.
    const QJsonObject reply = m_replies.begin().value();
    m_replies.clear();
    m_uuid = reply.value(QStringLiteral("uuid")).toString();
    // toInt(-1) makes a missing errorCode count as a refusal, and so does an empty uuid.
    if (m_uuid.isEmpty() || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
        *error = QStringLiteral("system.webconnect refused: ") + QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        return false;
    }
    return true;
}

void VideoPage::close()
{
    // Returning early avoids a three-second wait for a state the socket already has.
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket.close();
    EventWait::until([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
}

QString VideoPage::send(const QString& cmd, const QJsonObject& args)
{
    QJsonObject request = args;
    // Pre-incrementing makes the first sequence "1"; as a decimal string it matches the keys
    // onText files replies under.
    const QString sequence = QString::number(++m_sequence);
    // Inserted after the arguments are copied, so cmd, uuid and sequence override same-named keys
    // in args.
    request.insert(QStringLiteral("cmd"), cmd);
    request.insert(QStringLiteral("uuid"), m_uuid);
    request.insert(QStringLiteral("sequence"), sequence);
    m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    return sequence;
}

QJsonObject VideoPage::call(const QString& cmd, const QJsonObject& args, int timeoutMs)
{
    const QString sequence = send(cmd, args);
    // The result of the wait is ignored: on timeout takeReply gives an empty object, and a reply
    // arriving later stays stored until taken.
    EventWait::until([&] { return m_replies.contains(sequence); }, timeoutMs);
    return takeReply(sequence);
}

QJsonObject VideoPage::takeReply(const QString& sequence)
{
    return m_replies.take(sequence);
}

bool VideoPage::streamEvent(const QString& event, int wndIndex, Notification* found) const
{
    // Scans in arrival order, so the earliest match wins; an event without wndIndex reads as -1
    // and can only match -1.
    for (const Notification& n : m_notifications)
        if (n.object.value(QStringLiteral("cmd")).toString() == kStreamEvent
            && n.object.value(QStringLiteral("event")).toString() == event
            && n.object.value(QStringLiteral("wndIndex")).toInt(-1) == wndIndex) {
            if (found)
                *found = n;
            return true;
        }
    return false;
}

QList<VideoPage::Notification> VideoPage::streamEvents() const
{
    QList<Notification> out;
    for (const Notification& n : m_notifications)
        if (n.object.value(QStringLiteral("cmd")).toString() == kStreamEvent)
            out.append(n);
    return out;
}
