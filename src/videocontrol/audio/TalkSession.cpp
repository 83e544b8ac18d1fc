#include "TalkSession.h"

#include "ConnectionProbe.h"
#include "GstRuntime.h"
#include "SourceSetup.h"
#include "StreamError.h"

#include <QLoggingCategory>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>

Q_LOGGING_CATEGORY(lcTalk, "porthole.video.talk", QtWarningMsg)

// What the talk's streaming threads share with the GUI thread. The pipeline
// keeps it alive (as its data) while any of its threads can run.
struct TalkShared {
    GstElement* pipeline = nullptr;   // not a reference: the pipeline owns this
    GstElement* source = nullptr;     // the rtspsrc, not a reference
    GstElement* microphone = nullptr; // reference; joins the pipeline with the back channel
    std::atomic<int> streamId{-1};    // the back channel's stream at the rtspsrc
    std::atomic<bool> bSent{false};   // the camera has taken a first sample
    // Written once, before the microphone's branch starts.
    const char* codec = "";
    int rate = 8000;

    ~TalkShared()
    {
        if (microphone)
            gst_object_unref(microphone);
    }
};

namespace {

constexpr guint64 kLevelInterval = 500 * GST_MSECOND;
constexpr gint64 kPacketTime = 20 * GST_MSECOND;

GstFlowReturn onMicrophoneSample(GstAppSink* sink, gpointer data)
{
    auto* shared = static_cast<TalkShared*>(data);
    GstSample* pulled = gst_app_sink_pull_sample(sink);
    if (!pulled)
        return GST_FLOW_EOS;
    // A sample of our own, with one reference more for the signal to take:
    // GStreamer 1.22.0's rtspsrc releases the sample it is given, later
    // versions leave it to the caller. Nobody else holds this sample, so its
    // count tells which.
    GstSample* sample = gst_sample_new(gst_sample_get_buffer(pulled), gst_sample_get_caps(pulled), nullptr, nullptr);
    gst_sample_unref(pulled);
    gst_sample_ref(sample);
    GstFlowReturn result = GST_FLOW_ERROR;
    g_signal_emit_by_name(shared->source, "push-backchannel-sample", guint(shared->streamId.load()), sample, &result);
    if (GST_MINI_OBJECT_REFCOUNT_VALUE(sample) > 1)
        gst_sample_unref(sample);
    gst_sample_unref(sample);
    if (result == GST_FLOW_OK && !shared->bSent.exchange(true))
        ManagedPipeline::postApplication(shared->pipeline,
                                       gst_structure_new("porthole-talk-started", "codec", G_TYPE_STRING, shared->codec,
                                                         "rate", G_TYPE_INT, shared->rate, nullptr));
    // A sample the camera did not take is lost; the talk goes on, and a
    // failing connection shows as the source's error.
    return GST_FLOW_OK;
}

// The microphone's branch, into the pipeline, encoding for the back channel
// of those caps; false when it cannot be linked.
bool addMicrophone(TalkShared* shared, int payload, bool bMulaw)
{
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* level = gst_element_factory_make("level", nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstElement* encoder = gst_element_factory_make(bMulaw ? "mulawenc" : "alawenc", nullptr);
    GstElement* payloader = gst_element_factory_make(bMulaw ? "rtppcmupay" : "rtppcmapay", nullptr);
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    GstElement* chain[] = {shared->microphone, convert, resample, level, filter, encoder, payloader, sink};
    for (GstElement* e : chain) {
        if (!e) {
            for (GstElement* made : chain)
                if (made && made != shared->microphone)
                    gst_object_unref(gst_object_ref_sink(made));
            return false;
        }
    }
    g_object_set(level, "post-messages", TRUE, "interval", kLevelInterval, nullptr);
    GstCaps* raw = gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, shared->rate, "channels", G_TYPE_INT, 1, nullptr);
    g_object_set(filter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // Packets of 20 ms, as cameras expect them.
    g_object_set(payloader, "max-ptime", kPacketTime, nullptr);
    GstCaps* rtp = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "payload", G_TYPE_INT, payload,
                                       "clock-rate", G_TYPE_INT, shared->rate, "encoding-name", G_TYPE_STRING,
                                       shared->codec, nullptr);
    // Samples go as they come; a stalled connection loses old sound, not new.
    g_object_set(sink, "caps", rtp, "sync", FALSE, "async", FALSE, "max-buffers", 50, "drop", TRUE, nullptr);
    gst_caps_unref(rtp);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onMicrophoneSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, shared, nullptr);

