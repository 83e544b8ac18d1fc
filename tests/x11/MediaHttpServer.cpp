#include "MediaHttpServer.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {
const QByteArray kBoundary = "porthole-frame";
const QByteArray kCredentials = QByteArray("admin:secret").toBase64();
} // namespace

MediaHttpServer::MediaHttpServer(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_strFolder(folder)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    m_frames.setInterval(100);
    connect(&m_frames, &QTimer::timeout, this, &MediaHttpServer::pushPictures);
}

bool MediaHttpServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString MediaHttpServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path);
}

void MediaHttpServer::onReadyRead(QTcpSocket* socket)
{
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("head", head);
        return;
    }
    socket->setProperty("head", QByteArray());
    answer(socket, head.left(end));
}

void MediaHttpServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    QString path = QString::fromUtf8(request.value(1));
    QByteArray range;
    QByteArray authorization;
    for (const QByteArray& line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "range")
            range = value;
        else if (name == "authorization")
            authorization = value;
    }
    if (path.startsWith(QLatin1String("/secure/"))) {
        if (authorization != "Basic " + kCredentials) {
            socket->write("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"camera\"\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        path = path.mid(7);
    }
    if (path.startsWith(QLatin1String("/files/")))
        serveFile(socket, path.mid(7), range);
    else if (path.startsWith(QLatin1String("/mjpeg/")))
        startStream(socket, path.mid(7));
    else {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
    }
}

void MediaHttpServer::serveFile(QTcpSocket* socket, const QString& name, const QByteArray& range)
{
    QFile file(m_strFolder + QLatin1Char('/') + name);
    if (name.contains(QLatin1String("..")) || !file.open(QIODevice::ReadOnly)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const qint64 size = file.size();
    qint64 first = 0;
    qint64 last = size - 1;
    static const QRegularExpression kRange(QStringLiteral("^bytes=(\\d*)-(\\d*)$"));
    const QRegularExpressionMatch m = kRange.match(QString::fromLatin1(range));
    const bool bRange = m.hasMatch() && !m.captured(1).isEmpty();
    if (bRange) {
        first = m.captured(1).toLongLong();
        if (!m.captured(2).isEmpty())
            last = qMin(last, m.captured(2).toLongLong());
    }
    if (first > last && size > 0) {
        socket->write(QStringLiteral("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%1\r\n"
                                     "Content-Length: 0\r\nConnection: close\r\n\r\n").arg(size).toLatin1());
        socket->disconnectFromHost();
        return;
    }
    file.seek(first);
    const QByteArray body = file.read(last - first + 1);
    QByteArray reply = bRange ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    reply += "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nConnection: close\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    if (bRange)
        reply += QStringLiteral("Content-Range: bytes %1-%2/%3\r\n").arg(first).arg(last).arg(size).toLatin1();
    socket->write(reply + "\r\n" + body);
    socket->disconnectFromHost();
}

void MediaHttpServer::startStream(QTcpSocket* socket, const QString& colour)
{
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(QLatin1Char('#') + colour));
    QByteArray jpeg;
    QBuffer out(&jpeg);
    out.open(QIODevice::WriteOnly);
    picture.save(&out, "JPG", 90);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + kBoundary
                  + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n");
    m_streams.append(Stream{socket, jpeg});
    if (!m_frames.isActive())
        m_frames.start();
}

void MediaHttpServer::pushPictures()
{
    for (int i = m_streams.size() - 1; i >= 0; --i) {
        const Stream& stream = m_streams.at(i);
        if (!stream.socket || stream.socket->state() != QAbstractSocket::ConnectedState) {
            m_streams.removeAt(i);
            continue;
        }
        stream.socket->write("--" + kBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: "
                             + QByteArray::number(stream.jpeg.size()) + "\r\n\r\n" + stream.jpeg + "\r\n");
    }
    if (m_streams.isEmpty())
        m_frames.stop();
}
