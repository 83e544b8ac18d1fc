#pragma once

#include "CNoncopyable.h"

#include <QAtomicPointer>
#include <QMutex>
#include <QMutexLocker>

namespace Base {

// Process-wide instance of T, created on first use. The pointer is tested once
// before and once after taking the mutex, so the common path takes no lock.
// The instance is never destroyed by this template; its owner decides (most
// singletons here live until the process ends, see destroyInstance()).
template <typename T>
class CSingleton : private CNoncopyable
{
public:
    static T* instance()
    {
        T* p = s_instance.loadAcquire();
        if (!p) {
            QMutexLocker lock(&s_mutex);
            p = s_instance.loadAcquire();
            if (!p) {
                p = new T();
                s_instance.storeRelease(p);
            }
        }
        return p;
    }

    // Deletes the instance, if any; the next instance() makes a new one.
    // Meant for orderly shutdown and for tests.
    static void destroyInstance()
    {
        QMutexLocker lock(&s_mutex);
        delete s_instance.fetchAndStoreAcquire(nullptr);
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;

private:
    static QAtomicPointer<T> s_instance;
    static QMutex s_mutex;
};

template <typename T> QAtomicPointer<T> CSingleton<T>::s_instance;
template <typename T> QMutex CSingleton<T>::s_mutex;

} // namespace Base
