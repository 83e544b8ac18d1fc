#include "ProcStat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number of a "Name:   12345 kB" or "Name:   12" line.
qint64 fieldValue(const QByteArray& text, const QByteArray& name)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// utime + stime of a process's or thread's stat line.
qint64 cpuFromStat(const QByteArray& text)
{
    // The command name may hold blanks: count fields from the ')' that ends it.
    // After it come the state (field 3) ... utime (14) and stime (15), in ticks.
    const int end = text.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = text.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return ticks * 1000000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace

namespace ProcStat {

qint64 cpuTimeUs(qint64 pid)
{
    return cpuFromStat(readProc(pid, "stat"));
}

qint64 rssKiB(qint64 pid)
{
    return fieldValue(readProc(pid, "status"), "VmRSS:");
}

qint64 pssKiB(qint64 pid)
{
    return fieldValue(readProc(pid, "smaps_rollup"), "Pss:");
}

int threads(qint64 pid)
{
    return int(fieldValue(readProc(pid, "status"), "Threads:"));
}

qint64 voluntarySwitches(qint64 pid)
{
    qint64 total = -1;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& entry : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(task + QLatin1Char('/') + entry + QStringLiteral("/status"));
        const qint64 switches = status.open(QIODevice::ReadOnly)
            ? fieldValue(status.readAll(), "voluntary_ctxt_switches:") : -1;
        if (switches >= 0)
            total = qMax<qint64>(total, 0) + switches;
    }
    return total;
}

qint64 threadVoluntarySwitches(qint64 pid, qint64 tid)
{
    QFile status(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(tid));
    return status.open(QIODevice::ReadOnly) ? fieldValue(status.readAll(), "voluntary_ctxt_switches:") : -1;
}

QHash<qint64, ThreadCpu> threadCpu(qint64 pid)
{
    QHash<qint64, ThreadCpu> out;
    const QString task = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& entry : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(task + QLatin1Char('/') + entry + QStringLiteral("/stat"));
        QFile comm(task + QLatin1Char('/') + entry + QStringLiteral("/comm"));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const qint64 us = cpuFromStat(stat.readAll());
        if (us >= 0)
            out.insert(entry.toLongLong(), {QString::fromUtf8(comm.readAll().trimmed()), us});
    }
    return out;
}

} // namespace ProcStat
