#include "ServerFixture.h"

#include "WebServer.h"

#include <QTcpServer>

quint16 listenOnFreePort(WebServer* server)
{
    QTcpServer picker;
    if (!picker.listen(QHostAddress::LocalHost, 0))
        return 0;
    const int port = picker.serverPort();
    picker.close();
    server->startServer(port, port + 1);
    return server->isListening() ? server->serverPort() : 0;
}
