#pragma once

// The point-list file format ("PSLF", version 1), all numbers little-endian:
//
//   offset  size        field
//   0       4           magic "PSLF"
//   4       2           version, 1
//   6       2           reserved, 0
//   8       4           record count n (unsigned)
//   12      20 n        records: x, y, p, t, z as single-precision floats
//   12+20n  32          HMAC-SHA-256 of bytes 0 .. 12+20n-1, keyed with the key's UTF-8 bytes
//
// A file is well formed only when its size is exactly 44 + 20 n.

#include "slf.h"

#include <QByteArray>
#include <QVector>

class SlfFile
{
public:
    enum class Status { Ok, Malformed, WrongKey };

    static constexpr int kHeaderBytes = 12;
    static constexpr int kRecordBytes = 20;
    static constexpr int kMacBytes = 32;

    static QByteArray serialize(const QVector<SlfRecord>& records, const QByteArray& key);
    // Checks and reads file contents; `records` is filled only on Ok.
    static Status parse(const QByteArray& bytes, const QByteArray& key, QVector<SlfRecord>* records);
};
