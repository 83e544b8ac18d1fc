#include "StaticPageServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

StaticPageServer::StaticPageServer(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(folder)
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

bool StaticPageServer::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString StaticPageServer::url(const QString& name) const
{
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(name);
}

void StaticPageServer::answer(QTcpSocket* socket)
{
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (!head.contains("\r\n\r\n"))
        return; // the rest of the head is still coming
    socket->readAll();
    const QList<QByteArray> request = head.left(head.indexOf("\r\n")).split(' ');
    const QString name = request.size() == 3 ? QString::fromUtf8(request.at(1)).section(QLatin1Char('?'), 0, 0).mid(1)
                                             : QString();
    QFile file(QDir(m_folder).filePath(name));
    if (request.value(0) != "GET" || name.isEmpty() || name.contains(QLatin1String(".."))
        || !QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    const QByteArray body = file.readAll();
    const QString suffix = QFileInfo(name).suffix();
    const QByteArray type = suffix == QLatin1String("html") ? "text/html; charset=utf-8"
        : suffix == QLatin1String("js") || suffix == QLatin1String("mjs") ? "text/javascript"
        : suffix == QLatin1String("css") ? "text/css"
                                         : "application/octet-stream";
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size())
                  + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}
