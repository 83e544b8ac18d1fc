// The point-list reader: the input is the contents of a point-list file. It
// is read twice with the key the seed files were written with: as it is,
// and with its MAC made right, so that the records of any well-formed file
// are reached. The library's entry point reads the same bytes from a file
// (an in-memory one) into its result area, as the "getSlfPointList"
// command does.

#include "FuzzCheck.h"
#include "SlfFile.h"
#include "slf.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QVector>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The key of the seed files (fuzz/corpus/pointlist, written by slfpack).
const char kKey[] = "porthole-fuzz";
int g_file = -1;
QByteArray g_path;

void read(const QByteArray& bytes)
{
    QVector<SlfRecord> records;
    const SlfFile::Status status = SlfFile::parse(bytes, QByteArray(kKey), &records);
    if (status != SlfFile::Status::Ok) {
        fuzzCheck(records.isEmpty(), "records of a refused file");
        return;
    }
    // The records written again are the records read.
    const QByteArray again = SlfFile::serialize(records, QByteArray(kKey));
    const int recordBytes = records.size() * SlfFile::kRecordBytes;
    fuzzCheck(again.size() == bytes.size(), "records written again: other size");
    fuzzCheck(std::memcmp(again.constData() + SlfFile::kHeaderBytes, bytes.constData() + SlfFile::kHeaderBytes,
                          size_t(recordBytes))
                  == 0,
              "records written again: other records");
}

void readAsFile(const QByteArray& bytes)
{
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, bytes.constData(), size_t(bytes.size()), 0) != bytes.size())
        std::abort();
    auto area = std::make_unique<SlfResultArea>();
    std::memset(area.get(), 0, sizeof(SlfResultArea));
    const int result = QORSLF_WebProcess(g_path.constData(), kKey, area.get());
    fuzzCheck(result == 0 || result == 1 || result == 2, "unknown result");
    fuzzCheck(result != 1 || area->count <= SLF_MAX_RECORDS, "result area over its size");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    g_file = memfd_create("pointlist", 0);
    if (g_file < 0)
        std::abort();
    g_path = "/proc/self/fd/" + QByteArray::number(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    read(bytes);
    readAsFile(bytes);
    if (bytes.size() >= SlfFile::kMacBytes) {
        QByteArray signedCopy = bytes.left(bytes.size() - SlfFile::kMacBytes);
        signedCopy += QMessageAuthenticationCode::hash(signedCopy, QByteArray(kKey), QCryptographicHash::Sha256);
        read(signedCopy);
        readAsFile(signedCopy);
    }
    return 0;
}
