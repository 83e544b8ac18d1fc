#pragma once

// A page of the video bench: a QWebSocket client that introduces itself
// ("system.webconnect"), sends requests with a sequence of their own, and
// keeps every text that comes back: replies by their sequence, notifications
// (texts with a "cmd") with the moment each one arrived, so that a stream
// event can be timed against the request that caused it. Progress happens
// only while the bench's event loop runs.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <chrono>

class VideoPage : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit VideoPage(QObject* parent = nullptr);

    // Connects to ws://127.0.0.1:<port>/ and takes the uuid of webconnect.
    bool open(quint16 port, int timeoutMs, QString* error);
    void close();
    QString uuid() const { return m_uuid; }

    // Sends "<module>.<command>" with the arguments, the uuid and a new
    // sequence, which it answers; does not wait.
    QString send(const QString& cmd, const QJsonObject& args);
    // Sends and waits for the reply; an empty object when none came in time.
    QJsonObject call(const QString& cmd, const QJsonObject& args, int timeoutMs = 10000);
    // The reply to that sequence once it has come (taken out); empty before.
    QJsonObject takeReply(const QString& sequence);

    struct Notification {
        QJsonObject object;
        Clock::time_point at;
    };
    // The first stream event ("window.onPluginEventHandler") of that name for
    // the sub-window; false while none has come.
    bool streamEvent(const QString& event, int wndIndex, Notification* found = nullptr) const;
    // Every stream event so far, oldest first.
    QList<Notification> streamEvents() const;
    void forgetNotifications() { m_notifications.clear(); }

private:
    void onText(const QString& text);

    QWebSocket m_socket;
    QString m_uuid;
    int m_sequence = 0;
    QHash<QString, QJsonObject> m_replies;
    QList<Notification> m_notifications;
};
