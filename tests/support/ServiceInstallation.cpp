#include "ServiceInstallation.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUuid>

ServiceInstallation::ServiceInstallation(const QString& executable, const QByteArray& configJson)
{
    m_exe = m_dir.filePath("porthole");
    QFile::copy(executable, m_exe);
    QFile::setPermissions(m_exe, QFile::permissions(m_exe) | QFileDevice::ExeOwner);
    if (!configJson.isNull()) {
        QFile config(m_dir.filePath("LocalServiceConfig.json"));
        config.open(QIODevice::WriteOnly);
        config.write(configJson);
    }
}

std::unique_ptr<QProcess> ServiceInstallation::start(QProcess::ProcessChannelMode mode, const QStringList& arguments,
                                                     const QStringList& environment)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    if (!env.contains("PORTHOLE_TEST_SERVICE_DEBUG"))
        env.insert("QT_LOGGING_RULES", "default.debug=false"); // keep the test log readable
    env.insert("HOME", m_dir.path());
    env.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(mode);
    process->start(m_exe, arguments);
    process->waitForStarted(10000);
    return process;
}

QByteArray ServiceInstallation::config(int nPortStart, int nPortEnd, const QString& strLock)
{
    return QStringLiteral(R"({"ServicePortStart":%1,"ServicePortEnd":%2,"SingleInstance":"%3"})")
        .arg(nPortStart)
        .arg(nPortEnd)
        .arg(strLock)
        .toUtf8();
}

QString ServiceInstallation::uniqueLock()
{
    return "porthole-test-" + QUuid::createUuid().toString(QUuid::Id128);
}

int ServiceInstallation::freePorts(int count)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            continue;
        const int base = first.serverPort();
        if (base + count > 65535)
            continue;
        first.close();
        bool allFree = true;
        for (int p = base; p < base + count && allFree; ++p) {
            QTcpServer s;
            allFree = s.listen(QHostAddress::LocalHost, quint16(p));
        }
        if (allFree)
            return base;
    }
    return -1;
}

bool ServiceInstallation::answersOn(int port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, quint16(port));
    return probe.waitForConnected(200);
}

void ServiceInstallation::stop(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000)) {
        process->kill();
        process->waitForFinished(5000);
    }
}
