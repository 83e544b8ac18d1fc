#include "LoopbackHttpServer.h"

#include <QTcpSocket>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Sockets still open report their disconnection while being destroyed:
    // not to this object, whose members are going away.
    for (const QPointer<QTcpSocket>& socket : qAsConst(m_sockets)) {
        if (socket) {
            socket->disconnect(this);
            delete socket;
        }
    }
}

bool LoopbackHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void LoopbackHttpServer::release()
{
    const QList<Held> held = m_held;
    m_held.clear();
    for (const Held& h : held) {
        if (!h.socket || h.socket->state() != QAbstractSocket::ConnectedState)
            continue;
        h.socket->write(h.rest);
        h.socket->disconnectFromHost();
    }
}

int LoopbackHttpServer::heldCount() const
{
    return m_held.size();
}

QByteArray LoopbackHttpServer::pattern(qint64 n)
{
    QByteArray bytes(int(n), Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        bytes[int(i)] = char((i * 31 + i / 251 + 7) & 0xff);
    return bytes;
}

quint16 LoopbackHttpServer::refusedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void LoopbackHttpServer::onNewConnection()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_sockets.removeAll(nullptr);
        m_sockets.append(socket);
        m_pending.insert(socket, Pending());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto it = m_pending.find(socket);
    if (it == m_pending.end())
        return;
    Pending& pending = it.value();
    pending.buffer += socket->readAll();
    if (!pending.headComplete) {
        const int end = pending.buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = pending.buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        pending.request.method = requestLine.value(0);
        pending.request.path = requestLine.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            if (colon > 0)
                pending.request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        pending.contentLength = pending.request.headers.value("content-length", "0").toLongLong();
        pending.chunked = pending.request.headers.value("transfer-encoding").toLower() == "chunked";
        pending.buffer.remove(0, end + 4);
        pending.headComplete = true;
    }
    if (!bodyComplete(pending))
        return;
    const Request request = pending.request;
    m_pending.erase(it);
    m_requests.append(request);
    answer(socket, request);
}

bool LoopbackHttpServer::bodyComplete(Pending& pending)
{
    if (!pending.chunked) {
        if (pending.buffer.size() < pending.contentLength)
            return false;
        pending.request.body = pending.buffer.left(int(pending.contentLength));
        return true;
    }
    QByteArray body;
    int at = 0;
    for (;;) {
        const int lineEnd = pending.buffer.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        const int size = pending.buffer.mid(at, lineEnd - at).split(';').value(0).trimmed().toInt(&ok, 16);
        if (!ok)
            return false;
        if (size == 0) {
            pending.request.body = body;
            return true;
        }
        if (pending.buffer.size() < lineEnd + 2 + size + 2)
            return false;
        body += pending.buffer.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
}

void LoopbackHttpServer::answer(QTcpSocket* socket, const Request& request)
{
    const QList<QByteArray> steps = request.path.split('/');
    const QByteArray route = steps.value(1);
    const qint64 n = steps.value(2).toLongLong();
    if (route == "body") {
        respond(socket, 200, pattern(n));
    } else if (route == "held" || route == "held-unsized") {
        const QByteArray body = pattern(n);
        respond(socket, 200, body.left(int(n / 2)), route == "held", n);
        m_held.append({socket, body.mid(int(n / 2))});
        return;
    } else if (route == "short") {
        respond(socket, 200, pattern(n).left(int(n / 2)), true, n);
    } else if (route == "status") {
        respond(socket, int(n), "answer with status " + QByteArray::number(n) + "\n");
    } else if (route == "upload") {
        respond(socket, 200, "stored " + QByteArray::number(request.body.size()) + " bytes");
    } else if (route == "held-answer") {
        m_held.append({socket, QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")});
        return;
    } else {
        respond(socket, 404, "no such route\n");
    }
    socket->disconnectFromHost();
}

void LoopbackHttpServer::respond(QTcpSocket* socket, int status, const QByteArray& body, bool withLength,
                                 qint64 announcedLength)
{
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : status == 500 ? "Internal Server Error"
                                                                                             : "Other";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (withLength)
        head += "Content-Length: " + QByteArray::number(announcedLength >= 0 ? announcedLength : body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
    socket->write(head + body);
}
