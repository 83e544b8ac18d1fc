#include "AudioPipeline.h"

#include "GstRuntime.h"
#include "PipelineReaper.h"
#include "PlayerMailbox.h"

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QThreadPool>

#include <gst/gst.h>

#include <cmath>

// A start handed to another thread. Only the GUI thread reads and writes it;
// the thread that starts the pipeline only carries it back.
struct AudioPipeline::Launch {
    bool bDone = false;
    bool bRetired = false;     // the owner let go of the pipeline before the start finished
    bool bPaused = false;      // the state wanted once started
    QList<GstEvent*> events;   // to send once started (references)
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

GstBusSyncReply onSyncMessage(GstBus*, GstMessage* message, gpointer data)
{
    const quint64 mailId = *static_cast<const quint64*>(data);
    bool bPost = false;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_APPLICATION:
        bPost = true;
        break;
    case GST_MESSAGE_ELEMENT:
        bPost = gst_message_has_name(message, "level");
        break;
    default:
        break;
    }
    if (bPost)
        PlayerMailbox::instance().post(mailId, PlayerMailbox::Kind::BusMessage, message);
    // A handler that drops a message owns it (the mailbox took its own reference).
    gst_message_unref(message);
    return GST_BUS_DROP;
}

double firstChannel(const GValue* value)
{
    if (!value)
        return -100.0;
    double db = -100.0;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS // GStreamer 1.22's level element posts GValueArrays
    if (GST_VALUE_HOLDS_ARRAY(value) && gst_value_array_get_size(value) > 0) {
        db = g_value_get_double(gst_value_array_get_value(value, 0));
    } else if (G_VALUE_HOLDS(value, g_value_array_get_type())) {
        const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(value));
        if (array && array->n_values > 0)
            db = g_value_get_double(g_value_array_get_nth(const_cast<GValueArray*>(array), 0));
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Silence is minus infinity: pages get a number.
    return std::isfinite(db) ? qBound(-100.0, db, 0.0) : -100.0;
}

} // namespace

AudioPipeline::AudioPipeline(QObject* parent)
    : QObject(parent)
{
}

AudioPipeline::~AudioPipeline()
{
    retire();
}

GstElement* AudioPipeline::makeMicrophone(QStringList* missing)
{
    const QByteArray wanted = qgetenv("PORTHOLE_AUDIO_SOURCE");
    if (wanted == "test") {
        GstElement* tone = GstRuntime::make("audiotestsrc", missing);
        if (tone)
            g_object_set(tone, "is-live", TRUE, "freq", 440.0, "volume", 0.5, "samplesperbuffer", 320, nullptr);
        return tone;
    }
    const char* name = wanted == "pulse" ? "pulsesrc"
        : wanted == "alsa"               ? "alsasrc"
        : wanted == "auto"               ? "autoaudiosrc"
        : GstRuntime::hasElement("pulsesrc") ? "pulsesrc"
                                             : "autoaudiosrc";
    return GstRuntime::make(name, missing);
}

void AudioPipeline::adopt(GstElement* pipeline)
{
    m_pPipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
    m_nMailId = PlayerMailbox::instance().enroll([this](GstMessage* message) { onBusMessage(message); });
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(m_pPipeline));
    gst_bus_set_sync_handler(bus, onSyncMessage, new quint64(m_nMailId),
                             [](gpointer p) { delete static_cast<quint64*>(p); });
    gst_object_unref(bus);
}

void AudioPipeline::launch()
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
                    PipelineReaper::retire(pipeline);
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

void AudioPipeline::setPaused(bool bPaused)
{
    if (!m_pPipeline)
        return;
    if (m_pLaunch && !m_pLaunch->bDone)
        m_pLaunch->bPaused = bPaused;
    else
        gst_element_set_state(m_pPipeline, bPaused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
}

void AudioPipeline::sendEvent(GstEvent* event)
{
    if (!m_pPipeline)
        gst_event_unref(event);
    else if (m_pLaunch && !m_pLaunch->bDone)
        m_pLaunch->events.append(event);
    else
        gst_element_send_event(m_pPipeline, event);
}

void AudioPipeline::retire()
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
        for (GstEvent* event : std::exchange(launch->events, {}))
            gst_event_unref(event);
        gst_object_unref(pipeline);
        return;
    }
    PipelineReaper::retire(pipeline);
}

void AudioPipeline::drainLaunches()
{
    launchers()->waitForDone();
    // The starts' last steps, queued for the GUI thread.
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
}

void AudioPipeline::postApplication(GstElement* pipeline, GstStructure* structure)
{
    gst_element_post_message(pipeline, gst_message_new_application(GST_OBJECT(pipeline), structure));
}

QJsonObject AudioPipeline::levelEvent(GstMessage* message, const QString& source)
{
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ELEMENT || !gst_message_has_name(message, "level"))
        return {};
    const GstStructure* s = gst_message_get_structure(message);
    return {{QStringLiteral("event"), QStringLiteral("level")},
            {QStringLiteral("source"), source},
            {QStringLiteral("rms"), firstChannel(gst_structure_get_value(s, "rms"))},
            {QStringLiteral("peak"), firstChannel(gst_structure_get_value(s, "peak"))}};
}

bool AudioPipeline::addChain(GstElement* pipeline, std::initializer_list<GstElement*> chain, bool bStart)
{
    bool bLinked = true;
    GstElement* previous = nullptr;
    for (GstElement* e : chain) {
        if (!e)
            continue;
        gst_bin_add(GST_BIN(pipeline), e);
        if (previous)
            bLinked = bLinked && gst_element_link(previous, e);
        previous = e;
    }
    for (auto it = std::rbegin(chain); bStart && it != std::rend(chain); ++it)
        if (*it)
            gst_element_sync_state_with_parent(*it);
    return bLinked;
}

bool AudioPipeline::comesFrom(GstMessage* message, GstElement* element)
{
    return element && GST_MESSAGE_SRC(message)
        && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(element));
}
