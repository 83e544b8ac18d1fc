#pragma once

// One HTTP request on a TCP connection of its own, as the service's HTTP
// transport wants it: connect, write the request, read the response, and
// wait for the server to close the connection ("Connection: close"). The
// round trip is timed from just before the connect to the last byte of the
// response; the server's close comes after that and is waited for, but not
// counted in the round trip.

#include "HttpResponse.h"

#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

class HttpExchange : public QObject
{
    Q_OBJECT

public:
    // Longest wait for the response and the close, from the connect on,
    // unless start() is given another (a held long poll needs more).
    static constexpr int kTimeoutMs = 5000;

    explicit HttpExchange(QObject* parent = nullptr);
    // May come while the exchange is in flight (its client gave up).
    ~HttpExchange() override;

    void start(quint16 port, const QByteArray& request, int timeoutMs = kTimeoutMs);

    // Valid once finished() was emitted.
    bool ok() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    const HttpResponse& response() const { return m_response; }
    qint64 roundTripNs() const;

signals:
    // Always emitted exactly once, successful or not.
    void finished(HttpExchange* exchange);

private slots:
    void onConnected();
    void onReadyRead();
    void onDisconnected();
    void onError(QAbstractSocket::SocketError error);
    void onTimeout();

private:
    void finish(const QString& error);

    QTcpSocket m_socket;
    QTimer m_timeout;
    int m_timeoutMs = kTimeoutMs;
    QByteArray m_request;
    QByteArray m_raw;
    HttpResponse m_response;
    bool m_complete = false;
    bool m_done = false;
    QString m_error;
    std::chrono::steady_clock::time_point m_startedAt;
    std::chrono::steady_clock::time_point m_completeAt;
};
