#include "ManagedPipeline.h"

#include "PipelineReaper.h"
#include "PlayerMailbox.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QThreadPool>

#include <gst/gst.h>

#include <iterator>
#include <utility>

// A start handed to a launcher's thread. Only the GUI thread reads and writes
// it; the launcher only carries it back.
struct ManagedPipeline::Launch {
    bool bDone = false;
    bool bRetired = false;   // the owner let go of the pipeline before the start finished
    bool bPaused = false;    // the state wanted once started
    QList<GstEvent*> events; // to send once started (references)
    std::function<void()> afterRetired; // the owner's step after the pipeline's end
};

namespace {

QThreadPool* launchers()
{
    static QThreadPool* threads = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(2);
        pool->setExpiryTimeout(200); // no thread stays behind an idle library
        return pool;
    }();
    return threads;
}

// Where a pipeline's bus messages go; the bus owns it.
struct BusRoute {
    quint64 mailId;
    ManagedPipeline::BusFilter alsoWanted;
};

GstBusSyncReply onSyncMessage(GstBus*, GstMessage* message, gpointer data)
{
    const auto* route = static_cast<const BusRoute*>(data);
    // The filter sees every message, also those that go to the owner anyway.
    bool bPost = route->alsoWanted && route->alsoWanted(message);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_APPLICATION:
        bPost = true;
        break;
    default:
        break;
    }
    if (bPost)
        PlayerMailbox::instance().post(route->mailId, PlayerMailbox::Kind::BusMessage, message);
    // A handler that drops a message owns it (the mailbox took its own reference).
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

ManagedPipeline::~ManagedPipeline()
{
    retire();
}

void ManagedPipeline::adopt(GstElement* pipeline, quint64 mailId, BusFilter alsoWanted)
{
    retire();
    m_pPipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    m_nMailId = mailId;
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pPipeline));
    gst_bus_set_sync_handler(bus, onSyncMessage, new BusRoute{mailId, std::move(alsoWanted)},
                             [](gpointer p) { delete static_cast<BusRoute*>(p); });
    gst_object_unref(bus);
}

void ManagedPipeline::launch()
{
    if (!m_pPipeline)
        return;
    auto launch = std::make_shared<Launch>();
    m_pLaunch = launch;
    GstElement* pipeline = GST_ELEMENT(gst_object_ref(m_pPipeline));
    launchers()->start([pipeline, launch] {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        // What follows the start is the GUI thread's to decide.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pipeline, launch] {
                launch->bDone = true;
                if (launch->bRetired) {
                    PipelineReaper::retire(pipeline, std::move(launch->afterRetired));
                    return;
                }
                if (launch->bPaused)
                    gst_element_set_state(pipeline, GST_STATE_PAUSED);
                for (GstEvent* event : std::exchange(launch->events, {}))
                    gst_element_send_event(pipeline, event);
                gst_object_unref(pipeline);
            },
            Qt::QueuedConnection);
    });
}

void ManagedPipeline::setPaused(bool bPaused)
{
    if (!m_pPipeline)
        return;
    if (m_pLaunch && !m_pLaunch->bDone)
        m_pLaunch->bPaused = bPaused;
    else
        gst_element_set_state(m_pPipeline, bPaused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
}

void ManagedPipeline::sendEvent(GstEvent* event)
{
    if (!m_pPipeline)
        gst_event_unref(event);
    else if (m_pLaunch && !m_pLaunch->bDone)
        m_pLaunch->events.append(event);
    else
        gst_element_send_event(m_pPipeline, event);
}

void ManagedPipeline::retire(std::function<void()> afterwardsOnGuiThread)
{
    if (m_nMailId)
        PlayerMailbox::instance().withdraw(m_nMailId);
    m_nMailId = 0;
    GstElement* pipeline = std::exchange(m_pPipeline, nullptr);
    const std::shared_ptr<Launch> launch = std::move(m_pLaunch);
    if (!pipeline)
        return;
    if (launch && !launch->bDone) {
        // The start still runs: its own reference goes to the reaper once it has finished.
        launch->bRetired = true;
        launch->afterRetired = std::move(afterwardsOnGuiThread);
        for (GstEvent* event : std::exchange(launch->events, {}))
            gst_event_unref(event);
        gst_object_unref(pipeline);
        return;
    }
    PipelineReaper::retire(pipeline, std::move(afterwardsOnGuiThread));
}

void ManagedPipeline::drainLaunches()
{
    launchers()->waitForDone();
    // The starts' last steps, queued for the GUI thread.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void ManagedPipeline::postApplication(GstElement* pipeline, GstStructure* structure)
{
    gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), structure));
}

bool ManagedPipeline::addChain(GstElement* bin, std::initializer_list<GstElement*> chain, bool bStart)
{
    bool bLinked = true;
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (!e)
            continue;
        gst_bin_add(GST_BIN(bin), e);
        if (previous)
            bLinked = bLinked && gst_element_link(previous, e);
        previous = e;
    }
    for (auto it = std::rbegin(chain); bStart && it != std::rend(chain); ++it)
        if (*it)
            gst_element_sync_state_with_parent(*it);
    return bLinked;
}
