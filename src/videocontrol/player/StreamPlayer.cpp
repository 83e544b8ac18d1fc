#include "StreamPlayer.h"

#include "GstRuntime.h"
#include "CaptureClock.h"
#include "ConnectionProbe.h"
#include "DeliveryFeed.h"
#include "KeyFrameRequester.h"
#include "ShapeLayer.h"
#include "SourceSetup.h"
#include "StreamError.h"
#include "StreamRecorder.h"
#include "SyncedSound.h"
#include "VideoSurface.h"

#include <QDateTime>
#include <QImage>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

Q_DECLARE_LOGGING_CATEGORY(lcGst)
Q_LOGGING_CATEGORY(lcStream, "porthole.video.stream", QtWarningMsg)

// What the streaming threads of one pipeline share with the GUI thread. The
// pipeline keeps it alive (as its data) while any of its threads can run.
struct PipelineShared {
    GstElement* pipeline = nullptr;    // not a reference: the pipeline owns this
    GstElement* videoOutput = nullptr; // reference, added to the pipeline with the first video stream
    GstElement* audioOutput = nullptr; // reference, added with the first audio stream
    GstElement* volume = nullptr;      // reference, inside audioOutput
    std::atomic<bool> bVideoLinked{false};
    std::atomic<bool> bAudioLinked{false};
    std::atomic<bool> bSoundOpen{false};
    // The live profile: decoders without frame delay, a key frame asked for
    // on a loss (set before the pipeline runs).
    bool bLowDelay = false;
    std::atomic<quint64> nFrames{0};
    std::atomic<quint64> nEncodedBytes{0};
    StreamRecorder::Guard recorderGuard;
    CaptureClock captureClock; // for the RTP streams
    std::shared_ptr<DeliveryFeed> feed; // page rendering: the sub-window's delivery
    std::shared_ptr<KeyFrameRequester> keyFrames; // the stream's, shared with its other pipelines and the feed
    GstPad* keyFrameSource = nullptr;   // reference: the video depayloader's sink pad, given to keyFrames

    QMutex mutex; // guards what follows
    GstElement* videoTee = nullptr;
    GstElement* audioTee = nullptr;
    GstElement* valve = nullptr;
    GstSample* latest = nullptr; // the newest decoded picture
    QString strVideoCaps;
    QString strAudioCaps;

    ~PipelineShared()
    {
        if (keyFrameSource) {
            // The pipeline goes: nobody asks through it any more.
            keyFrames->dropSource(keyFrameSource);
            gst_object_unref(keyFrameSource);
        }
        for (GstElement* e : {videoOutput, audioOutput, volume, videoTee, audioTee, valve})
            if (e)
                gst_object_unref(e);
        if (latest)
            gst_sample_unref(latest);
    }
};

namespace {

const double kRates[] = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
constexpr int kStallSeconds = 5;

// The bus messages a player wants besides those of every pipeline, seen on
// the thread that posted them.
bool wantedByPlayer(PipelineShared* shared, GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        // A failing recorder must not take the stream with it: from now on its
        // gates drop what the tee gives it.
        shared->recorderGuard.noteError(GST_MESSAGE_SRC(message));
        return true;
    case GST_MESSAGE_LATENCY:
        return true;
    case GST_MESSAGE_ELEMENT:
        return gst_is_missing_plugin_message(message);
    default:
        return false;
    }
}

// Every decoded picture on its way to the sink: counted, kept as the newest,
// and the first one announced.
GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* shared = static_cast<PipelineShared*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (buffer && caps) {
        GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
        QMutexLocker lock(&shared->mutex);
        std::swap(sample, shared->latest);
        lock.unlock();
        if (sample)
            gst_sample_unref(sample);
    }
    if (caps)
        gst_caps_unref(caps);
    if (shared->nFrames.fetch_add(1) == 0)
        ManagedPipeline::postApplication(shared->pipeline, gst_structure_new_empty("porthole-first-picture"));
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onEncoded(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info))
        static_cast<PipelineShared*>(data)->nEncodedBytes += gst_buffer_get_size(buffer);
    return GST_PAD_PROBE_OK;
}

void linkPad(GstPad* pad, GstElement* element)
{
    GstPad* sink = gst_element_get_static_pad(element, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Whether a decodebin pad gives decoded data of that kind ("video/x-raw", "audio/x-raw").
bool gives(GstPad* pad, const char* rawKind)
{
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    const bool bRaw = caps && gst_caps_get_size(caps) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), rawKind);
    if (caps)
        gst_caps_unref(caps);
    return bRaw;
}

void onDecodedVideo(GstElement*, GstPad* pad, gpointer data)
{
    auto* shared = static_cast<PipelineShared*>(data);
    if (!gives(pad, "video/x-raw"))
        return;
    GstElement* output = shared->videoOutput;
    gst_bin_add(GST_BIN(shared->pipeline), output);
    GstPad* sink = gst_element_get_static_pad(output, "sink");
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, onPicture, shared, nullptr);
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(output);
}

void onDecodedAudio(GstElement*, GstPad* pad, gpointer data)
{
    auto* shared = static_cast<PipelineShared*>(data);
    if (!gives(pad, "audio/x-raw") || !shared->audioOutput)
        return;
    gst_bin_add(GST_BIN(shared->pipeline), shared->audioOutput);
    linkPad(pad, shared->audioOutput);
    gst_element_sync_state_with_parent(shared->audioOutput);
}

// A decoder the video's decodebin made. In the live profile, libav's
// decoders decode each picture with slice threads: frame threads hold back
// a picture per thread. Measured on a two-core machine with the test
// camera's 1280x720 H.264 (latency tracer, time inside avdec_h264): frame
// threads 41 ms a picture (a whole frame period at 25 fps), slice threads
// 1.3-1.9 ms, a single thread 1.2-1.6 ms (medians; the difference between
// the last two is noise). Slices keep a second core for large pictures.
// libav picks slices by itself only when its latency query finds the
// upstream live; this does not depend on that.
void onVideoDecoderAdded(GstBin*, GstElement* element, gpointer data)
{
    if (!static_cast<PipelineShared*>(data)->bLowDelay)
        return;
    GParamSpec* threads = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "thread-type");
    if (threads && G_IS_PARAM_SPEC_FLAGS(threads))
        gst_util_set_object_arg(G_OBJECT(element), "thread-type", "slice");
}

