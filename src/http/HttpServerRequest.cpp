#include "HttpServerRequest.h"

#include <QTcpSocket>

HttpServerRequest::HttpServerRequest(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_pSocket(socket)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpServerRequest::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpServerRequest::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpServerRequest::close);
    setTimeout(kDefaultTimeoutMs);
    // Bytes may have arrived before this object existed.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpServerRequest::onReadyRead, Qt::QueuedConnection);
}

void HttpServerRequest::setTimeout(int ms)
{
    m_timer.start(ms);
}

void HttpServerRequest::onTimeout()
{
    fail();
}

void HttpServerRequest::fail()
{
    m_bStopped = true;
    m_timer.stop();
    // The socket's disconnected signal raises close().
    m_pSocket->abort();
    emit close();
}

void HttpServerRequest::onReadyRead()
{
    if (m_bStopped || !m_pSocket->isOpen())
        return;
    m_timer.start(m_timer.interval());
    if (!m_parser.isHeadComplete()) {
        // Peek only: an upgrade request must stay in the socket for the WebSocket handshake.
        const QByteArray data = m_pSocket->peek(m_pSocket->bytesAvailable());
        if (data.size() <= m_nPeeked)
            return;
        const qint64 fresh = data.size() - m_nPeeked;
        const qint64 offset = m_nPeeked;
        m_nPeeked = data.size();
        feed(data.constData() + offset, size_t(fresh));
        if (m_bStopped)
            return;
        if (!m_parser.isHeadComplete())
            return;
        if (m_parser.isUpgrade()) {
            m_bStopped = true; // the rest of the stream belongs to the upgraded protocol
            m_timer.stop();
            emit upgrade();
            return;
        }
        m_pSocket->read(m_nPeeked); // everything peeked so far has been parsed
        emit ready();
        if (m_parser.isMessageComplete())
            emit end();
        return;
    }
    const QByteArray data = m_pSocket->readAll();
    const bool wasComplete = m_parser.isMessageComplete();
    feed(data.constData(), size_t(data.size()));
    if (!m_bStopped && m_parser.isMessageComplete() && !wasComplete)
        emit end();
}

void HttpServerRequest::feed(const char* data, size_t length)
{
    // One request per connection: the parser ignores anything after it.
    if (!m_parser.feed(data, length))
        fail();
}
