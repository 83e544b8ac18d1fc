#include "TransferJob.h"

#include <QNetworkReply>

#include <algorithm>

TransferJob::TransferJob(int id, Kind kind, QObject* parent)
    : QObject(parent)
    , m_id(id)
    , m_kind(kind)
{
}

int TransferJob::progress() const
{
    if (m_state == State::Finished)
        return 100;
    if (m_bytesTotal <= 0)
        return -1;
    return int(std::clamp<qint64>(m_bytesDone * 100 / m_bytesTotal, 0, 100));
}

void TransferJob::stop()
{
    if (!isRunning())
        return;
    // The state changes first: a source that reports its end while being
    // stopped then finds the job no longer running.
    m_state = State::Stopped;
    discardTransfer();
    end(State::Stopped);
}

QJsonObject TransferJob::describe() const
{
    const bool download = m_kind == Kind::Download;
    QString status;
    switch (m_state) {
    case State::Running:
        status = download ? QStringLiteral("downloading") : QStringLiteral("uploading");
        break;
    case State::Finished:
        status = QStringLiteral("finished");
        break;
    case State::Failed:
        status = QStringLiteral("failed");
        break;
    case State::Stopped:
        status = QStringLiteral("stopped");
        break;
    }
    return QJsonObject{
        {download ? QStringLiteral("downloadId") : QStringLiteral("uploadId"), m_id},
        {QStringLiteral("status"), status},
        {QStringLiteral("error"), m_error},
        {QStringLiteral("progress"), progress()},
    };
}

QString TransferJob::replyFailure(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 || (status >= 300 && reply->error() == QNetworkReply::NoError)) {
        // An error status, or a redirect the manager would not follow.
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed();
    }
    if (reply->error() != QNetworkReply::NoError)
        return reply->errorString();
    return QString();
}

void TransferJob::setBytes(qint64 done, qint64 total)
{
    m_bytesDone = done;
    m_bytesTotal = total;
}

void TransferJob::finish()
{
    if (isRunning())
        end(State::Finished);
}

void TransferJob::fail(const QString& error)
{
    if (!isRunning())
        return;
    m_state = State::Failed;
    m_error = error;
    discardTransfer();
    end(State::Failed);
}

void TransferJob::end(State state)
{
    m_state = state;
    emit ended(m_id);
}
