#pragma once

// The baseline: a bare QtWebSockets server on one thread that sends every
// text message straight back. It is what the same clients and messages cost
// with no service behind the socket, so Porthole's figures can be read as a
// multiple of it. Runs in a child process of the bench (--echo-server), so
// that it shares neither a thread nor a core's time slice with the clients
// any more than Porthole does.

#include <QObject>
#include <QWebSocketServer>

class EchoServer : public QObject
{
    Q_OBJECT

public:
    explicit EchoServer(QObject* parent = nullptr);

    bool listen(quint16 port);
    QString errorString() const { return m_server.errorString(); }

private slots:
    void onNewConnection();

private:
    QWebSocketServer m_server;
};
