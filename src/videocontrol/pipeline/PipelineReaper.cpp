#include "PipelineReaper.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThreadPool>

#include <gst/gst.h>

namespace {

QThreadPool* pool()
{
    static QThreadPool* threads = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        // Idle threads leave soon: a closed page leaves no thread behind.
        p->setExpiryTimeout(200);
        // Every pipeline ends before the application object goes (and with it
        // the X connection its sinks draw on).
        qAddPostRoutine([] { PipelineReaper::drain(); });
        return p;
    }();
    return threads;
}

} // namespace

void PipelineReaper::retire(GstElement* pipeline, std::function<void()> afterwardsOnGuiThread)
{
    if (!pipeline)
        return;
    pool()->start([pipeline, after = std::move(afterwardsOnGuiThread)]() mutable {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        // GLib keeps idle streaming threads for reuse; a retired pipeline leaves none.
        g_thread_pool_stop_unused_threads();
        if (after && QCoreApplication::instance())
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(after), Qt::QueuedConnection);
    });
}

void PipelineReaper::drain()
{
    pool()->waitForDone();
    // Steps queued for the GUI thread by the last pipelines.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}
