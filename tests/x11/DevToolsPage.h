#pragma once

// The page of a browser as its remote debugging interface (the DevTools
// protocol over a loopback WebSocket) shows it: the test evaluates
// JavaScript in it and gets the value back, promises awaited. GUI thread;
// every wait is bounded.

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QWebSocket>

class DevToolsPage : public QObject
{
    Q_OBJECT

public:
    explicit DevToolsPage(QObject* parent = nullptr);

    // Attaches to the first page of the browser that listens on that port.
    bool attach(quint16 port, int timeoutMs);
    // The value of the expression (awaited when it is a promise); on an
    // exception or a time-out an undefined value, with the reason in *error.
    QJsonValue evaluate(const QString& expression, int timeoutMs = 10000, QString* error = nullptr);
    QString lastError() const { return m_lastError; }

private:
    QWebSocket m_socket;
    int m_nextId = 0;
    QHash<int, QJsonObject> m_answers;
    QString m_lastError;
};
