#pragma once

// The two ways a page sends a command to the service over plain HTTP, as
// raw request bytes, and how it reads the reply back out of the response:
//
//  - Post:  the command JSON as the body of a POST; the reply is the body
//           ("text/html").
//  - Image: a GET with an empty body, the command zlib-packed into the URL
//           query (ImagePayload) as a single, last package; the reply is the
//           text spelled by the pixels of a bitmap ("image/bmp", ReplyImage).
//           A page may also cut the packed command into several packages
//           under one "sequence", each a GET of its own; the service answers
//           every one but the last with "continue".
//
// Either way the service answers with status 200 and "Connection: close".

#include <QByteArray>
#include <QList>
#include <QString>

class HttpResponse;

class HttpTransport
{
public:
    enum class Kind { Post, Image };

    static QString name(Kind kind);

    // The whole request for `port`; `sequence` is also the image package's
    // key in the URL (it must be unique among the requests in flight).
    // `headers`: more header lines, each ending in CRLF (a page's Origin or Referer).
    static QByteArray request(Kind kind, quint16 port, const QByteArray& json, const QByteArray& sequence,
                              const QByteArray& headers = QByteArray());

    // The command packed for the image transport and cut into at most
    // `count` pieces of about equal length, never inside a percent escape.
    static QList<QByteArray> imagePieces(const QByteArray& json, int count);
    // The GET of one piece; `index` keeps the URLs of one sequence apart
    // (a page's cache-busting parameter), `last` marks the final piece.
    static QByteArray imagePackage(quint16 port, const QByteArray& sequence, int index, const QByteArray& piece,
                                   bool last, const QByteArray& headers = QByteArray());

    // The reply text, or an empty one with `error` set when the response is
    // not what the transport promises (status, content type, close).
    static QByteArray replyText(Kind kind, const HttpResponse& response, QString* error);
};
