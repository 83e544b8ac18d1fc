#pragma once

// The message envelope shared by every module: parsing a request text,
// reading values leniently, splitting "cmd", building the common replies and
// writing JSON in its two text forms. Values are read leniently everywhere: a
// missing or mistyped string reads as "", a missing, mistyped or fractional
// integer as 0, and booleans take the caller's default.

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

class Envelope
{
public:
    // Parses UTF-8 JSON text. Returns false when it is not JSON, or when an
    // object repeats a key with an object or array value (JsonDuplicateKeys).
    // An array document parses but yields an empty object.
    static bool parse(const QString& text, QJsonObject* object);
    static bool parse(const QByteArray& utf8, QJsonObject* object);

    static QString readString(const QJsonObject& o, const QString& key);
    static int readInt(const QJsonObject& o, const QString& key);
    // A boolean key: its value when present and boolean, `absent` when missing,
    // `mistyped` when present with another type.
    static bool readBool(const QJsonObject& o, const QString& key, bool absent, bool mistyped);
    // A JSON number with a whole value that fits an int.
    static bool wholeNumber(const QJsonValue& v, int* out);

    // "video.startPlay.x" -> module "video", command "startPlay".
    static QString moduleOf(const QString& cmd);
    static QString commandOf(const QString& cmd);

    static QString compact(const QJsonObject& o);
    static QString indented(const QJsonObject& o);
};
