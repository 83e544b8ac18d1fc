#pragma once

// Decoding of the image transport's request payload: percent-decoding,
// Base64, a comma-separated list of decimal byte values, then a zlib stream
// that holds the request JSON. Every stage is bounded; thread-safe.

#include <QByteArray>
#include <QString>

class ImagePayload
{
public:
    static constexpr int kMaxBytes = 2 * 1024 * 1024;

    // The request text, or an empty text when nothing could be decoded. Input
    // whose decoded form exceeds kMaxBytes at any stage is refused (empty).
    static QString decode(const QByteArray& payload);

    // The reverse, as a page builds it (for tests and tools).
    static QByteArray encode(const QString& request);
};
