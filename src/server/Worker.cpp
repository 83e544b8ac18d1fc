#include "Worker.h"

#include "AccessPolicy.h"
#include "Envelope.h"
#include "HttpServerRequest.h"
#include "HttpServerResponse.h"
#include "ImagePackageStore.h"
#include "ImagePayload.h"
#include "ImageQuery.h"
#include "LogCategories.h"
#include "LogText.h"
#include "ReplyImage.h"
#include "SessionDigest.h"

#include <QJsonArray>
#include <QTcpSocket>
#include <QTimer>
#include <QRegularExpression>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

Worker::Worker(const QString& strUUID, const Timings& timings, std::shared_ptr<const AccessPolicy> policy,
               quint16 port)
    : m_strUUID(strUUID)
    , m_timings(timings)
    , m_pPolicy(std::move(policy))
    , m_nPort(port)
{
    // Queued, so the socket is always adopted on the worker's own thread.
    connect(this, &Worker::newConnection, this, &Worker::onNewConnection, Qt::QueuedConnection);
}

Worker::~Worker() = default;

void Worker::startConnection(qintptr socketDescriptor)
{
    emit newConnection(socketDescriptor);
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

    // A request that never completes, or a handshake that never ends, does not hold the connection.
    m_pHandshakeWait = new QTimer(this);
    m_pHandshakeWait->setSingleShot(true);
    connect(m_pHandshakeWait, &QTimer::timeout, this, &Worker::closeWithoutBody);
    m_pHandshakeWait->start(m_timings.handshakeMs);

    m_pRequest = new HttpServerRequest(socket, this);
    connect(m_pRequest, &HttpServerRequest::ready, this, &Worker::onHttpRequest, Qt::QueuedConnection);
    connect(m_pRequest, &HttpServerRequest::upgrade, this, &Worker::onWebsocketConnect);
    connect(m_pRequest, &HttpServerRequest::close, this, &Worker::onClose);
}

bool Worker::admitRequest()
{
    // A request with two hosts is malformed, whatever they say: reading
    // either one would let a rebinding page hide its name behind the other.
    if (m_pRequest->headerCount("Host") > 1) {
        QByteArrayList hosts;
        for (const auto& h : m_pRequest->headers())
            if (h.first.compare("Host", Qt::CaseInsensitive) == 0)
                hosts.append(h.second.left(256));
        refuse(400, QStringLiteral("hosts ") + QString::fromUtf8(hosts.join(", ")));
        return false;
    }
    const QByteArray host = m_pRequest->header("Host");
    if (host.isEmpty() ? !m_pRequest->isHttp10() : !AccessPolicy::isServiceHost(host, m_nPort)) {
        refuse(403, QStringLiteral("host ") + QString::fromUtf8(host.left(256)));
        return false;
    }
    // A page's site is its Origin; a request without one (an image, a form)
    // may still name its page in the Referer. Native programs send neither.
    QByteArray origin = m_pRequest->header("Origin");
    const bool hasOrigin = !origin.isEmpty();
    if (!hasOrigin) {
        const QByteArray referer = m_pRequest->header("Referer");
        if (referer.isEmpty())
            return true;
        origin = AccessPolicy::originOfUrl(referer);
        if (origin.isEmpty() && m_pPolicy->admitsEverything())
            return true;
    }
    if (origin.isEmpty() || !m_pPolicy->admitsOrigin(origin)) {
        refuse(403, QStringLiteral("origin ") + QString::fromUtf8(origin.isEmpty() ? m_pRequest->header("Referer").left(256)
                                                                                 : origin.left(256)));
        return false;
    }
    if (hasOrigin)
        m_baOrigin = origin;
    m_baSite = origin;
    return true;
}

void Worker::refuse(int status, const QString& who)
{
    emit requestRefused(status, who);
    if (m_pHandshakeWait)
        m_pHandshakeWait->stop();
    // The request (only peeked at for an upgrade) is read, so that closing
    // does not reset the connection before the answer is read.
    m_pSocket->readAll();
    HttpServerResponse response(m_pSocket);
    response.setStatus(status);
    response.addHeader("Content-Type", "text/plain");
    response.end(status == 403 ? QByteArray("forbidden") : QByteArray("bad request"));
    m_pSocket->disconnectFromHost();
}

void Worker::respondPreflight()
{
    m_pResponse->setStatus(204);
    if (!m_baOrigin.isEmpty()) {
        m_pResponse->addHeader("Access-Control-Allow-Origin", m_baOrigin);
        m_pResponse->addHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        const QByteArray headers = m_pRequest->header("Access-Control-Request-Headers");
        if (!headers.isEmpty())
            m_pResponse->addHeader("Access-Control-Allow-Headers", headers);
        // A public page asking for the loopback (Chrome's local network access).
        if (m_pRequest->header("Access-Control-Request-Private-Network").compare("true", Qt::CaseInsensitive) == 0)
            m_pResponse->addHeader("Access-Control-Allow-Private-Network", "true");
        m_pResponse->addHeader("Access-Control-Max-Age", "600");
    }
    m_pResponse->addHeader("Vary", "Origin");
    m_pResponse->end(QByteArray());
    m_pSocket->disconnectFromHost();
}

