// The session check of "detectport": the input is the request text; its
// values are read as the server reads them and checked. The digest the
// service expects for those values must then pass, and one that differs
// from it must not.

#include "FuzzCheck.h"
#include "Envelope.h"
#include "SessionDigest.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdint>

namespace {

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QJsonObject request;
    if (!Envelope::parse(QByteArray(reinterpret_cast<const char*>(data), int(size)), &request))
        return 0;
    SessionDigest::Values values = SessionDigest::fromRequest(request);
    SessionDigest::verify(values);

    values.sessionID = SessionDigest::expectedSessionID(values.user.constData(), values.challenge.constData(),
                                                        values.iterations, values.random);
    fuzzCheck(values.sessionID.size() == 64, "digest not 64 hex digits");
    fuzzCheck(SessionDigest::verify(values) == 0, "the expected digest refused");
    values.sessionID[0] = values.sessionID.at(0) == '0' ? '1' : '0';
    fuzzCheck(SessionDigest::verify(values) != 0, "another digest accepted");
    return 0;
}
