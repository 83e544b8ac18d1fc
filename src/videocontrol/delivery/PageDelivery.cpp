// GStreamer's WebRTC headers bring GIO's, whose "signals" member Qt's keyword would rename: they come first.
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "PageDelivery.h"

#include "EventHub.h"
#include "GstRuntime.h"
#include "LoopbackIce.h"
#include "PlayerMailbox.h"
#include "VcResult.h"
#include "VideoControlLibrary.h"

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUuid>
#include <QtEndian>

#include <atomic>
#include <utility>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>

Q_LOGGING_CATEGORY(lcDelivery, "porthole.video.delivery", QtWarningMsg)

// What the MSE branch's streaming threads share with the GUI thread; the
// pipeline keeps it alive as long as it lives.
struct PageDelivery::Media {
    QByteArray token;
    GstElement* valve = nullptr; // inside the pipeline
    std::atomic<bool> bAttached{false};
    bool bFlowing = false;  // the valve's thread only
    bool bAskedForKey = false; // the valve's thread only
    QByteArray pending;     // the muxer's output not handed over yet; the appsink's thread only
};

namespace {

constexpr int kVideoPayload = 96;
constexpr int kSoundPayload = 97;

const char* const kCapsMessage = "porthole-delivery-caps";
const char* const kOfferMessage = "porthole-delivery-offer";
const char* const kCandidateMessage = "porthole-delivery-candidate";
const char* const kRefusedMessage = "porthole-delivery-refused";

// A key frame asked for, with its parameter sets, as an RTCP FIR or PLI asks.
GstEvent* keyFrameRequest()
{
    return gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0);
}

void post(GstElement* element, GstStructure* structure)
{
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), structure));
}

// Streaming thread: the first caps that pass announce the format (the
// payloader's for WebRTC, the muxer's input for MSE).
GstPadProbeReturn onFirstCaps(GstPad* pad, GstPadProbeInfo* info, gpointer)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    gchar* text = gst_caps_to_string(caps);
    post(GST_ELEMENT(GST_PAD_PARENT(pad)), gst_structure_new(kCapsMessage, "caps", G_TYPE_STRING, text, nullptr));
    g_free(text);
    return GST_PAD_PROBE_REMOVE;
}

// webrtcbin's thread: the offer is made; it becomes the local description and goes to the page.
void onOfferMade(GstPromise* promise, gpointer data)
{
    auto* webrtc = GST_ELEMENT(data);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (reply)
        gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    if (!offer) {
        post(webrtc, gst_structure_new(kRefusedMessage, "what", G_TYPE_STRING, "no offer could be made", nullptr));
        // The promise's reference is the callback's to drop; with it goes its reference of webrtcbin.
        gst_promise_unref(promise);
        return;
    }
    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
    gchar* sdp = gst_sdp_message_as_text(offer->sdp);
    post(webrtc, gst_structure_new(kOfferMessage, "sdp", G_TYPE_STRING, sdp, nullptr));
    g_free(sdp);
    gst_webrtc_session_description_free(offer);
    gst_promise_unref(promise);
}

void onAnswerTaken(GstPromise* promise, gpointer data)
{
    const GstStructure* reply = gst_promise_get_reply(promise);
    GError* error = nullptr;
    if (reply && gst_structure_has_field(reply, "error"))
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    if (error) {
        post(GST_ELEMENT(data), gst_structure_new(kRefusedMessage, "what", G_TYPE_STRING, error->message, nullptr));
        g_error_free(error);
    }
    gst_promise_unref(promise);
}

// webrtcbin's thread: the page is connected, and what was sent before (the
// key frame the offer waited for among it) may not have reached it. A key
// frame is asked for as the page's own PLI would: up from the payloader.
void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer payloader)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        gst_element_send_event(GST_ELEMENT(payloader), keyFrameRequest());
}

// The delivery's streaming threads: a key-frame request that came up to the
// app source of forwarded pictures (the page's PLI or FIR, or the
// delivery's own) goes on to the camera through the feed.
GstPadProbeReturn onUpstreamAtSource(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
        (*static_cast<std::shared_ptr<DeliveryFeed>*>(data))->askForKeyFrame();
    return GST_PAD_PROBE_OK;
}

void onLocalCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer)
{
    post(webrtc, gst_structure_new(kCandidateMessage, "mline", G_TYPE_UINT, mline, "candidate", G_TYPE_STRING, candidate,
                                   nullptr));
}

