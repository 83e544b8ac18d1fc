#include "HttpServerRequest.h"

#include <QTcpSocket>

namespace {

HttpServerRequest* self(http_parser* parser)
{
    return static_cast<HttpServerRequest*>(parser->data);
}

} // namespace

HttpServerRequest::HttpServerRequest(QTcpSocket* socket, QObject* parent)
    : QObject(parent)
    , m_pSocket(socket)
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpServerRequest::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &HttpServerRequest::onReadyRead);
    connect(socket, &QTcpSocket::disconnected, this, &HttpServerRequest::close);
    setTimeout(kDefaultTimeoutMs);
    // Bytes may have arrived before this object existed.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &HttpServerRequest::onReadyRead, Qt::QueuedConnection);
}

QByteArray HttpServerRequest::header(const QByteArray& name) const
{
    for (const auto& h : m_lstHeaders)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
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
    if (!m_bHeadComplete) {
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
        if (!m_bHeadComplete) {
            if (m_nPeeked > kMaxHeadBytes)
                fail();
            return;
        }
        if (m_parser.upgrade) {
            m_bStopped = true; // the rest of the stream belongs to the upgraded protocol
            m_timer.stop();
            emit upgrade();
            return;
        }
        m_pSocket->read(m_nPeeked); // everything peeked so far has been parsed
        emit ready();
        if (m_bMessageComplete)
            emit end();
        return;
    }
    const QByteArray data = m_pSocket->readAll();
    const bool wasComplete = m_bMessageComplete;
    feed(data.constData(), size_t(data.size()));
    if (!m_bStopped && m_bMessageComplete && !wasComplete)
        emit end();
}

void HttpServerRequest::feed(const char* data, size_t length)
{
    static const http_parser_settings callbacks = [] {
        http_parser_settings s{};
        s.on_url = &HttpServerRequest::onUrl;
        s.on_header_field = &HttpServerRequest::onHeaderField;
        s.on_header_value = &HttpServerRequest::onHeaderValue;
        s.on_headers_complete = &HttpServerRequest::onHeadersComplete;
        s.on_body = &HttpServerRequest::onBody;
        s.on_message_complete = &HttpServerRequest::onMessageComplete;
        return s;
    }();
    if (m_bMessageComplete)
        return; // one request per connection: anything after it is ignored
    const size_t parsed = http_parser_execute(&m_parser, &callbacks, data, length);
    if (HTTP_PARSER_ERRNO(&m_parser) != HPE_OK || (parsed != length && !m_parser.upgrade))
        fail();
}

int HttpServerRequest::onUrl(http_parser* parser, const char* at, size_t length)
{
    HttpServerRequest* r = self(parser);
    r->m_baUrl.append(at, int(length));
    return r->m_baUrl.size() > kMaxHeadBytes ? 1 : 0;
}

int HttpServerRequest::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    HttpServerRequest* r = self(parser);
    if (r->m_bLastWasValue || r->m_lstHeaders.isEmpty())
        r->m_lstHeaders.append({QByteArray(), QByteArray()});
    r->m_lstHeaders.last().first.append(at, int(length));
    r->m_bLastWasValue = false;
    return 0;
}

int HttpServerRequest::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    HttpServerRequest* r = self(parser);
    if (r->m_lstHeaders.isEmpty())
        return 1;
    r->m_lstHeaders.last().second.append(at, int(length));
    r->m_bLastWasValue = true;
    return 0;
}

int HttpServerRequest::onHeadersComplete(http_parser* parser)
{
    HttpServerRequest* r = self(parser);
    r->m_baMethod = http_method_str(http_method(parser->method));
    r->m_bHeadComplete = true;
    return 0;
}

int HttpServerRequest::onBody(http_parser* parser, const char* at, size_t length)
{
    HttpServerRequest* r = self(parser);
    if (r->m_baBody.size() + qint64(length) > kMaxBodyBytes)
        return 1;
    r->m_baBody.append(at, int(length));
    return 0;
}

int HttpServerRequest::onMessageComplete(http_parser* parser)
{
    self(parser)->m_bMessageComplete = true;
    return 0;
}
