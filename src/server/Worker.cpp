#include "Worker.h"

#include "Envelope.h"
#include "HttpServerRequest.h"
#include "HttpServerResponse.h"
#include "video_control.h"

#include <QDebug>
#include <QJsonArray>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

Worker::Worker(const QString& strUUID)
    : m_strUUID(strUUID)
{
    // Queued, so the socket is always adopted on the worker's own thread.
    connect(this, &Worker::newConnection, this, &Worker::onNewConnection, Qt::QueuedConnection);
}

Worker::~Worker() = default;

void Worker::startConnection(qintptr socketDescriptor)
{
    loadValidPaths();
    emit newConnection(socketDescriptor);
}

void Worker::loadValidPaths()
{
    const QJsonDocument args{QJsonObject()};
    QJsonObject config;
    if (QJsonDocument* result = VC_GetLocalConfig(&args)) {
        config = result->object().value(QStringLiteral("localConfig")).toObject();
        VC_Release(result);
    }
    for (const char* key : VC_LocalConfigKeys)
        insertValidPath(Envelope::readString(config, QLatin1String(key)));
}

void Worker::insertValidPath(const QString& strPath)
{
    static const char* const rejected[] = {"/../", "..\\", "/..\\", "../"};
    for (const char* fragment : rejected)
        if (strPath.contains(QLatin1String(fragment)))
            return;
    if (strPath.isEmpty() || m_lstValidPath.contains(strPath))
        return;
    qDebug().noquote() << "add valid path:" + strPath;
    m_lstValidPath.append(strPath);
}

bool Worker::hasValidPath(const QString& strPath) const
{
    if (m_lstValidPath.contains(strPath))
        return true;
    qDebug().noquote() << "the path:" + strPath + " is invalid";
    return false;
}

void Worker::onNewConnection(qintptr socketDescriptor)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite)) {
        delete socket;
        // Nothing will ever close this connection: end the worker and its thread now.
        onClose();
        return;
    }
    m_pSocket = socket;
    // The socket going away ends the connection whatever protocol it spoke.
    connect(socket, &QTcpSocket::disconnected, this, &Worker::onClose);

    m_pRequest = new HttpServerRequest(socket, this);
    connect(m_pRequest, &HttpServerRequest::ready, this, &Worker::onHttpRequest, Qt::QueuedConnection);
    connect(m_pRequest, &HttpServerRequest::upgrade, this, &Worker::onWebsocketConnect);
    connect(m_pRequest, &HttpServerRequest::close, this, &Worker::onClose);
}

void Worker::onWebsocketConnect()
{
    m_iType.storeRelease(0);
    // QtWebSockets reads the upgrade request from the socket (the request
    // parser only peeked at it) and answers the handshake.
    m_pHandshake = new QWebSocketServer(QStringLiteral("Porthole"), QWebSocketServer::NonSecureMode, this);
    connect(m_pHandshake, &QWebSocketServer::newConnection, this, [this] {
        QWebSocket* ws = m_pHandshake->nextPendingConnection();
        if (!ws)
            return;
        ws->setParent(this);
        ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        connect(ws, &QWebSocket::textMessageReceived, this, &Worker::onNewMessage);
        // The GUI thread waits until the frame has been handed to the WebSocket.
        connect(this, &Worker::sendMessage, ws,
                [ws](const QByteArray& msg) { ws->sendTextMessage(QString::fromUtf8(msg)); },
                Qt::BlockingQueuedConnection);
        connect(ws, &QWebSocket::disconnected, this, &Worker::onClose);
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    });
    m_pHandshake->handleConnection(m_pSocket);
    // The request is already buffered: no further readyRead may come to start the handshake.
    if (m_pSocket->bytesAvailable() > 0)
        emit m_pSocket->readyRead();
    m_pRequest->deleteLater();
}

void Worker::onNewMessage(const QString& msg)
{
    emit receiveWebsocketMessage(msg.toUtf8(), m_strUUID);
}

void Worker::onHttpRequest()
{
    m_iType.storeRelease(1);
    if (!m_pRequest)
        return;
    // Commands over plain HTTP are not served yet: say so and close.
    auto* response = new HttpServerResponse(m_pSocket, this);
    response->setStatus(501);
    response->addHeader("Content-Type", "text/plain");
    response->addHeader("Access-Control-Allow-Origin", "*");
    response->end("HTTP transport not available; use a WebSocket\n");
    response->deleteLater();
    m_pSocket->disconnectFromHost();
}

void Worker::onClose()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    emit connectionClose(m_iType.loadAcquire(), m_strUUID);
}