// The valve before the muxer opens at the first key frame after the media
// socket is attached; one is asked for at once (of the transcode's encoder,
// or, through the feed, of the camera) rather than waited for.
GstPadProbeReturn onMuxInput(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* media = static_cast<PageDelivery::Media*>(data);
    if (media->bFlowing || !media->bAttached.load())
        return GST_PAD_PROBE_OK;
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
        if (!std::exchange(media->bAskedForKey, true))
            gst_pad_push_event(pad, keyFrameRequest());
        return GST_PAD_PROBE_OK;
    }
    media->bFlowing = true;
    g_object_set(media->valve, "drop", FALSE, nullptr);
    return GST_PAD_PROBE_OK;
}

// The length of the whole top-level boxes at the start of `data` up to the
// last "moov" (the initialisation segment) or "mdat" (the end of a
// fragment) among them.
int wholeSegments(const QByteArray& data)
{
    qint64 at = 0;
    qint64 end = 0;
    while (at + 8 <= data.size()) {
        const auto* box = reinterpret_cast<const uchar*>(data.constData() + at);
        quint64 size = qFromBigEndian<quint32>(box);
        if (size == 1 && at + 16 <= data.size())
            size = qFromBigEndian<quint64>(box + 8);
        if (size < 8 || at + qint64(size) > data.size())
            break;
        const QByteArray type(data.constData() + at + 4, 4);
        at += qint64(size);
        if (type == "moov" || type == "mdat")
            end = at;
    }
    return int(end);
}

// The muxer's thread: its output, a whole initialisation segment or fragment at a time, to the page's socket.
GstFlowReturn onMuxed(GstAppSink* sink, gpointer data)
{
    auto* media = static_cast<PageDelivery::Media*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        media->pending.append(reinterpret_cast<const char*>(map.data), int(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    const int whole = wholeSegments(media->pending);
    if (whole > 0) {
        VideoControlLibrary::instance().events().deliverMedia(media->token, media->pending.left(whole));
        media->pending.remove(0, whole);
    }
    return GST_FLOW_OK;
}

QByteArray randomToken()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return bytes.toHex();
}

GstCaps* soundPreferences()
{
    return gst_caps_from_string("application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
                                "clock-rate=(int)48000, encoding-params=(string)2, payload=(int)97");
}

// A transceiver of webrtcbin that only sends, fed by the payloader.
bool linkSender(GstElement* webrtc, GstElement* payloader, GstCaps* preferences)
{
    GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
    if (!sink)
        return false;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
        if (preferences)
            g_object_set(transceiver, "codec-preferences", preferences, nullptr);
        gst_object_unref(transceiver);
    }
    GstPad* source = gst_element_get_static_pad(payloader, "src");
    const bool bLinked = gst_pad_link(source, sink) == GST_PAD_LINK_OK;
    gst_object_unref(source);
    gst_object_unref(sink);
    return bLinked;
}

GstElement* makeAppSource(QStringList* missing)
{
    GstElement* source = GstRuntime::make("appsrc", missing);
    if (source)
        g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, nullptr);
    return source;
}

} // namespace

PageDelivery::PageDelivery(const Plan& plan, std::shared_ptr<DeliveryFeed> feed, TranscodeBudget::Ticket ticket,
                           QObject* parent)
    : QObject(parent)
    , m_plan(plan)
    , m_pFeed(std::move(feed))
    , m_ticket(std::move(ticket))
    , m_strSession(newSession())
{
    if (m_plan.kind == Kind::Mse)
        m_token = randomToken();
}

PageDelivery::~PageDelivery()
{
    stop();
}

void PageDelivery::stop()
{
    if (m_bStopped)
        return;
    m_bStopped = true;
    m_pFeed->disconnectAll();
    m_pipeline.retire();
    m_pWebrtc = nullptr;
    m_pMedia.reset();
    m_ticket.release();
}

QString PageDelivery::newSession()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(16);
}

bool PageDelivery::start(QString* error)
{
    if (!GstRuntime::ensure()) {
        *error = QStringLiteral("GStreamer cannot start");
        return false;
    }
    if (!build(error))
        return false;
    m_pipeline.launch();
    return true;
}

