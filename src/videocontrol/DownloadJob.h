#pragma once

// A download of an http(s) or local file URL into the user's download folder.
// The bytes go to a partial file next to the target ("<target>.part", created
// only if absent) and the partial file is renamed to the target once the
// whole body has arrived; a failed or stopped download removes its partial
// file. Neither step ever replaces an existing file: when the target appears
// meanwhile, the next free name is taken.
//
// Network sources are read as the reply delivers; a local file is copied in
// chunks from the event loop, so neither blocks the GUI thread. Lives on the
// GUI thread.

#include "TransferJob.h"

#include <QFile>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class DownloadJob final : public TransferJob
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadJob)

public:
    // `target` is the final path; the caller has chosen it inside the download folder.
    DownloadJob(int id, const QUrl& source, const QString& target, QObject* parent);
    ~DownloadJob() override;

    // Creates the partial file and starts reading. Returns false with a text,
    // having left nothing behind, when the partial file or a local source
    // cannot be opened; the job is then unusable.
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
    void onReadyRead();
    void onReplyFinished();
    void copyLocalChunk();
    bool writeChunk(const QByteArray& data);
    // Moves the complete partial file to its target name.
    void complete();
    void discardTransfer() override;

    const QUrl m_source;
    QString m_target;
    QFile m_partial;
    bool m_partialCreated = false;
    QFile m_localSource;
    QTimer m_copyTimer;
    QPointer<QNetworkReply> m_reply;
};
