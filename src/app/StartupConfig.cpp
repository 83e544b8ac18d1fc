#include "StartupConfig.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// A JSON number rounded to the nearest int; false when not a number or out of range.
bool readRoundedInt(const QJsonObject& o, const char* key, int* out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return false;
    const double rounded = std::round(v.toDouble());
    if (!(rounded >= std::numeric_limits<int>::min() && rounded <= std::numeric_limits<int>::max()))
        return false;
    *out = int(rounded);
    return true;
}

} // namespace

StartupConfig StartupConfig::fromJson(const QByteArray& json)
{
    StartupConfig config;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return config;
    const QJsonObject o = doc.object();
    readRoundedInt(o, "ServicePortStart", &config.nPortStart);
    readRoundedInt(o, "ServicePortEnd", &config.nPortEnd);
    const QJsonValue lock = o.value(QLatin1String("SingleInstance"));
    if (lock.isString())
        config.strLockName = lock.toString();
    const QJsonValue origins = o.value(QLatin1String("AllowedOrigins"));
    if (origins.isArray()) {
        QStringList patterns;
        for (const QJsonValue& pattern : origins.toArray()) {
            if (!pattern.isString())
                return config; // half a list would admit less or more than meant
            patterns.append(pattern.toString());
        }
        config.bHasAllowedOrigins = true;
        config.lstAllowedOrigins = patterns;
    }
    return config;
}

StartupConfig StartupConfig::load(const QString& strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        return StartupConfig();
    return fromJson(file.readAll());
}

int StartupConfig::effectivePortEnd() const
{
    if (nPortStart < nPortEnd)
        return nPortEnd;
    // Saturate rather than overflow for an absurd first port.
    return nPortStart > std::numeric_limits<int>::max() - 10 ? std::numeric_limits<int>::max() : nPortStart + 10;
}