bool PageDelivery::build(QString* error)
{
    QStringList missing;
    const bool bWebRtc = m_plan.kind == Kind::WebRtc;
    const bool bSound = bWebRtc && m_plan.bSound;
    GstElement* video = makeAppSource(&missing);
    GstElement* convert = m_plan.bTranscode ? GstRuntime::make("videoconvert", &missing) : nullptr;
    GstElement* encoder = m_plan.bTranscode ? GstRuntime::make("x264enc", &missing) : nullptr;
    GstElement* profile = m_plan.bTranscode ? GstRuntime::make("capsfilter", &missing) : nullptr;
    GstElement* parse = GstRuntime::make("h264parse", &missing);
    GstElement* payloader = bWebRtc ? GstRuntime::make("rtph264pay", &missing) : nullptr;
    GstElement* webrtc = bWebRtc ? GstRuntime::make("webrtcbin", &missing) : nullptr;
    GstElement* avc = bWebRtc ? nullptr : GstRuntime::make("capsfilter", &missing);
    GstElement* valve = bWebRtc ? nullptr : GstRuntime::make("valve", &missing);
    GstElement* mux = bWebRtc ? nullptr : GstRuntime::make("mp4mux", &missing);
    GstElement* out = bWebRtc ? nullptr : GstRuntime::make("appsink", &missing);
    GstElement* sound = bSound ? makeAppSource(&missing) : nullptr;
    GstElement* soundConvert = bSound ? GstRuntime::make("audioconvert", &missing) : nullptr;
    GstElement* resample = bSound ? GstRuntime::make("audioresample", &missing) : nullptr;
    GstElement* opus = bSound ? GstRuntime::make("opusenc", &missing) : nullptr;
    GstElement* soundPayloader = bSound ? GstRuntime::make("rtpopuspay", &missing) : nullptr;
    const std::initializer_list<GstElement*> all{video, convert, encoder, profile, parse, payloader, webrtc, avc, valve,
                                                 mux, out, sound, soundConvert, resample, opus, soundPayloader};
    if (!missing.isEmpty()) {
        for (GstElement* e : all)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        return false;
    }

    GstElement* pipeline = gst_pipeline_new(("page-delivery-" + m_strSession).toUtf8().constData());
    // The system clock, as the stream's pipeline: the feed moves times between them by it.
    GstClock* clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
    gst_object_unref(clock);
    m_pipeline.adopt(pipeline, PlayerMailbox::instance().enroll([this](GstMessage* message) { onBusMessage(message); }));

    if (m_plan.bTranscode) {
        // Encoded once, for any browser and at once: the constrained baseline
        // profile is what every browser decodes (hardware decoders and
        // OpenH264 included) and has no B-frames, so no picture waits for a
        // later one; zerolatency and ultrafast keep the encoder from holding
        // pictures back and its cost low. A key frame about every second:
        // a page starts (or recovers from a loss) at a key frame, so that is
        // the longest it waits, as with the cameras' own streams.
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        g_object_set(encoder, "key-int-max", guint(qMax(1, m_plan.keyInterval)), nullptr);
        GstCaps* caps = gst_caps_from_string("video/x-h264, profile=(string)constrained-baseline");
        g_object_set(profile, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (bWebRtc) {
        // One transport for pictures and sound.
        gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
        // The parameter sets with every key frame: a page that starts
        // late, or lost a packet, decodes from the next one.
        g_object_set(payloader, "config-interval", -1, "pt", guint(kVideoPayload), nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
        if (!LoopbackIce::keepOnLoopback(webrtc))
            qCWarning(lcDelivery) << "the ICE agent cannot be kept on loopback";
        g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onLocalCandidate), nullptr);
        ManagedPipeline::addChain(pipeline, {video, convert, encoder, profile, parse, payloader}, false);
        gst_bin_add(GST_BIN(pipeline), webrtc);
        m_pWebrtc = webrtc;
        bool bLinked = linkSender(webrtc, payloader, nullptr);
        if (bSound) {
            g_object_set(soundPayloader, "pt", guint(kSoundPayload), nullptr);
            ManagedPipeline::addChain(pipeline, {sound, soundConvert, resample, opus, soundPayloader}, false);
            GstCaps* preferences = soundPreferences();
            bLinked = linkSender(webrtc, soundPayloader, preferences) && bLinked;
            gst_caps_unref(preferences);
        }
        if (!bLinked) {
            *error = QStringLiteral("the delivery's pipeline does not link");
            m_pipeline.retire();
            return false;
        }
        GstPad* pad = gst_element_get_static_pad(payloader, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onFirstCaps, nullptr, nullptr);
        gst_object_unref(pad);
        g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState),
                              gst_object_ref(payloader), [](gpointer p, GClosure*) { gst_object_unref(p); },
                              GConnectFlags(0));
    } else {
        GstCaps* caps = gst_caps_from_string("video/x-h264, stream-format=(string)avc, alignment=(string)au");
        g_object_set(avc, "caps", caps, nullptr);
        gst_caps_unref(caps);
        g_object_set(valve, "drop", TRUE, nullptr);
        // Fragmented and never rewritten; the shortest fragments the muxer
        // makes: one per picture.
        g_object_set(mux, "fragment-duration", guint(1), "streamable", TRUE, nullptr);
        g_object_set(out, "sync", FALSE, "async", FALSE, nullptr);
        ManagedPipeline::addChain(pipeline, {video, convert, encoder, profile, parse, avc, valve, mux, out}, false);
        auto media = std::make_shared<Media>();
        media->token = m_token;
        media->valve = valve;
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &onMuxed;
        gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, media.get(), nullptr);
        GstPad* pad = gst_element_get_static_pad(avc, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onFirstCaps, nullptr, nullptr);
        gst_object_unref(pad);
        pad = gst_element_get_static_pad(valve, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onMuxInput, media.get(), nullptr);
        gst_object_unref(pad);
        g_object_set_data_full(G_OBJECT(pipeline), "porthole-media", new std::shared_ptr<Media>(media),
                               [](gpointer p) { delete static_cast<std::shared_ptr<Media>*>(p); });
        m_pMedia = media;
    }
    if (!m_plan.bTranscode) {
        // A transcode's encoder makes the key frames asked for itself; forwarded ones are the camera's.
        GstPad* pad = gst_element_get_static_pad(video, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamAtSource,
                          new std::shared_ptr<DeliveryFeed>(m_pFeed),
                          [](gpointer p) { delete static_cast<std::shared_ptr<DeliveryFeed>*>(p); });
        gst_object_unref(pad);
    }
    m_pFeed->connect(m_plan.bTranscode ? DeliveryFeed::Input::Pictures : DeliveryFeed::Input::Encoded, video);
    if (bSound)
        m_pFeed->connect(DeliveryFeed::Input::Sound, sound);
    return true;
}

