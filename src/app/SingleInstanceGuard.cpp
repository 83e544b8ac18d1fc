#include "SingleInstanceGuard.h"

#include <QSharedMemory>
#include <QString>

QSharedMemory* SingleInstanceGuard::s_pSegment = nullptr;

bool SingleInstanceGuard::acquire(const QByteArray& lockName)
{
    if (!s_pSegment)
        s_pSegment = new QSharedMemory(QString::fromLocal8Bit(lockName)); // lives until the process ends
    if (s_pSegment->create(kSegmentBytes, QSharedMemory::ReadWrite))
        return true;
    if (s_pSegment->error() != QSharedMemory::AlreadyExists)
        return false;
    // Attach and detach again: detaching removes the segment when no other
    // process is attached, which is the case exactly when its owner is gone.
    if (s_pSegment->attach(QSharedMemory::ReadOnly))
        s_pSegment->detach();
    return s_pSegment->create(kSegmentBytes, QSharedMemory::ReadWrite);
}

void SingleInstanceGuard::release()
{
    delete s_pSegment; // detaching the last attachment removes the segment
    s_pSegment = nullptr;
}
