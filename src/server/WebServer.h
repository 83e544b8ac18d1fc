#pragma once

// The only door into the service: listens on the first free port of its
// range on 127.0.0.1, gives every accepted connection its own Worker on its
// own thread, carries page requests to MessageDispatch and delivers every
// reply and notification to the connection registered under its uuid.
// Lives on the GUI thread; its maps are touched only there.
//
// The requests of WebSocket pages wait in a queue per connection and are
// served in rounds, one round per turn of the event loop: each connection
// with requests waiting gets up to kRequestsPerRound of them, or
// kRoundShareMs of the GUI thread, whichever ends first, in turn. So a page
// that floods the service waits for its own replies, and every other page is
// answered within a round. A connection's requests are served in order; one
// that waits in a nested event loop (a point list) lets the rounds go on,
// its own page's later requests too, as every request was served before
// the rounds. A page that closes with requests waiting has them served
// before its window is released.

#include "MediaSockets.h"
#include "PermittedPaths.h"
#include "Worker.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QSet>
#include <QTcpServer>

#include <memory>

class AccessPolicy;
class MessageDispatch;

class WebServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int kMaxPendingConnections = 1024;
    // Connections served at once by default. Each costs a thread; far more
    // than the pages of one desktop ever open, far fewer than would exhaust
    // threads or descriptors.
    static constexpr int kDefaultMaxConnections = 512;
    // Pages on the HTTP transports whose permitted paths are kept; the
    // longest unseen goes first beyond this.
    static constexpr int kMaxHttpPages = 1024;
    static constexpr int kProbeTimeoutMs = 100;
    // Notifications kept for polling pages; the oldest go first beyond this.
    static constexpr int kMaxQueuedNotifications = 1024;
    // A connection's share of one round of serving requests.
    static constexpr int kRequestsPerRound = 64;
    static constexpr int kRoundShareMs = 4;

    // The server that start-up published, for the subsystems that have no
    // reference of their own (the video module's path checks). GUI thread.
    static WebServer* instance();
    static void publish(WebServer* server);

    // Long-poll timings: how long a "system.get" is held, and how long a page
    // that was answered "timeout" stays alive without polling again.
    static constexpr int kDefaultPollHoldMs = 15000;
    static constexpr int kDefaultPollLivenessMs = 60000;
    static constexpr int kExpiredMark = -5;

    explicit WebServer(QObject* parent = nullptr);
    ~WebServer() override;

    // For tests and special deployments; the defaults are the values above
    // and Worker::kDefaultReplyWaitMs. Takes effect for later connections and polls.
    void setTimings(int nPollHoldMs, int nPollLivenessMs, int nReplyWaitMs);

    // Bounds of a connection (Worker::Timings); the defaults are Worker's.
    void setConnectionTimings(int nHandshakeMs, int nPingIntervalMs, int nPongTimeoutMs);

    // Which pages may drive the service; the default admits the local network's.
    void setAccessPolicy(const AccessPolicy& policy);

    // Connections served at once; one more is closed at once. The default is
    // kDefaultMaxConnections, lower where the descriptor limit would not
    // allow as many (two descriptors per connection).
    int maxConnections() const { return m_nMaxConnections; }
    void setMaxConnections(int nMax) { m_nMaxConnections = nMax; }
    // Connections closed at once because the limit was reached, since start.
    int refusedConnectionCount() const { return m_nRefusedConnections; }

    // Listens on the first free port of [iPortStart, iPortEnd); false, with
    // a log line, when no port of the range could be taken.
    bool startServer(int iPortStart, int iPortEnd);

    void sendConnectReply(const QString& szUUID);
    // The permitted local paths of the page `strUUID` (see PermittedPaths):
    // they belong to the page, whichever transport and connection it uses,
    // from its first request until it closes, disconnects or expires.
    void addValidPath(const QString& strUUID, const QString& strPath);
    bool isValidPath(const QString& strUUID, const QString& strPath);

    MessageDispatch* dispatcher() const { return m_pDispatch; }
    int connectionCount() const { return m_mapWorker.size(); }
    bool hasConnection(const QString& strUUID) const { return m_mapWorker.contains(strUUID); }
    int heldPollCount() const { return m_mapGetWorker.size(); }
    int queuedNotificationCount() const { return m_lstNotify.size(); }
    int mediaSocketCount() const { return m_mediaSockets.count(); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;
    void timerEvent(QTimerEvent* event) override;

private slots:
    void onWebsocketMessage(QByteArray strMessage, QString szUUID);
    void onHttpConnect(QString szUUID);
    void onHttpDisconnect(QString szUUID, QByteArray strMessage);
    void onHttpGet(QString szUUID, QByteArray strMessage);
    void onHTTPMessage(QString szUUID, QByteArray strMessage);
    void onConnectClose(int iType, QString strUUID);
    void onHTTPImgMutiPackageMessage(QString strUUID);
    void onHTTPImgMessageDetect(QString strUUID);
    void onMessageResponse(QString strUUID, QString message);
    void onRequestRefused(int status, QString who);
    // A media socket asks for the stream of a delivery of the page `pageUuid`.
    void onMediaSocket(QString connection, QString pageUuid, QString token);

private:
    void send(Worker* pWorker, const QString& text);
    // A request of a WebSocket page, served in its turn (see above).
    void serveRequest(const QString& connection, const QByteArray& message);
    void scheduleRound();
    void serveRound();
    // The page's connection has ended: its window and its paths go.
    void releasePage(const QString& strUUID);
    // A page of the HTTP transports made a request or a poll through `worker`.
    void noteHttpPage(const QString& page, const Worker* worker);
    // Whether the page may take a stream on the media socket `media`: it has a
    // live registration, or is a page of the HTTP transports seen lately, from
    // the same site as the socket.
    bool mediaSocketAdmitted(const QString& page, const Worker* media) const;
    // The video library's media handler (a streaming thread): the piece goes
    // to the GUI thread, and from there to the token's socket.
    static void relayMedia(const QByteArray& token, const QByteArray& data);
    void forwardMedia(const QString& token, const QByteArray& data);
    // Answers a held "system.get" of the page with "timeout".
    void answerPendingGet(QString strUUID, bool bStartLiveness); // by value: callers pass map keys
    void purgeNotifications(const QString& strUUID);
    // Stops the timer that bounds the worker's held poll, if one runs.
    void stopPollTimer(Worker* pWorker);
    static QString pageUuidOf(const QByteArray& strMessage);
    // The paths of a page that has a live registration or had one; null for
    // a uuid the service never served.
    PermittedPaths* pagePaths(const QString& strUUID);
    void forgetPage(const QString& strUUID);

    // Every live connection by its connection uuid, whatever it is registered under.
    QMap<QString, Worker*> m_mapConnection;
    int m_nPollHoldMs = kDefaultPollHoldMs;
    int m_nPollLivenessMs = kDefaultPollLivenessMs;
    Worker::Timings m_timings;
    std::shared_ptr<const AccessPolicy> m_pPolicy;
    int m_nMaxConnections;
    int m_nRefusedConnections = 0;
    qint64 m_nLastRefusalLog = 0;
    QSet<QString> m_setRefusedLogged;

    QHash<QString, PermittedPaths> m_mapPagePaths;
    QStringList m_lstHttpPages; // least recently seen first

    QMap<QString, Worker*> m_mapWorker;
    QMap<QString, Worker*> m_mapGetWorker;
    QMap<QString, int> m_mapGetTimer;
    QStringList m_lstNotify;
    MessageDispatch* m_pDispatch = nullptr;
    MediaSockets m_mediaSockets;

    // Requests of the WebSocket pages not served yet, by connection uuid; the
    // connections that have some, in turn order; those whose request is being
    // served; those closed with requests waiting (released after the last).
    QHash<QString, QQueue<QByteArray>> m_mapWaiting;
    QStringList m_lstTurns;
    QHash<QString, int> m_servingDepth;
    QSet<QString> m_setClosing;
    bool m_bRoundScheduled = false;

    // Pages of the HTTP transports: the site and time (monotonic ms) of their
    // last request or poll. They hold no connection between polls, yet a
    // media socket of theirs comes exactly then (its token came as the answer
    // to a poll); one seen within the poll liveness counts as live. At most
    // kMaxHttpPages, the longest unseen go first.
    struct HttpPage {
        QByteArray site;
        qint64 seenMs = 0;
    };
    QHash<QString, HttpPage> m_mapHttpPages;
};
