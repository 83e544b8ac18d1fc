#include "MachineLoad.h"

#include <QFile>
#include <QList>

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace {

qint64 cpuUs(const rusage& usage)
{
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
        + usage.ru_stime.tv_usec;
}

} // namespace

bool MachineLoad::read(Reading* reading)
{
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice", in clock ticks;
    // guest time is already part of user time.
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    if (fields.size() < 9 || fields.first() != "cpu")
        return false;
    qint64 ticks[8];
    for (int i = 0; i < 8; ++i)
        ticks[i] = fields.at(i + 1).toLongLong();
    const qint64 usPerTick = 1000000 / ::sysconf(_SC_CLK_TCK);
    reading->busyUs = (ticks[0] + ticks[1] + ticks[2] + ticks[5] + ticks[6]) * usPerTick;
    reading->stealUs = ticks[7] * usPerTick;
    reading->totalUs = reading->busyUs + reading->stealUs + (ticks[3] + ticks[4]) * usPerTick;
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    reading->ownUs = cpuUs(self) + cpuUs(children);
    return true;
}

void MachineLoad::start()
{
    m_started = read(&m_start);
}

bool MachineLoad::finish()
{
    Reading end;
    if (!m_started || !read(&end) || end.totalUs <= m_start.totalUs)
        return false;
    const double total = double(end.totalUs - m_start.totalUs);
    const qint64 others = (end.busyUs - m_start.busyUs) - (end.ownUs - m_start.ownUs);
    // Both sides count in clock ticks, so a quiet machine may come out a little below zero.
    m_otherShare = std::max<double>(0, double(others) / total);
    m_stealShare = double(end.stealUs - m_start.stealUs) / total;
    return true;
}
