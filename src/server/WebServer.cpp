#include "WebServer.h"

#include "AccessPolicy.h"
#include "Envelope.h"
#include "LogCategories.h"
#include "LogText.h"
#include "MessageDispatch.h"
#include "SessionDigest.h"
#include "Worker.h"
#include "video_control.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimerEvent>
#include <QUuid>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QPointer<WebServer> s_instance;
// The server whose media sockets take the library's streams; GUI thread.
QPointer<WebServer> s_mediaServer;

// Distinct refused origins and hosts named in the log; later ones are counted only.
constexpr int kMaxLoggedRefusals = 256;

// Descriptors kept for everything but connections (files, the display, pipes).
constexpr rlim_t kReservedDescriptors = 64;

int connectionsTheDescriptorLimitAllows()
{
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return WebServer::kDefaultMaxConnections;
    if (limit.rlim_cur <= kReservedDescriptors + 48)
        return 16;
    // Two descriptors per connection (socket, thread wake-up), with a third as margin.
    return int(qMin<rlim_t>((limit.rlim_cur - kReservedDescriptors) / 3, WebServer::kDefaultMaxConnections));
}

} // namespace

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
    , m_pPolicy(std::make_shared<const AccessPolicy>())
    , m_nMaxConnections(connectionsTheDescriptorLimitAllows())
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
    m_mapConnection.clear();
    // Every worker thread is a child: stop each one before it is destroyed with us.
    // A finishing thread deletes its worker (finished -> deleteLater).
    for (QThread* thread : findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly)) {
        thread->quit();
        thread->wait();
    }
}

void WebServer::setTimings(int nPollHoldMs, int nPollLivenessMs, int nReplyWaitMs)
{
    m_nPollHoldMs = nPollHoldMs;
    m_nPollLivenessMs = nPollLivenessMs;
    m_timings.replyWaitMs = nReplyWaitMs;
}

void WebServer::setConnectionTimings(int nHandshakeMs, int nPingIntervalMs, int nPongTimeoutMs)
{
    m_timings.handshakeMs = nHandshakeMs;
    m_timings.pingIntervalMs = nPingIntervalMs;
    m_timings.pongTimeoutMs = nPongTimeoutMs;
}

void WebServer::setAccessPolicy(const AccessPolicy& policy)
{
    m_pPolicy = std::make_shared<const AccessPolicy>(policy);
}

bool WebServer::startServer(int iPortStart, int iPortEnd)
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
            return true;
    }
    qCCritical(lcServer).noquote() << QStringLiteral("no free port in %1..%2").arg(iPortStart).arg(iPortEnd - 1);
    return false;
}

void WebServer::incomingConnection(qintptr socketDescriptor)
{
    if (m_mapConnection.size() >= m_nMaxConnections) {
        ::close(int(socketDescriptor));
        // Counted in the log at most once a second, however many come.
        ++m_nRefusedConnections;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (m_nRefusedConnections == 1 || now - m_nLastRefusalLog >= 1000) {
            m_nLastRefusalLog = now;
            qCWarning(lcServer).noquote() << QStringLiteral("connection refused: %1 connections open (the limit); %2 refused so far")
                                                 .arg(m_mapConnection.size())
                                                 .arg(m_nRefusedConnections);
        }
        return;
    }
    const QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    auto* worker = new Worker(uuid, m_timings, m_pPolicy, serverPort());
    auto* thread = new QThread(this);
    worker->moveToThread(thread);
    thread->start(QThread::InheritPriority);
    m_mapWorker.insert(uuid, worker);
    m_mapConnection.insert(uuid, worker);

    connect(worker, &Worker::receiveWebsocketMessage, this, &WebServer::onWebsocketMessage);
    connect(worker, &Worker::receiveHttpMessage, this, &WebServer::onHTTPMessage);
    connect(worker, &Worker::receiveHttpImgTmpMessage, this, &WebServer::onHTTPImgMutiPackageMessage);
    connect(worker, &Worker::receiveHttpImgDetectMessage, this, &WebServer::onHTTPImgMessageDetect);
    connect(worker, &Worker::httpConnect, this, &WebServer::onHttpConnect);
    connect(worker, &Worker::httpDisconnect, this, &WebServer::onHttpDisconnect);
    connect(worker, &Worker::httpGet, this, &WebServer::onHttpGet);
    connect(worker, &Worker::connectionClose, this, &WebServer::onConnectClose);
    connect(worker, &Worker::requestRefused, this, &WebServer::onRequestRefused);
    connect(worker, &Worker::mediaSocketOpened, this, &WebServer::onMediaSocket);
    connect(worker, &Worker::connectionClose, thread, &QThread::quit);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);

    worker->startConnection(socketDescriptor);
}

