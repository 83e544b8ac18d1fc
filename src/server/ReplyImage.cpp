#include "ReplyImage.h"

#include <QtEndian>

namespace {

constexpr int kHeaderBytes = 54; // 14-byte file header + 40-byte information header

void put32(QByteArray& out, int offset, quint32 value)
{
    qToLittleEndian(value, reinterpret_cast<uchar*>(out.data()) + offset);
}

void put16(QByteArray& out, int offset, quint16 value)
{
    qToLittleEndian(value, reinterpret_cast<uchar*>(out.data()) + offset);
}

} // namespace

QByteArray ReplyImage::encode(const QByteArray& text)
{
    const int n = text.size();
    const int rows = (n + kRowBytes - 1) / kRowBytes;
    const int pixelBytes = rows * kRowBytes;
    QByteArray out(kHeaderBytes + pixelBytes, '\0');

    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, quint32(kHeaderBytes + pixelBytes));
    put32(out, 10, kHeaderBytes);
    put32(out, 14, 40);            // information header size
    put32(out, 18, 4);             // width
    put32(out, 22, quint32(rows)); // height, positive: bottom row first
    put16(out, 26, 1);             // planes
    put16(out, 28, 24);            // bits per pixel
    put32(out, 34, quint32(pixelBytes));

    // Pixels are stored blue, green, red: reverse each group of three bytes so
    // that a reader taking red, green, blue gets the text in order.
    char* pixels = out.data() + kHeaderBytes;
    for (int i = 0; i < n; ++i) {
        const int group = i - i % 3;
        pixels[group + 2 - i % 3] = text.at(i);
    }
    return out;
}

QByteArray ReplyImage::decode(const QByteArray& bmp)
{
    if (bmp.size() < kHeaderBytes)
        return QByteArray();
    const QByteArray pixels = bmp.mid(kHeaderBytes);
    QByteArray text(pixels.size(), '\0');
    for (int i = 0; i < pixels.size(); ++i) {
        const int group = i - i % 3;
        if (group + 2 - i % 3 < pixels.size())
            text[i] = pixels.at(group + 2 - i % 3);
    }
    return text;
}
