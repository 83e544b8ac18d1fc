/*
 * Collects partial payloads per sequence key in one store for the whole process. Under the mutex,
 * each append and take first drops entries left idle longer than kExpiryMs.
 */
#include "ImagePackageStore.h"

#include <QMutexLocker>

ImagePackageStore& ImagePackageStore::instance()
{
    static ImagePackageStore store;
    return store;
}

void ImagePackageStore::expire()
{
    // Callers must hold m_mutex.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->age.hasExpired(kExpiryMs) ? m_entries.erase(it) : std::next(it);
}

bool ImagePackageStore::append(const QByteArray& sequence, const QByteArray& data)
{
    QMutexLocker lock(&m_mutex);
    expire();
    auto it = m_entries.find(sequence);
    if (it == m_entries.end()) {
        // A new sequence is refused when the store is full or its first package alone is too
        // large.
        if (m_entries.size() >= kMaxSequences || data.size() > kMaxSequenceBytes)
            return false;
        it = m_entries.insert(sequence, Entry{QByteArray(), QElapsedTimer()});
    }
    // Widened to qint64 so the sum cannot overflow int.
    if (it->data.size() + qint64(data.size()) > kMaxSequenceBytes) {
        m_entries.erase(it);
        return false;
    }
    it->data.append(data);
    // Restarted on each append, so expiry counts from the last package.
    it->age.start();
    return true;
}

QByteArray ImagePackageStore::take(const QByteArray& sequence)
{
    QMutexLocker lock(&m_mutex);
    expire();
    return m_entries.take(sequence).data;
}

int ImagePackageStore::size() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.size();
}
