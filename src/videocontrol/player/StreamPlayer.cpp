/*
 * Drives one stream's GStreamer pipeline from the GUI thread and reports what happens to it as
 * JSON through streamEvent. buildPipeline makes the source and the end of the sound branch, and
 * StreamGraph's signal callbacks grow the rest of the graph on the streaming threads. Those
 * callbacks share a PipelineShared with this class: its mutex guards the latest picture, the caps,
 * the tees and the valve, and the frame and byte counts are atomics. Bus messages and picture
 * notices come back through the PlayerMailbox to deliver. A failure either retires the pipeline,
 * keeps the surface and restarts start() from a single-shot timer, or ends in Failed and emits
 * finished.
 */
#include "StreamPlayer.h"

#include "PipelineShared.h"
#include "StreamGraph.h"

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

// lcGst is only declared here. lcStream warns by default, so the qCDebug lines below stay silent
// unless the category is switched on.
Q_DECLARE_LOGGING_CATEGORY(lcGst)
Q_LOGGING_CATEGORY(lcStream, "porthole.video.stream", QtWarningMsg)


namespace {

// The magnitudes setRate accepts, doubling from 1/8 to 8; index 3 is the normal rate, where
// rateStep starts its search.
const double kRates[] = {0.125, 0.25, 0.5, 1.0, 2.0, 4.0, 8.0};
// checkStall runs once a second (m_stallTimer's interval), so this is the number of checks in a
// row with no new frame before a live stream counts as lost.
constexpr int kStallSeconds = 5;


// The names info() reports for "state"; a value outside the enum falls through to an empty string.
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

// Turns caps text such as the stored strVideoCaps into pbutils' readable codec description. It
// gives an empty string for empty text, unparsable caps or no description. The caps are released
// before the result is built; the description is ours to g_free.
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

// Wires the timers and the surface once for the player's whole life; pipelines come and go beneath
// these connections.
StreamPlayer::StreamPlayer(const StreamSettings& settings, const ReconnectPolicy& reconnect, VideoSurface* surface,
                           QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_reconnect(reconnect)
    , m_pSurface(surface)
{
    // An HTTP stream without a duration is switched to live later, in onFirstPicture.
    m_bLive = settings.isLiveSource();
    m_reconnectTimer.setSingleShot(true);
    // The reconnect timer's single shot calls start() again; start() sees Reconnecting and keeps
    // that state.
    connect(&m_reconnectTimer, &QTimer::timeout, this, &StreamPlayer::start);
    m_stallTimer.setInterval(1000);
    connect(&m_stallTimer, &QTimer::timeout, this, &StreamPlayer::checkStall);
    // m_pOutput is null between pipelines (after retirePipeline, before the next build), hence the
    // checks in these lambdas.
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
    // Window positions become picture coordinates through the current zoom and shown area before
    // they leave the player.
    connect(surface, &VideoSurface::pointer, this,
            [this](VideoSurface::Pointer kind, const QPoint& at, Qt::MouseButton button) {
                emit pictureMouse(kind, pictureAt(at), button);
            });
}

StreamPlayer::~StreamPlayer()
{
    // Resetting the sound first means retirePipeline finds none and emits no syncedSoundEnded
    // during destruction.
    m_pSyncedSound.reset();
    retirePipeline(false);
    // With a pipeline, retirePipeline(false) has handed the surface to its retire callback and
    // nulled m_pSurface. This delete only runs when no pipeline was held.
    if (m_pSurface)
        delete m_pSurface.data();
}

// buildPipeline copies m_pFeed into PipelineShared, so a feed set here takes effect on the next
// build. A null feed leaves m_pKeyFrames as it was.
void StreamPlayer::setDeliveryFeed(std::shared_ptr<DeliveryFeed> feed)
{
    m_pFeed = std::move(feed);
    if (m_pFeed)
        m_pKeyFrames = m_pFeed->keyFrames();
}

// Connecting, Playing, Paused, Reconnecting and Ended all count as active.
bool StreamPlayer::isActive() const
{
    return m_state != State::Failed && m_state != State::Stopped;
}

void StreamPlayer::start()
{
    // start() serves both the first start and each retry. On a retry the state stays Reconnecting,
    // so onFirstPicture can report "reconnected" and no second "connecting" event goes out.
    const bool bRetry = m_state == State::Reconnecting;
    if (!bRetry)
        m_state = State::Connecting;
    QString error;
    if (!buildPipeline(&error)) {
        // A build failure goes through onFailure as not playing; whether it is retried is up to
        // StreamError::retryable.
        onFailure(VcResult::MissingElement, error, false);
        return;
    }
    if (!bRetry)
        emitEvent(QStringLiteral("connecting"));
    // A failed state change is only logged; the bus ERROR that follows picks between retry and
    // failure in onBusMessage.
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // The error itself is on its way through the bus; it decides what follows.
        qCDebug(lcStream) << "the pipeline did not start for" << m_settings.displayUrl();
    }
}

void StreamPlayer::stop()
{
    m_pSyncedSound.reset();
    // The recorder is asked to close before the pipeline goes; retirePipeline then drops it.
    if (m_pRecorder)
        stopRecording();
    // Both timers stop, so no reconnect or stall check can restart or fail a stopped player.
    m_reconnectTimer.stop();
    m_stallTimer.stop();
    retirePipeline(false);
    m_state = State::Stopped;
}

// Builds a new pipeline into m_pipeline and m_pShared, or fills *error and leaves both untouched.
// Every failure path withdraws the mailbox id it enrolled.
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
    // The id is enrolled before the output is created so that the output can post picture notices
    // to this player.
    const quint64 mailId = PlayerMailbox::instance().enroll(this);
    if (!m_pShapeLayer)
        m_pShapeLayer = std::make_shared<ShapeLayer>();
    if (!m_pSurface || !output->create(m_pSurface, mailId, m_pShapeLayer, &missing, m_pFeed)) {
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        PlayerMailbox::instance().withdraw(mailId);
        return false;
    }
    // All elements are made before missing is checked, so the error lists every missing name at
    // once. A failed make gives null, which the cleanup loop skips.
    GstElement* source = GstRuntime::make("urisourcebin", &missing);
    GstElement* convert = GstRuntime::make("audioconvert", &missing);
    GstElement* resample = GstRuntime::make("audioresample", &missing);
    GstElement* volume = GstRuntime::make("volume", &missing);
    // A page-rendered stream's sound goes to the page, not to this machine's output.
    GstElement* audioSink = m_pFeed ? DeliveryFeed::makeSink(m_pFeed, DeliveryFeed::Input::Sound)
                                    : GstRuntime::make(GstRuntime::hasAudioOutput() ? "autoaudiosink" : "fakesink", &missing);
    // These are not made here. Checking them now lets a missing one fail the build at once rather
    // than later on a streaming thread.
    for (const char* name : {"parsebin", "decodebin", "tee", "queue", "valve"})
        if (!GstRuntime::hasElement(name))
            missing.append(QString::fromLatin1(name));
    if (!missing.isEmpty()) {
        // A freshly made element holds a floating reference; ref_sink followed by unref sinks it
        // and drops it, which frees the element.
        for (GstElement* e : {source, convert, resample, volume, audioSink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        PlayerMailbox::instance().withdraw(mailId);
        return false;
    }

    auto shared = std::make_shared<PipelineShared>();
    // The bus filter gets a raw pointer. The pipeline's own heap copy of the shared_ptr, attached
    // below, keeps the object alive as long as the pipeline.
    m_pipeline.adopt(gst_pipeline_new(nullptr), mailId,
                     [s = shared.get()](GstMessage* message) { return StreamGraph::wantedByPlayer(s, message); });
    shared->pipeline = m_pipeline.held();
    shared->feed = m_pFeed;
    shared->keyFrames = m_pKeyFrames;
    shared->bLowDelay = m_settings.isLowDelay();
    // Without a feed the pipeline picks its clock by the usual GStreamer rules.
    if (m_pFeed) {
        // The system clock, as the delivery's pipeline: the feed moves times between them by it.
        GstClock* clock = gst_system_clock_obtain();
        gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.held()), clock);
        gst_object_unref(clock);
    }
    // PipelineShared holds its own references to the video bin and, below, to the sound bin and
    // volume, apart from the pipeline's.
    shared->videoOutput = GST_ELEMENT(gst_object_ref(output->bin()));
    shared->bSoundOpen = m_bSoundOpen;