// Page rendering: the parsed video, as the camera sent it, also goes to the
// delivery (which forwards H.264 without decoding it again).
void addEncodedTap(PipelineShared* shared, GstElement* tee)
{
    GstElement* queue = gst_element_factory_make("queue", nullptr);
    GstElement* sink = DeliveryFeed::makeSink(shared->feed, DeliveryFeed::Input::Encoded);
    ManagedPipeline::addChain(shared->pipeline, {queue, sink});
    gst_element_link(tee, queue);
}

// An elementary stream out of a parsebin: the first video stream goes to the
// picture, the first audio stream to the sound; anything else is dropped.
void onParsedPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* shared = static_cast<PipelineShared*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const gchar* name = caps && gst_caps_get_size(caps) > 0 ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "";
    const bool bVideo = g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/");
    const bool bAudio = g_str_has_prefix(name, "audio/");
    gchar* capsText = caps ? gst_caps_to_string(caps) : g_strdup("");

    if (bVideo && !shared->bVideoLinked.exchange(true)) {
        GstElement* tee = gst_element_factory_make("tee", nullptr);
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedVideo), shared);
        g_signal_connect(decode, "element-added", G_CALLBACK(onVideoDecoderAdded), shared);
        {
            QMutexLocker lock(&shared->mutex);
            shared->videoTee = GST_ELEMENT(gst_object_ref(tee));
            shared->strVideoCaps = QString::fromUtf8(capsText);
        }
        ManagedPipeline::addChain(shared->pipeline, {tee, queue, decode});
        if (shared->feed)
            addEncodedTap(shared, tee);
        GstPad* teeSink = gst_element_get_static_pad(tee, "sink");
        gst_pad_add_probe(teeSink, GST_PAD_PROBE_TYPE_BUFFER, onEncoded, shared, nullptr);
        gst_pad_link(pad, teeSink);
        gst_object_unref(teeSink);
    } else if (bAudio && !shared->bAudioLinked.exchange(true)) {
        GstElement* tee = gst_element_factory_make("tee", nullptr);
        GstElement* queue = gst_element_factory_make("queue", nullptr);
        GstElement* valve = gst_element_factory_make("valve", nullptr);
        GstElement* decode = gst_element_factory_make("decodebin", nullptr);
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
        // A closed sound costs no decoding: the valve turns the stream into
        // gaps, which still let a paused pipeline preroll.
        // In the page the sound track always runs (silent until the sound is
        // opened): the page's player starts with the tracks it is offered.
        g_object_set(valve, "drop-mode", 2, "drop", gboolean(!shared->bSoundOpen && !shared->feed), nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(onDecodedAudio), shared);
        {
            QMutexLocker lock(&shared->mutex);
            shared->audioTee = GST_ELEMENT(gst_object_ref(tee));
            shared->valve = GST_ELEMENT(gst_object_ref(valve));
            shared->strAudioCaps = QString::fromUtf8(capsText);
        }
        ManagedPipeline::addChain(shared->pipeline, {tee, queue, valve, decode});
        linkPad(pad, tee);
    } else {
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        ManagedPipeline::addChain(shared->pipeline, {sink});
        linkPad(pad, sink);
    }
    g_free(capsText);
    if (caps)
        gst_caps_unref(caps);
}

void onRtpManager(GstElement*, GstElement* manager, gpointer data)
{
    static_cast<PipelineShared*>(data)->captureClock.setSessionManager(manager);
}

// The depayloader of highest rank for RTP of those caps (null when none).
GstElement* depayloaderFor(GstCaps* caps)
{
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DEPAYLOADER, GST_RANK_MARGINAL);
    GList* able = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
    able = g_list_sort(able, gst_plugin_feature_rank_compare_func);
    GstElement* depayloader = able ? gst_element_factory_create(GST_ELEMENT_FACTORY(able->data), nullptr) : nullptr;
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(all);
    return depayloader;
}

// A lost packet leaves the decoder a broken picture, and every picture
// predicted from it stays broken until the camera's next key frame, seconds
// away with a long GOP. So a gap in the packets (the jitter buffer marks the
// packet after it DISCONT, or says which were lost) asks upstream for a key
// frame; the RTP session turns that into an RTCP FIR or PLI to a camera
// whose SDP offers them (a=rtcp-fb), and the camera's answer mends the
// picture within a round trip. Done here for every codec: rtph265depay has
// no "request-keyframe" of its own. The broken picture is still shown
// meanwhile: with a camera that does not answer, a picture with a flaw
// beats a frozen one until the next GOP.
struct LossWatch {
    bool bFlowing = false; // the pad's streaming thread only
    std::shared_ptr<KeyFrameRequester> keyFrames;
};

GstPadProbeReturn onDepayloaderInput(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    bool bGap = false;
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
        // The first packet is DISCONT too: it only starts the stream.
        auto* loss = static_cast<LossWatch*>(data);
        bGap = loss->bFlowing && GST_BUFFER_IS_DISCONT(GST_PAD_PROBE_INFO_BUFFER(info));
        loss->bFlowing = true;
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info)) {
        bGap = GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_DOWNSTREAM
            && gst_structure_has_name(gst_event_get_structure(event), "GstRTPPacketLost");
    }
    auto* loss = static_cast<LossWatch*>(data);
    if (bGap)
        loss->keyFrames->ask();
    else
        loss->keyFrames->sendIfDue();
    return GST_PAD_PROBE_OK;
}

void askForKeyFramesOnLoss(GstElement* depayloader, const std::shared_ptr<KeyFrameRequester>& keyFrames)
{
    GstPad* sink = gst_element_get_static_pad(depayloader, "sink");
    gst_pad_add_probe(sink, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      onDepayloaderInput, new LossWatch{false, keyFrames},
                      [](gpointer p) { delete static_cast<LossWatch*>(p); });
    gst_object_unref(sink);
}

