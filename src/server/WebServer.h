#pragma once

// The only door into the service: listens on the first free port of its
// range on 127.0.0.1, gives every accepted connection its own Worker on its
// own thread, carries page requests to MessageDispatch and delivers every
// reply and notification to the connection registered under its uuid.
// Lives on the GUI thread; its maps are touched only there.

#include <QByteArray>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class MessageDispatch;
class Worker;

class WebServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int kMaxPendingConnections = 1024;
    static constexpr int kProbeTimeoutMs = 100;
    // Notifications kept for polling pages; the oldest go first beyond this.
    static constexpr int kMaxQueuedNotifications = 1024;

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

    // Connections served at once; one more is closed at once. Each connection
    // costs a thread and two descriptors, so the default follows the process's
    // descriptor limit: running out of descriptors would end the process.
    int maxConnections() const { return m_nMaxConnections; }
    void setMaxConnections(int nMax) { m_nMaxConnections = nMax; }

    // Listens on the first free port of [iPortStart, iPortEnd).
    void startServer(int iPortStart, int iPortEnd);

    void sendConnectReply(const QString& szUUID);
    void addValidPath(const QString& strUUID, const QString& strPath);
    bool isValidPath(const QString& strUUID, const QString& strPath);

    MessageDispatch* dispatcher() const { return m_pDispatch; }
    int connectionCount() const { return m_mapWorker.size(); }
    bool hasConnection(const QString& strUUID) const { return m_mapWorker.contains(strUUID); }
    int heldPollCount() const { return m_mapGetWorker.size(); }
    int queuedNotificationCount() const { return m_lstNotify.size(); }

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

private:
    void send(Worker* pWorker, const QString& text);
    // Answers a held "system.get" of the page with "timeout".
    void answerPendingGet(QString strUUID, bool bStartLiveness); // by value: callers pass map keys
    void purgeNotifications(const QString& strUUID);
    // Stops the timer that bounds the worker's held poll, if one runs.
    void stopPollTimer(Worker* pWorker);
    static QString pageUuidOf(const QByteArray& strMessage);

    // Every live connection by its connection uuid, whatever it is registered under.
    QMap<QString, Worker*> m_mapConnection;
    int m_nPollHoldMs = kDefaultPollHoldMs;
    int m_nPollLivenessMs = kDefaultPollLivenessMs;
    int m_nReplyWaitMs;
    int m_nMaxConnections;

    QMap<QString, Worker*> m_mapWorker;
    QMap<QString, Worker*> m_mapGetWorker;
    QMap<QString, int> m_mapGetTimer;
    QStringList m_lstNotify;
    MessageDispatch* m_pDispatch = nullptr;
};
