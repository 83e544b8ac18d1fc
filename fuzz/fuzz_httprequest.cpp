// The HTTP request parser, fed as a socket would feed it. The first byte says
// how many piece sizes follow (0-7); each of those bytes is a piece size
// (1-256), used in turn; the rest is the request. The same bytes fed whole
// must give the same request: pieces change nothing but where the parser
// stops for a limit or after an upgrade.

#include "FuzzCheck.h"
#include "HttpRequestParser.h"

#include <cstdint>

namespace {

void feedInPieces(HttpRequestParser& parser, const char* data, size_t size, const uint8_t* pieces, size_t count)
{
    size_t at = 0;
    for (size_t i = 0; at < size; ++i) {
        const size_t piece = count ? size_t(pieces[i % count]) + 1 : size;
        const size_t length = piece < size - at ? piece : size - at;
        if (!parser.feed(data + at, length))
            return;
        at += length;
    }
}

void checkBounds(const HttpRequestParser& parser)
{
    fuzzCheck(parser.url().size() <= HttpRequestParser::kMaxHeadBytes, "URL over its limit");
    fuzzCheck(parser.body().size() <= HttpRequestParser::kMaxBodyBytes, "body over its limit");
    fuzzCheck(!parser.isMessageComplete() || parser.isHeadComplete(), "complete without a head");
    fuzzCheck(!parser.isUpgrade() || parser.isHeadComplete(), "upgrade without a head");
    fuzzCheck(!parser.isHeadComplete() || !parser.method().isEmpty(), "head without a method");
    // A name finds the value of the first header of that name.
    const HttpRequestParser::Headers& headers = parser.headers();
    for (int i = 0; i < headers.size(); ++i) {
        int first = 0;
        while (headers.at(first).first.compare(headers.at(i).first, Qt::CaseInsensitive) != 0)
            ++first;
        fuzzCheck(parser.header(headers.at(i).first) == headers.at(first).second, "header by name");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = data[0] & 7;
    if (size < 1 + count)
        return 0;
    const uint8_t* pieces = data + 1;
    const char* request = reinterpret_cast<const char*>(data + 1 + count);
    const size_t length = size - 1 - count;

    HttpRequestParser split;
    feedInPieces(split, request, length, pieces, count);
    checkBounds(split);

    HttpRequestParser whole;
    feedInPieces(whole, request, length, nullptr, 0);
    checkBounds(whole);

    if (split.hasError() || whole.hasError())
        return 0; // a limit may break a request in pieces that passes whole
    fuzzCheck(split.isHeadComplete() == whole.isHeadComplete(), "pieces changed: head complete");
    fuzzCheck(split.isUpgrade() == whole.isUpgrade(), "pieces changed: upgrade");
    fuzzCheck(split.method() == whole.method(), "pieces changed: method");
    fuzzCheck(split.url() == whole.url(), "pieces changed: URL");
    fuzzCheck(split.headers() == whole.headers(), "pieces changed: headers");
    if (split.isUpgrade())
        return 0; // after an upgrade's head, how much more was read depends on the pieces
    fuzzCheck(split.isMessageComplete() == whole.isMessageComplete(), "pieces changed: message complete");
    fuzzCheck(split.body() == whole.body(), "pieces changed: body");
    return 0;
}
