#pragma once

// The image transport's answer: a text spelled by the pixels of a 24-bit
// Windows bitmap four pixels wide, read from the bottom row up, each pixel as
// red, green, blue. Built in memory; thread-safe.

#include <QByteArray>

class ReplyImage
{
public:
    static constexpr int kRowBytes = 12; // 4 pixels of 3 bytes

    static QByteArray encode(const QByteArray& text);
    // The text a page reads back from such an image (trailing zero bytes included).
    static QByteArray decode(const QByteArray& bmp);
};