// Each pad of the source (one per RTSP stream, one byte stream for files and
// HTTP) is taken apart by a parsebin of its own. RTP gets its depayloader
// first, outside the parsebin: there it hands over whole access units, so
// that pictures sent in several slices decode whole and no picture waits for
// the next to be complete.
void onSourcePad(GstElement*, GstPad* pad, gpointer data)
{
    auto* shared = static_cast<PipelineShared*>(data);
    GstElement* parse = gst_element_factory_make("parsebin", nullptr);
    if (!parse)
        return;
    g_signal_connect(parse, "pad-added", G_CALLBACK(onParsedPad), shared);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool bRtp = caps && gst_caps_get_size(caps) > 0
        && gst_structure_has_name(gst_caps_get_structure(caps, 0), "application/x-rtp");
    GstElement* depayloader = bRtp ? depayloaderFor(caps) : nullptr;
    const bool bVideo
        = bRtp && g_strcmp0(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media"), "video") == 0;
    if (bVideo)
        shared->captureClock.watchPackets(pad);
    if (caps)
        gst_caps_unref(caps);
    // Only pictures have key frames: a gap in the sound's packets asks for nothing.
    if (depayloader && bVideo && shared->bLowDelay)
        askForKeyFramesOnLoss(depayloader, shared->keyFrames);
    // A page's delivery of the camera's pictures asks for key frames there too, in every profile.
    if (depayloader && bVideo && !shared->keyFrameSource) {
        shared->keyFrameSource = gst_element_get_static_pad(depayloader, "sink");
        shared->keyFrames->setSource(shared->keyFrameSource);
    }
    if (depayloader) {
        ManagedPipeline::addChain(shared->pipeline, {depayloader, parse});
        linkPad(pad, depayloader);
    } else {
        // Without a depayloader of its own the parsebin finds one, or reports what is missing.
        ManagedPipeline::addChain(shared->pipeline, {parse});
        linkPad(pad, parse);
    }
}


QString stateName(StreamPlayer::State state)
{
    switch (state) {
    case StreamPlayer::State::Connecting:
        return QStringLiteral("connecting");
    case StreamPlayer::State::Playing:
        return QStringLiteral("playing");
    case StreamPlayer::State::Paused:
        return QStringLiteral("paused");
    case StreamPlayer::State::Reconnecting:
        return QStringLiteral("reconnecting");
    case StreamPlayer::State::Ended:
        return QStringLiteral("ended");
    case StreamPlayer::State::Failed:
        return QStringLiteral("failed");
    case StreamPlayer::State::Stopped:
        return QStringLiteral("stopped");
    }
    return QString();
}

QString codecName(const QString& capsText)
{
    if (capsText.isEmpty())
        return QString();
    GstCaps* caps = gst_caps_from_string(capsText.toUtf8().constData());
    if (!caps)
        return QString();
    gchar* description = gst_pb_utils_get_codec_description(caps);
    gst_caps_unref(caps);
    const QString name = QString::fromUtf8(description ? description : "");
    g_free(description);
    return name;
}

} // namespace

StreamPlayer::StreamPlayer(const StreamSettings& settings, const ReconnectPolicy& reconnect, VideoSurface* surface,
                           QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_reconnect(reconnect)
    , m_pSurface(surface)
{
    m_bLive = settings.isLiveSource();
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &StreamPlayer::start);
    m_stallTimer.setInterval(1000);
    connect(&m_stallTimer, &QTimer::timeout, this, &StreamPlayer::checkStall);
    connect(surface, &VideoSurface::exposed, this, [this] {
        if (m_pOutput)
            m_pOutput->refresh();
    });
    connect(surface, &VideoSurface::windowChanged, this, [this] {
        if (m_pOutput)
            m_pOutput->retarget();
    });
    connect(surface, &VideoSurface::zoomDragged, this, &StreamPlayer::zoomToArea);
    connect(surface, &VideoSurface::zoomWheel, this, &StreamPlayer::zoomAbout);
    connect(surface, &VideoSurface::pointer, this,
            [this](VideoSurface::Pointer kind, const QPoint& at, Qt::MouseButton button) {
                emit pictureMouse(kind, pictureAt(at), button);
            });
}

StreamPlayer::~StreamPlayer()
{
    m_pSyncedSound.reset();
    retirePipeline(false);
    if (m_pSurface)
        delete m_pSurface.data();
}

bool StreamPlayer::isActive() const
{
    return m_state != State::Failed && m_state != State::Stopped;
}

void StreamPlayer::start()
{
    const bool bRetry = m_state == State::Reconnecting;
    if (!bRetry)
        m_state = State::Connecting;
    QString error;
    if (!buildPipeline(&error)) {
        onFailure(VcResult::MissingElement, error, false);
        return;
    }
    if (!bRetry)
        emitEvent(QStringLiteral("connecting"));
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The error itself is on its way through the bus; it decides what follows.
        qCDebug(lcStream) << "the pipeline did not start for" << m_settings.displayUrl();
    }
}

void StreamPlayer::stop()
{
    m_pSyncedSound.reset();
    if (m_pRecorder)
        stopRecording();
    m_reconnectTimer.stop();
    m_stallTimer.stop();
    retirePipeline(false);
    m_state = State::Stopped;
}

