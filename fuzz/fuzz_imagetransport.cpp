// The image transport's readers: each line of the input is the target of an
// image request (path and query, as the HTTP parser hands it over). It is
// read as the connection's worker reads it: the query, then either the
// detect form's session check, or a package kept in a package store (a fresh
// one per input) until the last package, whose sequence is decoded. The
// payload decoder also gets the whole input, and must give back any text that
// its own encoder wrote.

#include "FuzzCheck.h"
#include "ImagePackageStore.h"
#include "ImagePayload.h"
#include "ImageQuery.h"
#include "SessionDigest.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace {

void request(ImagePackageStore& store, const QByteArray& target)
{
    const ImageQuery query(QUrl::fromEncoded(target).query(QUrl::PrettyDecoded));
    const QByteArray data = query.data();
    if (data.isEmpty()) {
        SessionDigest::verify(query.detectValues());
        return;
    }
    const QByteArray sequence = query.sequence();
    if (!query.isLast()) {
        store.append(sequence, data);
        fuzzCheck(store.size() <= ImagePackageStore::kMaxSequences, "package store over its bound");
        return;
    }
    const QString text = ImagePayload::decode(store.take(sequence) + data);
    fuzzCheck(text.toUtf8().size() <= ImagePayload::kMaxBytes, "decoded request over its bound");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));

    ImagePackageStore store;
    for (const QByteArray& line : input.split('\n'))
        request(store, line);

    ImagePayload::decode(input);

    // What the encoder writes, the decoder reads back (the text ends at a NUL).
    const QString text = QString::fromUtf8(input.left(input.indexOf('\0') < 0 ? -1 : input.indexOf('\0')));
    fuzzCheck(ImagePayload::decode(ImagePayload::encode(text)) == text, "encoded text not decoded back");
    return 0;
}
