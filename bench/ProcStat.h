#pragma once

// What /proc tells about any process by its id: CPU time, resident and
// proportional memory, threads. -1 where it could not be read (the process
// has ended, or the kernel lacks the file).

#include <QHash>
#include <QString>

namespace ProcStat {

// User plus system time of all its threads so far, ended ones included;
// kernel clock-tick resolution (10 ms at the usual 100 Hz).
qint64 cpuTimeUs(qint64 pid);
// VmRSS: every page mapped and resident, shared library pages included.
qint64 rssKiB(qint64 pid);
// Pss of smaps_rollup: each shared page divided by the processes that map it.
qint64 pssKiB(qint64 pid);
int threads(qint64 pid);
// Voluntary context switches of its threads now alive, summed: each one a
// sleep (a wait for an event, a timer, a lock) that a thread woke from.
qint64 voluntarySwitches(qint64 pid);
// The same for one of its threads (the main thread's id is the process's).
qint64 threadVoluntarySwitches(qint64 pid, qint64 tid);
// CPU time of each of its threads now alive, by thread id, with its name
// (the 15 characters of /proc/PID/task/TID/comm).
struct ThreadCpu {
    QString name;
    qint64 us = 0;
};
QHash<qint64, ThreadCpu> threadCpu(qint64 pid);

} // namespace ProcStat
