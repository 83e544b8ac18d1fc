#include "VideoReply.h"

#include "Envelope.h"
#include "video_control.h"

#include <QJsonDocument>

QJsonObject VideoReply::base(const QJsonObject& request)
{
    QJsonObject reply;
    for (const QString& key : {QStringLiteral("sequence"), QStringLiteral("uuid")})
        if (request.contains(key))
            reply.insert(key, request.value(key));
    reply.insert(QStringLiteral("errorCode"), 0);
    reply.insert(QStringLiteral("errorModule"), QString());
    return reply;
}

QString VideoReply::build(const QJsonObject& request, QJsonDocument* result)
{
    QJsonObject reply = base(request);
    if (result) {
        const QJsonObject keys = result->object();
        for (auto it = keys.begin(); it != keys.end(); ++it)
            reply.insert(it.key(), it.value());
    }
    release(result);
    return Envelope::indented(reply);
}

void VideoReply::release(QJsonDocument* document)
{
    if (document)
        VC_Release(document);
}
