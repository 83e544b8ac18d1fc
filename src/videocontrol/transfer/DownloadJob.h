#pragma once

// A download of an http or https URL into the user's download folder. The
// bytes go to a partial file next to the target ("<target>.part", created
// only if absent) and the partial file is renamed to the target once the
// whole body has arrived; a failed or stopped download removes its partial
// file. Neither step ever replaces an existing file: when the target appears
// meanwhile, the next free name is taken.
//
// A download goes nowhere but http and https. The job follows redirects
// itself, one request per step (a redirect is an answer like any other to
// the network manager, whose own following in Qt 5.15 repeats requests and,
// a redirect or two on, ends without the body); a redirect to another
// scheme, from https to http, or past MaxRedirects fails the job
// (RedirectRefused) without asking its target for anything. The body is
// read as the reply delivers it, so the GUI thread never waits. Lives on the
// GUI thread.

#include "TransferJob.h"

#include <QFile>
#include <QPointer>
#include <QSet>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class DownloadJob final : public TransferJob
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadJob)

public:
    // Redirects one download follows at most.
    static constexpr int MaxRedirects = 10;

    // `source` is an http or https URL; `target` is the final path, which
    // the caller has chosen inside the download folder.
    DownloadJob(int id, const QUrl& source, const QString& target, QObject* parent);
    ~DownloadJob() override;

    // Creates the partial file and sends the request. Returns false with a
    // text, having left nothing behind, when the partial file cannot be
    // created; the job is then unusable.
    bool start(QNetworkAccessManager* network, QString* error);

    // Where the file is (once finished) or will be.
    QString filePath() const { return m_target; }

    // Adds "receivedBytes", "totalBytes" and "filepath".
    QJsonObject describe() const override;

    // A file name for the download folder: the requested name, or else the
    // last step of the URL's path; reduced to its last path step (either
    // separator), with characters that are unsafe in file names replaced,
    // leading and trailing dots and spaces removed, at most 200 bytes of
    // UTF-8; "download" when nothing is left. Never "." or "..".
    static QString safeFileName(const QString& requested, const QUrl& source);

    // The first of "name.ext", "name (1).ext", "name (2).ext", ... in
    // `folder` such that neither it nor its partial file exists and it is not
    // in `taken`; empty when none of the first thousand is free.
    static QString freePath(const QString& folder, const QString& name, const QSet<QString>& taken);

    static QString partialPath(const QString& target) { return target + QStringLiteral(".part"); }

private:
    // Sends the GET of m_current.
    void request(QNetworkAccessManager* network);
    // Where a finished reply redirects to (301, 302, 303, 307, 308 with a
    // Location, resolved against m_current); empty when it does not.
    QUrl redirectTarget(QNetworkReply* reply) const;
    // Goes on at `target`, or fails the job when the download does not go there.
    void follow(QNetworkAccessManager* network, const QUrl& target);
    void onReadyRead();
    void onReplyFinished();
    bool writeChunk(const QByteArray& data);
    // Moves the complete partial file to its target name.
    void complete();
    void discardTransfer() override;

    QString m_target;
    QFile m_partial;
    bool m_partialCreated = false;
    // The URL of the request under way: the source, or the last redirect followed.
    QUrl m_current;
    // Redirects followed so far.
    int m_redirects = 0;
    QPointer<QNetworkReply> m_reply;
};
