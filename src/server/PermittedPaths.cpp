#include "PermittedPaths.h"

#include "Envelope.h"
#include "LogCategories.h"
#include "LogText.h"
#include "video_control.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

void PermittedPaths::seedFromLibrary()
{
    const QJsonDocument args{QJsonObject()};
    QJsonObject config;
    if (QJsonDocument* result = VC_GetLocalConfig(&args)) {
        config = result->object().value(QStringLiteral("localConfig")).toObject();
        VC_Release(result);
    }
    for (const char* key : VC_LocalConfigKeys)
        insert(Envelope::readString(config, QLatin1String(key)));
}

void PermittedPaths::insert(const QString& strPath)
{
    static const char* const rejected[] = {"/../", "..\\", "/..\\", "../"};
    for (const char* fragment : rejected)
        if (strPath.contains(QLatin1String(fragment)))
            return;
    if (strPath.isEmpty() || m_lstPaths.contains(strPath))
        return;
    qCDebug(lcServer).noquote() << "add valid path:" << LogText::safe(strPath);
    m_lstPaths.append(strPath);
    m_lstResolved.append(resolve(strPath));
}

bool PermittedPaths::contains(const QString& strPath) const
{
    const QString resolved = resolve(strPath);
    if (!resolved.isEmpty() && m_lstResolved.contains(resolved))
        return true;
    qCDebug(lcServer).noquote() << "the path" << LogText::safe(strPath) << "is not permitted";
    return false;
}

QString PermittedPaths::resolve(const QString& strPath)
{
    if (strPath.isEmpty())
        return QString();
    const QString absolute = QDir::isAbsolutePath(strPath) ? strPath : QDir::currentPath() + QLatin1Char('/') + strPath;
    // The longest prefix that exists is resolved by the file system; what
    // follows it names nothing yet and is resolved lexically.
    QString prefix = absolute;
    QStringList rest;
    for (;;) {
        const QFileInfo info(prefix);
        if (info.exists()) {
            const QString canonical = info.canonicalFilePath();
            if (canonical.isEmpty())
                return QString();
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + QLatin1Char('/') + rest.join(QLatin1Char('/')));
        }
        if (info.isSymLink())
            return QString(); // a link to nothing: where it leads is not known
        const int slash = prefix.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return QString();
        rest.prepend(prefix.mid(slash + 1));
        prefix = slash == 0 ? QStringLiteral("/") : prefix.left(slash);
    }
}
