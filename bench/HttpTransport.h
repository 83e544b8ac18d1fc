#pragma once

// The two ways a page sends a command to the service over plain HTTP, as
// raw request bytes, and how it reads the reply back out of the response:
//
//  - Post:  the command JSON as the body of a POST; the reply is the body
//           ("text/html").
//  - Image: a GET with an empty body, the command zlib-packed into the URL
//           query (ImagePayload) as a single, last package; the reply is the
//           text spelled by the pixels of a bitmap ("image/bmp", ReplyImage).
//
// Either way the service answers with status 200 and "Connection: close".

#include <QByteArray>
#include <QString>

class HttpResponse;

class HttpTransport
{
public:
    enum class Kind { Post, Image };

    static QString name(Kind kind);

    // The whole request for `port`; `sequence` is also the image package's
    // key in the URL (it must be unique among the requests in flight).
    static QByteArray request(Kind kind, quint16 port, const QByteArray& json, const QByteArray& sequence);

    // The reply text, or an empty one with `error` set when the response is
    // not what the transport promises (status, content type, close).
    static QByteArray replyText(Kind kind, const HttpResponse& response, QString* error);
};
