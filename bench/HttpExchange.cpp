#include "HttpExchange.h"

#include <QHostAddress>

HttpExchange::HttpExchange(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &HttpExchange::onTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &HttpExchange::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &HttpExchange::onReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &HttpExchange::onDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &HttpExchange::onError);
}

HttpExchange::~HttpExchange()
{
    // The socket closes as it goes, the last of the members: its signals
    // must not reach this object's slots, whose members have gone already.
    m_socket.disconnect(this);
}

void HttpExchange::start(quint16 port, const QByteArray& request, int timeoutMs)
{
    m_request = request;
    m_timeoutMs = timeoutMs;
    m_timeout.start(timeoutMs);
    m_startedAt = std::chrono::steady_clock::now();
    m_socket.connectToHost(QHostAddress::LocalHost, port);
}

qint64 HttpExchange::roundTripNs() const
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(m_completeAt - m_startedAt).count();
}

void HttpExchange::onConnected()
{
    m_socket.write(m_request);
}

void HttpExchange::onReadyRead()
{
    m_raw += m_socket.readAll();
    if (m_complete || m_done)
        return;
    switch (m_response.parse(m_raw, false)) {
    case HttpResponse::Parse::Incomplete:
        break;
    case HttpResponse::Parse::Complete:
        m_complete = true;
        m_completeAt = std::chrono::steady_clock::now();
        break; // the server's close follows
    case HttpResponse::Parse::Malformed:
        finish(QStringLiteral("malformed response: ") + m_response.problem());
        break;
    }
}

void HttpExchange::onDisconnected()
{
    if (m_done)
        return;
    m_raw += m_socket.readAll();
    // Whatever came after the complete response, or a response that ends with the close.
    const HttpResponse::Parse parsed = m_response.parse(m_raw, true);
    if (!m_complete && parsed == HttpResponse::Parse::Complete)
        m_completeAt = std::chrono::steady_clock::now();
    if (parsed == HttpResponse::Parse::Complete)
        finish(QString());
    else if (m_raw.isEmpty())
        finish(QStringLiteral("closed by the server without a response"));
    else
        finish(QStringLiteral("malformed response: ") + m_response.problem());
}

void HttpExchange::onError(QAbstractSocket::SocketError error)
{
    // The server's close is the end of every exchange; disconnected() handles it.
    if (error == QAbstractSocket::RemoteHostClosedError || m_done)
        return;
    finish(QStringLiteral("socket error: ") + m_socket.errorString());
}

void HttpExchange::onTimeout()
{
    if (m_done)
        return;
    if (m_complete)
        finish(QStringLiteral("the server did not close the connection within %1 ms of the connect").arg(m_timeoutMs));
    else
        finish(QStringLiteral("no complete response within %1 ms (%2 bytes came)").arg(m_timeoutMs).arg(m_raw.size()));
}

void HttpExchange::finish(const QString& error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = error;
    m_timeout.stop();
    // Already closed by the server unless the exchange failed; then nothing more is wanted from it.
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
    emit finished(this);
}
