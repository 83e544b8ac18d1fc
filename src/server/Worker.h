#pragma once

// One accepted connection, on a thread of its own that no other connection
// shares. The worker adopts the socket on its thread, reads the HTTP request
// and either upgrades to a WebSocket (kind 0) or serves plain HTTP (kind 1).
// It talks to the server on the GUI thread only through queued signals; the
// server sends to a WebSocket page through sendMessage, a blocking queued
// connection that returns once the frame is handed to the WebSocket.
//
// The permitted local paths of the connection are used only on the GUI
// thread (seeded before the socket is handed over, then read and grown by the
// video commands).

#include <QAtomicInt>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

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

    // Longest wait of an HTTP request for its reply; then the connection closes without a body.
    static constexpr int kDefaultReplyWaitMs = 30000;

    explicit Worker(const QString& strUUID, int nReplyWaitMs = kDefaultReplyWaitMs);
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

    // GUI thread: the connection's permitted local paths.
    void loadValidPaths();
    void insertValidPath(const QString& strPath);
    bool hasValidPath(const QString& strPath) const;
    QStringList validPaths() const { return m_lstValidPath; }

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

    void handleCommand(const QByteArray& baBody);
    void handleImageRequest(const QString& strQuery);
    void respond(const QByteArray& baBody);
    void closeWithoutBody();

    const QString m_strUUID;
    const int m_nReplyWaitMs;
    QAtomicInt m_bReplyReady = NoReply;
    QAtomicInt m_iType = 0;
    QByteArray m_baReply;
    QStringList m_lstValidPath;

    QTcpSocket* m_pSocket = nullptr;
    QPointer<HttpServerRequest> m_pRequest;
    QWebSocketServer* m_pHandshake = nullptr;
    QPointer<HttpServerResponse> m_pResponse;
    QTimer* m_pReplyWait = nullptr;
    bool m_bImageReply = false; // the reply goes back as a bitmap
    bool m_bClosed = false;
};
