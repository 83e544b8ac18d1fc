#pragma once

// The parsing core of one HTTP request, without a socket: bytes go in as they
// arrive, in pieces of any size; method, URL, headers and body come out, with
// the state of the request (head complete, message complete, upgrade
// requested, broken). Built on Debian's http-parser.
//
// One request only: bytes after its end, and bytes after the head of a
// request that asks for a protocol upgrade, belong to something else and are
// ignored. The headers are those of the head: the trailers of a chunked body
// are not among them. Bounded: a URL longer than kMaxHeadBytes, more than kMaxHeadBytes
// fed without the head being complete, or a body larger than kMaxBodyBytes
// breaks the request, and so does anything http-parser refuses. A broken
// request takes no further bytes.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <http_parser.h>

class HttpRequestParser
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxBodyBytes = 16 * 1024 * 1024;

    HttpRequestParser();
    // http-parser calls back with a pointer to this object: neither copied nor moved.
    HttpRequestParser(const HttpRequestParser&) = delete;
    HttpRequestParser& operator=(const HttpRequestParser&) = delete;

    // Parses the next bytes of the request. False once the request is broken.
    bool feed(const char* data, size_t length);

    QByteArray method() const { return m_baMethod; }
    QByteArray url() const { return m_baUrl; }
    const Headers& headers() const { return m_lstHeaders; }
    // Value of the first header with that name (case-insensitive), or empty.
    QByteArray header(const QByteArray& name) const;
    // How many headers have that name (case-insensitive).
    int headerCount(const QByteArray& name) const;
    QByteArray body() const { return m_baBody; }

    bool isHeadComplete() const { return m_bHeadComplete; }
    bool isMessageComplete() const { return m_bMessageComplete; }
    // The head is complete and asks for another protocol (WebSocket, CONNECT).
    bool isUpgrade() const { return m_bHeadComplete && m_parser.upgrade; }
    bool hasError() const { return m_bError; }
    // The head is complete and the request says HTTP/1.0 (which may come without Host).
    bool isHttp10() const { return m_bHeadComplete && m_parser.http_major == 1 && m_parser.http_minor == 0; }

private:
    static int onUrl(http_parser* parser, const char* at, size_t length);
    static int onHeaderField(http_parser* parser, const char* at, size_t length);
    static int onHeaderValue(http_parser* parser, const char* at, size_t length);
    static int onHeadersComplete(http_parser* parser);
    static int onBody(http_parser* parser, const char* at, size_t length);
    static int onMessageComplete(http_parser* parser);

    http_parser m_parser{};
    QByteArray m_baMethod;
    QByteArray m_baUrl;
    Headers m_lstHeaders;
    bool m_bLastWasValue = false;
    QByteArray m_baBody;
    qint64 m_nHeadBytes = 0; // bytes fed while the head was not complete
    bool m_bHeadComplete = false;
    bool m_bMessageComplete = false;
    bool m_bError = false;
};
