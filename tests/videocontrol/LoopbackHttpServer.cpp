#include "LoopbackHttpServer.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QByteArray kBoundary = "porthole-frame";
const QByteArray kCredentials = QByteArray("admin:secret").toBase64();
} // namespace

LoopbackHttpServer::LoopbackHttpServer(QObject* parent)
    : QObject(parent)
{
    m_pictures.setInterval(100);
    connect(&m_pictures, &QTimer::timeout, this, &LoopbackHttpServer::pushPictures);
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
    return listen(new QTcpServer, QStringLiteral("http"));
}

bool LoopbackHttpServer::listen(QTcpServer* listener, const QString& scheme)
{
    delete m_server;
    m_server = listener;
    m_server->setParent(this);
    m_scheme = scheme;
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QString LoopbackHttpServer::url(const QString& path) const
{
    return QStringLiteral("%1://127.0.0.1:%2%3").arg(m_scheme).arg(m_server ? m_server->serverPort() : 0).arg(path);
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
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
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
    if (answerMedia(socket, request))
        return;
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
    } else if (route.startsWith("redirect?")) {
        const QUrlQuery query(QUrl::fromEncoded("http://127.0.0.1" + request.path));
        const QByteArray body = "moved\n";
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + query.queryItemValue("to", QUrl::FullyDecoded).toUtf8()
                      + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n"
                      + body);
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

bool LoopbackHttpServer::answerMedia(QTcpSocket* socket, const Request& request)
{
    QString path = QString::fromUtf8(request.path);
    if (path.startsWith(QLatin1String("/secure/"))) {
        if (request.headers.value("authorization") != "Basic " + kCredentials) {
            socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return true;
        }
        path = path.mid(7);
    }
    if (path.startsWith(QLatin1String("/files/")))
        serveFile(socket, path.mid(7), request.headers.value("range"));
    else if (path.startsWith(QLatin1String("/mjpeg/")))
        startMjpeg(socket, path.mid(7));
    else
        return false;
    return true;
}

void LoopbackHttpServer::serveFile(QTcpSocket* socket, const QString& name, const QByteArray& range)
{
    QFile file(m_strMediaFolder + QLatin1Char('/') + name);
    if (m_strMediaFolder.isEmpty() || name.contains(QLatin1String("..")) || !QFileInfo(file).isFile()
        || !file.open(QIODevice::ReadOnly)) {
        respond(socket, 404, "no such file\n");
        socket->disconnectFromHost();
        return;
    }
    const qint64 size = file.size();
    qint64 first = 0;
    qint64 last = size - 1;
    static const QRegularExpression kRange(QStringLiteral("^bytes=(\\d+)-(\\d*)$"));
    const QRegularExpressionMatch m = kRange.match(QString::fromLatin1(range));
    if (m.hasMatch()) {
        first = m.captured(1).toLongLong();
        if (!m.captured(2).isEmpty())
            last = qMin(last, m.captured(2).toLongLong());
        if (first > last) {
            socket->write(QStringLiteral("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%1\r\n"
                                         "Content-Length: 0\r\nConnection: close\r\n\r\n").arg(size).toLatin1());
            socket->disconnectFromHost();
            return;
        }
    }
    file.seek(first);
    const QByteArray body = file.read(last - first + 1);
    const QByteArray type = name.endsWith(QLatin1String(".m3u8")) ? "application/vnd.apple.mpegurl"
        : name.endsWith(QLatin1String(".ts"))                     ? "video/mp2t"
                                                                  : "video/mp4";
    QByteArray head = m.hasMatch() ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    head += "Content-Type: " + type + "\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (m.hasMatch())
        head += QStringLiteral("Content-Range: bytes %1-%2/%3\r\n").arg(first).arg(last).arg(size).toLatin1();
    socket->write(head + "\r\n" + body);
    socket->disconnectFromHost();
}

void LoopbackHttpServer::startMjpeg(QTcpSocket* socket, const QString& colour)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(QLatin1Char('#') + colour));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "JPG", 90);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + kBoundary
                  + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    m_mjpeg.append(MjpegStream{socket, jpeg});
    if (!m_pictures.isActive())
        m_pictures.start();
}

void LoopbackHttpServer::pushPictures()
{
    for (int i = m_mjpeg.size() - 1; i >= 0; --i) {
        const MjpegStream& stream = m_mjpeg.at(i);
        if (!stream.socket || stream.socket->state() != QAbstractSocket::ConnectedState) {
            m_mjpeg.removeAt(i);
            continue;
        }
        stream.socket->write("--" + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: "
                             + QByteArray::number(stream.jpeg.size()) + "\r\n\r\n" + stream.jpeg + "\r\n");
    }
    if (m_mjpeg.isEmpty())
        m_pictures.stop();
}
