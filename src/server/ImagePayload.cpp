#include "ImagePayload.h"

#include "LogCategories.h"

#include <QList>

#include <cstdlib>

#include <zlib.h>

namespace {

// A piece of the byte list: leading blanks and a sign allowed, reading stops
// at the first other character, an empty piece is 0; the low 8 bits count.
char byteOf(const QByteArray& piece)
{
    return char(std::strtol(piece.constData(), nullptr, 10) & 0xff);
}

// Inflates as much as the stream allows, at most kMaxBytes. The output grows
// in steps, so a small request does not cost a buffer of the largest size.
QByteArray inflateBounded(const QByteArray& compressed)
{
    constexpr int kStep = 64 * 1024;
    QByteArray out;
    z_stream stream = {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = uInt(compressed.size());
    int status = inflateInit(&stream);
    while (status == Z_OK && out.size() < ImagePayload::kMaxBytes) {
        const int chunk = qMin(kStep, ImagePayload::kMaxBytes - out.size());
        const int before = out.size();
        out.resize(before + chunk);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = uInt(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(before + chunk - int(stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the input ended before the stream did
    }
    if (status != Z_STREAM_END)
        qCDebug(lcServer) << "ZIPUtil::zdecompress failed";
    inflateEnd(&stream);
    return out;
}

} // namespace

QString ImagePayload::decode(const QByteArray& payload)
{
    if (payload.size() > 8 * kMaxBytes) // cannot decode to anything within bounds
        return QString();
    QByteArray spaced = payload;
    spaced.replace('+', ' ');
    const QByteArray base64 = QByteArray::fromPercentEncoding(spaced);
    const QByteArray listText = QByteArray::fromBase64(base64);
    if (listText.size() > kMaxBytes)
        return QString();

    const int end = listText.indexOf('\0');
    const QList<QByteArray> pieces = (end < 0 ? listText : listText.left(end)).split(',');
    QByteArray compressed;
    compressed.reserve(pieces.size());
    for (const QByteArray& piece : pieces)
        compressed.append(byteOf(piece));

    QByteArray inflated = inflateBounded(compressed);
    const int zero = inflated.indexOf('\0');
    if (zero >= 0)
        inflated.truncate(zero);
    return QString::fromUtf8(inflated);
}

QByteArray ImagePayload::encode(const QString& request)
{
    const QByteArray json = request.toUtf8();
    uLongf size = compressBound(uLong(json.size()));
    QByteArray compressed(int(size), '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(json.constData()),
             uLong(json.size()));
    compressed.truncate(int(size));
    QByteArray list;
    for (int i = 0; i < compressed.size(); ++i) {
        if (i)
            list.append(',');
        list.append(QByteArray::number(int(qint8(compressed.at(i)))));
    }
    return list.toBase64().toPercentEncoding();
}