    // The sound branch's end: muted until the sound is opened.
    GstElement* audioOutput = gst_bin_new(nullptr);
    // convert → resample → volume → sink, wrapped in a bin whose ghost "sink" pad lets the whole
    // branch be linked as one element. This bin is not added to the pipeline here.
    gst_bin_add_many(GST_BIN(audioOutput), convert, resample, volume, audioSink, nullptr);
    gst_element_link_many(convert, resample, volume, audioSink, nullptr);
    GstPad* convertSink = gst_element_get_static_pad(convert, "sink");
    gst_element_add_pad(audioOutput, gst_ghost_pad_new("sink", convertSink));
    gst_object_unref(convertSink);
    // With no sound output the sink is a fakesink; sync makes it consume sound at the clock's pace
    // rather than as fast as it comes.
    if (!GstRuntime::hasAudioOutput() && !m_pFeed)
        g_object_set(audioSink, "sync", TRUE, nullptr);
    if (m_settings.isLowDelay() && !m_pFeed)
        GstRuntime::shortenSoundBuffer(audioSink);
    // The 0–100 volume maps to the element's 0.0–1.0, e.g. 75 → 0.75. It stays muted until
    // openSound.
    g_object_set(volume, "volume", m_nVolume / 100.0, "mute", gboolean(!m_bSoundOpen), nullptr);
    // ref_sink takes the bin's floating reference, so PipelineShared owns it.
    shared->audioOutput = GST_ELEMENT(gst_object_ref_sink(audioOutput));
    shared->volume = GST_ELEMENT(gst_object_ref(volume));

    // FullyEncoded keeps reserved characters in the URL's parts escaped in the URI the source
    // parses.
    g_object_set(source, "uri", m_settings.url.toString(QUrl::FullyEncoded).toUtf8().constData(), nullptr);
    // The callback runs for each source element SourceSetup configures. Only types with a
    // "new-manager" signal, such as an RTSP source, get the RTP manager hook.
    SourceSetup(m_settings, SourceSetup::Use::Stream).applyToSourcesOf(source, [s = shared.get()](GstElement* made) {
        // An RTSP source's session manager has the camera's RTCP sender reports.
        if (g_signal_lookup("new-manager", G_OBJECT_TYPE(made)))
            g_signal_connect(made, "new-manager", G_CALLBACK(StreamGraph::onRtpManager), s);
    });
    // The source's pads appear once it knows the stream, on a streaming thread; from there
    // StreamGraph builds the rest.
    g_signal_connect(source, "pad-added", G_CALLBACK(StreamGraph::onSourcePad), shared.get());
    gst_bin_add(GST_BIN(m_pipeline.held()), source);

