#include "OutputFile.h"

#include "VcResult.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// More captures of one sub-window within one millisecond than this are not
// made by anyone; the bound keeps a folder that refuses every new file from
// being tried forever.
constexpr int kMaxNumbered = 1000;

} // namespace

bool OutputFile::open(const QJsonObject& args, const QString& configuredFolder, const QString& stem, const QString& suffix,
                      QJsonObject* failure)
{
    const QJsonValue folderValue = args.value(QStringLiteral("filepath"));
    const QJsonValue nameValue = args.value(QStringLiteral("fileName"));
    if ((!folderValue.isUndefined() && !folderValue.isString()) || (!nameValue.isUndefined() && !nameValue.isString())) {
        *failure = VcResult::failure(VcResult::BadArgument, QStringLiteral("\"filepath\" and \"fileName\" must be texts"));
        return false;
    }
    // A name, never a path: nothing leads out of the folder.
    const QString name = nameValue.toString();
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))
        || name == QLatin1String(".") || name == QLatin1String("..")) {
        *failure = VcResult::failure(VcResult::BadArgument, QStringLiteral("\"fileName\" must be a plain file name"));
        return false;
    }
    const QString folder = folderValue.toString().isEmpty() ? configuredFolder : folderValue.toString();
    QDir dir(folder);
    if (folder.isEmpty() || !dir.mkpath(QStringLiteral(".")) || !QFileInfo(dir.absolutePath()).isWritable()) {
        *failure = VcResult::failure(VcResult::FileError, QStringLiteral("the folder %1 cannot be created or written").arg(folder));
        return false;
    }
    if (!name.isEmpty()) {
        m_strPath = dir.absoluteFilePath(name);
        return true;
    }
    m_strPath = createFree(dir, stem, suffix);
    if (m_strPath.isEmpty()) {
        *failure = VcResult::failure(VcResult::FileError, QStringLiteral("no new file can be created in %1").arg(folder));
        return false;
    }
    m_bCreated = true;
    return true;
}

void OutputFile::discard()
{
    if (m_bCreated)
        QFile::remove(m_strPath);
    m_bCreated = false;
}

QString OutputFile::createFree(const QDir& folder, const QString& stem, const QString& suffix)
{
    // The number goes before the sub-window, which stays last in the name.
    const int mark = stem.lastIndexOf(QLatin1Char('_'));
    const QString head = mark < 0 ? stem : stem.left(mark);
    const QString tail = mark < 0 ? QString() : stem.mid(mark);
    for (int n = 0; n < kMaxNumbered; ++n) {
        const QString path = folder.absoluteFilePath(n == 0 ? stem + suffix : head + QStringLiteral("-%1").arg(n) + tail + suffix);
        QFile file(path);
        // Created only if it did not exist: two callers never get one name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        if (!file.exists())
            return QString(); // not taken, yet it cannot be created: no other name will do better
    }
    return QString();
}

QString OutputFile::stem(const QDateTime& time, int wndIndex)
{
    const QString when = time.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return wndIndex < 0 ? when : when + QStringLiteral("_%1").arg(wndIndex);
}
