#pragma once

// The commands of the soak's requests: cheap ones that the service answers
// at once with a real reply carrying the request's "sequence" and "uuid",
// without a plugin window and without the video library doing real work:
//
//  - window.getLocalServiceVersion: errorCode 0 and the version;
//  - window.showWnd for a page without a plugin window: errorCode 0, nothing else;
//  - video.getDownloadStatus of a job that does not exist: the video
//    library's answer, an error code and the status "unknown";
//  - video.deleteDownloadFile: the video module's own acknowledgement.
//
// Every transport and page uses the same mix, each request the next kind.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

class CommandMix {
public:
    static constexpr int kKinds = 4;

    static QString name(int kind);
    static QByteArray request(int kind, const QString& uuid, const QString& sequence);
    // Empty when `reply` is what the command of `kind` answers (its uuid and
    // sequence are the caller's to check); otherwise what is wrong.
    static QString checkReply(int kind, const QJsonObject& reply);
};