    // The pipeline keeps what its threads share for as long as it lives.
    g_object_set_data_full(G_OBJECT(m_pipeline.held()), "porthole-shared", new std::shared_ptr<PipelineShared>(shared),
                           [](gpointer p) { delete static_cast<std::shared_ptr<PipelineShared>*>(p); });
    // m_pShared is the GUI thread's copy. retirePipeline drops it, while the pipeline's copy lives
    // until the pipeline is finalized.
    m_pShared = shared;
    m_pOutput = std::move(output);
    // Zoom and fisheye settings outlive pipelines: they are reapplied to each new output.
    m_pOutput->setZoom(m_zoom.region());
    m_pOutput->setFisheye(m_fisheye);
    // Per-pipeline facts start afresh: the missing-plugin notes, the stall counters and the rate,
    // since a new pipeline plays at 1.0.
    m_bMissingPlugin = false;
    m_strMissing.clear();
    m_nFramesAtLastCheck = 0;
    m_nStalledSeconds = 0;
    m_dRate = 1.0;
    return true;
}

// bKeepSurface is true for a retry or a connection diagnosis, so the next pipeline draws into the
// same surface. With false, the surface leaves this player.
void StreamPlayer::retirePipeline(bool bKeepSurface)
{
    // A synced sound is tied to this pipeline; the GUI hears that it ended and why.
    if (m_pSyncedSound) {
        // Its pipeline ends (a failure, a reconnection): so does the sound.
        const QString url = m_pSyncedSound->displayUrl();
        m_pSyncedSound.reset();
        emitEvent(QStringLiteral("syncedSoundEnded"), {{QStringLiteral("soundUrl"), url},
                                                        {QStringLiteral("message"), QStringLiteral("the video's stream ended")}});
    }
    // The recorder is dropped without takeOut, as it goes out with the whole pipeline.
    m_pRecorder.reset(); // it goes with the pipeline
    m_pShared.reset();
    // Without a pipeline there is no output or sink to outlive; the surface stays in m_pSurface.
    if (!m_pipeline.held())
        return;
    // Shared so that the retire callbacks can hold it: the VideoOutput lives until the callback is
    // run and released.
    auto output = std::shared_ptr<VideoOutput>(std::move(m_pOutput));
    if (bKeepSurface || !m_pSurface) {
        // The empty callback exists only to keep output alive until the old pipeline is done.
        m_pipeline.retire([output] {});
        return;
    }
    // Nothing will draw here again. The surface stays, out of sight, as long
    // as the old sink may still draw into it.
    QPointer<VideoSurface> surface = m_pSurface;
    // Nulling m_pSurface first makes later calls on this player skip the surface; the QPointer
    // lets the callback cope if something else deleted it.
    m_pSurface = nullptr;
    surface->hide();
    m_pipeline.retire([surface, output] { delete surface.data(); });
}

void StreamPlayer::deliver(PlayerMailbox::Kind kind, GstMessage* message)
{
    // Mailbox entries come in two kinds: a picture notice only asks for a repaint; a bus message
    // passes the filter set in buildPipeline.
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
    // Handles, on the GUI thread, the bus messages the pipeline's filter let through.
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcStream) << "stream error" << m_settings.displayUrl() << (error ? error->message : "") << debug;
        // An ERROR is charged, in this order, to the synced sound, to what is left of an ended
        // sound, to the recorder, or else to the stream itself. Only the last can end the stream.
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
            // The path is copied before removeRecorder drops the recorder; the stream goes on
            // playing.
            const QString path = m_pRecorder->filePath();
            const QString text = QString::fromUtf8(error ? error->message : "recording failed");
            removeRecorder();
            emitEvent(QStringLiteral("recordError"), {{QStringLiteral("errorCode"), VcResult::RecordError},
                                                      {QStringLiteral("message"), text},
                                                      {QStringLiteral("filepath"), path}});
        } else {
            // A missing-plugin message seen earlier in this pipeline makes the classification lean
            // toward a missing codec.
            const VcResult::Code code = StreamError::classify(error, debug, m_bMissingPlugin);
            QString text = QString::fromUtf8(error ? error->message : "stream error");
            // The stored description names the element or codec the stream needed, which says more
            // than the generic error text.
            if (code == VcResult::UnsupportedCodec && !m_strMissing.isEmpty())
                text = QStringLiteral("missing ") + m_strMissing; // "missing H.265 (Main Profile) decoder"
            // Ended counts as not playing here, so an error after EOS is reported as "error", not
            // "disconnected".
            const bool bWasPlaying = m_state == State::Playing || m_state == State::Paused;
            // Anything but a file: URL counts as network, e.g. rtsp or http.
            const bool bNetwork = m_settings.url.scheme() != QLatin1String("file");
            if (StreamError::needsDiagnosis(error, code) && bNetwork && !bWasPlaying) {
                // The source only says it could not connect: ask the network why.
                retirePipeline(true);
                // Only a first connection (or retry) over the network is probed. The surface
                // stays, and the probe's verdict comes back through onFailure as not playing.
                ConnectionProbe::diagnose(m_settings.url, code, text, this,
                                          [this](VcResult::Code found, const QString& why) { onFailure(found, why, false); });
            } else {
                // A drop while playing or paused may lead to a reconnect; see onFailure.
                onFailure(code, text, bWasPlaying);
            }
        }
        // The error and debug text are freed on every branch above.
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
        // A live source has no end of its own, so its EOS counts as a lost stream that may
        // reconnect. A file's EOS sets Ended, which seekTo can leave again.
        if (m_bLive) {
            onFailure(VcResult::StreamLost, QStringLiteral("the camera ended the stream"), true);
        } else {
            m_state = State::Ended;
            emitEvent(QStringLiteral("eos"));
        }
        break;
    // An element's latency changed; the pipeline recomputes and redistributes it.
    case GST_MESSAGE_LATENCY:
        if (m_pipeline.held())
            gst_bin_recalculate_latency(GST_BIN(m_pipeline.held()));
        break;
    case GST_MESSAGE_ELEMENT:
        // The plugin note is kept for the ERROR that usually follows; buildPipeline clears it for
        // each new pipeline.
        if (gst_is_missing_plugin_message(message)) {
            m_bMissingPlugin = true;
            gchar* description = gst_missing_plugin_message_get_description(message);
            m_strMissing = QString::fromUtf8(description ? description : "");
            g_free(description);
        }
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(message);
        // Application messages come from this program's own elements: the first picture shown, a
        // recorder done closing, or a synced sound linked in. A sound linked into a non-live
        // stream gets a seek to the video's current position at the current rate, so both line up.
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
    // Reading the state before it is overwritten tells a first start from a successful retry.
    const bool bWasRetrying = m_state == State::Reconnecting;
    m_state = State::Playing;
    // A full run of retries is granted again after each success.
    m_nAttempt = 0;
    // frameRate and bitRate in info() measure from here.
    m_sinceFirstPicture.start();
    if (m_pOutput)
        m_pOutput->refresh(); // the picture's shape is known now
    // durationNs is -1 when the duration is unknown, so HTTP without a length counts as live: it
    // gets the stall check and reconnects.
    if (!m_bLive && m_settings.url.scheme().startsWith(QLatin1String("http")) && durationNs() <= 0)
        m_bLive = true; // an HTTP camera (MJPEG, live HLS), not a file
    if (m_bLive)
        m_stallTimer.start();
    // The size may be a failure object when no sample is stored yet.
    QJsonObject size = pictureSize();
    // Removing errorCode lets emitEvent set it to 0 for this event.
    size.remove(QStringLiteral("errorCode"));
    size.insert(QStringLiteral("reconnected"), bWasRetrying);
    emitEvent(QStringLiteral("playing"), size);
}

