#include "DownloadJob.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// A network transfer that moves no byte for this long fails.
constexpr int StalledTransferMs = 60 * 1000;
constexpr int MaxNameBytes = 200;
constexpr int MaxNameAttempts = 1000;

bool isUnsafeInFileName(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral(":*?\"<>|").contains(c);
}

} // namespace

DownloadJob::DownloadJob(int id, const QUrl& source, const QString& target, QObject* parent)
    : TransferJob(id, Kind::Download, parent)
    , m_target(target)
    , m_current(source)
{
}

DownloadJob::~DownloadJob()
{
    // A download still running when the library goes away leaves no partial file.
    if (isRunning())
        discardTransfer();
}

bool DownloadJob::start(QNetworkAccessManager* network, QString* error)
{
    m_partial.setFileName(partialPath(m_target));
    if (!m_partial.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = QStringLiteral("cannot create %1: %2").arg(m_partial.fileName(), m_partial.errorString());
        return false;
    }
    m_partialCreated = true;
    request(network);
    return true;
}

void DownloadJob::request(QNetworkAccessManager* network)
{
    QNetworkRequest request(m_current);
    // Redirects are answers like any other; onReplyFinished decides on them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The file must hold the resource's own bytes, and the byte counts must
    // match its Content-Length: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(StalledTransferMs);
    m_reply = network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadJob::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadJob::onReplyFinished);
}

QJsonObject DownloadJob::describe() const
{
    QJsonObject o = TransferJob::describe();
    o.insert(QStringLiteral("receivedBytes"), bytesDone());
    o.insert(QStringLiteral("totalBytes"), bytesTotal());
    o.insert(QStringLiteral("filepath"), m_target);
    return o;
}

QString DownloadJob::safeFileName(const QString& requested, const QUrl& source)
{
    QString name = requested.isEmpty() ? source.fileName(QUrl::FullyDecoded) : requested;
    const int lastSeparator = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    name = name.mid(lastSeparator + 1);
    for (QChar& c : name) {
        if (isUnsafeInFileName(c))
            c = QLatin1Char('_');
    }
    // Leading dots would hide the file (or make "." and ".."); trailing dots
    // and spaces are dropped by some file systems.
    auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
    while (!name.isEmpty() && trimmable(name.at(0)))
        name.remove(0, 1);
    while (!name.isEmpty() && trimmable(name.at(name.size() - 1)))
        name.chop(1);
    while (name.toUtf8().size() > MaxNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.at(name.size() - 1).isHighSurrogate())
            name.chop(1);
    }
    return name.isEmpty() ? QStringLiteral("download") : name;
}

QString DownloadJob::freePath(const QString& folder, const QString& name, const QSet<QString>& taken)
{
    const QFileInfo parts(name);
    const QString base = parts.completeBaseName();
    const QString suffix = parts.suffix().isEmpty() ? QString() : QLatin1Char('.') + parts.suffix();
    const QDir dir(folder);
    for (int n = 0; n < MaxNameAttempts; ++n) {
        const QString candidate =
            dir.absoluteFilePath(n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix));
        const QFileInfo file(candidate);
        const QFileInfo partial(partialPath(candidate));
        if (!taken.contains(candidate) && !file.exists() && !file.isSymLink() && !partial.exists()
            && !partial.isSymLink())
            return candidate;
    }
    return QString();
}

QUrl DownloadJob::redirectTarget(QNetworkReply* reply) const
{
    static const QList<int> followed{301, 302, 303, 307, 308};
    const QByteArray location = reply->rawHeader("Location");
    if (reply->error() != QNetworkReply::NoError || location.isEmpty()
        || !followed.contains(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
        return QUrl();
    return m_current.resolved(QUrl::fromEncoded(location));
}

void DownloadJob::follow(QNetworkAccessManager* network, const QUrl& target)
{
    QString refusal;
    if (!isHttpUrl(target))
        refusal = QStringLiteral("only http and https URLs are downloaded");
    else if (m_current.scheme() == QLatin1String("https") && target.scheme() == QLatin1String("http"))
        refusal = QStringLiteral("a download from https never goes on over http");
    else if (++m_redirects > MaxRedirects)
        refusal = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
    if (!refusal.isEmpty()) {
        fail(VcResult::RedirectRefused, QStringLiteral("redirect to %1 refused: %2")
                                            .arg(target.toString(QUrl::RemoveUserInfo), refusal));
        return;
    }
    m_current = target;
    request(network);
}

void DownloadJob::onReadyRead()
{
    // An aborted reply (the stalled-transfer time-out) is closed already.
    if (!m_reply || !m_reply->isOpen())
        return;
    const QByteArray data = m_reply->readAll();
    // The body of an error answer is not the file.
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status / 100 != 2)
        return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    const qint64 total = length.isValid() ? length.toLongLong() : -1;
    if (writeChunk(data))
        setBytes(bytesDone() + data.size(), total);
}

void DownloadJob::onReplyFinished()
{
    if (!isRunning() || !m_reply)
        return;
    onReadyRead();
    if (!isRunning())
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    const QUrl next = redirectTarget(reply);
    if (!next.isEmpty()) {
        follow(reply->manager(), next);
        return;
    }
    VcResult::Code code = VcResult::Ok;
    const QString failure = replyFailure(reply, &code);
    if (!failure.isEmpty()) {
        fail(code, failure);
    } else if (bytesTotal() >= 0 && bytesDone() != bytesTotal()) {
        fail(VcResult::TransferFailed,
             QStringLiteral("incomplete: received %1 of %2 bytes").arg(bytesDone()).arg(bytesTotal()));
    } else {
        complete();
    }
}

bool DownloadJob::writeChunk(const QByteArray& data)
{
    if (data.isEmpty() || m_partial.write(data) == data.size())
        return true;
    fail(VcResult::FileError, QStringLiteral("cannot write %1: %2").arg(m_partial.fileName(), m_partial.errorString()));
    return false;
}

void DownloadJob::complete()
{
    if (!m_partial.flush()) {
        fail(VcResult::FileError, QStringLiteral("cannot write %1: %2").arg(m_partial.fileName(), m_partial.errorString()));
        return;
    }
    m_partial.close();
    // QFile::rename never replaces an existing file; when the target has
    // appeared since the start, the next free name is taken.
    const QFileInfo target(m_target);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (QFile::rename(m_partial.fileName(), m_target)) {
            m_partialCreated = false;
            finish();
            return;
        }
        const QString next = freePath(target.absolutePath(), target.fileName(), {});
        if (next.isEmpty())
            break;
        m_target = next;
    }
    fail(VcResult::FileError, QStringLiteral("cannot rename %1 to %2").arg(m_partial.fileName(), m_target));
}

void DownloadJob::discardTransfer()
{
    if (QNetworkReply* reply = m_reply) {
        m_reply = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    m_partial.close();
    if (m_partialCreated) {
        QFile::remove(m_partial.fileName());
        m_partialCreated = false;
    }
}