bool StreamPlayer::buildPipeline(QString* error)
{
    QStringList missing;
    if (!GstRuntime::ensure()) {
        *error = QStringLiteral("GStreamer cannot start");
        return false;
    }
    // The live profile shows each picture as it comes; the sound keeps to
    // the pipeline's clock, a short sound buffer behind (GstRuntime::shortenSoundBuffer).
    auto output = std::make_unique<VideoOutput>(m_settings.isLowDelay());
    const quint64 mailId = PlayerMailbox::instance().enroll(this);
    if (!m_pShapeLayer)
        m_pShapeLayer = std::make_shared<ShapeLayer>();
    if (!m_pSurface || !output->create(m_pSurface, mailId, m_pShapeLayer, &missing, m_pFeed)) {
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        PlayerMailbox::instance().withdraw(mailId);
        return false;
    }
    GstElement* source = GstRuntime::make("urisourcebin", &missing);
    GstElement* convert = GstRuntime::make("audioconvert", &missing);
    GstElement* resample = GstRuntime::make("audioresample", &missing);
    GstElement* volume = GstRuntime::make("volume", &missing);
    // A page-rendered stream's sound goes to the page, not to this machine's output.
    GstElement* audioSink = m_pFeed ? DeliveryFeed::makeSink(m_pFeed, DeliveryFeed::Input::Sound)
                                    : GstRuntime::make(GstRuntime::hasAudioOutput() ? "autoaudiosink" : "fakesink", &missing);
    for (const char* name : {"parsebin", "decodebin", "tee", "queue", "valve"})
        if (!GstRuntime::hasElement(name))
            missing.append(QString::fromLatin1(name));
    if (!missing.isEmpty()) {
        for (GstElement* e : {source, convert, resample, volume, audioSink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        PlayerMailbox::instance().withdraw(mailId);
        return false;
    }

    auto shared = std::make_shared<PipelineShared>();
    m_pipeline.adopt(gst_pipeline_new(nullptr), mailId,
                     [s = shared.get()](GstMessage* message) { return wantedByPlayer(s, message); });
    shared->pipeline = m_pipeline.held();
    shared->feed = m_pFeed;
    shared->keyFrames = m_pKeyFrames;
    if (m_pFeed)
        m_pFeed->setKeyFrames(m_pKeyFrames);
    shared->bLowDelay = m_settings.isLowDelay();
    if (m_pFeed) {
        // The system clock, as the delivery's pipeline: the feed moves times between them by it.
        GstClock* clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.held()), clock);
        gst_object_unref(clock);
    }
    shared->videoOutput = GST_ELEMENT(gst_object_ref(output->bin()));
    shared->bSoundOpen = m_bSoundOpen;

    // The sound branch's end: muted until the sound is opened.
    GstElement* audioOutput = gst_bin_new(nullptr);
    gst_bin_add_many(GST_BIN(audioOutput), convert, resample, volume, audioSink, nullptr);
    gst_element_link_many(convert, resample, volume, audioSink, nullptr);
    GstPad* convertSink = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(audioOutput, gst_ghost_pad_new("sink", convertSink));
    gst_object_unref(convertSink);
    if (!GstRuntime::hasAudioOutput() && !m_pFeed)
        g_object_set(audioSink, "sync", TRUE, nullptr);
    if (m_settings.isLowDelay() && !m_pFeed)
        GstRuntime::shortenSoundBuffer(audioSink);
    g_object_set(volume, "volume", m_nVolume / 100.0, "mute", gboolean(!m_bSoundOpen), nullptr);
    shared->audioOutput = GST_ELEMENT(gst_object_ref_sink(audioOutput));
    shared->volume = GST_ELEMENT(gst_object_ref(volume));

    g_object_set(source, "uri", m_settings.url.toString(QUrl::FullyEncoded).toUtf8().constData(), nullptr);
    SourceSetup(m_settings, SourceSetup::Use::Stream).applyToSourcesOf(source, [s = shared.get()](GstElement* made) {
        // An RTSP source's session manager has the camera's RTCP sender reports.
        if (g_signal_lookup("new-manager", G_OBJECT_TYPE(made)))
            g_signal_connect(made, "new-manager", G_CALLBACK(onRtpManager), s);
    });
    g_signal_connect(source, "pad-added", G_CALLBACK(onSourcePad), shared.get());
    gst_bin_add(GST_BIN(m_pipeline.held()), source);

    // The pipeline keeps what its threads share for as long as it lives.
    g_object_set_data_full(G_OBJECT(m_pipeline.held()), "porthole-shared", new std::shared_ptr<PipelineShared>(shared),
                           [](gpointer p) { delete static_cast<std::shared_ptr<PipelineShared>*>(p); });
    m_pShared = shared;
    m_pOutput = std::move(output);
    m_pOutput->setZoom(m_zoom.region());
    m_pOutput->setFisheye(m_fisheye);
    m_bMissingPlugin = false;
    m_strMissing.clear();
    m_nFramesAtLastCheck = 0;
    m_nStalledSeconds = 0;
    m_dRate = 1.0;
    return true;
}

void StreamPlayer::retirePipeline(bool bKeepSurface)
{
    if (m_pSyncedSound) {
        // Its pipeline ends (a failure, a reconnection): so does the sound.
        const QString url = m_pSyncedSound->displayUrl();
        m_pSyncedSound.reset();
        emitEvent(QStringLiteral("syncedSoundEnded"), {{QStringLiteral("soundUrl"), url},
                                                        {QStringLiteral("message"), QStringLiteral("the video's stream ended")}});
    }
    m_pRecorder.reset(); // it goes with the pipeline
    m_pShared.reset();
    if (!m_pipeline.held())
        return;
    auto output = std::shared_ptr<VideoOutput>(std::move(m_pOutput));
    if (bKeepSurface || !m_pSurface) {
        m_pipeline.retire([output] {});
        return;
    }
    // Nothing will draw here again. The surface stays, out of sight, as long
    // as the old sink may still draw into it.
    QPointer<VideoSurface> surface = m_pSurface;
    m_pSurface = nullptr;
    surface->hide();
    m_pipeline.retire([surface, output] { delete surface.data(); });
}

void StreamPlayer::deliver(PlayerMailbox::Kind kind, GstMessage* message)
{
    switch (kind) {
    case PlayerMailbox::Kind::Picture:
        if (m_pSurface)
            m_pSurface->update();
        break;
    case PlayerMailbox::Kind::BusMessage:
        if (message)
            onBusMessage(message);
        break;
    }
}

