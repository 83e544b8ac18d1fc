#include "HttpTransport.h"

#include "HttpResponse.h"
#include "ImagePayload.h"
#include "ReplyImage.h"

QString HttpTransport::name(Kind kind)
{
    return kind == Kind::Post ? QStringLiteral("POST") : QStringLiteral("image");
}

QByteArray HttpTransport::request(Kind kind, quint16 port, const QByteArray& json, const QByteArray& sequence)
{
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (kind == Kind::Post)
        return "POST / HTTP/1.1\r\n" + host + "Content-Type: text/plain;charset=UTF-8\r\nContent-Length: "
            + QByteArray::number(json.size()) + "\r\n\r\n" + json;
    // As a page's image element asks: a cache-busting parameter first, then the package.
    return "GET /img.bmp?t=" + sequence + "&sequence=" + sequence + "&isLast=true&data="
        + ImagePayload::encode(QString::fromUtf8(json)) + " HTTP/1.1\r\n" + host + "\r\n";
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
