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

    explicit WebServer(QObject* parent = nullptr);
    ~WebServer() override;

    // Listens on the first free port of [iPortStart, iPortEnd).
    void startServer(int iPortStart, int iPortEnd);

    void sendConnectReply(const QString& szUUID);
    void addValidPath(const QString& strUUID, const QString& strPath);
    bool isValidPath(const QString& strUUID, const QString& strPath);

    MessageDispatch* dispatcher() const { return m_pDispatch; }
    int connectionCount() const { return m_mapWorker.size(); }
    bool hasConnection(const QString& strUUID) const { return m_mapWorker.contains(strUUID); }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void onWebsocketMessage(QByteArray strMessage, QString szUUID);
    void onConnectClose(int iType, QString strUUID);
    void onMessageResponse(QString strUUID, QString message);

private:
    void send(Worker* pWorker, const QString& text);

    QMap<QString, Worker*> m_mapWorker;
    QMap<QString, Worker*> m_mapGetWorker;
    QMap<QString, int> m_mapGetTimer;
    QStringList m_lstNotify;
    MessageDispatch* m_pDispatch = nullptr;
};