void StreamPlayer::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcStream) << "stream error" << m_settings.displayUrl() << (error ? error->message : "") << debug;
        if (m_pSyncedSound && m_pSyncedSound->owns(GST_MESSAGE_SRC(message))) {
            // The sound track failed; the video goes on without it.
            const VcResult::Code code = StreamError::classify(error, debug, false);
            const QString url = m_pSyncedSound->displayUrl();
            m_pSyncedSound.reset();
            emitEvent(QStringLiteral("syncedSoundError"),
                      {{QStringLiteral("errorCode"), code}, {QStringLiteral("soundUrl"), url},
                       {QStringLiteral("message"), QString::fromUtf8(error ? error->message : "the sound failed")}});
        } else if (SyncedSound::isPartOfOne(GST_MESSAGE_SRC(message))) {
            // The rest of a sound track that has failed or been stopped already.
        } else if (m_pRecorder && m_pRecorder->owns(GST_MESSAGE_SRC(message))) {
            const QString path = m_pRecorder->filePath();
            const QString text = QString::fromUtf8(error ? error->message : "recording failed");
            removeRecorder();
            emitEvent(QStringLiteral("recordError"), {{QStringLiteral("errorCode"), VcResult::RecordError},
                                                      {QStringLiteral("message"), text},
                                                      {QStringLiteral("filepath"), path}});
        } else {
            const VcResult::Code code = StreamError::classify(error, debug, m_bMissingPlugin);
            QString text = QString::fromUtf8(error ? error->message : "stream error");
            if (code == VcResult::UnsupportedCodec && !m_strMissing.isEmpty())
                text = QStringLiteral("missing ") + m_strMissing; // "missing H.265 (Main Profile) decoder"
            const bool bWasPlaying = m_state == State::Playing || m_state == State::Paused;
            const bool bNetwork = m_settings.url.scheme() != QLatin1String("file");
            if (StreamError::needsDiagnosis(error, code) && bNetwork && !bWasPlaying) {
                // The source only says it could not connect: ask the network why.
                retirePipeline(true);
                ConnectionProbe::diagnose(m_settings.url, code, text, this,
                                          [this](VcResult::Code found, const QString& why) { onFailure(found, why, false); });
            } else {
                onFailure(code, text, bWasPlaying);
            }
        }
        g_clear_error(&error);
        g_free(debug);
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError* error = nullptr;
        gst_message_parse_warning(message, &error, nullptr);
        qCDebug(lcStream) << "stream warning" << m_settings.displayUrl() << (error ? error->message : "");
        g_clear_error(&error);
        break;
    }
    case GST_MESSAGE_EOS:
        if (m_bLive) {
            onFailure(VcResult::StreamLost, QStringLiteral("the camera ended the stream"), true);
        } else {
            m_state = State::Ended;
            emitEvent(QStringLiteral("eos"));
        }
        break;
    case GST_MESSAGE_LATENCY:
        if (m_pipeline.held())
            gst_bin_recalculate_latency(GST_BIN(m_pipeline.held()));
        break;
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message)) {
            m_bMissingPlugin = true;
            gchar* description = gst_missing_plugin_message_get_description(message);
            m_strMissing = QString::fromUtf8(description ? description : "");
            g_free(description);
        }
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(message);
        if (gst_structure_has_name(s, "porthole-first-picture"))
            onFirstPicture();
        else if (gst_structure_has_name(s, StreamRecorder::kRecordedMessage))
            finishRecording();
        else if (gst_structure_has_name(s, SyncedSound::kLinkedMessage) && m_pSyncedSound && !m_bLive)
            seekTo(m_dRate, videoPositionNs()); // the sound's source starts at its beginning: line both up
        break;
    }
    default:
        break;
    }
}

void StreamPlayer::onFirstPicture()
{
    const bool bWasRetrying = m_state == State::Reconnecting;
    m_state = State::Playing;
    m_nAttempt = 0;
    m_sinceFirstPicture.start();
    if (m_pOutput)
        m_pOutput->refresh(); // the picture's shape is known now
    if (!m_bLive && m_settings.url.scheme().startsWith(QLatin1String("http")) && durationNs() <= 0)
        m_bLive = true; // an HTTP camera (MJPEG, live HLS), not a file
    if (m_bLive)
        m_stallTimer.start();
    QJsonObject size = pictureSize();
    size.remove(QStringLiteral("errorCode"));
    size.insert(QStringLiteral("reconnected"), bWasRetrying);
    emitEvent(QStringLiteral("playing"), size);
}

void StreamPlayer::onFailure(VcResult::Code code, const QString& message, bool bWasPlaying)
{
    const bool bRetrying = m_state == State::Reconnecting;
    m_stallTimer.stop();
    if (m_pRecorder)
        emitEvent(QStringLiteral("recordError"), {{QStringLiteral("errorCode"), VcResult::RecordError},
                                                  {QStringLiteral("message"), QStringLiteral("the stream was lost")},
                                                  {QStringLiteral("filepath"), m_pRecorder->filePath()}});
    const bool bRetry = m_reconnect.enabled && m_bLive && StreamError::retryable(code)
        && (m_reconnect.maxAttempts == 0 || m_nAttempt < m_reconnect.maxAttempts);
    const QJsonObject cause{{QStringLiteral("errorCode"), int(code)}, {QStringLiteral("message"), message}};
    if (bWasPlaying)
        emitEvent(QStringLiteral("disconnected"), cause);
    else if (!bRetrying)
        emitEvent(QStringLiteral("error"), cause);

    if (bRetry) {
        m_state = State::Reconnecting;
        retirePipeline(true);
        scheduleReconnect();
        return;
    }
    m_state = State::Failed;
    retirePipeline(false);
    if (bWasPlaying || bRetrying)
        emitEvent(QStringLiteral("error"), {{QStringLiteral("errorCode"), int(bRetrying ? VcResult::StreamLost : code)},
                                            {QStringLiteral("message"), bRetrying ? QStringLiteral("reconnecting gave up: ") + message
                                                                                  : message}});
    emit finished();
}

void StreamPlayer::scheduleReconnect()
{
    ++m_nAttempt;
    emitEvent(QStringLiteral("reconnecting"),
              {{QStringLiteral("attempt"), m_nAttempt}, {QStringLiteral("intervalMs"), m_reconnect.intervalMs}});
    m_reconnectTimer.start(m_reconnect.intervalMs);
}

void StreamPlayer::checkStall()
{
    if (m_state != State::Playing || !m_pShared)
        return;
    const quint64 frames = m_pShared->nFrames.load();
    m_nStalledSeconds = frames == m_nFramesAtLastCheck ? m_nStalledSeconds + 1 : 0;
    m_nFramesAtLastCheck = frames;
    if (m_nStalledSeconds >= kStallSeconds)
        onFailure(VcResult::StreamLost, QStringLiteral("no picture for %1 s").arg(kStallSeconds), true);
}

void StreamPlayer::emitEvent(const QString& name, QJsonObject extra)
{
    extra.insert(QStringLiteral("event"), name);
    extra.insert(QStringLiteral("url"), m_settings.displayUrl());
    if (!extra.contains(QStringLiteral("errorCode")))
        extra.insert(QStringLiteral("errorCode"), 0);
    if (!extra.contains(QStringLiteral("message")))
        extra.insert(QStringLiteral("message"), name);
    emit streamEvent(extra);
}

void StreamPlayer::setKeepAspect(bool bKeep)
{
    if (m_pSurface)
        m_pSurface->setKeepAspect(bKeep);
    if (m_pOutput)
        m_pOutput->setKeepAspect(bKeep);
}

// ---- digital zoom ----

QJsonObject StreamPlayer::setZoom(const QRectF& region)
{
    if (!m_zoom.setRegion(region))
        return VcResult::failure(VcResult::BadArgument,
                                 QStringLiteral("the zoom region must lie in the picture (0…1) and be at least 1/64 of it"));
    if (m_pOutput)
        m_pOutput->setZoom(m_zoom.region());
    return VcResult::ok();
}

void StreamPlayer::setZoomMode(bool bOn)
{
    if (m_pSurface)
        m_pSurface->setZoomMode(bOn);
}