void PageDelivery::offer(const QString& caps)
{
    if (m_bOffered || !m_pWebrtc)
        return;
    m_bOffered = true;
    // What the payloader sends, as it sends it: its profile-level-id is
    // read from the stream's own parameter sets. Picture loss indications
    // ask a transcode for a key frame.
    GstCaps* preferences = gst_caps_from_string(caps.toUtf8().constData());
    if (preferences && gst_caps_get_size(preferences) == 1) {
        GstStructure* s = gst_caps_get_structure(preferences, 0);
        for (const char* field : {"ssrc", "timestamp-offset", "seqnum-offset"})
            gst_structure_remove_field(s, field);
        gst_structure_set(s, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, nullptr);
        GstPad* sink = gst_element_get_static_pad(m_pWebrtc, "sink_0");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        if (sink)
            g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            g_object_set(transceiver, "codec-preferences", preferences, nullptr);
            gst_object_unref(transceiver);
        }
        if (sink)
            gst_object_unref(sink);
    }
    if (preferences)
        gst_caps_unref(preferences);
    GstPromise* promise
        = gst_promise_new_with_change_func(onOfferMade, gst_object_ref(m_pWebrtc), gst_object_unref);
    g_signal_emit_by_name(m_pWebrtc, "create-offer", nullptr, promise);
}

QJsonObject PageDelivery::remoteSignal(const QJsonObject& request)
{
    if (!m_pWebrtc)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery is by media socket, not WebRTC"));
    const QString type = request.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("answer")) {
        if (!m_bOffered)
            return VcResult::failure(VcResult::WrongState, QStringLiteral("no offer has been made yet"));
        if (m_bAnswered)
            return VcResult::failure(VcResult::WrongState, QStringLiteral("the session has been answered already"));
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(request.value(QStringLiteral("sdp")).toString().toUtf8().constData(), &sdp)
                != GST_SDP_OK
            || gst_sdp_message_medias_len(sdp) == 0) {
            if (sdp)
                gst_sdp_message_free(sdp);
            return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"sdp\" is not a session description"));
        }
        GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise* promise
            = gst_promise_new_with_change_func(onAnswerTaken, gst_object_ref(m_pWebrtc), gst_object_unref);
        g_signal_emit_by_name(m_pWebrtc, "set-remote-description", answer, promise);
        gst_webrtc_session_description_free(answer);
        m_bAnswered = true;
        return VcResult::ok();
    }
    if (type == QLatin1String("candidate")) {
        const QString candidate = request.value(QStringLiteral("candidate")).toString();
        int mline = 0;
        const QJsonValue index = request.value(QStringLiteral("sdpMLineIndex"));
        if (!index.isUndefined() && !index.isNull()) {
            if (!index.isDouble() || index.toDouble() < 0)
                return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"sdpMLineIndex\" must be 0 or more"));
            mline = index.toInt();
        }
        if (candidate.isEmpty()) // the end of the page's candidates
            return VcResult::ok();
        if (!LoopbackIce::isLoopback(candidate))
            return VcResult::ok({{QStringLiteral("ignored"), true}});
        QByteArray line = candidate.toUtf8();
        if (line.startsWith("a="))
            line = line.mid(2);
        g_signal_emit_by_name(m_pWebrtc, "add-ice-candidate", guint(mline), line.constData());
        return VcResult::ok();
    }
    return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"type\" is \"answer\" or \"candidate\""));
}