void StreamPlayer::onFailure(VcResult::Code code, const QString& message, bool bWasPlaying)
{
    // Reconnecting here means this failure ends one retry of a run.
    const bool bRetrying = m_state == State::Reconnecting;
    m_stallTimer.stop();
    // A running recording is reported lost; the recorder itself goes with retirePipeline below.
    if (m_pRecorder)
        emitEvent(QStringLiteral("recordError"), {{QStringLiteral("errorCode"), VcResult::RecordError},
                                                  {QStringLiteral("message"), QStringLiteral("the stream was lost")},
                                                  {QStringLiteral("filepath"), m_pRecorder->filePath()}});
    // Retry only a live, enabled, retryable loss with attempts left; maxAttempts 0 means no limit.
    // With maxAttempts 3, scheduleReconnect counts 1, 2, 3; at the fourth failure 3 < 3 fails and
    // the player gives up.
    const bool bRetry = m_reconnect.enabled && m_bLive && StreamError::retryable(code)
        && (m_reconnect.maxAttempts == 0 || m_nAttempt < m_reconnect.maxAttempts);
    const QJsonObject cause{{QStringLiteral("errorCode"), int(code)}, {QStringLiteral("message"), message}};
    // A drop while playing is a "disconnected"; a first connection's failure is an "error"; a
    // failed retry emits nothing until the player gives up.
    if (bWasPlaying)
        emitEvent(QStringLiteral("disconnected"), cause);
    else if (!bRetrying)
        emitEvent(QStringLiteral("error"), cause);

    // Reconnecting keeps the surface, so the window does not blank between attempts.
    if (bRetry) {
        m_state = State::Reconnecting;
        retirePipeline(true);
        scheduleReconnect();
        return;
    }
    // Failed is final: the surface is retired and the owner hears finished.
    m_state = State::Failed;
    retirePipeline(false);
    // The closing error after a drop or a run of retries. After retries it reports StreamLost with
    // the last cause in the message.
    if (bWasPlaying || bRetrying)
        emitEvent(QStringLiteral("error"), {{QStringLiteral("errorCode"), int(bRetrying ? VcResult::StreamLost : code)},
                                            {QStringLiteral("message"), bRetrying ? QStringLiteral("reconnecting gave up: ") + message
                                                                                  : message}});
    emit finished();
}

void StreamPlayer::scheduleReconnect()
{
    // Attempts count from 1 in the "reconnecting" event, e.g. {attempt: 1, intervalMs: 2000} for a
    // 2000 ms interval.
    ++m_nAttempt;
    emitEvent(QStringLiteral("reconnecting"),
              {{QStringLiteral("attempt"), m_nAttempt}, {QStringLiteral("intervalMs"), m_reconnect.intervalMs}});
    // Single-shot: one start() per failure, and the next failure schedules the next.
    m_reconnectTimer.start(m_reconnect.intervalMs);
}

void StreamPlayer::checkStall()
{
    // Only a playing live stream is checked. Paused, Reconnecting and a retired pipeline return
    // early without touching the counters.
    if (m_state != State::Playing || !m_pShared)
        return;
    const quint64 frames = m_pShared->nFrames.load();
    // Counts seconds in a row with no new frame: frames 300, 300, 300, 300, 300 after 300 give 5
    // and a loss; any new frame resets the count to 0.
    m_nStalledSeconds = frames == m_nFramesAtLastCheck ? m_nStalledSeconds + 1 : 0;
    m_nFramesAtLastCheck = frames;
    // Reported as playing, so it goes out as "disconnected" and may reconnect.
    if (m_nStalledSeconds >= kStallSeconds)
        onFailure(VcResult::StreamLost, QStringLiteral("no picture for %1 s").arg(kStallSeconds), true);
}

