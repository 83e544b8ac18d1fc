#include "StreamError.h"

#include <QByteArray>

#include <gst/gst.h>

namespace {

bool mentions(const QByteArray& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(w))
            return true;
    return false;
}

} // namespace

VcResult::Code StreamError::classify(const GError* error, const char* debug, bool bMissingPlugin)
{
    const QByteArray text = QByteArray(error ? error->message : "").toLower() + ' ' + QByteArray(debug ? debug : "").toLower();
    if (bMissingPlugin)
        return VcResult::UnsupportedCodec;
    if (error && error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN)
        return VcResult::UnsupportedCodec;
    if (error && error->domain == GST_STREAM_ERROR
        && (error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE
            || error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND))
        return VcResult::UnsupportedCodec;
    if ((error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED)
        || mentions(text, {"401", "unauthorized", "not authorized"}))
        return VcResult::Unauthorized;
    if (mentions(text, {"connection refused"}))
        return VcResult::Refused;
    if (mentions(text, {"could not resolve", "name or service not known", "temporary failure in name resolution",
                        "no route to host", "network is unreachable", "host is unreachable", "timed out",
                        "timeout", "cannot resolve", "unknown host", "could not connect"}))
        return VcResult::Unreachable;
    if ((error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NOT_FOUND)
        || mentions(text, {"404", "not found", "no such file"}))
        return VcResult::NotFound;
    if (mentions(text, {"connection reset", "connection closed", "broken pipe", "could not read", "eof",
                        "end of stream", "could not receive"}))
        return VcResult::StreamLost;
    return VcResult::StreamError;
}

bool StreamError::retryable(VcResult::Code code)
{
    return code == VcResult::Unreachable || code == VcResult::Refused || code == VcResult::StreamLost
        || code == VcResult::StreamError || code == VcResult::NotFound;
}

bool StreamError::needsDiagnosis(const GError* error, VcResult::Code code)
{
    return error && error->domain == GST_RESOURCE_ERROR
        && (error->code == GST_RESOURCE_ERROR_OPEN_READ_WRITE || error->code == GST_RESOURCE_ERROR_OPEN_READ
            || error->code == GST_RESOURCE_ERROR_READ)
        && (code == VcResult::StreamError || code == VcResult::StreamLost);
}
