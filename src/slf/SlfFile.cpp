#include "SlfFile.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtEndian>

#include <cstring>

namespace {

const char kMagic[4] = {'P', 'S', 'L', 'F'};
constexpr quint16 kVersion = 1;

QByteArray macOf(const QByteArray& signedPart, const QByteArray& key)
{
    return QMessageAuthenticationCode::hash(signedPart, key, QCryptographicHash::Sha256);
}

void putFloat(QByteArray& out, float value)
{
    quint32 bits;
    std::memcpy(&bits, &value, sizeof bits);
    char le[4];
    qToLittleEndian(bits, le);
    out.append(le, 4);
}

float floatAt(const char* p)
{
    const quint32 bits = qFromLittleEndian<quint32>(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

QByteArray SlfFile::serialize(const QVector<SlfRecord>& records, const QByteArray& key)
{
    QByteArray out(kMagic, 4);
    char header[8];
    qToLittleEndian(kVersion, header);
    qToLittleEndian(quint16(0), header + 2);
    qToLittleEndian(quint32(records.size()), header + 4);
    out.append(header, 8);
    for (const SlfRecord& r : records)
        for (float v : {r.x, r.y, r.p, r.t, r.z})
            putFloat(out, v);
    out.append(macOf(out, key));
    return out;
}

SlfFile::Status SlfFile::parse(const QByteArray& bytes, const QByteArray& key, QVector<SlfRecord>* records)
{
    if (bytes.size() < kHeaderBytes + kMacBytes || std::memcmp(bytes.constData(), kMagic, 4) != 0
        || qFromLittleEndian<quint16>(bytes.constData() + 4) != kVersion)
        return Status::Malformed;
    const quint32 count = qFromLittleEndian<quint32>(bytes.constData() + 8);
    // Compare in 64 bits: a huge count must not wrap around to a plausible size.
    if (quint64(bytes.size()) != quint64(kHeaderBytes) + quint64(count) * kRecordBytes + kMacBytes)
        return Status::Malformed;
    const int signedBytes = bytes.size() - kMacBytes;
    const QByteArray expected = macOf(bytes.left(signedBytes), key);
    // Compare without an early exit, so timing says nothing about the key.
    unsigned char diff = 0;
    for (int i = 0; i < kMacBytes; ++i)
        diff |= uchar(expected.at(i) ^ bytes.at(signedBytes + i));
    if (diff != 0)
        return Status::WrongKey;

    records->resize(int(count));
    for (quint32 i = 0; i < count; ++i) {
        const char* p = bytes.constData() + kHeaderBytes + i * kRecordBytes;
        (*records)[int(i)] = SlfRecord{floatAt(p), floatAt(p + 4), floatAt(p + 8), floatAt(p + 12), floatAt(p + 16)};
    }
    return Status::Ok;
}
