#pragma once

// The built service as a separate process: a directory holding a copy of the
// executable and its configuration file (the service reads it beside
// itself), started with its own home and configuration directories.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class ServiceInstallation
{
public:
    ServiceInstallation(const QString& executable, const QByteArray& configJson);

    // The service's log goes to the test's own unless `mode` says otherwise.
    // `environment` ("NAME=value") is set over the test's defaults.
    std::unique_ptr<QProcess> start(QProcess::ProcessChannelMode mode = QProcess::ForwardedErrorChannel,
                                    const QStringList& arguments = QStringList(),
                                    const QStringList& environment = QStringList());
    QString path() const { return m_dir.path(); }

    // The text of a configuration file.
    static QByteArray config(int nPortStart, int nPortEnd, const QString& strLock);
    // A lock name no other test uses.
    static QString uniqueLock();
    // First port of a run of `count` free ports on 127.0.0.1, or -1.
    static int freePorts(int count);
    static bool answersOn(int port);
    // SIGTERM, then SIGKILL if it does not end.
    static void stop(QProcess* process);

private:
    QTemporaryDir m_dir;
    QString m_exe;
};