void StreamPlayer::setFisheyeView(const FisheyeView& view)
{
    m_fisheye = view;
    if (m_pOutput)
        m_pOutput->setFisheye(view);
}

FisheyeFilter::Status StreamPlayer::fisheyeStatus() const
{
    return m_pOutput ? m_pOutput->fisheyeStatus() : FisheyeFilter::Status{};
}

void StreamPlayer::setFisheyeMode(bool bOn)
{
    if (m_pSurface)
        m_pSurface->setFisheyeMode(bOn);
}

QRectF StreamPlayer::correctedArea() const
{
    if (!m_pSurface)
        return QRectF();
    const QRectF whole(QPointF(0, 0), QSizeF(m_pSurface->size()));
    const FisheyeFilter::Status status = fisheyeStatus();
    if (!m_pSurface->keepAspect() || !status.correcting || status.output.isEmpty())
        return whole;
    return ZoomGeometry::fitted(QSizeF(status.output), whole.size());
}

void StreamPlayer::setDrawMode(bool bOn)
{
    if (m_pSurface)
        m_pSurface->setDrawMode(bOn);
}

QPointF StreamPlayer::pictureAt(const QPoint& at) const
{
    return m_zoom.pictureAt(shownArea(), at);
}

QSizeF StreamPlayer::pictureScale() const
{
    return m_zoom.pictureScale(shownArea());
}

QRectF StreamPlayer::shownArea() const
{
    if (!m_pSurface)
        return QRectF();
    // The picture shown: the decoded one, or the fisheye correction's.
    const FisheyeFilter::Status fisheye = fisheyeStatus();
    QSizeF picture = QSizeF(fisheye.output);
    if (!fisheye.correcting) {
        const QJsonObject size = pictureSize();
        picture = QSizeF(size.value(QStringLiteral("width")).toDouble(), size.value(QStringLiteral("height")).toDouble());
    }
    return m_zoom.shownArea(QSizeF(m_pSurface->size()), picture, m_pSurface->keepAspect());
}

void StreamPlayer::zoomToArea(const QRect& area)
{
    if (const std::optional<QRectF> region = m_zoom.regionOfArea(shownArea(), QRectF(area)))
        setZoom(*region);
}

void StreamPlayer::zoomAbout(const QPoint& at, int steps)
{
    if (const std::optional<QRectF> region = m_zoom.regionAbout(shownArea(), QPointF(at), steps))
        setZoom(*region);
}

// ---- playback control ----

qint64 StreamPlayer::positionNs() const
{
    gint64 position = -1;
    if (m_pipeline.held() && gst_element_query_position(m_pipeline.held(), GST_FORMAT_TIME, &position))
        return position;
    return -1;
}

qint64 StreamPlayer::durationNs() const
{
    gint64 duration = -1;
    if (m_pipeline.held() && gst_element_query_duration(m_pipeline.held(), GST_FORMAT_TIME, &duration))
        return duration;
    return -1;
}

QJsonObject StreamPlayer::pause()
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot pause"));
    if (m_state == State::Playing)
        m_state = State::Paused;
    m_stallTimer.stop();
    return VcResult::ok();
}

QJsonObject StreamPlayer::resume()
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot resume"));
    if (m_state == State::Paused) {
        m_state = State::Playing;
        if (m_bLive)
            m_stallTimer.start();
    }
    return VcResult::ok();
}

QJsonObject StreamPlayer::seekTo(double rate, qint64 position)
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean bSeekable = FALSE;
    if (gst_element_query(m_pipeline.held(), query))
        gst_query_parse_seeking(query, nullptr, &bSeekable, nullptr, nullptr);
    gst_query_unref(query);
    if (!bSeekable)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot seek or change its rate"));
    if (m_pSyncedSound && !qFuzzyCompare(rate, 1.0))
        return VcResult::failure(VcResult::NotPossible,
                                 QStringLiteral("a sound track plays in step at the normal rate only: stop it first"));
    if (position < 0)
        position = 0;
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    const bool bOk = rate > 0
        ? gst_element_seek(m_pipeline.held(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, -1)
        : gst_element_seek(m_pipeline.held(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, position);
    if (!bOk)
        return VcResult::failure(VcResult::NotPossible, rate < 0 ? QStringLiteral("the stream cannot play backwards")
                                                                 : QStringLiteral("the stream refused the seek"));
    m_dRate = rate;
    if (m_state == State::Ended)
        m_state = State::Playing;
    return VcResult::ok({{QStringLiteral("rate"), rate}});
}

QJsonObject StreamPlayer::setRate(double rate)
{
    bool bKnown = false;
    for (double r : kRates)
        bKnown = bKnown || qFuzzyCompare(r, qAbs(rate));
    if (!bKnown)
        return VcResult::failure(VcResult::BadArgument, QStringLiteral("rates go from 1/8 to 8 in steps of two"));
    return seekTo(rate, positionNs());
}

QJsonObject StreamPlayer::rateStep(int direction)
{
    int nearest = 3;
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (qAbs(qAbs(m_dRate) - kRates[i]) < qAbs(qAbs(m_dRate) - kRates[nearest]))
            nearest = i;
    const int next = nearest + direction;
    if (next < 0 || next >= int(std::size(kRates)))
        return VcResult::failure(VcResult::NotPossible, direction > 0 ? QStringLiteral("the rate is at its fastest (8x)")
                                                                      : QStringLiteral("the rate is at its slowest (1/8x)"));
    return setRate(m_dRate < 0 ? -kRates[next] : kRates[next]);
}

QJsonObject StreamPlayer::seek(double seconds)
{
    return seekTo(m_dRate, qint64(seconds * GST_SECOND));
}

QJsonObject StreamPlayer::step()
{
    if (!m_pipeline.held() || !m_pOutput)
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (m_bLive)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("a live stream cannot step"));
    if (m_state == State::Playing) {
        gst_element_set_state(m_pipeline.held(), GST_STATE_PAUSED);
        m_state = State::Paused;
    }
    // The step goes to the picture's sink only, so that the sound does not step too.
    if (!gst_element_send_event(m_pOutput->sink(), gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE)))
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot step"));
    return VcResult::ok();
}

// ---- state ----

