#pragma once

// A page as the tests see it: a real QWebSocket client on 127.0.0.1 that
// sends request texts and waits for the texts the service sends back.

#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QWebSocket>

class PageClient : public QObject
{
    Q_OBJECT

public:
    explicit PageClient(QObject* parent = nullptr);

    bool open(quint16 port, int timeoutMs = 5000);
    bool isOpen() const;
    void close();

    void send(const QString& text);
    void send(const QJsonObject& request);

    // Next text received (waits up to timeoutMs); a null QString when none came.
    QString next(int timeoutMs = 5000);
    QJsonObject nextObject(int timeoutMs = 5000);
    // Sends the request and returns the next text parsed as an object.
    QJsonObject request(const QJsonObject& request, int timeoutMs = 5000);

    // "system.webconnect": returns the connection uuid from the reply and
    // keeps it as this page's uuid.
    QString webconnect();

    // Asserts that `text` gets no answer: sends it, then a version request
    // tagged with a fresh sequence, and checks that the first text to come
    // back is that version reply. The service answers in order, so anything
    // the first text provoked would arrive before it.
    bool sendExpectingNoReply(const QString& text, QString* received = nullptr);

    QString uuid() const { return m_uuid; }
    int pending() const { return m_received.size(); }
    QWebSocket& socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QStringList m_received;
    int m_nextTag = 0;
    QString m_uuid;
};
