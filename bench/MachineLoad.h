#pragma once

// How much of the machine the bench did not have to itself: the CPU time
// that other processes took while it ran, and the time the hypervisor held
// the virtual CPUs back (steal), each as a share of all CPU time. On a
// two-core machine a build or a test suite running beside the bench skews
// its figures, the HTTP ones most (every request there hops between several
// threads of the service, and each hop may wait for a core).

#include <QtGlobal>

class MachineLoad
{
public:
    // Takes the first reading; a second one follows in finish().
    void start();
    // Call once the child processes have ended and been reaped: their CPU
    // time then counts as the bench's own. False when /proc/stat is unreadable.
    bool finish();

    double otherShare() const { return m_otherShare; }
    double stealShare() const { return m_stealShare; }

private:
    struct Reading {
        qint64 busyUs = 0;  // all processes' CPU time, machine-wide
        qint64 stealUs = 0; // withheld by the hypervisor
        qint64 totalUs = 0; // all CPU time, idle included
        qint64 ownUs = 0;   // the bench's and its reaped children's
    };
    static bool read(Reading* reading);

    Reading m_start;
    bool m_started = false;
    double m_otherShare = -1;
    double m_stealShare = -1;
};