void WebServer::send(Worker* pWorker, const QString& text)
{
    emit pWorker->sendMessage(text.toUtf8());
}

QString WebServer::pageUuidOf(const QByteArray& strMessage)
{
    QJsonObject request;
    Envelope::parse(strMessage, &request);
    return Envelope::readString(request, QStringLiteral("uuid"));
}

void WebServer::sendConnectReply(const QString& szUUID)
{
    if (Worker* worker = m_mapWorker.value(szUUID))
        send(worker, MessageDispatch::versionReply(szUUID));
}

void WebServer::onWebsocketMessage(QByteArray strMessage, QString szUUID)
{
    // A connection sends nothing after its close; a request that did would have no page to serve.
    if (!m_mapConnection.contains(szUUID))
        return;
    QQueue<QByteArray>& waiting = m_mapWaiting[szUUID];
    if (waiting.isEmpty() && !m_lstTurns.contains(szUUID))
        m_lstTurns.append(szUUID);
    waiting.enqueue(strMessage);
    scheduleRound();
}

void WebServer::scheduleRound()
{
    if (m_bRoundScheduled)
        return;
    if (!m_lstTurns.isEmpty()) {
        m_bRoundScheduled = true;
        QMetaObject::invokeMethod(this, &WebServer::serveRound, Qt::QueuedConnection);
    }
}

void WebServer::serveRound()
{
    m_bRoundScheduled = false;
    const QStringList round = m_lstTurns;
    for (const QString& connection : round) {
        QElapsedTimer share;
        share.start();
        for (int served = 0; served < kRequestsPerRound && share.elapsed() < kRoundShareMs; ++served) {
            // Looked up each time: a request may run a nested event loop, which serves other rounds.
            const auto waiting = m_mapWaiting.find(connection);
            if (waiting == m_mapWaiting.end() || waiting->isEmpty())
                break;
            const QByteArray message = waiting->dequeue();
            // A request that waits in a nested event loop (a point list) lets
            // the rounds go on meanwhile, its own page's later requests too:
            // the next round is asked for before it, not after.
            scheduleRound();
            ++m_servingDepth[connection];
            serveRequest(connection, message);
            if (--m_servingDepth[connection] == 0)
                m_servingDepth.remove(connection);
        }
        m_lstTurns.removeOne(connection);
        const auto waiting = m_mapWaiting.find(connection);
        if (waiting != m_mapWaiting.end() && !waiting->isEmpty()) {
            m_lstTurns.append(connection); // the others first
            continue;
        }
        if (waiting != m_mapWaiting.end())
            m_mapWaiting.erase(waiting);
        // Not while a request of the page still waits further up: its round releases it when it returns.
        if (!m_servingDepth.contains(connection) && m_setClosing.remove(connection))
            releasePage(connection);
    }
    scheduleRound();
}

void WebServer::serveRequest(const QString& szUUID, const QByteArray& strMessage)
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

void WebServer::onHttpConnect(QString szUUID)
{
    if (Worker* worker = m_mapWorker.take(szUUID))
        worker->deliverReply(MessageDispatch::versionReply(szUUID).toUtf8());
}

void WebServer::onHTTPMessage(QString szUUID, QByteArray strMessage)
{
    Worker* worker = m_mapWorker.value(szUUID);
    if (worker && !strMessage.isEmpty()) {
        // Registered under the page uuid before dispatching, so that a reply
        // produced while dispatching finds it.
        const QString page = pageUuidOf(strMessage);
        noteHttpPage(page, worker);
        Worker* displaced = m_mapWorker.value(page);
        if (displaced && displaced != worker)
            displaced->abandonRequest(); // its reply would now reach this request: end it cleanly
        m_mapWorker.remove(szUUID);
        m_mapWorker.insert(page, worker);
    }
    if (!strMessage.isEmpty())
        m_pDispatch->dispatchMessage(QString::fromUtf8(strMessage));
}