// Every event carries event, url, errorCode and message; callers' fields win, else errorCode is 0
// and message repeats the event's name. extra is a copy, so the caller's object stays as it was.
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
    // The surface's flag governs the zoom and pointer geometry, the output's the drawn picture, so
    // both must agree.
    if (m_pSurface)
        m_pSurface->setKeepAspect(bKeep);
    if (m_pOutput)
        m_pOutput->setKeepAspect(bKeep);
}

// ---- digital zoom ----

QJsonObject StreamPlayer::setZoom(const QRectF& region)
{
    // The region is checked and kept even without a pipeline; buildPipeline applies it to the next
    // output.
    if (!m_zoom.setRegion(region))
        return VcResult::failure(VcResult::BadArgument,
                                 QStringLiteral("the zoom region must lie in the picture (0…1) and be at least 1/64 of it"));
    if (m_pOutput)
        m_pOutput->setZoom(m_zoom.region());
    return VcResult::ok();
}

void StreamPlayer::setZoomMode(bool bOn)
{
    // Only turns the surface's drag/wheel handling on or off; zooms come back through zoomToArea
    // and zoomAbout.
    if (m_pSurface)
        m_pSurface->setZoomMode(bOn);
}

void StreamPlayer::setFisheyeView(const FisheyeView& view)
{
    // Kept for the next pipeline, as with zoom.
    m_fisheye = view;
    if (m_pOutput)
        m_pOutput->setFisheye(view);
}

FisheyeFilter::Status StreamPlayer::fisheyeStatus() const
{
    // With no output the status is default-constructed.
    return m_pOutput ? m_pOutput->fisheyeStatus() : FisheyeFilter::Status{};
}

void StreamPlayer::setFisheyeMode(bool bOn)
{
    if (m_pSurface)
        m_pSurface->setFisheyeMode(bOn);
}

// The part of the surface the corrected fisheye picture fills: the whole surface unless the aspect
// is kept and correction gives a known output size, then that size fitted into the surface.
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

// Maps a surface point to picture coordinates using the current zoom.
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
    // The area on the surface that the picture occupies, from the surface size, the shown
    // picture's size and the aspect setting.
    if (!m_pSurface)
        return QRectF();
    // The picture shown: the decoded one, or the fisheye correction's.
    const FisheyeFilter::Status fisheye = fisheyeStatus();
    QSizeF picture = QSizeF(fisheye.output);
    // Without correction the decoded size is used; with no picture yet, the missing width and
    // height read as 0.
    if (!fisheye.correcting) {
        const QJsonObject size = pictureSize();
        picture = QSizeF(size.value(QStringLiteral("width")).toDouble(), size.value(QStringLiteral("height")).toDouble());
    }
    return m_zoom.shownArea(QSizeF(m_pSurface->size()), picture, m_pSurface->keepAspect());
}

void StreamPlayer::zoomToArea(const QRect& area)
{
    // A drag that gives no valid region is ignored; otherwise setZoom checks it once more.
    if (const std::optional<QRectF> region = m_zoom.regionOfArea(shownArea(), QRectF(area)))
        setZoom(*region);
}

void StreamPlayer::zoomAbout(const QPoint& at, int steps)
{
    // steps is the wheel's signed count; the region is resized about the pointer's place.
    if (const std::optional<QRectF> region = m_zoom.regionAbout(shownArea(), QPointF(at), steps))
        setZoom(*region);
}

// ---- playback control ----

qint64 StreamPlayer::positionNs() const
{
    // -1 when there is no pipeline or the query fails; callers test for a negative value.
    gint64 position = -1;
    if (m_pipeline.held() && gst_element_query_position(m_pipeline.held(), GST_FORMAT_TIME, &position))
        return position;
    return -1;
}

qint64 StreamPlayer::durationNs() const
{
    // -1 for a live stream or whenever the query fails; onFirstPicture reads -1 as live for HTTP.
    gint64 duration = -1;
    if (m_pipeline.held() && gst_element_query_duration(m_pipeline.held(), GST_FORMAT_TIME, &duration))
        return duration;
    return -1;
}

QJsonObject StreamPlayer::pause()
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    // A failed change leaves the state as it was.
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot pause"));
    // Only Playing becomes Paused, so pausing while connecting does not fake a state.
    if (m_state == State::Playing)
        m_state = State::Paused;
    // A paused stream makes no frames, so the stall check must not run.
    m_stallTimer.stop();
    return VcResult::ok();
}

