#pragma once

// Start-up settings: the port range and the single-instance lock name, read
// once from "LocalServiceConfig.json" beside the executable.

#include <QByteArray>
#include <QString>

class StartupConfig
{
public:
    int nPortStart = 33686;
    int nPortEnd = 33696; // exclusive
    QString strLockName = QStringLiteral("dave-client.lock");

    // Reads the file; a missing, unreadable or malformed file, or a key of the
    // wrong type, leaves the defaults.
    static StartupConfig load(const QString& strPath);
    static StartupConfig fromJson(const QByteArray& json);

    // The exclusive end actually used: the configured end when it lies above
    // the first port, otherwise the first port plus 10.
    int effectivePortEnd() const;
};
