#include "TransferJobs.h"

#include "DownloadJob.h"
#include "LocalConfigStore.h"
#include "UploadJob.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <cmath>
#include <limits>

namespace {

QJsonObject failure(TransferJobs::ErrorCode code, const QString& text)
{
    return VcResult::failure(VcResult::Code(code), text);
}

QString familyName(TransferJob::Kind kind)
{
    switch (kind) {
    case TransferJob::Kind::Download:
        return QStringLiteral("download");
    case TransferJob::Kind::Upload:
        return QStringLiteral("upload");
    case TransferJob::Kind::FormUpload:
        return QStringLiteral("form upload");
    }
    return QString();
}

QString idKey(TransferJob::Kind kind)
{
    return kind == TransferJob::Kind::Download ? QStringLiteral("downloadId") : QStringLiteral("uploadId");
}

// A job id as the page may send it: a positive whole number, or its text.
int readId(const QJsonValue& value)
{
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d >= 1 && d <= std::numeric_limits<int>::max() && std::floor(d) == d ? int(d) : 0;
    }
    bool ok = false;
    const int id = value.toString().trimmed().toInt(&ok);
    return ok && id > 0 ? id : 0;
}

// The "url" of a transfer: an absolute http or https URL with a host, the
// only ones either family takes (a page must not have this machine's files
// read through a download); a null URL with `error` filled otherwise.
QUrl readUrl(const QJsonObject& args, TransferJob::Kind kind, QJsonObject* error)
{
    const QString family = familyName(kind);
    const QJsonValue value = args.value(QStringLiteral("url"));
    if (!value.isString() || value.toString().trimmed().isEmpty()) {
        *error = failure(TransferJobs::BadArgument, family + QStringLiteral(": \"url\" is missing or not a text"));
        return QUrl();
    }
    const QUrl url(value.toString().trimmed());
    if (TransferJob::isHttpUrl(url))
        return url;
    const QString scheme = url.scheme();
    *error = failure(TransferJobs::BadUrl,
                     scheme.isEmpty() || scheme == QLatin1String("http") || scheme == QLatin1String("https")
                         ? family + QStringLiteral(": \"url\" must be an absolute http or https URL with a host")
                         : family + QStringLiteral(": only http and https URLs are %1, not \"%2:\" URLs")
                                        .arg(kind == TransferJob::Kind::Download ? QStringLiteral("downloaded")
                                                                                 : QStringLiteral("uploaded to"),
                                             scheme));
    return QUrl();
}

// An optional text argument: `text` keeps its default when the key is
// absent, null or an empty text; false when the value is not a text.
bool readOptionalText(const QJsonObject& args, const QString& key, QString* text)
{
    const QJsonValue value = args.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    if (!value.isString())
        return false;
    if (!value.toString().isEmpty())
        *text = value.toString();
    return true;
}

} // namespace

const TransferJobs::OperationRow TransferJobs::startDownload{TransferJob::Kind::Download, &TransferJobs::startDownloadOf};
const TransferJobs::OperationRow TransferJobs::stopDownload{TransferJob::Kind::Download, &TransferJobs::stopJob};
const TransferJobs::OperationRow TransferJobs::downloadState{TransferJob::Kind::Download, &TransferJobs::describeJob};
const TransferJobs::OperationRow TransferJobs::startUpload{TransferJob::Kind::Upload, &TransferJobs::startUploadOf};
const TransferJobs::OperationRow TransferJobs::stopUpload{TransferJob::Kind::Upload, &TransferJobs::stopJob};
const TransferJobs::OperationRow TransferJobs::uploadState{TransferJob::Kind::Upload, &TransferJobs::describeJob};
const TransferJobs::OperationRow TransferJobs::startFormUpload{TransferJob::Kind::FormUpload, &TransferJobs::startUploadOf};
const TransferJobs::OperationRow TransferJobs::stopFormUpload{TransferJob::Kind::FormUpload, &TransferJobs::stopJob};
const TransferJobs::OperationRow TransferJobs::formUploadState{TransferJob::Kind::FormUpload, &TransferJobs::describeJob};