StreamPlayer::DeliveredFormat StreamPlayer::deliveredFormat() const
{
    DeliveredFormat source;
    source.bCorrected = correctsFisheye();
    if (!m_pShared)
        return source;
    QMutexLocker lock(&m_pShared->mutex);
    source.encodedCaps = m_pShared->strVideoCaps;
    if (m_pShared->latest) {
        gchar* caps = gst_caps_to_string(gst_sample_get_caps(m_pShared->latest));
        source.pictureCaps = QString::fromUtf8(caps);
        g_free(caps);
    }
    return source;
}

GstSample* StreamPlayer::latestPicture() const
{
    if (!m_pShared)
        return nullptr;
    QMutexLocker lock(&m_pShared->mutex);
    return m_pShared->latest ? gst_sample_ref(m_pShared->latest) : nullptr;
}

QJsonObject StreamPlayer::pictureSize() const
{
    GstSample* sample = latestPicture();
    if (!sample)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));
    GstVideoInfo info;
    const bool bOk = gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    gst_sample_unref(sample);
    if (!bOk)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));
    return VcResult::ok({{QStringLiteral("width"), GST_VIDEO_INFO_WIDTH(&info)},
                         {QStringLiteral("height"), GST_VIDEO_INFO_HEIGHT(&info)}});
}

QJsonObject StreamPlayer::info() const
{
    QString videoCaps;
    QString audioCaps;
    if (m_pShared) {
        QMutexLocker lock(&m_pShared->mutex);
        videoCaps = m_pShared->strVideoCaps;
        audioCaps = m_pShared->strAudioCaps;
    }
    QJsonObject info{
        {QStringLiteral("state"), stateName(m_state)},
        {QStringLiteral("url"), m_settings.displayUrl()},
        {QStringLiteral("live"), m_bLive},
        {QStringLiteral("profile"), StreamSettings::profileName(m_settings.profile)},
        {QStringLiteral("codec"), codecName(videoCaps)},
        {QStringLiteral("audioCodec"), codecName(audioCaps)},
        {QStringLiteral("rate"), m_dRate},
        {QStringLiteral("sound"), m_bSoundOpen},
        {QStringLiteral("volume"), m_nVolume},
        {QStringLiteral("recording"), m_pRecorder != nullptr},
        {QStringLiteral("keepAspect"), m_pSurface ? m_pSurface->keepAspect() : true},
        {QStringLiteral("zoomMode"), m_pSurface ? m_pSurface->zoomMode() : false},
        {QStringLiteral("zoom"), QJsonObject{{QStringLiteral("x"), zoom().x()},
                                             {QStringLiteral("y"), zoom().y()},
                                             {QStringLiteral("width"), zoom().width()},
                                             {QStringLiteral("height"), zoom().height()}}},
    };
    if (m_bLive)
        info.insert(QStringLiteral("latency"), m_settings.latencyMs); // files and HTTP have no jitter buffer
    if (m_pRecorder)
        info.insert(QStringLiteral("recordPath"), m_pRecorder->filePath());
    const QJsonObject size = pictureSize();
    info.insert(QStringLiteral("width"), size.value(QStringLiteral("width")).toInt());
    info.insert(QStringLiteral("height"), size.value(QStringLiteral("height")).toInt());
    const quint64 frames = m_pShared ? m_pShared->nFrames.load() : 0;
    const double seconds = m_sinceFirstPicture.isValid() ? m_sinceFirstPicture.elapsed() / 1000.0 : 0;
    info.insert(QStringLiteral("frames"), double(frames));
    info.insert(QStringLiteral("frameRate"), seconds > 0.5 && m_state == State::Playing ? qRound(frames / seconds * 10) / 10.0 : 0.0);
    info.insert(QStringLiteral("bitRate"),
                seconds > 0.5 && m_pShared ? qint64(m_pShared->nEncodedBytes.load() * 8 / seconds) : 0);
    const qint64 position = positionNs();
    const qint64 duration = durationNs();
    info.insert(QStringLiteral("position"), position >= 0 ? double(position / GST_MSECOND) : -1.0);
    info.insert(QStringLiteral("duration"), duration >= 0 ? double(duration / GST_MSECOND) : -1.0);
    return info;
}

QJsonObject StreamPlayer::osdTime() const
{
    if (!m_pShared || m_pShared->nFrames.load() == 0)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));
    GstClockTime shown = GST_CLOCK_TIME_NONE;
    {
        QMutexLocker lock(&m_pShared->mutex);
        if (m_pShared->latest)
            shown = GST_BUFFER_PTS(gst_sample_get_buffer(m_pShared->latest));
    }
    const qint64 captured = m_pShared->captureClock.captureTimeMs(shown);
    if (captured >= 0)
        return VcResult::ok({{QStringLiteral("source"), QStringLiteral("rtcp")},
                             {QStringLiteral("time"), double(captured)},
                             {QStringLiteral("isoTime"),
                              QDateTime::fromMSecsSinceEpoch(captured, Qt::UTC).toString(Qt::ISODateWithMs)}});
    const qint64 position = positionNs();
    return VcResult::ok({{QStringLiteral("source"), QStringLiteral("position")},
                         {QStringLiteral("time"), position >= 0 ? double(position / GST_MSECOND) : 0.0}});
}

QJsonObject StreamPlayer::snapshot(const QString& filePath, const QByteArray& format) const
{
    GstSample* sample = latestPicture();
    if (!sample)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));

    QImage image;
    GstVideoInfo in;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_video_info_from_caps(&in, gst_sample_get_caps(sample))) {
        GstVideoInfo out;
        gst_video_info_set_format(&out, GST_VIDEO_FORMAT_RGBx, GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in));
        // Only the format changes: the converter wants the same rate and shape.
        GST_VIDEO_INFO_FPS_N(&out) = GST_VIDEO_INFO_FPS_N(&in);
        GST_VIDEO_INFO_FPS_D(&out) = GST_VIDEO_INFO_FPS_D(&in);
        GST_VIDEO_INFO_PAR_N(&out) = GST_VIDEO_INFO_PAR_N(&in);
        GST_VIDEO_INFO_PAR_D(&out) = GST_VIDEO_INFO_PAR_D(&in);
        GST_VIDEO_INFO_INTERLACE_MODE(&out) = GST_VIDEO_INFO_INTERLACE_MODE(&in);
        GstVideoFrame source;
        if (gst_video_frame_map(&source, &in, buffer, GST_MAP_READ)) {
            image = QImage(GST_VIDEO_INFO_WIDTH(&in), GST_VIDEO_INFO_HEIGHT(&in), QImage::Format_RGBX8888);
            GstBuffer* target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), size_t(image.sizeInBytes()), 0,
                                                            size_t(image.sizeInBytes()), nullptr, nullptr);
            GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = image.bytesPerLine();
            GstVideoFrame dest;
            if (gst_video_frame_map(&dest, &out, target, GST_MAP_WRITE)) {
                GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
                gst_video_converter_frame(converter, &source, &dest);
                gst_video_converter_free(converter);
                gst_video_frame_unmap(&dest);
            } else {
                image = QImage();
            }
            gst_buffer_unref(target);
            gst_video_frame_unmap(&source);
        }
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("the picture could not be converted"));
    const char* qtFormat = format == "png" ? "PNG" : format == "bmp" ? "BMP" : "JPG";
    if (!image.convertToFormat(QImage::Format_RGB888).save(filePath, qtFormat, format == "jpeg" ? 90 : -1))
        return VcResult::failure(VcResult::FileError, QStringLiteral("the picture could not be written to ") + filePath);
    return VcResult::ok({{QStringLiteral("filepath"), filePath},
                         {QStringLiteral("width"), image.width()},
                         {QStringLiteral("height"), image.height()}});
}

