#pragma once

// A listening socket whose connections are TLS server sockets: each accepted
// connection is a QSslSocket that starts the server side of the handshake
// with the configuration given, and is handed out (nextPendingConnection) at
// once; what it reads and writes is the decrypted stream. With
// LoopbackHttpServer it makes an https server on 127.0.0.1.
//
// loopbackConfiguration() holds a self-signed certificate for 127.0.0.1 and
// localhost (valid 2000 to 2199) and its key, made for the tests and for
// nothing else; a client trusts it by adding loopbackCertificate() to its
// certificate authorities.

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>

class TlsTcpServer final : public QTcpServer
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TlsTcpServer)

public:
    explicit TlsTcpServer(const QSslConfiguration& configuration, QObject* parent = nullptr);

    static QSslCertificate loopbackCertificate();
    static QSslConfiguration loopbackConfiguration();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    const QSslConfiguration m_configuration;
};