void Worker::onWebsocketConnect()
{
    m_iType.storeRelease(0);
    if (!admitRequest())
        return;
    // A page's media socket: /media/<page uuid>/<token>; any other path is the page's own connection.
    const QString path = QUrl::fromEncoded(m_pRequest->url()).path(QUrl::FullyDecoded);
    static const QRegularExpression kMediaPath(
        QStringLiteral("^/media/(\\{?[0-9A-Fa-f-]{36}\\}?)/([0-9a-f]{32})$"));
    const bool bMedia = path.startsWith(QLatin1String("/media/"));
    const QRegularExpressionMatch media = kMediaPath.match(path);
    if (bMedia && !media.hasMatch()) {
        refuse(400, QStringLiteral("media path ") + path.left(256));
        return;
    }
    // QtWebSockets reads the upgrade request from the socket (the request
    // parser only peeked at it) and answers the handshake.
    m_pHandshake = new QWebSocketServer(QStringLiteral("Porthole"), QWebSocketServer::NonSecureMode, this);
    connect(m_pHandshake, &QWebSocketServer::newConnection, this, [this, bMedia, media] {
        QWebSocket* ws = m_pHandshake->nextPendingConnection();
        if (!ws)
            return;
        ws->setParent(this);
        m_pHandshakeWait->stop();
        if (bMedia) {
            startMediaSocket(ws, media.captured(1), media.captured(2));
            return;
        }
        ws->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        connect(ws, &QWebSocket::textMessageReceived, this, &Worker::onNewMessage);
        startPings(ws);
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

void Worker::startMediaSocket(QWebSocket* ws, const QString& pageUuid, const QString& token)
{
    // The page sends nothing on it: anything it does send is small and ignored.
    ws->setMaxAllowedIncomingMessageSize(4096);
    startPings(ws);
    connect(ws, &QWebSocket::bytesWritten, this, [this](qint64 n) { m_nMediaBacklog = qMax<qint64>(0, m_nMediaBacklog - n); });
    connect(this, &Worker::sendMedia, ws, [this, ws](const QByteArray& data) {
        if (m_nMediaBacklog > kMaxMediaBacklog) {
            // A page that does not read its pictures would make us keep them all.
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("the page does not keep up"));
            return;
        }
        m_nMediaBacklog += data.size();
        ws->sendBinaryMessage(data);
    });
    connect(this, &Worker::closeMedia, ws, [ws] { ws->close(QWebSocketProtocol::CloseCodePolicyViolated); });
    connect(ws, &QWebSocket::disconnected, this, &Worker::onClose);
    connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
    emit mediaSocketOpened(m_strUUID, pageUuid, token);
}

void Worker::startPings(QWebSocket* ws)
{
    m_pPongWait = new QTimer(this);
    m_pPongWait->setSingleShot(true);
    connect(m_pPongWait, &QTimer::timeout, ws, [this, ws] {
        // A page that answers nothing is gone (a sleeping machine, a lost
        // network): its plugin window is released like a closed page's.
        ws->abort();
        onClose();
    });
    auto* ping = new QTimer(this);
    connect(ping, &QTimer::timeout, ws, [this, ws] {
        ws->ping();
        if (!m_pPongWait->isActive())
            m_pPongWait->start(m_timings.pongTimeoutMs);
    });
    connect(ws, &QWebSocket::pong, m_pPongWait, &QTimer::stop);
    connect(ws, &QWebSocket::disconnected, ping, &QTimer::stop);
    connect(ws, &QWebSocket::disconnected, m_pPongWait, &QTimer::stop);
    ping->start(m_timings.pingIntervalMs);
}

void Worker::onNewMessage(const QString& msg)
{
    if (lcTiming().isDebugEnabled()) {
        const qint64 received = monotonicMicroseconds();
        QJsonObject request;
        Envelope::parse(msg, &request);
        qCDebug(lcTiming).noquote() << "received" << received
                                    << LogText::safe(Envelope::readString(request, QStringLiteral("cmd")))
                                    << LogText::safe(Envelope::readString(request, QStringLiteral("sequence")));
    }
    // Any frame shows that the page is there.
    if (m_pPongWait)
        m_pPongWait->stop();
    emit receiveWebsocketMessage(msg.toUtf8(), m_strUUID);
}

void Worker::onHttpRequest()
{
    m_iType.storeRelease(1);
    if (!m_pRequest || !admitRequest())
        return;
    m_pResponse = new HttpServerResponse(m_pSocket, this);
    // A CORS preflight says which method it asks for; any other OPTIONS
    // request is served like a GET (the image transport's detect form).
    if (m_pRequest->method() == "OPTIONS" && m_pRequest->headerCount("Access-Control-Request-Method") > 0) {
        m_pHandshakeWait->stop();
        respondPreflight();
        return;
    }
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
    m_pHandshakeWait->stop();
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
    m_pReplyWait->start(m_timings.replyWaitMs);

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
        qCDebug(lcServer).noquote() << "image request without a command:" << LogText::safe(stored) << LogText::safe(data);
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
    if (!m_baOrigin.isEmpty())
        m_pResponse->addHeader("Access-Control-Allow-Origin", m_baOrigin);
    m_pResponse->addHeader("Vary", "Origin");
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
