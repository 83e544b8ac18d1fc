#include "HttpRequestParser.h"

namespace {

HttpRequestParser* self(http_parser* parser)
{
    return static_cast<HttpRequestParser*>(parser->data);
}

} // namespace

HttpRequestParser::HttpRequestParser()
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
}

QByteArray HttpRequestParser::header(const QByteArray& name) const
{
    for (const auto& h : m_lstHeaders)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

int HttpRequestParser::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& h : m_lstHeaders)
        count += h.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

bool HttpRequestParser::feed(const char* data, size_t length)
{
    static const http_parser_settings callbacks = [] {
        http_parser_settings s{};
        s.on_url = &HttpRequestParser::onUrl;
        s.on_header_field = &HttpRequestParser::onHeaderField;
        s.on_header_value = &HttpRequestParser::onHeaderValue;
        s.on_headers_complete = &HttpRequestParser::onHeadersComplete;
        s.on_body = &HttpRequestParser::onBody;
        s.on_message_complete = &HttpRequestParser::onMessageComplete;
        return s;
    }();
    if (m_bError)
        return false;
    if (m_bMessageComplete || isUpgrade())
        return true; // the rest of the stream is not this request's
    const bool headBefore = m_bHeadComplete;
    const size_t parsed = http_parser_execute(&m_parser, &callbacks, data, length);
    // The parser pauses at the end of the request (see onMessageComplete).
    const http_errno status = HTTP_PARSER_ERRNO(&m_parser);
    if (m_bMessageComplete && (status == HPE_OK || status == HPE_PAUSED))
        return true;
    if (status != HPE_OK || (parsed != length && !m_parser.upgrade)) {
        m_bError = true;
        return false;
    }
    if (!headBefore) {
        m_nHeadBytes += qint64(length);
        if (!m_bHeadComplete && m_nHeadBytes > kMaxHeadBytes) {
            m_bError = true;
            return false;
        }
    }
    return true;
}

int HttpRequestParser::onUrl(http_parser* parser, const char* at, size_t length)
{
    HttpRequestParser* r = self(parser);
    r->m_baUrl.append(at, int(length));
    return r->m_baUrl.size() > kMaxHeadBytes ? 1 : 0;
}

int HttpRequestParser::onHeaderField(http_parser* parser, const char* at, size_t length)
{
    HttpRequestParser* r = self(parser);
    if (r->m_bHeadComplete)
        return 0; // a trailer of a chunked body: not one of the request's headers
    if (r->m_bLastWasValue || r->m_lstHeaders.isEmpty())
        r->m_lstHeaders.append({QByteArray(), QByteArray()});
    r->m_lstHeaders.last().first.append(at, int(length));
    r->m_bLastWasValue = false;
    return 0;
}

int HttpRequestParser::onHeaderValue(http_parser* parser, const char* at, size_t length)
{
    HttpRequestParser* r = self(parser);
    if (r->m_bHeadComplete)
        return 0;
    if (r->m_lstHeaders.isEmpty())
        return 1;
    r->m_lstHeaders.last().second.append(at, int(length));
    r->m_bLastWasValue = true;
    return 0;
}

int HttpRequestParser::onHeadersComplete(http_parser* parser)
{
    HttpRequestParser* r = self(parser);
    r->m_baMethod = http_method_str(http_method(parser->method));
    r->m_bHeadComplete = true;
    return 0;
}

int HttpRequestParser::onBody(http_parser* parser, const char* at, size_t length)
{
    HttpRequestParser* r = self(parser);
    if (r->m_baBody.size() + qint64(length) > kMaxBodyBytes)
        return 1;
    r->m_baBody.append(at, int(length));
    return 0;
}

int HttpRequestParser::onMessageComplete(http_parser* parser)
{
    self(parser)->m_bMessageComplete = true;
    // Stop here: bytes that follow in the same piece must not be parsed as a
    // second request into this one's URL, headers and body.
    http_parser_pause(parser, 1);
    return 0;
}