QJsonObject StreamPlayer::resume()
{
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (gst_element_set_state(m_pipeline.held(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot resume"));
    // The stall check comes back for a live stream only.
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
    // Asks the pipeline whether it can seek in time before trying; a failed query leaves bSeekable
    // FALSE.
    GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
    gboolean bSeekable = FALSE;
    if (gst_element_query(m_pipeline.held(), query))
        gst_query_parse_seeking(query, nullptr, &bSeekable, nullptr, nullptr);
    gst_query_unref(query);
    if (!bSeekable)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot seek or change its rate"));
    // A synced sound only plays at rate 1, so other rates are refused while one runs.
    if (m_pSyncedSound && !qFuzzyCompare(rate, 1.0))
        return VcResult::failure(VcResult::NotPossible,
                                 QStringLiteral("a sound track plays in step at the normal rate only: stop it first"));
    // Negative positions are clamped to the start.
    if (position < 0)
        position = 0;
    // FLUSH drops queued data so the new position shows at once; ACCURATE lands on the exact time
    // rather than a nearby key frame.
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    // Forward plays from position to the end. Backward sets the segment 0..position, so rate -2 at
    // 10 s plays the first ten seconds in reverse at double speed.
    const bool bOk = rate > 0
        ? gst_element_seek(m_pipeline.held(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, position, GST_SEEK_TYPE_NONE, -1)
        : gst_element_seek(m_pipeline.held(), rate, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_SET, position);
    if (!bOk)
        return VcResult::failure(VcResult::NotPossible, rate < 0 ? QStringLiteral("the stream cannot play backwards")
                                                                 : QStringLiteral("the stream refused the seek"));
    // The rate is kept only after a successful seek; rateStep and seek build on it.
    m_dRate = rate;
    // Seeking an ended file makes it play again.
    if (m_state == State::Ended)
        m_state = State::Playing;
    return VcResult::ok({{QStringLiteral("rate"), rate}});
}

QJsonObject StreamPlayer::setRate(double rate)
{
    bool bKnown = false;
    // The sign picks the direction and the magnitude must match a listed rate, so -0.5 passes and
    // 0 or 3 fail.
    for (double r : kRates)
        bKnown = bKnown || qFuzzyCompare(r, qAbs(rate));
    if (!bKnown)
        return VcResult::failure(VcResult::BadArgument, QStringLiteral("rates go from 1/8 to 8 in steps of two"));
    // A rate change is a seek to the current position with the new rate.
    return seekTo(rate, positionNs());
}

QJsonObject StreamPlayer::rateStep(int direction)
{
    // Finds the listed rate nearest to the current magnitude, starting from 1.0.
    int nearest = 3;
    for (int i = 0; i < int(std::size(kRates)); ++i)
        if (qAbs(qAbs(m_dRate) - kRates[i]) < qAbs(qAbs(m_dRate) - kRates[nearest]))
            nearest = i;
    // direction moves along the list: from -2.0 (index 4), +1 gives index 5 and setRate(-4.0),
    // keeping the sign.
    const int next = nearest + direction;
    if (next < 0 || next >= int(std::size(kRates)))
        return VcResult::failure(VcResult::NotPossible, direction > 0 ? QStringLiteral("the rate is at its fastest (8x)")
                                                                      : QStringLiteral("the rate is at its slowest (1/8x)"));
    return setRate(m_dRate < 0 ? -kRates[next] : kRates[next]);
}

QJsonObject StreamPlayer::seek(double seconds)
{
    // Seconds become nanoseconds at the current rate, e.g. 2.5 s → 2 500 000 000 ns.
    return seekTo(m_dRate, qint64(seconds * GST_SECOND));
}

QJsonObject StreamPlayer::step()
{
    // Stepping needs the output's sink, so a running pipeline alone is not enough.
    if (!m_pipeline.held() || !m_pOutput)
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (m_bLive)
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("a live stream cannot step"));
    // A step works in PAUSED, so a playing file is paused first and stays paused.
    if (m_state == State::Playing) {
        gst_element_set_state(m_pipeline.held(), GST_STATE_PAUSED);
        m_state = State::Paused;
    }
    // The step goes to the picture's sink only, so that the sound does not step too.
    if (!gst_element_send_event(m_pOutput->sink(), gst_event_new_step(GST_FORMAT_BUFFERS, 1, 1.0, TRUE, FALSE)))
        return VcResult::failure(VcResult::NotPossible, QStringLiteral("the stream cannot step"));
    // The call above returns once the event is accepted; the next picture is shown by the sink.
    return VcResult::ok();
}

// ---- state ----

StreamPlayer::DeliveredFormat StreamPlayer::deliveredFormat() const
{
    // bCorrected is known even without a pipeline; the caps need one.
    DeliveredFormat source;
    source.bCorrected = correctsFisheye();
    if (!m_pShared)
        return source;
    // The streaming threads replace the caps and the latest sample, so both are read under the
    // mutex.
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
    // Returns a new reference taken under the lock, or null; the caller must gst_sample_unref it.
    if (!m_pShared)
        return nullptr;
    QMutexLocker lock(&m_pShared->mutex);
    return m_pShared->latest ? gst_sample_ref(m_pShared->latest) : nullptr;
}

QJsonObject StreamPlayer::pictureSize() const
{
    // The size comes from the caps of the last shown sample, not from the stream's announced caps.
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
    // The caps strings are copied under the lock; the slower codec lookups run after it is
    // released.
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
    // Only live sources report the configured latency.
    if (m_bLive)
        info.insert(QStringLiteral("latency"), m_settings.latencyMs); // files and HTTP have no jitter buffer
    if (m_pRecorder)
        info.insert(QStringLiteral("recordPath"), m_pRecorder->filePath());
    // Width and height read as 0 when no picture has been shown.
    const QJsonObject size = pictureSize();
    info.insert(QStringLiteral("width"), size.value(QStringLiteral("width")).toInt());
    info.insert(QStringLiteral("height"), size.value(QStringLiteral("height")).toInt());
    const quint64 frames = m_pShared ? m_pShared->nFrames.load() : 0;
    const double seconds = m_sinceFirstPicture.isValid() ? m_sinceFirstPicture.elapsed() / 1000.0 : 0;
    info.insert(QStringLiteral("frames"), double(frames));
    // Frames per second over the time since the first picture, to one decimal: 250 frames in 10 s
    // → 25.0. Below half a second, or when not playing, it reads 0.
    info.insert(QStringLiteral("frameRate"), seconds > 0.5 && m_state == State::Playing ? qRound(frames / seconds * 10) / 10.0 : 0.0);
    // Encoded bytes as bits per second: 1 250 000 bytes in 10 s → 1 000 000.
    info.insert(QStringLiteral("bitRate"),
                seconds > 0.5 && m_pShared ? qint64(m_pShared->nEncodedBytes.load() * 8 / seconds) : 0);
    const qint64 position = positionNs();
    const qint64 duration = durationNs();
    // Nanoseconds become whole milliseconds; -1 means unknown.
    info.insert(QStringLiteral("position"), position >= 0 ? double(position / GST_MSECOND) : -1.0);
    info.insert(QStringLiteral("duration"), duration >= 0 ? double(duration / GST_MSECOND) : -1.0);
    return info;
}

QJsonObject StreamPlayer::osdTime() const
{
    // A frame count of zero means no picture was shown in this pipeline.
    if (!m_pShared || m_pShared->nFrames.load() == 0)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));
    // The shown picture's timestamp is read under the lock, since the latest sample can be
    // replaced at any moment.
    GstClockTime shown = GST_CLOCK_TIME_NONE;
    {
        QMutexLocker lock(&m_pShared->mutex);
        if (m_pShared->latest)
            shown = GST_BUFFER_PTS(gst_sample_get_buffer(m_pShared->latest));
    }
    // The capture clock maps the timestamp to wall-clock time from the camera's RTCP sender
    // reports; a negative result means it cannot.
    const qint64 captured = m_pShared->captureClock.captureTimeMs(shown);
    if (captured >= 0)
        return VcResult::ok({{QStringLiteral("source"), QStringLiteral("rtcp")},
                             {QStringLiteral("time"), double(captured)},
                             {QStringLiteral("isoTime"),
                              QDateTime::fromMSecsSinceEpoch(captured, Qt::UTC).toString(Qt::ISODateWithMs)}});
    // Without a capture time the answer falls back to the playback position, or 0 when that is
    // unknown.
    const qint64 position = positionNs();
    return VcResult::ok({{QStringLiteral("source"), QStringLiteral("position")},
                         {QStringLiteral("time"), position >= 0 ? double(position / GST_MSECOND) : 0.0}});
}

QJsonObject StreamPlayer::snapshot(const QString& filePath, const QByteArray& format) const
{
    // Holds its own sample reference until the conversion is done, so the streaming threads can
    // replace the latest one meanwhile.
    GstSample* sample = latestPicture();
    if (!sample)
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("no picture has been shown yet"));

    QImage image;
    GstVideoInfo in;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // A sample without a buffer or readable caps leaves the image null and gives the "could not be
    // converted" failure.
    if (buffer && gst_video_info_from_caps(&in, gst_sample_get_caps(sample))) {
        GstVideoInfo out;
        // The output is RGBx at the same width and height, matching QImage's RGBX8888 layout.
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
            // The target buffer wraps the QImage's own memory and has no free function, since the
            // QImage owns it; it is unreffed before the image is used.
            GstBuffer* target = gst_buffer_new_wrapped_full(GstMemoryFlags(0), image.bits(), size_t(image.sizeInBytes()), 0,
                                                            size_t(image.sizeInBytes()), nullptr, nullptr);
            // QImage's row length is used so that the converter writes each row where the image
            // expects it.
            GST_VIDEO_INFO_PLANE_STRIDE(&out, 0) = image.bytesPerLine();
            GstVideoFrame dest;
            if (gst_video_frame_map(&dest, &out, target, GST_MAP_WRITE)) {
                GstVideoConverter* converter = gst_video_converter_new(&in, &out, nullptr);
                gst_video_converter_frame(converter, &source, &dest);
                gst_video_converter_free(converter);
                gst_video_frame_unmap(&dest);
            } else {
                // A failed write mapping leaves a null image, reported below.
                image = QImage();
            }
            gst_buffer_unref(target);
            gst_video_frame_unmap(&source);
        }
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return VcResult::failure(VcResult::NoPicture, QStringLiteral("the picture could not be converted"));
    // "png" gives PNG, "bmp" BMP, and anything else JPG. The quality is 90 only for "jpeg"; other
    // values keep Qt's default (-1).
    const char* qtFormat = format == "png" ? "PNG" : format == "bmp" ? "BMP" : "JPG";
    // RGB888 drops the unused fourth byte before saving.
    if (!image.convertToFormat(QImage::Format_RGB888).save(filePath, qtFormat, format == "jpeg" ? 90 : -1))
        return VcResult::failure(VcResult::FileError, QStringLiteral("the picture could not be written to ") + filePath);
    return VcResult::ok({{QStringLiteral("filepath"), filePath},
                         {QStringLiteral("width"), image.width()},
                         {QStringLiteral("height"), image.height()}});
}

