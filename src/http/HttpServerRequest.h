#pragma once

// One HTTP request read from a connected socket; the bytes are parsed by
// HttpRequestParser. Lives on the connection's thread.
//
// Until the request head is complete the bytes are only peeked, not taken from
// the socket: a request that asks for a protocol upgrade leaves the socket
// untouched, so that the WebSocket handshake can read the request itself.
// Any other request is then consumed and its body collected.
//
// Signals: ready (head parsed), upgrade (head parsed, upgrade requested; no
// further bytes are read), end (body complete), close (the connection ended,
// or it broke the protocol, or it stayed idle longer than the time-out).

#include "HttpRequestParser.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

class HttpServerRequest : public QObject
{
    Q_OBJECT

public:
    using Headers = HttpRequestParser::Headers;

    // Largest request head and body accepted; a larger request closes the connection.
    static constexpr int kMaxHeadBytes = HttpRequestParser::kMaxHeadBytes;
    static constexpr int kMaxBodyBytes = HttpRequestParser::kMaxBodyBytes;
    // Time a connection may stay silent before its request is complete.
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit HttpServerRequest(QTcpSocket* socket, QObject* parent = nullptr);

    QTcpSocket* socket() const { return m_pSocket; }
    QByteArray method() const { return m_parser.method(); }
    QByteArray url() const { return m_parser.url(); }
    const Headers& headers() const { return m_parser.headers(); }
    // Value of the first header with that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const { return m_parser.header(name); }
    int headerCount(const QByteArray& name) const { return m_parser.headerCount(name); }
    QByteArray body() const { return m_parser.body(); }
    bool isComplete() const { return m_parser.isMessageComplete(); }
    bool isHttp10() const { return m_parser.isHttp10(); }

    // Closes the connection after `ms` milliseconds without incoming data.
    void setTimeout(int ms);

signals:
    void ready();
    void upgrade();
    void end();
    void close();

private slots:
    void onReadyRead();
    void onTimeout();

private:
    void feed(const char* data, size_t length);
    void fail();

    QTcpSocket* m_pSocket;
    HttpRequestParser m_parser;
    QTimer m_timer;
    qint64 m_nPeeked = 0;
    bool m_bStopped = false;
};
