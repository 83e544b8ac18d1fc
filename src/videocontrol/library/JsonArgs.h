#pragma once

// Reading the keys of a call strictly: the library refuses values of the
// wrong kind instead of guessing (the service reads leniently; the library
// answers a documented error).

#include <QJsonValue>

#include <cmath>

namespace JsonArgs {

// A whole number within [low, high]; false for anything else.
inline bool wholeNumber(const QJsonValue& v, double low, double high, int* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < low || d > high)
        return false;
    *out = int(d);
    return true;
}

// As wholeNumber, but an absent key (or null) leaves `out` as it is.
inline bool optionalWholeNumber(const QJsonValue& v, double low, double high, int* out)
{
    return v.isUndefined() || v.isNull() || wholeNumber(v, low, high, out);
}

} // namespace JsonArgs
