#pragma once

// One HTTP request read from a connected socket with Debian's http-parser.
// Lives on the connection's thread.
//
// Until the request head is complete the bytes are only peeked, not taken from
// the socket: a request that asks for a protocol upgrade leaves the socket
// untouched, so that the WebSocket handshake can read the request itself.
// Any other request is then consumed and its body collected.
//
// Signals: ready (head parsed), upgrade (head parsed, upgrade requested; no
// further bytes are read), end (body complete), close (the connection ended,
// or it broke the protocol, or it stayed idle longer than the time-out).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTimer>

#include <http_parser.h>

class QTcpSocket;

class HttpServerRequest : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // Largest request head and body accepted; a larger request closes the connection.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = 16 * 1024 * 1024;
    // Time a connection may stay silent before its request is complete.
    static constexpr int kDefaultTimeoutMs = 30000;

    explicit HttpServerRequest(QTcpSocket* socket, QObject* parent = nullptr);

    QTcpSocket* socket() const { return m_pSocket; }
    QByteArray method() const { return m_baMethod; }
    QByteArray url() const { return m_baUrl; }
    const Headers& headers() const { return m_lstHeaders; }
    // Value of the first header with that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
    QByteArray body() const { return m_baBody; }
    bool isComplete() const { return m_bMessageComplete; }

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

    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);

    QTcpSocket* m_pSocket;
    http_parser m_parser{};
    QTimer m_timer;
    QByteArray m_baMethod;
    QByteArray m_baUrl;
    Headers m_lstHeaders;
    bool m_bLastWasValue = false;
    QByteArray m_baBody;
    qint64 m_nPeeked = 0;
    bool m_bHeadComplete = false;
    bool m_bMessageComplete = false;
    bool m_bStopped = false;
};
