#pragma once

// The single-instance guard: a named 100-byte shared-memory segment held for
// the life of the process. A second process with the same name is refused.
//
// A segment left behind by a process that died without detaching has no
// attachment left; the guard recognises that and takes it over, so a crash
// never blocks the next start, while a running instance still wins.

#include <QByteArray>

class QSharedMemory;

class SingleInstanceGuard
{
public:
    static constexpr int kSegmentBytes = 100;

    // Called once: true when this process now holds the guard for the name.
    static bool acquire(const QByteArray& lockName);
    // Gives the guard up at an orderly end, so no segment is left behind.
    static void release();

private:
    static QSharedMemory* s_pSegment;
};
