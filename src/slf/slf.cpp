// Entry point of the point-list library.

#include "slf.h"

#include "SlfFile.h"

#include <QFile>
#include <QtEndian>

#include <cstring>

namespace {
// Larger files cannot be well formed for a result area of 500 records.
constexpr qint64 kMaxFileBytes =
    SlfFile::kHeaderBytes + qint64(SLF_MAX_RECORDS) * SlfFile::kRecordBytes + SlfFile::kMacBytes;
}

extern "C" int QORSLF_WebProcess(const char* filePath, const char* key, void* result)
{
    if (!filePath || !key || !result)
        return 0;
    QFile file(QString::fromUtf8(filePath));
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes)
        return 0;
    // Bounded also for files whose size is not known up front (pipes, devices).
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes)
        return 0;

    QVector<SlfRecord> records;
    switch (SlfFile::parse(bytes, QByteArray(key), &records)) {
    case SlfFile::Status::Malformed:
        return 0;
    case SlfFile::Status::WrongKey:
        return 2;
    case SlfFile::Status::Ok:
        break;
    }
    if (records.size() > SLF_MAX_RECORDS)
        return 0;

    auto* area = static_cast<SlfResultArea*>(result);
    qToLittleEndian(quint32(records.size()), &area->count);
    // The records as they stand in the file: already little-endian floats.
    std::memcpy(area->records, bytes.constData() + SlfFile::kHeaderBytes,
                size_t(records.size()) * SlfFile::kRecordBytes);
    return 1;
}
