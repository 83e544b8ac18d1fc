#include "WebServer.h"

#include "Envelope.h"
#include "MessageDispatch.h"
#include "SessionDigest.h"
#include "Worker.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>

namespace {
QPointer<WebServer> s_instance;
}

WebServer* WebServer::instance()
{
    return s_instance.data();
}

void WebServer::publish(WebServer* server)
{
    s_instance = server;
}

WebServer::WebServer(QObject* parent)
    : QTcpServer(parent)
    , m_pDispatch(new MessageDispatch(this))
{
    setMaxPendingConnections(kMaxPendingConnections);
    connect(m_pDispatch, &MessageDispatch::messageResponse, this, &WebServer::onMessageResponse);
}

WebServer::~WebServer()
{
    close();
    m_mapWorker.clear();
    m_mapGetWorker.clear();
    // Every worker thread is a child: stop each one before it is destroyed with us.
    // A finishing thread deletes its worker (finished -> deleteLater).
    for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
        thread->quit();
        thread->wait();
    }
}

void WebServer::startServer(int iPortStart, int iPortEnd)
{
    for (int port = iPortStart; port < iPortEnd; ++port) {
        if (port <= 0 || port > 65535)
            continue;
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port), QIODevice::ReadWrite);
        if (probe.waitForConnected(kProbeTimeoutMs)) {
            probe.close();
            continue; // something answers there
        }
        // Unlike a blind listen, a port that cannot be bound (held without
        // accepting) does not end the search.
        if (listen(QHostAddress::LocalHost, quint16(port)))
            return;
    }
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    auto* worker = new Worker(uuid);
    auto* thread = new QThread(this);
    worker->moveToThread(thread);
    thread->start(QThread::InheritPriority);
    m_mapWorker.insert(uuid, worker);

    connect(worker, &Worker::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(worker, &Worker::connectionClose, this, &WebServer::onConnectClose);
    connect(worker, &Worker::connectionClose, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    worker->startConnection(socketDescriptor);
}

void WebServer::send(Worker* pWorker, const QString& text)
{
    emit pWorker->sendMessage(text.toUtf8());
}

void WebServer::sendConnectReply(const QString& szUUID)
{
    if (Worker* worker = m_mapWorker.value(szUUID))
        send(worker, MessageDispatch::versionReply(szUUID));
}

void WebServer::onWebsocketMessage(QByteArray strMessage, QString szUUID)
{
    const QString text = QString::fromUtf8(strMessage);
    QJsonObject request;
    if (!Envelope::parse(text, &request))
        return;
    const QString cmd = Envelope::readString(request, QStringLiteral("cmd"));
    if (cmd == QLatin1String("detectport")) {
        const bool accepted = SessionDigest::verify(SessionDigest::fromRequest(request)) == 0;
        if (Worker* worker = m_mapWorker.value(szUUID))
            send(worker, accepted ? MessageDispatch::versionReply(szUUID) : MessageDispatch::versionErrorReply(szUUID));
    } else if (cmd == QLatin1String("system.webconnect")) {
        sendConnectReply(szUUID);
    } else {
        m_pDispatch->dispatchMessage(text);
    }
}

void WebServer::onConnectClose(int iType, QString strUUID)
{
    if (iType != 0)
        return;
    m_pDispatch->closePageWindow(strUUID);
    m_mapWorker.remove(strUUID);
}

void WebServer::onMessageResponse(QString strUUID, QString message)
{
    QJsonObject object;
    const bool isNotification = Envelope::parse(message, &object) && object.contains(QStringLiteral("cmd"));
    Worker* worker = m_mapWorker.value(strUUID);
    if (isNotification) {
        if (worker)
            send(worker, message);
        // Kept for pages that collect notifications by polling.
        m_lstNotify.append(message);
        while (m_lstNotify.size() > kMaxQueuedNotifications)
            m_lstNotify.removeFirst();
        return;
    }
    if (!worker)
        return;
    send(worker, message);
    // A WebSocket page has had its notifications directly.
    for (int i = m_lstNotify.size() - 1; i >= 0; --i)
        if (m_lstNotify.at(i).contains(strUUID))
            m_lstNotify.removeAt(i);
}

void WebServer::addValidPath(const QString& strUUID, const QString& strPath)
{
    if (Worker* worker = m_mapWorker.value(strUUID))
        worker->insertValidPath(strPath);
}

bool WebServer::isValidPath(const QString& strUUID, const QString& strPath)
{
    Worker* worker = m_mapWorker.value(strUUID);
    return worker && worker->hasValidPath(strPath);
}
