#pragma once

// The packages of image-transport requests that are still arriving, kept per
// "sequence" value for the whole process. Reached from every HTTP worker
// thread, so it carries its own lock (used by nothing else). Bounded: an
// abandoned sequence expires, and neither one sequence nor the whole store
// grows without limit.

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>

class ImagePackageStore
{
public:
    static constexpr int kMaxSequenceBytes = 16 * 1024 * 1024;
    static constexpr int kMaxSequences = 256;
    static constexpr qint64 kExpiryMs = 120 * 1000;

    static ImagePackageStore& instance();

    // Appends a package to its sequence. False when that would exceed the
    // bounds: the sequence is then dropped whole.
    bool append(const QByteArray& sequence, const QByteArray& data);
    // Removes the sequence and returns what it held (empty when unknown).
    QByteArray take(const QByteArray& sequence);
    int size() const;

private:
    struct Entry {
        QByteArray data;
        QElapsedTimer age;
    };
    void expire();

    mutable QMutex m_mutex;
    QHash<QByteArray, Entry> m_entries;
};