QJsonObject PageDelivery::attach()
{
    if (m_plan.kind != Kind::Mse)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery is by WebRTC"));
    if (m_bStopped || !m_pMedia)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the delivery has ended"));
    if (m_pMedia->bAttached.exchange(true))
        return VcResult::failure(VcResult::WrongState, QStringLiteral("a media socket is attached already"));
    return VcResult::ok({{QStringLiteral("session"), m_strSession}});
}

QJsonObject PageDelivery::detach()
{
    if (m_bStopped || !m_pMedia || !m_pMedia->bAttached.load())
        return VcResult::failure(VcResult::WrongState, QStringLiteral("no media socket is attached"));
    // The muxer's stream ends with the socket: a new one starts from a
    // fresh muxer with its own initialisation segment.
    m_pFeed->disconnectAll();
    m_pipeline.retire();
    m_pMedia.reset();
    QString error;
    if (!start(&error))
        emit failed(VcResult::MissingElement, error);
    return VcResult::ok();
}

void PageDelivery::onBusMessage(GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        qCDebug(lcDelivery) << "delivery error" << (error ? error->message : "") << debug;
        const QString text = QString::fromUtf8(error ? error->message : "the delivery failed");
        g_clear_error(&error);
        g_free(debug);
        emit failed(VcResult::StreamError, text);
        break;
    }
    case GST_MESSAGE_APPLICATION: {
        const GstStructure* s = gst_message_get_structure(message);
        if (gst_structure_has_name(s, kCapsMessage)) {
            const QString caps = QString::fromUtf8(gst_structure_get_string(s, "caps"));
            if (m_plan.kind == Kind::WebRtc) {
                offer(caps);
            } else if (!m_bAnnounced) {
                m_bAnnounced = true;
                GstCaps* parsed = gst_caps_from_string(caps.toUtf8().constData());
                gchar* codec = parsed ? gst_codec_utils_caps_get_mime_codec(parsed) : nullptr;
                const QString mime = QStringLiteral("video/mp4; codecs=\"%1\"").arg(QString::fromUtf8(codec ? codec : "avc1"));
                g_free(codec);
                if (parsed)
                    gst_caps_unref(parsed);
                emit signalled({{QStringLiteral("type"), QStringLiteral("media")},
                                {QStringLiteral("token"), QString::fromLatin1(m_token)},
                                {QStringLiteral("mime"), mime}});
            }
        } else if (gst_structure_has_name(s, kOfferMessage)) {
            emit signalled({{QStringLiteral("type"), QStringLiteral("offer")},
                            {QStringLiteral("sdp"), QString::fromUtf8(gst_structure_get_string(s, "sdp"))}});
        } else if (gst_structure_has_name(s, kCandidateMessage)) {
            const QString candidate = QString::fromUtf8(gst_structure_get_string(s, "candidate"));
            guint mline = 0;
            gst_structure_get_uint(s, "mline", &mline);
            // Only loopback is gathered; anything else never leaves the service.
            if (LoopbackIce::isLoopback(candidate))
                emit signalled({{QStringLiteral("type"), QStringLiteral("candidate")},
                                {QStringLiteral("candidate"), candidate},
                                {QStringLiteral("sdpMLineIndex"), int(mline)}});
        } else if (gst_structure_has_name(s, kRefusedMessage)) {
            emit failed(VcResult::StreamError, QString::fromUtf8(gst_structure_get_string(s, "what")));
        }
        break;
    }
    default:
        break;
    }
}
