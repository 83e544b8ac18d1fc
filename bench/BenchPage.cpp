#include "BenchPage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

BenchPage::BenchPage(int index, bool expectSession, QObject* parent)
    : QObject(parent)
    , m_index(index)
    , m_expectSession(expectSession)
{
    connect(&m_socket, &QWebSocket::connected, this, &BenchPage::onConnected);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &BenchPage::onTextMessage);
    connect(&m_socket, &QWebSocket::disconnected, this, &BenchPage::onDisconnected);
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &BenchPage::onError);
}

void BenchPage::open(const QUrl& url)
{
    m_state = State::Connecting;
    m_socket.open(url);
}

void BenchPage::onConnected()
{
    m_state = State::Introducing;
    m_socket.sendTextMessage(QStringLiteral("{\"cmd\":\"system.webconnect\"}"));
}

void BenchPage::onTextMessage(const QString& text)
{
    switch (m_state) {
    case State::Introducing:
        acceptIntroduction(text);
        break;
    case State::Running:
        acceptReply(text);
        break;
    default:
        ++m_unexpectedReplies;
        break;
    }
}

void BenchPage::acceptIntroduction(const QString& text)
{
    const QJsonObject reply = QJsonDocument::fromJson(text.toUtf8()).object();
    m_uuid = reply.value(QStringLiteral("uuid")).toString();
    if (m_expectSession) {
        if (m_uuid.isEmpty() || reply.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
            fail(QStringLiteral("webconnect refused: ") + text.left(200));
            return;
        }
    } else {
        m_uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    }
    m_state = State::Ready;
    emit ready(this);
}

void BenchPage::runRequests(int count, bool record)
{
    if (!m_series.start(count, record)) {
        emit finished(this);
        return;
    }
    m_state = State::Running;
    sendNextRequest();
}

void BenchPage::sendNextRequest()
{
    const QString tag = QStringLiteral("p%1-%2").arg(m_index).arg(++m_sequence);
    // The closing quote keeps "p1-1" from matching the reply of "p1-10".
    m_expectedTag = QStringLiteral("\"sequence\":\"") + tag + QLatin1Char('"');
    const QString request = QStringLiteral("{\"cmd\":\"window.getLocalServiceVersion\",\"uuid\":\"") + m_uuid
        + QStringLiteral("\",\"sequence\":\"") + tag + QStringLiteral("\"}");
    m_sentAt = std::chrono::steady_clock::now();
    m_socket.sendTextMessage(request);
}

void BenchPage::acceptReply(const QString& text)
{
    const auto now = std::chrono::steady_clock::now();
    // A substring check rather than a JSON parse: the replies of both servers
    // are compact, and the client's own cost should stay small next to the
    // server's.
    if (!text.contains(m_expectedTag)) {
        ++m_unexpectedReplies;
        return; // still waiting for the reply of the request in flight
    }
    if (m_series.replied(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_sentAt).count())) {
        sendNextRequest();
        return;
    }
    m_state = State::Ready;
    emit finished(this);
}

void BenchPage::close()
{
    if (m_state == State::Failed || isClosed())
        return;
    m_state = State::Closing;
    m_socket.close();
}

void BenchPage::onDisconnected()
{
    if (m_state != State::Closing)
        fail(QStringLiteral("disconnected by the server"));
}

void BenchPage::onError(QAbstractSocket::SocketError)
{
    if (m_state != State::Closing)
        fail(m_socket.errorString());
}

void BenchPage::fail(const QString& reason)
{
    if (m_state == State::Failed)
        return;
    m_state = State::Failed;
    emit failed(this, reason);
}
