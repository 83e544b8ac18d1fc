#include "Worker.h"

#include "Envelope.h"
#include "HttpServerRequest.h"
#include "HttpServerResponse.h"
#include "ImagePackageStore.h"
#include "ImagePayload.h"
#include "ImageQuery.h"
#include "ReplyImage.h"
#include "SessionDigest.h"
#include "video_control.h"

#include <QDebug>
#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

Worker::Worker(const QString& strUUID, int nReplyWaitMs)
    : m_strUUID(strUUID)
    , m_nReplyWaitMs(nReplyWaitMs)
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
    m_pResponse = new HttpServerResponse(m_pSocket, this);
    if (m_pRequest->header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        m_pResponse->writeContinue();
    m_pResponse->setStatus(200);
    // The body may come in later reads than the head (a large body, or a
    // client that waited for "100 Continue"): handle the request once it is whole.
    if (m_pRequest->isComplete())
        onRequestComplete();
    else
        connect(m_pRequest, &HttpServerRequest::end, this, &Worker::onRequestComplete, Qt::UniqueConnection);
}

void Worker::onRequestComplete()
{
    if (!m_pRequest || !m_pResponse)
        return;
    const QByteArray body = m_pRequest->body();
    if (!body.isEmpty()) {
        handleCommand(body);
        return;
    }
    const QString query = QUrl::fromEncoded(m_pRequest->url()).query(QUrl::PrettyDecoded);
    handleImageRequest(query);
}

void Worker::handleCommand(const QByteArray& baBody)
{
    QJsonObject request;
    Envelope::parse(baBody, &request);
    const QString cmd = Envelope::readString(request, QStringLiteral("cmd"));
    // Wait for the reply, but not forever: a request that gets none closes the connection.
    m_pReplyWait = new QTimer(this);
    m_pReplyWait->setSingleShot(true);
    connect(m_pReplyWait, &QTimer::timeout, this, &Worker::closeWithoutBody);
    m_pReplyWait->start(m_nReplyWaitMs);

    if (cmd == QLatin1String("system.webconnect"))
        emit httpConnect(m_strUUID);
    else if (cmd == QLatin1String("system.get"))
        emit httpGet(m_strUUID, baBody);
    else if (cmd == QLatin1String("system.disconnect"))
        emit httpDisconnect(m_strUUID, baBody);
    else
        emit receiveHttpMessage(m_strUUID, baBody);
}

void Worker::handleImageRequest(const QString& strQuery)
{
    m_bImageReply = true;
    const ImageQuery query(strQuery);
    const QByteArray data = query.data();
    if (data.isEmpty()) {
        // The detect form: the session check decides whether an image comes back at all.
        if (SessionDigest::verify(query.detectValues()) != 0) {
            closeWithoutBody();
            return;
        }
        emit receiveHttpImgDetectMessage(m_strUUID);
        respond("detect");
        return;
    }
    const QByteArray sequence = query.sequence();
    if (!query.isLast()) {
        if (!ImagePackageStore::instance().append(sequence, data)) {
            closeWithoutBody();
            return;
        }
        emit receiveHttpImgTmpMessage(m_strUUID);
        respond("continue");
        return;
    }
    const QByteArray stored = ImagePackageStore::instance().take(sequence);
    const QString text = ImagePayload::decode(stored + data);
    if (text.isEmpty()) {
        qDebug().noquote() << "ImageUtil::getImgData() is Empty" + QString::fromUtf8(stored);
        qDebug().noquote() << "ImageUtil::getImgData() is Empty" + QString::fromUtf8(data);
    }
    handleCommand(text.toUtf8());
}

void Worker::deliverReply(const QByteArray& baReply)
{
    m_baReply = baReply;
    m_bReplyReady.storeRelease(ReplyReady);
    QMetaObject::invokeMethod(this, &Worker::onReplyReady, Qt::QueuedConnection);
}

void Worker::abandonRequest()
{
    m_bReplyReady.storeRelease(ReplyAbandoned);
    QMetaObject::invokeMethod(this, &Worker::onReplyReady, Qt::QueuedConnection);
}

void Worker::onReplyReady()
{
    const int state = m_bReplyReady.loadAcquire();
    if (state == ReplyReady) {
        const QByteArray reply = m_baReply;
        m_bReplyReady.storeRelease(NoReply);
        respond(reply);
    } else if (state == ReplyAbandoned) {
        closeWithoutBody();
    }
}

void Worker::respond(const QByteArray& baBody)
{
    if (m_pReplyWait)
        m_pReplyWait->stop();
    if (!m_pResponse || m_pResponse->isFinished() || !m_pSocket)
        return;
    m_pResponse->addHeader("Content-Type", m_bImageReply ? "image/bmp" : "text/html");
    m_pResponse->addHeader("Access-Control-Allow-Origin", "*");
    if (m_bImageReply) {
        // The reply is read as a zero-terminated text.
        const int zero = baBody.indexOf('\0');
        m_pResponse->end(ReplyImage::encode(zero < 0 ? baBody : baBody.left(zero)));
    } else {
        m_pResponse->end(baBody);
    }
    // One request per connection: close once the response is written.
    m_pSocket->disconnectFromHost();
}

void Worker::closeWithoutBody()
{
    if (m_pReplyWait)
        m_pReplyWait->stop();
    if (m_pSocket)
        m_pSocket->abort();
    onClose();
}

void Worker::onClose()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    emit connectionClose(m_iType.loadAcquire(), m_strUUID);
}
