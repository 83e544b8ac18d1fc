#include "TransferJob.h"

#include <QNetworkReply>
#include <QUrl>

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
        {QStringLiteral("failureCode"), int(m_failureCode)},
        {QStringLiteral("progress"), progress()},
    };
}

bool TransferJob::isHttpUrl(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

QString TransferJob::replyFailure(QNetworkReply* reply, VcResult::Code* code)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    *code = VcResult::Ok;
    if (error == QNetworkReply::NoError && status / 100 == 2)
        return QString();
    const QString statusLine =
        QStringLiteral("HTTP %1 %2")
            .arg(status)
            .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
            .trimmed();
    if (error == QNetworkReply::NoError && status / 100 == 3) {
        // Requests follow no redirect by themselves: a redirect answer that
        // reaches this point was not followed.
        *code = VcResult::RedirectRefused;
        const QByteArray location = reply->rawHeader("Location");
        return location.isEmpty()
            ? statusLine
            : statusLine + QStringLiteral(": redirect to %1 not followed").arg(QString::fromUtf8(location));
    }
    *code = VcResult::TransferFailed;
    // An error status, the network's error, or an answer that is no final one.
    if (status >= 400 || error == QNetworkReply::NoError)
        return statusLine;
    return reply->errorString();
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

void TransferJob::fail(VcResult::Code code, const QString& error)
{
    if (!isRunning())
        return;
    m_state = State::Failed;
    m_failureCode = code;
    m_error = error;
    discardTransfer();
    end(State::Failed);
}

void TransferJob::end(State state)
{
    m_state = state;
    emit ended(m_id);
}