// ---- recording ----

QJsonObject StreamPlayer::startRecording(const QString& filePath, const QString& container)
{
    if (m_pRecorder)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window is recording already"));
    if (!m_pShared || !m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    QMutexLocker lock(&m_pShared->mutex);
    const StreamRecorder::Taps taps(m_pShared->videoTee, m_pShared->audioTee, m_pShared->strVideoCaps,
                                    m_pShared->strAudioCaps);
    lock.unlock();
    QJsonObject result;
    m_pRecorder = StreamRecorder::start(m_pipeline.held(), &m_pShared->recorderGuard, taps, filePath, container, &result);
    return result;
}

QJsonObject StreamPlayer::stopRecording()
{
    if (!m_pRecorder || m_pRecorder->isClosing())
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window is not recording"));
    m_pRecorder->close();
    return VcResult::ok({{QStringLiteral("filepath"), m_pRecorder->filePath()}});
}

void StreamPlayer::removeRecorder()
{
    if (m_pRecorder)
        m_pRecorder->takeOut();
    m_pRecorder.reset();
}

void StreamPlayer::finishRecording()
{
    if (!m_pRecorder || !m_pRecorder->isClosing())
        return;
    const QString path = m_pRecorder->filePath();
    removeRecorder();
    emitEvent(QStringLiteral("recorded"), {{QStringLiteral("filepath"), path}});
}

// ---- sound ----

QJsonObject StreamPlayer::openSound()
{
    if (!GstRuntime::hasAudioOutput())
        return VcResult::failure(VcResult::NoAudioOutput, QStringLiteral("this machine has no sound output"));
    if (!m_pShared || !m_pShared->bAudioLinked)
        return VcResult::failure(VcResult::NoAudioTrack, QStringLiteral("the stream carries no sound"));
    m_bSoundOpen = true;
    m_pShared->bSoundOpen = true;
    {
        QMutexLocker lock(&m_pShared->mutex);
        if (m_pShared->valve)
            g_object_set(m_pShared->valve, "drop", FALSE, nullptr);
    }
    g_object_set(m_pShared->volume, "mute", FALSE, "volume", m_nVolume / 100.0, nullptr);
    return VcResult::ok({{QStringLiteral("volume"), m_nVolume}});
}

void StreamPlayer::closeSound()
{
    m_bSoundOpen = false;
    if (!m_pShared)
        return;
    m_pShared->bSoundOpen = false;
    g_object_set(m_pShared->volume, "mute", TRUE, nullptr);
    QMutexLocker lock(&m_pShared->mutex);
    if (m_pShared->valve && !m_pShared->feed)
        g_object_set(m_pShared->valve, "drop", TRUE, nullptr);
}

QJsonObject StreamPlayer::setVolume(int volume)
{
    m_nVolume = qBound(0, volume, 100);
    if (m_pShared)
        g_object_set(m_pShared->volume, "volume", m_nVolume / 100.0, nullptr);
    if (m_pSyncedSound)
        m_pSyncedSound->setVolume(m_nVolume);
    return VcResult::ok({{QStringLiteral("volume"), m_nVolume}});
}

// ---- a sound track in step ----

qint64 StreamPlayer::videoPositionNs() const
{
    gint64 position = -1;
    if (m_pOutput && m_pOutput->bin() && gst_element_query_position(m_pOutput->bin(), GST_FORMAT_TIME, &position))
        return position;
    return positionNs();
}

QJsonObject StreamPlayer::startSyncedSound(const QUrl& url)
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (!GstRuntime::hasAudioOutput())
        return VcResult::failure(VcResult::NoAudioOutput, QStringLiteral("this machine has no sound output"));
    if (m_pSyncedSound)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window plays a sound track already"));
    if (!qFuzzyCompare(m_dRate, 1.0))
        return VcResult::failure(VcResult::NotPossible,
                                 QStringLiteral("a sound track plays in step at the normal rate only: set it first"));
    QString error;
    m_pSyncedSound.reset(SyncedSound::create(m_pipeline.held(), url, m_bLive, m_settings.isLowDelay(), m_nVolume, &error));
    if (!m_pSyncedSound)
        return VcResult::failure(VcResult::MissingElement, error);
    return VcResult::ok({{QStringLiteral("soundUrl"), m_pSyncedSound->displayUrl()}});
}

QJsonObject StreamPlayer::stopSyncedSound()
{
    if (!m_pSyncedSound)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window plays no sound track"));
    m_pSyncedSound.reset();
    return VcResult::ok();
}

QJsonObject StreamPlayer::syncedSoundStatus() const
{
    if (!m_pSyncedSound)
        return VcResult::ok({{QStringLiteral("synced"), false}});
    const qint64 video = videoPositionNs();
    return VcResult::ok({{QStringLiteral("synced"), true},
                         {QStringLiteral("soundUrl"), m_pSyncedSound->displayUrl()},
                         {QStringLiteral("videoPosition"), video < 0 ? -1 : double(video / GST_MSECOND)},
                         {QStringLiteral("audioPosition"), double(m_pSyncedSound->positionMs())},
                         {QStringLiteral("audioDuration"), double(m_pSyncedSound->durationMs())}});
}

VideoSurface* StreamPlayer::surface() const
{
    return m_pSurface.data();
}