void WebServer::onHttpGet(QString szUUID, QByteArray strMessage)
{
    Worker* worker = m_mapWorker.value(szUUID);
    if (!worker)
        return;
    const QString page = pageUuidOf(strMessage);
    noteHttpPage(page, worker);
    worker->m_iTimerId = startTimer(m_nPollHoldMs, Qt::CoarseTimer);

    bool answered = false;
    const auto mark = m_mapGetTimer.constFind(page);
    if (mark != m_mapGetTimer.constEnd()) {
        qCDebug(lcServer) << "polling pages marked:" << m_mapGetTimer.size();
        if (*mark == kExpiredMark) {
            worker->deliverReply("invalid");
            stopPollTimer(worker);
            answered = true;
        } else if (*mark >= 0) {
            killTimer(*mark); // the page is alive: its liveness timer stops
        }
        m_mapGetTimer.remove(page);
    }
    // Age the expiry marks of all pages by one poll; remove at most one.
    for (auto it = m_mapGetTimer.begin(); it != m_mapGetTimer.end(); ++it) {
        if (*it >= kExpiredMark && *it <= -2) {
            ++*it;
        } else if (*it == -1) {
            m_mapGetTimer.erase(it);
            break;
        }
    }
    m_mapWorker.remove(szUUID);
    if (answered)
        return;

    if (Worker* earlier = m_mapGetWorker.value(page); earlier && earlier != worker) {
        // A page holds one poll; the earlier one is answered "timeout" so it does not hang.
        stopPollTimer(earlier);
        earlier->deliverReply("timeout");
    }
    m_mapGetWorker.insert(page, worker);

    for (int i = 0; i < m_lstNotify.size(); ++i) {
        if (pageUuidOf(m_lstNotify.at(i).toUtf8()) != page)
            continue;
        worker->deliverReply(m_lstNotify.takeAt(i).toUtf8());
        stopPollTimer(worker);
        m_mapGetWorker.remove(page);
        // Answered at once: a page that does not poll again is gone all the same.
        m_mapGetTimer.insert(page, startTimer(m_nPollLivenessMs, Qt::CoarseTimer));
        break;
    }
}

void WebServer::answerPendingGet(QString strUUID, bool bStartLiveness)
{
    Worker* worker = m_mapGetWorker.take(strUUID);
    if (!worker)
        return;
    worker->deliverReply("timeout");
    if (bStartLiveness)
        m_mapGetTimer.insert(strUUID, startTimer(m_nPollLivenessMs, Qt::CoarseTimer));
    stopPollTimer(worker);
}

void WebServer::stopPollTimer(Worker* pWorker)
{
    if (pWorker->m_iTimerId > 0)
        killTimer(pWorker->m_iTimerId);
    pWorker->m_iTimerId = 0;
}

void WebServer::timerEvent(QTimerEvent* event)
{
    const int id = event->timerId();
    for (auto it = m_mapGetWorker.cbegin(); it != m_mapGetWorker.cend(); ++it) {
        if (it.value() && it.value()->m_iTimerId == id) {
            answerPendingGet(it.key(), true); // stops the fired timer
            return;
        }
    }
    for (auto it = m_mapGetTimer.begin(); it != m_mapGetTimer.end(); ++it) {
        if (*it != id)
            continue;
        qCDebug(lcServer) << "timerEvent get timeout";
        m_pDispatch->closePageWindow(it.key());
        forgetPage(it.key());
        killTimer(id);
        *it = kExpiredMark;
        return;
    }
    // Neither a held poll nor a liveness timer (already answered): it must not fire again.
    killTimer(id);
}

