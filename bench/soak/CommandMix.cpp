/*
 * Builds the JSON request text for each of the four command kinds and judges a reply against what
 * that kind should answer. Kinds wrap modulo kKinds, so any non-negative counter picks a command,
 * and request and checkReply must be given the same kind for the check to fit.
 */
#include "CommandMix.h"

#include <QJsonDocument>
#include <QStringList>

namespace {

// Indexed by kind % kKinds; this order fixes the kind numbers that the switch in checkReply and
// the downloadId branch in request depend on.
const char* const kNames[CommandMix::kKinds] = {
    "window.getLocalServiceVersion",
    "window.showWnd",
    "video.getDownloadStatus",
    "video.deleteDownloadFile",
};

// The keys a reply holds besides the ones of its kind.
const QStringList kBaseKeys{
    QStringLiteral("errorCode"), QStringLiteral("errorModule"), QStringLiteral("sequence"), QStringLiteral("uuid")};

// Empty when every key of the reply is in allowed, otherwise the extra keys joined by commas, e.g.
// "unexpected keys foo,bar".
QString keysOtherThan(const QJsonObject& reply, const QStringList& allowed)
{
    QStringList extra;
    for (const QString& key : reply.keys())
        if (!allowed.contains(key))
            extra.append(key);
    return extra.isEmpty() ? QString() : QStringLiteral("unexpected keys ") + extra.join(QLatin1Char(','));
}

} // namespace

QString CommandMix::name(int kind)
{
    return QString::fromLatin1(kNames[kind % kKinds]);
}

QByteArray CommandMix::request(int kind, const QString& uuid, const QString& sequence)
{
    QJsonObject request{
        {QStringLiteral("cmd"), name(kind)},
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("sequence"), sequence},
    };
    // Kind 2 is video.getDownloadStatus; it names a job that checkReply expects to come back with
    // the status "unknown".
    if (kind % kKinds == 2)
        request.insert(QStringLiteral("downloadId"), QStringLiteral("soak-no-such-job"));
    return QJsonDocument(request).toJson(QJsonDocument::Compact);
}

QString CommandMix::checkReply(int kind, const QJsonObject& reply)
{
    // A missing or non-numeric errorCode reads as -1, which fails every case below.
    const int errorCode = reply.value(QStringLiteral("errorCode")).toInt(-1);
    switch (kind % kKinds) {
    case 0:
        if (errorCode != 0 || reply.value(QStringLiteral("localServiceVersion")).toString().isEmpty())
            return QStringLiteral("no version with errorCode 0");
        return keysOtherThan(reply, kBaseKeys + QStringList{QStringLiteral("localServiceVersion")});
    case 1:
    case 3:
        if (errorCode != 0)
            return QStringLiteral("errorCode %1").arg(errorCode);
        return keysOtherThan(reply, kBaseKeys);
    case 2:
        if (errorCode <= 0 || reply.value(QStringLiteral("status")).toString() != QLatin1String("unknown"))
            return QStringLiteral("not the error of an unknown job");
        return keysOtherThan(reply, kBaseKeys + QStringList{QStringLiteral("status"), QStringLiteral("errorMessage")});
    }
    return QStringLiteral("no such kind");
}
