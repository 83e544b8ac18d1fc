#pragma once

// The reply of a call into the video library, as the page receives it: the
// base keys ("sequence" and "uuid" copied from the request with their JSON
// types, "errorCode" 0, "errorModule" "") with every key of the library's
// result written over them, in indented JSON text. Also the one place where
// returned documents are handed back to the library.

#include <QJsonObject>
#include <QString>

class QJsonDocument;

class VideoReply
{
public:
    static QJsonObject base(const QJsonObject& request);
    // Takes ownership of result (null reads as an empty object) and releases it.
    static QString build(const QJsonObject& request, QJsonDocument* result);
    // Hands a returned document back to the library; null is ignored.
    static void release(QJsonDocument* document);
};