void WebServer::onHttpDisconnect(QString szUUID, QByteArray strMessage)
{
    Worker* worker = m_mapWorker.value(szUUID);
    if (!worker)
        return;
    worker->deliverReply("disconnect");
    const QString page = pageUuidOf(strMessage);
    m_pDispatch->closePageWindow(page);
    if (Worker* held = m_mapGetWorker.take(page)) {
        held->deliverReply("timeout");
        stopPollTimer(held);
    }
    purgeNotifications(page);
    forgetPage(page);
    m_mapWorker.remove(szUUID);
}

void WebServer::onHTTPImgMutiPackageMessage(QString strUUID)
{
    m_mapWorker.remove(strUUID);
}

void WebServer::onHTTPImgMessageDetect(QString strUUID)
{
    m_mapWorker.remove(strUUID);
}

void WebServer::onConnectClose(int iType, QString strUUID)
{
    Worker* worker = m_mapConnection.take(strUUID);
    const QString token = m_mediaSockets.unbind(strUUID);
    if (!token.isEmpty()) {
        const QJsonDocument args(QJsonObject{{QStringLiteral("token"), token}});
        if (QJsonDocument* result = VC_MediaDetach(&args))
            VC_Release(result);
    }
    if (iType == 0) {
        m_mapWorker.remove(strUUID);
        // Requests it sent before closing are served first (they may make a window).
        if (m_mapWaiting.contains(strUUID) || m_servingDepth.contains(strUUID))
            m_setClosing.insert(strUUID);
        else
            releasePage(strUUID);
    }
    if (!worker)
        return;
    // No registration may outlive its worker: an HTTP request re-registered
    // under its page uuid, or a held poll, goes with its connection.
    for (auto it = m_mapWorker.begin(); it != m_mapWorker.end();)
        it = (it.value() == worker) ? m_mapWorker.erase(it) : std::next(it);
    for (auto it = m_mapGetWorker.begin(); it != m_mapGetWorker.end();) {
        if (it.value() == worker) {
            stopPollTimer(worker);
            it = m_mapGetWorker.erase(it);
        } else {
            ++it;
        }
    }
}

void WebServer::releasePage(const QString& strUUID)
{
    m_pDispatch->closePageWindow(strUUID);
    forgetPage(strUUID);
}

void WebServer::purgeNotifications(const QString& strUUID)
{
    for (int i = m_lstNotify.size() - 1; i >= 0; --i)
        if (m_lstNotify.at(i).contains(strUUID))
            m_lstNotify.removeAt(i);
}

void WebServer::onMessageResponse(QString strUUID, QString message)
{
    QJsonObject object;
    const bool isNotification = Envelope::parse(message, &object) && object.contains(QStringLiteral("cmd"));
    Worker* worker = m_mapWorker.value(strUUID);
    if (isNotification) {
        if (worker && worker->type() == 0)
            send(worker, message);
        // Kept for pages that collect notifications by polling; a held poll
        // returns at once so that the next one collects it.
        m_lstNotify.append(message);
        while (m_lstNotify.size() > kMaxQueuedNotifications)
            m_lstNotify.removeFirst();
        // The page must poll again to collect it: its liveness runs from now.
        answerPendingGet(strUUID, true);
        return;
    }
    if (!worker)
        return;
    if (worker->type() == 1) {
        worker->deliverReply(message.toUtf8());
        m_mapWorker.remove(strUUID);
        return;
    }
    send(worker, message);
    // A WebSocket page has had its notifications directly.
    purgeNotifications(strUUID);
}

void WebServer::onRequestRefused(int status, QString who)
{
    if (m_setRefusedLogged.contains(who))
        return;
    if (m_setRefusedLogged.size() == kMaxLoggedRefusals) {
        m_setRefusedLogged.insert(QString()); // said once: further ones go unnamed
        qCWarning(lcServer) << "refused: more origins and hosts than are logged";
        return;
    }
    if (m_setRefusedLogged.size() > kMaxLoggedRefusals)
        return;
    m_setRefusedLogged.insert(who);
    qCWarning(lcServer).noquote() << QStringLiteral("refused (%1): %2 is not admitted").arg(status).arg(LogText::safe(who));
}