QJsonObject TransferJobs::run(Operation operation, const QJsonObject& args, const LocalConfigStore& config)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return failure(NotAvailable, QStringLiteral("transfers need the application's event loop"));
    // The jobs, their network manager and their timers live on the GUI thread.
    if (QThread::currentThread() != app->thread())
        return failure(NotAvailable, QStringLiteral("transfers are started and polled on the GUI thread only"));
    static QPointer<TransferJobs> jobs;
    if (!jobs)
        jobs = new TransferJobs(config, app);
    jobs->prune();
    return (jobs->*operation->handler)(operation->kind, args);
}

TransferJobs::TransferJobs(const LocalConfigStore& config, QObject* parent)
    : QObject(parent)
    , m_config(config)
    , m_network(new QNetworkAccessManager(this))
{
    m_clock.start();
}

TransferJobs::~TransferJobs()
{
    // Jobs first: a running one aborts its request (which still needs the
    // manager) and removes its partial file.
    for (TransferJob* job : qAsConst(m_jobs)) {
        job->disconnect(this);
        delete job;
    }
    m_jobs.clear();
}

QJsonObject TransferJobs::startDownloadOf(TransferJob::Kind kind, const QJsonObject& args)
{
    const QString family = familyName(kind);
    QJsonObject error;
    const QUrl url = readUrl(args, kind, &error);
    if (url.isEmpty())
        return error;
    QString requestedName;
    if (!readOptionalText(args, QStringLiteral("fileName"), &requestedName))
        return failure(BadArgument, family + QStringLiteral(": \"fileName\" must be a text"));

    if (runningCount() >= MaxRunningJobs)
        return failure(TooManyJobs, family + QStringLiteral(": %1 transfers are running already").arg(MaxRunningJobs));

    const QString configured = m_config.config().value(QStringLiteral("downloadPath")).toString();
    if (configured.isEmpty() || QDir::isRelativePath(configured))
        return failure(FileError, family + QStringLiteral(": the download folder \"%1\" is not an absolute path")
                                               .arg(configured));
    const QString folder = QDir(configured).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir() || !QFileInfo(folder).isWritable())
        return failure(FileError, family + QStringLiteral(": cannot write into the download folder %1").arg(folder));

    QSet<QString> taken;
    for (TransferJob* job : qAsConst(m_jobs)) {
        if (job->isRunning() && job->kind() == TransferJob::Kind::Download)
            taken.insert(static_cast<DownloadJob*>(job)->filePath());
    }
    const QString target = DownloadJob::freePath(folder, DownloadJob::safeFileName(requestedName, url), taken);
    // The name is one path step by construction; checked again because
    // nothing may ever be written outside the folder.
    if (target.isEmpty() || QFileInfo(target).absolutePath() != folder)
        return failure(FileError, family + QStringLiteral(": no free file name in %1").arg(folder));

    auto* job = new DownloadJob(m_nextId++, url, target, this);
    QString startError;
    if (!job->start(m_network, &startError)) {
        delete job;
        return failure(FileError, family + QStringLiteral(": ") + startError);
    }
    return track(job);
}

