// The reader of "LocalServiceConfig.json": any file text gives a usable
// configuration, whose port range is never empty.

#include "FuzzCheck.h"
#include "JsonDuplicateKeys.h"
#include "StartupConfig.h"

#include <QByteArray>
#include <QLoggingCategory>

#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    // Qt 5.15's parser leaks the containers of repeated keys (see
    // JsonDuplicateKeys); the file is read once at start-up, so the reader
    // does not guard against them, and neither does this target.
    if (JsonDuplicateKeys::repeatsContainerKey(json))
        return 0;
    const StartupConfig config = StartupConfig::fromJson(json);
    // Above the first port; only a first port at the top of the range saturates.
    const int end = config.effectivePortEnd();
    fuzzCheck(end > config.nPortStart || end == std::numeric_limits<int>::max(), "empty port range");
    return 0;
}