PermittedPaths* WebServer::pagePaths(const QString& strUUID)
{
    const auto found = m_mapPagePaths.find(strUUID);
    if (found != m_mapPagePaths.end()) {
        if (m_lstHttpPages.removeOne(strUUID))
            m_lstHttpPages.append(strUUID);
        return &found.value();
    }
    // A page becomes known by its first registration: a WebSocket connection,
    // or a request of the HTTP transports under its uuid.
    Worker* worker = m_mapWorker.value(strUUID);
    if (!worker)
        return nullptr;
    if (worker->type() != 0) {
        m_lstHttpPages.append(strUUID);
        while (m_lstHttpPages.size() > kMaxHttpPages)
            m_mapPagePaths.remove(m_lstHttpPages.takeFirst());
    }
    PermittedPaths& paths = m_mapPagePaths[strUUID];
    paths.seedFromLibrary();
    return &paths;
}

void WebServer::forgetPage(const QString& strUUID)
{
    m_mapPagePaths.remove(strUUID);
    m_lstHttpPages.removeOne(strUUID);
    m_mapHttpPages.remove(strUUID);
}

void WebServer::noteHttpPage(const QString& page, const Worker* worker)
{
    if (page.isEmpty() || !worker)
        return;
    const qint64 now = monotonicMicroseconds() / 1000;
    HttpPage& seen = m_mapHttpPages[page];
    seen.site = worker->site();
    seen.seenMs = now;
    if (m_mapHttpPages.size() <= kMaxHttpPages)
        return;
    auto oldest = m_mapHttpPages.begin();
    for (auto it = m_mapHttpPages.begin(); it != m_mapHttpPages.end(); ++it)
        if (it->seenMs < oldest->seenMs)
            oldest = it;
    m_mapHttpPages.erase(oldest);
}

bool WebServer::mediaSocketAdmitted(const QString& page, const Worker* media) const
{
    // Only the page's own site may take its stream; the token then says which delivery.
    const Worker* live = m_mapWorker.value(page, m_mapGetWorker.value(page));
    if (live && live != media)
        return live->site() == media->site();
    const auto http = m_mapHttpPages.constFind(page);
    return http != m_mapHttpPages.constEnd() && http->site == media->site()
        && monotonicMicroseconds() / 1000 - http->seenMs <= m_nPollLivenessMs;
}

void WebServer::addValidPath(const QString& strUUID, const QString& strPath)
{
    if (PermittedPaths* paths = pagePaths(strUUID))
        paths->insert(strPath);
}

bool WebServer::isValidPath(const QString& strUUID, const QString& strPath)
{
    PermittedPaths* paths = pagePaths(strUUID);
    return paths && paths->contains(strPath);
}

void WebServer::onMediaSocket(QString connection, QString pageUuid, QString token)
{
    Worker* media = m_mapConnection.value(connection);
    if (!media)
        return;
    int nCode = -1;
    if (mediaSocketAdmitted(pageUuid, media)) {
        // The library hands the stream to the handler from the attach on.
        s_mediaServer = this;
        VC_InstallMediaCallback(&WebServer::relayMedia);
        const QJsonDocument args(QJsonObject{{QStringLiteral("uuid"), pageUuid}, {QStringLiteral("token"), token}});
        QJsonDocument* result = VC_MediaAttach(&args);
        nCode = result ? result->object().value(QStringLiteral("errorCode")).toInt(-1) : -1;
        if (result)
            VC_Release(result);
    }
    if (nCode != 0 || !m_mediaSockets.bind(token, connection)) {
        qCInfo(lcServer).noquote() << "media socket refused for page" << LogText::safe(pageUuid) << "code" << nCode;
        emit media->closeMedia();
        return;
    }
}

void WebServer::relayMedia(const QByteArray& token, const QByteArray& data)
{
    // The application outlives every server; the server is looked up on the
    // GUI thread, where it may have gone meanwhile.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, [token, data] {
        if (WebServer* server = s_mediaServer.data())
            server->forwardMedia(QString::fromLatin1(token), data);
    }, Qt::QueuedConnection);
}

void WebServer::forwardMedia(const QString& token, const QByteArray& data)
{
    if (Worker* worker = m_mapConnection.value(m_mediaSockets.connectionOf(token)))
        emit worker->sendMedia(data);
}
