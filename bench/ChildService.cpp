#include "ChildService.h"

#include "EventWait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QTcpSocket>
#include <QUuid>

#include <dirent.h>
#include <unistd.h>

namespace {

// Entries of a /proc directory, "." and ".." excepted. Plain readdir: the
// fd entries are symbolic links to sockets, which QDir would filter.
int countEntries(const QByteArray& path)
{
    DIR* dir = ::opendir(path.constData());
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(dir))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(dir);
    return count;
}

qint64 readRssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong(); // "  12345 kB"
    return -1;
}

} // namespace

ChildService::ChildService(const QString& label)
    : m_label(label)
{
    // Porthole is a GUI process; it needs no display for what it is measured on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_process.setProcessEnvironment(environment);
    // Both streams into one log; a pipe nobody drains could stall a chatty child.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

ChildService::~ChildService()
{
    if (m_process.state() != QProcess::NotRunning)
        stop();
}

void ChildService::setEnvironmentValue(const QString& name, const QString& value)
{
    QProcessEnvironment environment = m_process.processEnvironment();
    environment.insert(name, value);
    m_process.setProcessEnvironment(environment);
}

bool ChildService::startPorthole(const QString& executable, quint16 port, QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    // The copy still finds libvideo_control.so: the build links it by an
    // absolute RPATH into the build directory.
    const QString copy = m_dir.filePath(QStringLiteral("porthole"));
    if (!QFile::copy(executable, copy)) {
        *error = QStringLiteral("cannot copy %1 to %2").arg(executable, copy);
        return false;
    }
    m_lockName = QStringLiteral("porthole-bench-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QJsonObject config{
        {QStringLiteral("ServicePortStart"), int(port)},
        {QStringLiteral("ServicePortEnd"), int(port) + 1},
        {QStringLiteral("SingleInstance"), m_lockName},
    };
    QFile configFile(m_dir.filePath(QStringLiteral("LocalServiceConfig.json")));
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(QJsonDocument(config).toJson()) < 0) {
        *error = QStringLiteral("cannot write ") + configFile.fileName();
        return false;
    }
    configFile.close();
    m_port = port;
    return launch(copy, {}, error);
}

bool ChildService::startEcho(quint16 port, QString* error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary directory: ") + m_dir.errorString();
        return false;
    }
    m_port = port;
    return launch(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--echo-server"), QStringLiteral("--port"), QString::number(port)}, error);
}

bool ChildService::launch(const QString& program, const QStringList& arguments, QString* error)
{
    m_process.setWorkingDirectory(m_dir.path());
    m_process.setStandardOutputFile(logPath());
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, m_process.errorString());
        return false;
    }
    m_pid = m_process.processId();
    return true;
}

bool ChildService::waitUntilAccepting(int timeoutMs, QString* error)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200)) {
            probe.disconnectFromHost();
            return true;
        }
        // Doubles as the pause between probes, and notices a child that quit.
        if (m_process.waitForFinished(20)) {
            *error = QStringLiteral("%1 %2 before accepting; its output ends:\n%3")
                         .arg(m_label, exitDescription(), logText().right(2000));
            return false;
        }
    }
    *error = QStringLiteral("%1 did not accept on 127.0.0.1:%2 within %3 ms").arg(m_label).arg(m_port).arg(timeoutMs);
    return false;
}

ProcessSample ChildService::sample() const
{
    ProcessSample s;
    s.rssKiB = readRssKiB(m_pid);
    s.threads = countEntries(QByteArray("/proc/") + QByteArray::number(m_pid) + "/task");
    s.fds = countEntries(QByteArray("/proc/") + QByteArray::number(m_pid) + "/fd");
    return s;
}

qint64 ChildService::cpuTimeUs() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // The command name may hold blanks: count fields from the ')' that ends it.
    // After it come the state (field 3) ... utime (14) and stime (15), in ticks.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

ProcessSample ChildService::settledSample(int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    ProcessSample last = sample();
    int unchanged = 0;
    while (unchanged < 3 && timer.elapsed() < timeoutMs) {
        EventWait::pause(100);
        const ProcessSample next = sample();
        unchanged = (next.threads == last.threads && next.fds == last.fds) ? unchanged + 1 : 0;
        last = next;
    }
    return last;
}

QString ChildService::stop()
{
    QString how;
    if (m_process.state() == QProcess::NotRunning) {
        how = QStringLiteral("had already ") + exitDescription();
    } else {
        QElapsedTimer timer;
        timer.start();
        m_process.terminate();
        if (!m_process.waitForFinished(kTerminateGraceMs)) {
            m_process.kill();
            m_process.waitForFinished(2000);
            how = QStringLiteral("still running %1 ms after SIGTERM: killed").arg(kTerminateGraceMs);
        } else if (m_process.exitStatus() == QProcess::CrashExit) {
            how = QStringLiteral("ended by SIGTERM after %1 ms").arg(timer.elapsed());
        } else {
            how = QStringLiteral("quit on SIGTERM with code %1 after %2 ms").arg(m_process.exitCode()).arg(timer.elapsed());
        }
    }
    removeLeftoverLock();
    return how;
}

void ChildService::removeLeftoverLock()
{
    // Porthole holds its single-instance segment until it exits and never
    // removes it, nor the semaphore that guards it, so each run under a fresh
    // lock name would leave both behind, with their key files in the temp
    // dir. Attaching and detaching as the last user removes the segment; a
    // semaphore opened in Create mode is removed when its handle goes.
    if (m_lockName.isEmpty())
        return;
    {
        QSharedMemory segment(m_lockName);
        if (segment.attach(QSharedMemory::ReadOnly))
            segment.detach();
    }
    QSystemSemaphore(m_lockName, 1, QSystemSemaphore::Create);
    m_lockName.clear();
}

QString ChildService::exitDescription() const
{
    // For a crash QProcess reports the signal number as the exit code.
    if (m_process.exitStatus() == QProcess::CrashExit)
        return QStringLiteral("died by signal %1").arg(m_process.exitCode());
    return QStringLiteral("exited with code %1").arg(m_process.exitCode());
}

QString ChildService::logText() const
{
    QFile log(logPath());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

QStringList ChildService::unusualLogLines(const QString& log, int* lineCount)
{
    // Debug lines carry their category in front (porthole.server: ...).
    static const QRegularExpression routine(
        QStringLiteral("^(porthole\\.[a-z.]+: )?(add valid path:.*|server start (begin|end)|\\d+)$"));
    QMap<QString, int> unusual;
    *lineCount = 0;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ++*lineCount;
        if (!routine.match(line).hasMatch())
            ++unusual[line.left(160)];
    }
    QStringList out;
    for (auto it = unusual.cbegin(); it != unusual.cend() && out.size() < 8; ++it)
        out.append(QStringLiteral("%1x  %2").arg(it.value()).arg(it.key()));
    return out;
}

QString ChildService::logPath() const
{
    return m_dir.filePath(QStringLiteral("output.log"));
}
