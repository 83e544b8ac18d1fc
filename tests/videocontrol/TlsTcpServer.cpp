#include "TlsTcpServer.h"

#include <QSslKey>
#include <QSslSocket>

namespace {

// Made once with an EC P-256 key; the certificate names 127.0.0.1 (subject
// and address) and localhost.
const char kCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIBWDCB/qADAgECAhRbLB1VWpFUURVa/NnYt20zNgfkGDAKBggqhkjOPQQDAjAU
MRIwEAYDVQQDDAkxMjcuMC4wLjEwIBcNMDAwMTAxMDAwMDAwWhgPMjE5OTEyMzEw
MDAwMDBaMBQxEjAQBgNVBAMMCTEyNy4wLjAuMTBZMBMGByqGSM49AgEGCCqGSM49
AwEHA0IABEQdZ1xMtabSY5I0p0kQUpVpu6xdkEZy9dxEDbYnw7OjmqrBdgkeousG
Ytp7l0Lyj/ycaMgonD41Z6gv29iggzmjLDAqMBoGA1UdEQQTMBGHBH8AAAGCCWxv
Y2FsaG9zdDAMBgNVHRMBAf8EAjAAMAoGCCqGSM49BAMCA0kAMEYCIQCgHgWJL7Ob
hTbOdnUy3KN2/U2TgQLVX8y5TEmoiUhVWwIhAK3Xx5bgOuVBfVwUr8loY6EGSGa7
051hxJ6bJJSyCGk7
-----END CERTIFICATE-----
)";

const char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg4d0gFz3wzqxiLU2X
9k0ueoRLh4M9dqvvM96AKMNO5EihRANCAAREHWdcTLWm0mOSNKdJEFKVabusXZBG
cvXcRA22J8Ozo5qqwXYJHqLrBmLae5dC8o/8nGjIKJw+NWeoL9vYoIM5
-----END PRIVATE KEY-----
)";

} // namespace

TlsTcpServer::TlsTcpServer(const QSslConfiguration& configuration, QObject* parent)
    : QTcpServer(parent)
    , m_configuration(configuration)
{
}

QSslCertificate TlsTcpServer::loopbackCertificate()
{
    return QSslCertificate(QByteArray(kCertificate), QSsl::Pem);
}

QSslConfiguration TlsTcpServer::loopbackConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(loopbackCertificate());
    configuration.setPrivateKey(QSslKey(QByteArray(kKey), QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

void TlsTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(m_configuration);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    addPendingConnection(socket);
    socket->startServerEncryption();
}