    return ManagedPipeline::addChain(shared->pipeline,
                                   {shared->microphone, convert, resample, level, filter, encoder, payloader, sink}, true);
}

// Asked for each stream the camera describes: only its back channel is set
// up (the camera describes it as "sendonly"), in G.711 only.
gboolean onSelectStream(GstElement*, guint index, GstCaps* caps, gpointer data)
{
    auto* shared = static_cast<TalkShared*>(data);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (!s || !gst_structure_has_field(s, "a-sendonly") || shared->streamId >= 0)
        return FALSE;
    const gchar* encoding = gst_structure_get_string(s, "encoding-name");
    const bool bMulaw = g_ascii_strcasecmp(encoding ? encoding : "", "PCMU") == 0;
    const bool bAlaw = g_ascii_strcasecmp(encoding ? encoding : "", "PCMA") == 0;
    if (!bMulaw && !bAlaw) {
        ManagedPipeline::postApplication(shared->pipeline, gst_structure_new("porthole-no-backchannel", "encoding", G_TYPE_STRING,
                                                                           encoding ? encoding : "?", nullptr));
        return FALSE;
    }
    int payload = bMulaw ? 0 : 8;
    gst_structure_get_int(s, "payload", &payload);
    gst_structure_get_int(s, "clock-rate", &shared->rate);
    shared->codec = bMulaw ? "PCMU" : "PCMA";
    if (!addMicrophone(shared, payload, bMulaw)) {
        ManagedPipeline::postApplication(shared->pipeline, gst_structure_new_empty("porthole-talk-unlinked"));
        return FALSE;
    }
    shared->streamId = int(index);
    return TRUE;
}

// A camera that sends a stream all the same: taken and dropped.
void onSourcePad(GstElement*, GstPad* pad, gpointer data)
{
    auto* shared = static_cast<TalkShared*>(data);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(shared->pipeline), sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_element_sync_state_with_parent(sink);
}

} // namespace

TalkSession::TalkSession(const StreamSettings& settings, QObject* parent)
    : AudioPipeline(parent)
    , m_settings(settings)
{
}

TalkSession::~TalkSession() = default;

QJsonObject TalkSession::start()
{
    if (!GstRuntime::ensure())
        return VcResult::failure(VcResult::MissingElement, QStringLiteral("GStreamer cannot start"));
    QStringList missing;
    GstElement* source = GstRuntime::make("rtspsrc", &missing);
    GstElement* microphone = makeMicrophone(&missing);
    for (const char* name : {"appsink", "audioconvert", "audioresample", "level", "capsfilter", "mulawenc", "alawenc",
                             "rtppcmupay", "rtppcmapay", "fakesink"})
        if (!GstRuntime::hasElement(name))
            missing.append(QString::fromLatin1(name));
    if (source && !g_signal_lookup("push-backchannel-sample", G_OBJECT_TYPE(source)))
        missing.append(QStringLiteral("rtspsrc with ONVIF back channels (GStreamer 1.22)"));
    if (!missing.isEmpty()) {
        for (GstElement* e : {source, microphone})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        return VcResult::failure(VcResult::MissingElement, QStringLiteral("missing GStreamer elements: ") + missing.join(", "));
    }

    g_object_set(source, "location", m_settings.url.toString(QUrl::FullyEncoded).toUtf8().constData(), nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "backchannel", "onvif");
    SourceSetup(m_settings, SourceSetup::Use::Talk).apply(source);

    GstElement* pipeline = gst_pipeline_new("talk");
    auto shared = std::make_shared<TalkShared>();
    shared->pipeline = pipeline;
    shared->source = source;
    shared->microphone = GST_ELEMENT(gst_object_ref_sink(microphone));
    gst_bin_add(GST_BIN(pipeline), source);
    g_signal_connect(source, "select-stream", G_CALLBACK(onSelectStream), shared.get());
    g_signal_connect(source, "pad-added", G_CALLBACK(onSourcePad), shared.get());
    // The pipeline keeps what its threads share for as long as it lives.
    g_object_set_data_full(G_OBJECT(pipeline), "porthole-talk", new std::shared_ptr<TalkShared>(shared),
                           [](gpointer p) { delete static_cast<std::shared_ptr<TalkShared>*>(p); });
    m_pShared = shared;
    adopt(pipeline);
    launch();
    qCDebug(lcTalk) << "talk to" << displayUrl();
    return VcResult::ok({{QStringLiteral("url"), displayUrl()}, {QStringLiteral("state"), QStringLiteral("connecting")}});
}

