#pragma once

// Start-up settings: the port range, the single-instance lock name and the
// sites whose pages may drive the service, read once from
// "LocalServiceConfig.json" beside the executable.

#include <QByteArray>
#include <QString>
#include <QStringList>

class StartupConfig
{
public:
    int nPortStart = 33686;
    int nPortEnd = 33696; // exclusive
    QString strLockName = QStringLiteral("dave-client.lock");
    // "AllowedOrigins": origin patterns (see AccessPolicy). Absent, or not a
    // list of texts, leaves the default: pages of the local network.
    bool bHasAllowedOrigins = false;
    QStringList lstAllowedOrigins;

    // Reads the file; a missing, unreadable or malformed file, or a key of the
    // wrong type, leaves the defaults.
    static StartupConfig load(const QString& strPath);
    static StartupConfig fromJson(const QByteArray& json);

    // The exclusive end actually used: the configured end when it lies above
    // the first port, otherwise the first port plus 10.
    int effectivePortEnd() const;
};
