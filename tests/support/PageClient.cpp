#include "PageClient.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

PageClient::PageClient(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { m_received.append(text); });
}

bool PageClient::open(quint16 port, int timeoutMs)
{
    QSignalSpy connected(&m_socket, &QWebSocket::connected);
    m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    return connected.wait(timeoutMs) || m_socket.state() == QAbstractSocket::ConnectedState;
}

bool PageClient::isOpen() const
{
    return m_socket.state() == QAbstractSocket::ConnectedState;
}

void PageClient::close()
{
    if (m_socket.state() == QAbstractSocket::UnconnectedState)
        return;
    m_socket.close();
    // close() may already have ended the connection; wait only for what is left.
    (void)QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, 5000);
}

void PageClient::send(const QString& text)
{
    m_socket.sendTextMessage(text);
}

void PageClient::send(const QJsonObject& request)
{
    send(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
}

QString PageClient::next(int timeoutMs)
{
    if (m_received.isEmpty())
        (void)QTest::qWaitFor([this] { return !m_received.isEmpty(); }, timeoutMs);
    return m_received.isEmpty() ? QString() : m_received.takeFirst();
}

QJsonObject PageClient::nextObject(int timeoutMs)
{
    return QJsonDocument::fromJson(next(timeoutMs).toUtf8()).object();
}

QJsonObject PageClient::request(const QJsonObject& request, int timeoutMs)
{
    send(request);
    return nextObject(timeoutMs);
}

QString PageClient::webconnect()
{
    m_uuid = request({{"cmd", "system.webconnect"}}).value("uuid").toString();
    return m_uuid;
}

bool PageClient::sendExpectingNoReply(const QString& text, QString* received)
{
    const QString tag = QStringLiteral("probe-%1").arg(++m_nextTag);
    send(text);
    send(QJsonObject{{"cmd", "window.getLocalServiceVersion"}, {"sequence", tag}, {"uuid", m_uuid}});
    const QString first = next();
    if (received)
        *received = first;
    return QJsonDocument::fromJson(first.toUtf8()).object().value("sequence").toString() == tag;
}
