#include "LocalConfigStore.h"

#include "video_control.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include <iterator>

namespace {

// Copies the non-empty string values of the known keys.
void mergePaths(QJsonObject* into, const QJsonObject& from)
{
    for (const char* key : VC_LocalConfigKeys) {
        const QJsonValue v = from.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty())
            into->insert(QLatin1String(key), v);
    }
}

} // namespace

LocalConfigStore::LocalConfigStore() = default;

QString LocalConfigStore::filePath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/porthole/localconfig.json");
}

QJsonObject LocalConfigStore::defaults() const
{
    static const char* const folders[] = {
        "FaceSnap", "AudioDownload", "AudioRecord", "Capture", "Download", "EventSubscribe",
        "PlaybackFile", "PlaybackPicture", "Record", "SnapScene", "SnapView",
    };
    const QString root = QDir::homePath() + QStringLiteral("/Porthole/");
    static_assert(std::size(folders) == std::size(VC_LocalConfigKeys), "one folder per key");
    QJsonObject o;
    for (size_t i = 0; i < std::size(folders); ++i)
        o.insert(QLatin1String(VC_LocalConfigKeys[i]), root + QLatin1String(folders[i]));
    return o;
}

QJsonObject LocalConfigStore::load() const
{
    QJsonObject result = defaults();
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return result;
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    mergePaths(&result, stored);
    return result;
}

QString LocalConfigStore::fileState() const
{
    const QFileInfo info(filePath());
    return info.filePath() + QLatin1Char('|') + QString::number(info.exists() ? info.size() : -1) + QLatin1Char('|')
        + QString::number(info.exists() ? info.lastModified().toMSecsSinceEpoch() : 0) + QLatin1Char('|')
        + QDir::homePath();
}

QJsonObject LocalConfigStore::config() const
{
    QMutexLocker lock(&m_mutex);
    const QString state = fileState();
    if (state != m_strCacheKey) {
        m_cache = load();
        m_strCacheKey = state;
    }
    return m_cache;
}

bool LocalConfigStore::update(const QJsonObject& changes, QString* error)
{
    QMutexLocker lock(&m_mutex);
    QJsonObject next = load();
    mergePaths(&next, changes);
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(next).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    m_cache = next;
    m_strCacheKey = fileState();
    return true;
}
