#include "HttpTransport.h"

#include "HttpResponse.h"
#include "ImagePayload.h"
#include "ReplyImage.h"

QString HttpTransport::name(Kind kind)
{
    return kind == Kind::Post ? QStringLiteral("POST") : QStringLiteral("image");
}

namespace {

QByteArray hostHeader(quint16 port)
{
    return "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
}

} // namespace

QByteArray HttpTransport::request(Kind kind, quint16 port, const QByteArray& json, const QByteArray& sequence,
                                  const QByteArray& headers)
{
    if (kind == Kind::Post)
        return "POST / HTTP/1.1\r\n" + hostHeader(port) + headers
            + "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: " + QByteArray::number(json.size())
            + "\r\n\r\n" + json;
    return imagePackage(port, sequence, 0, ImagePayload::encode(QString::fromUtf8(json)), true, headers);
}

QList<QByteArray> HttpTransport::imagePieces(const QByteArray& json, int count)
{
    const QByteArray packed = ImagePayload::encode(QString::fromUtf8(json));
    const int step = qMax(1, (packed.size() + count - 1) / qMax(1, count));
    QList<QByteArray> pieces;
    int from = 0;
    while (from < packed.size()) {
        int to = qMin(packed.size(), from + step);
        // A cut just after '%' or one character later would split an escape.
        if (to < packed.size() && packed.at(to - 1) == '%')
            to += 2;
        else if (to < packed.size() && to >= 2 && packed.at(to - 2) == '%')
            to += 1;
        to = qMin(to, packed.size());
        pieces.append(packed.mid(from, to - from));
        from = to;
    }
    return pieces;
}

QByteArray HttpTransport::imagePackage(quint16 port, const QByteArray& sequence, int index, const QByteArray& piece,
                                       bool last, const QByteArray& headers)
{
    // As a page's image element asks: a cache-busting parameter first, then the package.
    return "GET /img.bmp?t=" + sequence + '.' + QByteArray::number(index) + "&sequence=" + sequence
        + (last ? "&isLast=true" : "") + "&data=" + piece + " HTTP/1.1\r\n" + hostHeader(port) + headers + "\r\n";
}

QByteArray HttpTransport::replyText(Kind kind, const HttpResponse& response, QString* error)
{
    const QByteArray wantedType = kind == Kind::Post ? "text/html" : "image/bmp";
    if (response.status() != 200) {
        *error = QStringLiteral("status %1").arg(response.status());
        return QByteArray();
    }
    if (response.header("Content-Type") != wantedType) {
        *error = QStringLiteral("Content-Type \"%1\"").arg(QString::fromLatin1(response.header("Content-Type")));
        return QByteArray();
    }
    if (response.header("Connection").compare("close", Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("no \"Connection: close\"");
        return QByteArray();
    }
    if (kind == Kind::Post)
        return response.body();
    // The pixels hold the text zero-padded to whole rows.
    QByteArray text = ReplyImage::decode(response.body());
    const int zero = text.indexOf('\0');
    if (zero >= 0)
        text.truncate(zero);
    return text;
}