// ---- recording ----

QJsonObject StreamPlayer::startRecording(const QString& filePath, const QString& container)
{
    // One recording per player.
    if (m_pRecorder)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window is recording already"));
    if (!m_pShared || !m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    // The tees and caps are set by the streaming threads, so they are copied under the lock.
    QMutexLocker lock(&m_pShared->mutex);
    const StreamRecorder::Taps taps(m_pShared->videoTee, m_pShared->audioTee, m_pShared->strVideoCaps,
                                    m_pShared->strAudioCaps);
    // The lock is released before the recorder is built, so that no streaming-thread callback
    // waits on it meanwhile.
    lock.unlock();
    QJsonObject result;
    // The recorder gets the shared guard and fills result with the answer given to the caller.
    m_pRecorder = StreamRecorder::start(m_pipeline.held(), &m_pShared->recorderGuard, taps, filePath, container, &result);
    return result;
}

QJsonObject StreamPlayer::stopRecording()
{
    // A recorder already closing counts as not recording, so a second stop gets WrongState.
    if (!m_pRecorder || m_pRecorder->isClosing())
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window is not recording"));
    // Closing only starts here; the recorder's kRecordedMessage on the bus later leads to
    // finishRecording and the "recorded" event.
    m_pRecorder->close();
    return VcResult::ok({{QStringLiteral("filepath"), m_pRecorder->filePath()}});
}

void StreamPlayer::removeRecorder()
{
    // takeOut runs before the recorder is dropped.
    if (m_pRecorder)
        m_pRecorder->takeOut();
    m_pRecorder.reset();
}

void StreamPlayer::finishRecording()
{
    // Only a recorder that was asked to close is finished here; a stray message is ignored.
    if (!m_pRecorder || !m_pRecorder->isClosing())
        return;
    // The path is copied before the recorder goes.
    const QString path = m_pRecorder->filePath();
    removeRecorder();
    emitEvent(QStringLiteral("recorded"), {{QStringLiteral("filepath"), path}});
}

// ---- sound ----

QJsonObject StreamPlayer::openSound()
{
    // A page-fed stream's sound also needs a local output to be opened here.
    if (!GstRuntime::hasAudioOutput())
        return VcResult::failure(VcResult::NoAudioOutput, QStringLiteral("this machine has no sound output"));
    // bAudioLinked tells whether the stream's sound branch was linked; without it there is nothing
    // to hear.
    if (!m_pShared || !m_pShared->bAudioLinked)
        return VcResult::failure(VcResult::NoAudioTrack, QStringLiteral("the stream carries no sound"));
    // Both flags are set: the player's carries over to the next pipeline, the shared one is read
    // by the streaming threads.
    m_bSoundOpen = true;
    m_pShared->bSoundOpen = true;
    {
        QMutexLocker lock(&m_pShared->mutex);
        // The valve is made on a streaming thread, so it is read under the lock and may not exist
        // yet.
        if (m_pShared->valve)
            g_object_set(m_pShared->valve, "drop", FALSE, nullptr);
    }
    // The volume is set again with the unmute, in case it changed while muted.
    g_object_set(m_pShared->volume, "mute", FALSE, "volume", m_nVolume / 100.0, nullptr);
    return VcResult::ok({{QStringLiteral("volume"), m_nVolume}});
}

void StreamPlayer::closeSound()
{
    // The player's flag changes even without a pipeline, so the next one starts muted.
    m_bSoundOpen = false;
    if (!m_pShared)
        return;
    m_pShared->bSoundOpen = false;
    g_object_set(m_pShared->volume, "mute", TRUE, nullptr);
    QMutexLocker lock(&m_pShared->mutex);
    // With a delivery feed the valve stays open and the sound keeps flowing through the branch;
    // the volume above stays muted.
    if (m_pShared->valve && !m_pShared->feed)
        g_object_set(m_pShared->valve, "drop", TRUE, nullptr);
}

QJsonObject StreamPlayer::setVolume(int volume)
{
    // Clamped to 0–100: 150 → 100, -5 → 0.
    m_nVolume = qBound(0, volume, 100);
    if (m_pShared)
        g_object_set(m_pShared->volume, "volume", m_nVolume / 100.0, nullptr);
    // A synced sound follows the same volume.
    if (m_pSyncedSound)
        m_pSyncedSound->setVolume(m_nVolume);
    return VcResult::ok({{QStringLiteral("volume"), m_nVolume}});
}

// ---- a sound track in step ----

qint64 StreamPlayer::videoPositionNs() const
{
    // The video bin's own position is asked first; the whole pipeline's answers when that query
    // fails.
    gint64 position = -1;
    if (m_pOutput && m_pOutput->bin() && gst_element_query_position(m_pOutput->bin(), GST_FORMAT_TIME, &position))
        return position;
    return positionNs();
}

QJsonObject StreamPlayer::startSyncedSound(const QUrl& url)
{
    // The checks run in this order, so a missing pipeline is reported before a missing sound
    // output.
    if (!m_pipeline.held())
        return VcResult::failure(VcResult::NoStream, QStringLiteral("the sub-window is not playing"));
    if (!GstRuntime::hasAudioOutput())
        return VcResult::failure(VcResult::NoAudioOutput, QStringLiteral("this machine has no sound output"));
    if (m_pSyncedSound)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window plays a sound track already"));
    // The sound only plays in step at rate 1; seekTo refuses other rates while one runs.
    if (!qFuzzyCompare(m_dRate, 1.0))
        return VcResult::failure(VcResult::NotPossible,
                                 QStringLiteral("a sound track plays in step at the normal rate only: set it first"));
    QString error;
    // The sound is built into this pipeline with the player's current live flag, profile and
    // volume; on failure create fills error.
    m_pSyncedSound.reset(SyncedSound::create(m_pipeline.held(), url, m_bLive, m_settings.isLowDelay(), m_nVolume, &error));
    if (!m_pSyncedSound)
        return VcResult::failure(VcResult::MissingElement, error);
    return VcResult::ok({{QStringLiteral("soundUrl"), m_pSyncedSound->displayUrl()}});
}

QJsonObject StreamPlayer::stopSyncedSound()
{
    // Stopping only drops the sound; the video goes on.
    if (!m_pSyncedSound)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the sub-window plays no sound track"));
    m_pSyncedSound.reset();
    return VcResult::ok();
}

QJsonObject StreamPlayer::syncedSoundStatus() const
{
    // With no synced sound the answer is just synced: false.
    if (!m_pSyncedSound)
        return VcResult::ok({{QStringLiteral("synced"), false}});
    // Positions in milliseconds; the video's is -1 when unknown.
    const qint64 video = videoPositionNs();
    return VcResult::ok({{QStringLiteral("synced"), true},
                         {QStringLiteral("soundUrl"), m_pSyncedSound->displayUrl()},
                         {QStringLiteral("videoPosition"), video < 0 ? -1 : double(video / GST_MSECOND)},
                         {QStringLiteral("audioPosition"), double(m_pSyncedSound->positionMs())},
                         {QStringLiteral("audioDuration"), double(m_pSyncedSound->durationMs())}});
}

VideoSurface* StreamPlayer::surface() const
{
    // Null once retirePipeline(false) has handed the surface to the old pipeline's callback.
    return m_pSurface.data();
}
