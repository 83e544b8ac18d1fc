#pragma once

// One accepted connection, on a thread of its own that no other connection
// shares. The worker adopts the socket on its thread, reads the HTTP request
// and either upgrades to a WebSocket (kind 0) or serves plain HTTP (kind 1).
// It talks to the server on the GUI thread only through queued signals; the
// server sends to a WebSocket page through sendMessage, a blocking queued
// connection that returns once the frame is handed to the WebSocket.
//
// Before a request is served the worker checks who sent it (AccessPolicy):
// a Host that is not the service's own, or an Origin (or Referer) of a site
// that is not admitted, is answered 403 and never reaches the server. The
// connection has a bounded time to complete its request or its WebSocket
// handshake; a WebSocket page is pinged and closed when it stops answering.

#include <QAtomicInt>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class AccessPolicy;
class HttpServerRequest;
class HttpServerResponse;
class QTimer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

class Worker : public QObject
{
    Q_OBJECT

public:
    // Largest WebSocket message a page may send; a larger one closes the connection.
    static constexpr quint64 kMaxMessageBytes = 16 * 1024 * 1024;

    // The bounds of a connection's life, in milliseconds.
    struct Timings
    {
        // Longest wait of an HTTP request for its reply; then the connection closes without a body.
        int replyWaitMs = 30000;
        // From accept to a complete HTTP request or an open WebSocket.
        int handshakeMs = 10000;
        // A WebSocket page is pinged this often ...
        int pingIntervalMs = 30000;
        // ... and closed when neither a pong nor a message follows within this.
        int pongTimeoutMs = 10000;
    };

    // `policy` is shared read-only with the other connections; `port` is the service's.
    Worker(const QString& strUUID, const Timings& timings, std::shared_ptr<const AccessPolicy> policy,
           quint16 port);
    ~Worker() override;

    QString uuid() const { return m_strUUID; }
    int type() const { return m_iType.loadAcquire(); }

    // GUI thread: the reply hand-over of an HTTP request. The bytes are stored
    // before the ready flag is set (release); the worker reads them only after
    // it has seen the flag (acquire), and is woken at once instead of polling.
    void deliverReply(const QByteArray& baReply);
    // GUI thread: the request will get no reply (another request of the same
    // page took its place): the worker closes the connection without a body.
    void abandonRequest();

    // GUI thread: id of the server timer that bounds a held "system.get".
    int m_iTimerId = 0;

    // GUI thread: last step of accepting the connection.
    void startConnection(qintptr socketDescriptor);

    // The site (origin) the request came from, as admitted; empty when it
    // named none. Written on the worker's thread before its first signal to
    // the server, never after: the server reads it after such a signal.
    QByteArray site() const { return m_baSite; }

    // Bytes a media socket may have queued for a page that does not read
    // them; beyond it the socket is closed (the page reopens it).
    static constexpr qint64 kMaxMediaBacklog = 8 * 1024 * 1024;

signals:
    void newConnection(qintptr socketDescriptor);
    void receiveWebsocketMessage(QByteArray msg, QString szUUID);
    void receiveHttpImgTmpMessage(QString szUUID);
    void receiveHttpMessage(QString szUUID, QByteArray msg);
    void httpConnect(QString szUUID);
    void httpGet(QString szUUID, QByteArray msg);
    void receiveHttpImgDetectMessage(QString szUUID);
    void connectionClose(int iType, QString szUUID);
    void sendMessage(const QByteArray& msg);
    void httpDisconnect(QString szUUID, QByteArray msg);
    // A request was refused with `status` (403, or 400 for two Host
    // headers); `who` names the origin or host refused.
    void requestRefused(int status, QString who);
    // A media socket (a WebSocket on /media/<page uuid>/<token>) is open.
    void mediaSocketOpened(QString szUUID, QString pageUuid, QString token);
    // Server → worker (queued): the next piece of a media socket's stream; closing it.
    void sendMedia(const QByteArray& data);
    void closeMedia();

private slots:
    void onHttpRequest();
    void onRequestComplete();
    void onReplyReady();
    void onWebsocketConnect();
    void onNewMessage(const QString& msg);
    void onNewConnection(qintptr socketDescriptor);
    void onClose();

private:
    enum ReplyState { NoReply = 0, ReplyReady = 1, ReplyAbandoned = 2 };

    // Answers 403 (400 for a request that names two hosts) and returns false
    // when the request may not be served; else remembers the origin that
    // CORS answers echo.
    bool admitRequest();
    void refuse(int status, const QString& who);
    void respondPreflight();
    void startPings(QWebSocket* ws);
    // After the handshake of a media socket: binary out, nothing in.
    void startMediaSocket(QWebSocket* ws, const QString& pageUuid, const QString& token);
    void handleCommand(const QByteArray& baBody);
    void handleImageRequest(const QString& strQuery);
    void respond(const QByteArray& baBody);
    void closeWithoutBody();

    const QString m_strUUID;
    const Timings m_timings;
    const std::shared_ptr<const AccessPolicy> m_pPolicy;
    const quint16 m_nPort;
    QAtomicInt m_bReplyReady = NoReply;
    QAtomicInt m_iType = 0;
    QByteArray m_baReply;
    QByteArray m_baOrigin; // the admitted Origin of the request, echoed in CORS answers
    QByteArray m_baSite;   // the admitted Origin, or the origin of the Referer
    qint64 m_nMediaBacklog = 0; // media bytes handed to the WebSocket and not yet written

    QTcpSocket* m_pSocket = nullptr;
    QPointer<HttpServerRequest> m_pRequest;
    QWebSocketServer* m_pHandshake = nullptr;
    QPointer<HttpServerResponse> m_pResponse;
    QTimer* m_pReplyWait = nullptr;
    QTimer* m_pHandshakeWait = nullptr;
    QTimer* m_pPongWait = nullptr;
    bool m_bImageReply = false; // the reply goes back as a bitmap
    bool m_bClosed = false;
};