QJsonObject TransferJobs::startUploadOf(TransferJob::Kind kind, const QJsonObject& args)
{
    const QString family = familyName(kind);
    UploadJob::Request request;
    QJsonObject error;
    request.url = readUrl(args, kind, &error);
    if (request.url.isEmpty())
        return error;
    const QJsonValue filePath = args.value(QStringLiteral("filepath"));
    if (!filePath.isString() || filePath.toString().isEmpty())
        return failure(BadArgument, family + QStringLiteral(": \"filepath\" is missing or not a text"));
    request.filePath = filePath.toString();

    QString method = QString::fromLatin1(request.method);
    if (!readOptionalText(args, QStringLiteral("method"), &method)
        || (method.compare(QLatin1String("POST"), Qt::CaseInsensitive) != 0
            && method.compare(QLatin1String("PUT"), Qt::CaseInsensitive) != 0))
        return failure(BadArgument, family + QStringLiteral(": \"method\" must be \"POST\" or \"PUT\""));
    request.method = method.toUpper().toLatin1();
    if (!readOptionalText(args, QStringLiteral("contentType"), &request.contentType)
        || request.contentType.contains(QLatin1Char('\r')) || request.contentType.contains(QLatin1Char('\n')))
        return failure(BadArgument, family + QStringLiteral(": \"contentType\" must be a one-line text"));

    if (kind == TransferJob::Kind::FormUpload) {
        if (!readOptionalText(args, QStringLiteral("fieldName"), &request.fieldName))
            return failure(BadArgument, family + QStringLiteral(": \"fieldName\" must be a text"));
        const QJsonValue fields = args.value(QStringLiteral("fields"));
        if (!fields.isUndefined() && !fields.isNull() && !fields.isObject())
            return failure(BadArgument, family + QStringLiteral(": \"fields\" must be an object"));
        const QJsonObject fieldObject = fields.toObject();
        for (auto it = fieldObject.begin(); it != fieldObject.end(); ++it) {
            const QJsonValue v = it.value();
            if (!v.isString() && !v.isDouble() && !v.isBool())
                return failure(BadArgument, family + QStringLiteral(": field \"%1\" must be a text, number or "
                                                                    "true/false").arg(it.key()));
            request.fields.append({it.key(), v.isString() ? v.toString() : v.toVariant().toString()});
        }
    }

    if (runningCount() >= MaxRunningJobs)
        return failure(TooManyJobs, family + QStringLiteral(": %1 transfers are running already").arg(MaxRunningJobs));

    auto* job = new UploadJob(m_nextId++, kind, request, this);
    QString startError;
    if (!job->start(m_network, &startError)) {
        delete job;
        return failure(FileError, family + QStringLiteral(": ") + startError);
    }
    return track(job);
}

QJsonObject TransferJobs::stopJob(TransferJob::Kind kind, const QJsonObject& args)
{
    QJsonObject error;
    TransferJob* job = find(kind, args, &error);
    if (!job)
        return error;
    job->stop();
    QJsonObject result = job->describe();
    result.insert(QStringLiteral("errorCode"), 0);
    return result;
}

QJsonObject TransferJobs::describeJob(TransferJob::Kind kind, const QJsonObject& args)
{
    QJsonObject error;
    TransferJob* job = find(kind, args, &error);
    if (!job)
        return error;
    QJsonObject result = job->describe();
    result.insert(QStringLiteral("errorCode"), 0);
    return result;
}

TransferJob* TransferJobs::find(TransferJob::Kind kind, const QJsonObject& args, QJsonObject* failureResult) const
{
    const QString key = idKey(kind);
    const QJsonValue value = args.value(key);
    const int id = readId(value);
    TransferJob* job = m_jobs.value(id);
    if (job && job->kind() == kind)
        return job;
    *failureResult = value.isUndefined()
        ? failure(BadArgument, familyName(kind) + QStringLiteral(": \"%1\" is missing").arg(key))
        : failure(UnknownJob, familyName(kind) + QStringLiteral(": no such %1 job (unknown or forgotten id)")
                                                     .arg(familyName(kind)));
    failureResult->insert(QStringLiteral("status"), QStringLiteral("unknown"));
    return nullptr;
}

int TransferJobs::runningCount() const
{
    int running = 0;
    for (const TransferJob* job : m_jobs)
        running += job->isRunning() ? 1 : 0;
    return running;
}

QJsonObject TransferJobs::track(TransferJob* job)
{
    m_jobs.insert(job->id(), job);
    connect(job, &TransferJob::ended, this, &TransferJobs::onJobEnded);
    QJsonObject result = job->describe();
    result.insert(QStringLiteral("errorCode"), 0);
    return result;
}

void TransferJobs::onJobEnded(int id)
{
    if (TransferJob* job = m_jobs.value(id)) {
        job->setEndedAt(m_clock.elapsed());
        m_ended.append(id);
    }
}

void TransferJobs::prune()
{
    const qint64 now = m_clock.elapsed();
    while (!m_ended.isEmpty()) {
        TransferJob* job = m_jobs.value(m_ended.first());
        if (job && m_ended.size() <= MaxEndedJobs && now - job->endedAt() <= EndedJobLifetimeMs)
            break;
        m_ended.removeFirst();
        if (job) {
            m_jobs.remove(job->id());
            // Never called from one of the job's own signals: safe to delete now.
            delete job;
        }
    }
}
