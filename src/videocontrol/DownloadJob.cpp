#include "DownloadJob.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Bytes copied from a local file per turn of the event loop.
constexpr qint64 LocalChunkBytes = 256 * 1024;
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
    , m_source(source)
    , m_target(target)
{
    m_copyTimer.setInterval(0);
    connect(&m_copyTimer, &QTimer::timeout, this, &DownloadJob::copyLocalChunk);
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

    if (m_source.isLocalFile()) {
        m_localSource.setFileName(m_source.toLocalFile());
        if (!m_localSource.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(m_localSource.fileName(), m_localSource.errorString());
            discardTransfer();
            return false;
        }
        setBytes(0, m_localSource.size());
        m_copyTimer.start();
        return true;
    }

    QNetworkRequest request(m_source);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The file must hold the resource's own bytes, and the byte counts must
    // match its Content-Length: no transparent decompression.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setTransferTimeout(StalledTransferMs);
    m_reply = network->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadJob::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &DownloadJob::onReplyFinished);
    return true;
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

void DownloadJob::onReadyRead()
{
    if (!m_reply)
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
    const QString failure = replyFailure(m_reply);
    m_reply->deleteLater();
    m_reply = nullptr;
    if (!failure.isEmpty()) {
        fail(failure);
    } else if (bytesTotal() >= 0 && bytesDone() != bytesTotal()) {
        fail(QStringLiteral("incomplete: received %1 of %2 bytes").arg(bytesDone()).arg(bytesTotal()));
    } else {
        complete();
    }
}

void DownloadJob::copyLocalChunk()
{
    const QByteArray chunk = m_localSource.read(LocalChunkBytes);
    if (chunk.isEmpty()) {
        m_copyTimer.stop();
        if (m_localSource.error() != QFileDevice::NoError)
            fail(QStringLiteral("cannot read %1: %2").arg(m_localSource.fileName(), m_localSource.errorString()));
        else
            complete();
        return;
    }
    if (writeChunk(chunk))
        setBytes(bytesDone() + chunk.size(), std::max(bytesTotal(), bytesDone() + chunk.size()));
}

bool DownloadJob::writeChunk(const QByteArray& data)
{
    if (data.isEmpty() || m_partial.write(data) == data.size())
        return true;
    fail(QStringLiteral("cannot write %1: %2").arg(m_partial.fileName(), m_partial.errorString()));
    return false;
}

void DownloadJob::complete()
{
    m_localSource.close();
    if (!m_partial.flush()) {
        fail(QStringLiteral("cannot write %1: %2").arg(m_partial.fileName(), m_partial.errorString()));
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
    fail(QStringLiteral("cannot rename %1 to %2").arg(m_partial.fileName(), m_target));
}

void DownloadJob::discardTransfer()
{
    m_copyTimer.stop();
    m_localSource.close();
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