void TalkSession::onBusMessage(GstMessage* message)
{
    if (m_bEnded)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_APPLICATION:
        if (gst_message_has_name(message, "porthole-talk-started")) {
            const GstStructure* s = gst_message_get_structure(message);
            int rate = 0;
            gst_structure_get_int(s, "rate", &rate);
            m_bTalking = true;
            emit talkEvent({{QStringLiteral("event"), QStringLiteral("talkStarted")},
                            {QStringLiteral("url"), displayUrl()},
                            {QStringLiteral("codec"), QString::fromUtf8(gst_structure_get_string(s, "codec"))},
                            {QStringLiteral("rate"), rate}});
        } else if (gst_message_has_name(message, "porthole-no-backchannel")) {
            const char* encoding = gst_structure_get_string(gst_message_get_structure(message), "encoding");
            fail(VcResult::NoBackchannel,
                 QStringLiteral("the camera's back channel takes %1, not G.711").arg(QString::fromUtf8(encoding)));
        } else if (gst_message_has_name(message, "porthole-talk-unlinked")) {
            fail(VcResult::StreamError, QStringLiteral("the microphone's sound cannot be encoded for the camera"));
        }
        break;
    case GST_MESSAGE_ELEMENT:
        if (const QJsonObject level = levelEvent(message, QStringLiteral("talk")); !level.isEmpty())
            emit talkEvent(level);
        break;
    case GST_MESSAGE_EOS:
        fail(VcResult::StreamLost, QStringLiteral("the camera ended the talk"));
        break;
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcTalk) << "talk error" << displayUrl() << (error ? error->message : "") << debug;
        const QString text = QString::fromUtf8(error ? error->message : "talk failed");
        const bool bBackchannelSetUp = m_pShared && m_pShared->streamId >= 0;
        // Asked for its back channel, a camera without one refuses the
        // request (551 Option not supported, so no description comes), or
        // describes no stream it takes.
        const bool bNoBackchannel = !bBackchannelSetUp && error
            && ((error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_SETTINGS
                 && QByteArray(debug ? debug : "").contains("SDP"))
                || (error->domain == GST_STREAM_ERROR && error->code == GST_STREAM_ERROR_CODEC_NOT_FOUND));
        if (m_pShared && comesFrom(message, m_pShared->microphone)) {
            fail(VcResult::NoMicrophone, QStringLiteral("the microphone cannot be opened: ") + text);
        } else if (bNoBackchannel) {
            fail(VcResult::NoBackchannel, QStringLiteral("the camera has no back channel"));
        } else {
            const VcResult::Code code = StreamError::classify(error, debug, false);
            if (StreamError::needsDiagnosis(error, code) && !m_bTalking) {
                // The source only says it could not connect: ask the network why.
                retire();
                ConnectionProbe::diagnose(m_settings.url, code, text, this,
                                          [this](VcResult::Code found, const QString& why) { fail(found, why); });
            } else {
                fail(code, text);
            }
        }
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    default:
        break;
    }
}

void TalkSession::fail(VcResult::Code code, const QString& message)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
    m_bTalking = false;
    retire();
    emit talkEvent({{QStringLiteral("event"), QStringLiteral("talkError")},
                    {QStringLiteral("url"), displayUrl()},
                    {QStringLiteral("errorCode"), int(code)},
                    {QStringLiteral("message"), message}});
    emit finished();
}
