#pragma once

// A server under measurement, run as a child process of the bench: Porthole
// itself, or the bench's own executable in its echo-server role. Each child
// gets a temporary directory of its own (Porthole reads its configuration
// beside its executable, so it runs from a copy there) and writes its
// output to a log file in it; the directory goes when this object does.
//
// Children inherit the bench's raised file-descriptor limit, which 500
// connected pages need.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// What /proc tells about a process; -1 where it could not be read.
struct ProcessSample {
    qint64 rssKiB = -1;
    int threads = -1;
    int fds = -1;
};

class ChildService
{
public:
    static constexpr int kTerminateGraceMs = 5000;

    explicit ChildService(const QString& label);
    ~ChildService();
    ChildService(const ChildService&) = delete;
    ChildService& operator=(const ChildService&) = delete;

    // Sets a variable of the child's environment (before it starts); the
    // defaults are the bench's own with QT_QPA_PLATFORM=offscreen.
    void setEnvironmentValue(const QString& name, const QString& value);

    // Copies the Porthole executable into the temporary directory next to a
    // LocalServiceConfig.json for exactly `port` and a lock name of its own,
    // so the run never meets an installed instance, then starts it.
    bool startPorthole(const QString& executable, quint16 port, QString* error);
    // This very executable with --echo-server.
    bool startEcho(quint16 port, QString* error);

    // Polls until the port accepts a TCP connection.
    bool waitUntilAccepting(int timeoutMs, QString* error);

    ProcessSample sample() const;
    // User plus system CPU time of all its threads so far, ended ones
    // included; kernel clock-tick resolution (10 ms at the usual 100 Hz).
    qint64 cpuTimeUs() const;
    // Samples until thread and descriptor counts hold still for a few
    // samples, so that a connection still being torn down is not counted.
    ProcessSample settledSample(int timeoutMs) const;

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    // How the process ended, when it already has: exit code or signal.
    QString exitDescription() const;

    // SIGTERM, then SIGKILL after kTerminateGraceMs; then clears away what
    // Porthole's single-instance lock left behind. Says how the process ended.
    QString stop();
    QString logText() const;
    // Porthole logs a few routine lines per connection when its debug
    // categories are on; anything else in its output is worth a look after a
    // load run. Distinct lines of `log` (at
    // most eight) with their counts; *lineCount: all lines.
    static QStringList unusualLogLines(const QString& log, int* lineCount);

    QString label() const { return m_label; }
    qint64 pid() const { return m_pid; }
    quint16 port() const { return m_port; }

private:
    void removeLeftoverLock();
    bool launch(const QString& program, const QStringList& arguments, QString* error);
    QString logPath() const;

    const QString m_label;
    QTemporaryDir m_dir;
    QProcess m_process;
    qint64 m_pid = 0;
    quint16 m_port = 0;
    QString m_lockName; // Porthole's single-instance lock, empty for the echo server
};
