#include "Envelope.h"

#include "JsonDuplicateKeys.h"

#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>
#include <limits>

bool Envelope::parse(const QByteArray& utf8, QJsonObject* object)
{
    // Qt's parser would leak the containers of these repeated keys (see JsonDuplicateKeys).
    if (JsonDuplicateKeys::repeatsContainerKey(utf8))
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    if (object)
        *object = doc.object();
    return true;
}

bool Envelope::parse(const QString& text, QJsonObject* object)
{
    return parse(text.toUtf8(), object);
}

QString Envelope::readString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

bool Envelope::wholeNumber(const QJsonValue& v, int* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d != std::floor(d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return false;
    *out = int(d);
    return true;
}

int Envelope::readInt(const QJsonObject& o, const QString& key)
{
    int value = 0;
    return wholeNumber(o.value(key), &value) ? value : 0;
}

bool Envelope::readBool(const QJsonObject& o, const QString& key, bool absent, bool mistyped)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined())
        return absent;
    return v.isBool() ? v.toBool() : mistyped;
}

QString Envelope::moduleOf(const QString& cmd)
{
    return cmd.section(QLatin1Char('.'), 0, 0);
}

QString Envelope::commandOf(const QString& cmd)
{
    return cmd.section(QLatin1Char('.'), 1, 1);
}

QString Envelope::compact(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QString Envelope::indented(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Indented));
}
