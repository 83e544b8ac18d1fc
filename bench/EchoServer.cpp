#include "EchoServer.h"

#include <QHostAddress>
#include <QWebSocket>

EchoServer::EchoServer(QObject* parent)
    : QObject(parent)
    , m_server(QStringLiteral("porthole-bench-echo"), QWebSocketServer::NonSecureMode)
{
    // Same queue depth as Porthole, so a burst of connecting pages meets the same limit.
    m_server.setMaxPendingConnections(1024);
    connect(&m_server, &QWebSocketServer::newConnection, this, &EchoServer::onNewConnection);
}

bool EchoServer::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

void EchoServer::onNewConnection()
{
    while (QWebSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QWebSocket::textMessageReceived, socket,
                [socket](const QString& text) { socket->sendTextMessage(text); });
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    }
}
