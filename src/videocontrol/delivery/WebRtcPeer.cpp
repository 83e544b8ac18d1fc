// GStreamer's WebRTC headers bring GIO's, whose "signals" member Qt's keyword would rename: they come first.
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "WebRtcPeer.h"

#include "DeliveryFeed.h"
#include "DeliverySource.h"
#include "GstRuntime.h"
#include "LoopbackIce.h"
#include "ManagedPipeline.h"
#include "VcResult.h"

#include <QLoggingCategory>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

Q_DECLARE_LOGGING_CATEGORY(lcDelivery)

namespace {

// RTP payload types for video and sound; 97 also appears in soundPreferences().
constexpr int kVideoPayload = 96;
constexpr int kSoundPayload = 97;

// Names of application messages posted from GStreamer's threads; handle() turns them into offers,
// signals and failures.
const char* const kCapsMessage = "porthole-webrtc-caps";
const char* const kOfferMessage = "porthole-webrtc-offer";
const char* const kCandidateMessage = "porthole-webrtc-candidate";
const char* const kRefusedMessage = "porthole-webrtc-refused";

void post(GstElement* element, GstStructure* structure)
{
    // The message takes over the structure, so the caller keeps no reference to it.
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), structure));
}

// webrtcbin's thread: the offer is made; it becomes the local description and goes to the page.
void onOfferMade(GstPromise* promise, gpointer data)
{
    auto* webrtc = GST_ELEMENT(data);
    // The reply belongs to the promise and is not freed here.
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
    // The local description is set before the offer's text is posted, so the page's answer finds
    // it in place.
    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
    gchar* sdp = gst_sdp_message_as_text(offer->sdp);
    post(webrtc, gst_structure_new(kOfferMessage, "sdp", G_TYPE_STRING, sdp, nullptr));
    g_free(sdp);
    gst_webrtc_session_description_free(offer);
    gst_promise_unref(promise);
}

// Runs on webrtcbin's thread when set-remote-description finishes; only an error reply becomes a
// refused message.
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
    if (state != GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
        return;
    GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(payloader), "sink");
    DeliverySource::askForKeyFrame(pad);
    gst_object_unref(pad);
}

void onLocalCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer)
{
    // Posted unfiltered; handle() passes on loopback candidates only.
    post(webrtc, gst_structure_new(kCandidateMessage, "mline", G_TYPE_UINT, mline, "candidate", G_TYPE_STRING, candidate,
                                   nullptr));
}

GstCaps* soundPreferences()
{
    // Two-channel Opus at 48 kHz under payload 97, the same type that build() sets on rtpopuspay.
    return gst_caps_from_string("application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
                                "clock-rate=(int)48000, encoding-params=(string)2, payload=(int)97");
}

// A transceiver of webrtcbin that only sends, fed by the payloader.
bool linkSender(GstElement* webrtc, GstElement* payloader, GstCaps* preferences)
{
    // Each call requests a new sink pad with its own transceiver.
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

void release(std::initializer_list<GstElement*> elements)
{
    // ref_sink takes the floating reference, so unref frees an element never added to a bin; null
    // entries are skipped.
    for (GstElement* e : elements)
        if (e)
            gst_object_unref(gst_object_ref_sink(e));
}

} // namespace

WebRtcPeer::WebRtcPeer(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, Outlet outlet)
    : m_plan(plan)
    , m_pFeed(std::move(feed))
    , m_outlet(std::move(outlet))
{
}

WebRtcPeer::~WebRtcPeer()
{
    // The sound appsrc stops getting the feed's sound before the peer goes.
    disconnectFeed();
}

void WebRtcPeer::disconnectFeed()
{
    if (m_pSoundSource)
        m_pFeed->disconnect(m_pSoundSource);
}

bool WebRtcPeer::build(GstElement* pipeline, DeliverySource& source, QString* error)
{
    QStringList missing;
    const bool bVp8 = m_plan.codec == VideoCodec::Vp8;
    // Every element is made before any check, so the error names all the missing ones at once.
    GstElement* payloader = GstRuntime::make(bVp8 ? "rtpvp8pay" : "rtph264pay", &missing);
    GstElement* webrtc = GstRuntime::make("webrtcbin", &missing);
    const bool bSound = m_plan.bSound;
    GstElement* sound = bSound ? GstRuntime::make("appsrc", &missing) : nullptr;
    GstElement* convert = bSound ? GstRuntime::make("audioconvert", &missing) : nullptr;
    GstElement* resample = bSound ? GstRuntime::make("audioresample", &missing) : nullptr;
    GstElement* opus = bSound ? GstRuntime::make("opusenc", &missing) : nullptr;
    GstElement* soundPayloader = bSound ? GstRuntime::make("rtpopuspay", &missing) : nullptr;
    if (!missing.isEmpty()) {
        // None of them is in the pipeline yet, so each is dropped here.
        release({payloader, webrtc, sound, convert, resample, opus, soundPayloader});
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        return false;
    }
    // One transport for pictures and sound.
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    g_object_set(payloader, "pt", guint(kVideoPayload), nullptr);
    if (!bVp8) {
        // The parameter sets with every key frame: a page that starts
        // late, or lost a packet, decodes from the next one.
        g_object_set(payloader, "config-interval", -1, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
    }
    // The failure is only logged; the delivery goes on.
    if (!LoopbackIce::keepOnLoopback(webrtc))
        qCWarning(lcDelivery) << "the ICE agent cannot be kept on loopback";
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onLocalCandidate), nullptr);
    gst_bin_add_many(GST_BIN(pipeline), payloader, webrtc, nullptr);
    // Stored before linking, so offer() and the signalling can reach it. Both elements are already
    // in the pipeline when linking fails.
    m_pWebrtc = webrtc;
    // The video sender is requested first; offer() reads its pad as "sink_0".
    bool bLinked = gst_element_link(source.tail(), payloader) && linkSender(webrtc, payloader, nullptr);
    if (bSound) {
        // A live appsrc in time format; with do-timestamp off, buffers keep the times they are
        // pushed with.
        g_object_set(sound, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, nullptr);
        g_object_set(soundPayloader, "pt", guint(kSoundPayload), nullptr);
        ManagedPipeline::addChain(pipeline, {sound, convert, resample, opus, soundPayloader}, false);
        GstCaps* preferences = soundPreferences();
        // linkSender() comes first in the expression, so sound is linked even when video failed;
        // both results are combined.
        bLinked = linkSender(webrtc, soundPayloader, preferences) && bLinked;
        gst_caps_unref(preferences);
        m_pSoundSource = sound;
    }
    if (!bLinked) {
        *error = QStringLiteral("the delivery's pipeline does not link");
        return false;
    }
    GstPad* pad = gst_element_get_static_pad(payloader, "src");
    // The payloader's first caps come back as kCapsMessage, and handle() then calls offer(), so
    // the offer waits for the stream's real caps.
    DeliverySource::postFirstCaps(pad, kCapsMessage);
    gst_object_unref(pad);
    // The handler holds its own reference on the payloader, which the destroy callback drops when
    // the handler goes.
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), gst_object_ref(payloader),
                          [](gpointer p, GClosure*) { gst_object_unref(p); }, GConnectFlags(0));
    if (m_pSoundSource)
        m_pFeed->connect(DeliveryFeed::Input::Sound, m_pSoundSource);
    return true;
}

void WebRtcPeer::offer(const QString& caps)
{
    // One offer per peer; before build() there is no webrtcbin.
    if (m_bOffered || !m_pWebrtc)
        return;
    m_bOffered = true;
    // What the payloader sends, as it sends it: an H.264 profile-level-id
    // is read from the stream's own parameter sets. Picture loss
    // indications ask a transcode's encoder, or the camera, for a key frame.
    GstCaps* preferences = gst_caps_from_string(caps.toUtf8().constData());
    // Only caps with a single structure become preferences; otherwise the offer is made without
    // them.
    if (preferences && gst_caps_get_size(preferences) == 1) {
        GstStructure* s = gst_caps_get_structure(preferences, 0);
        // Fields bound to this payloader's own stream are removed from the preferences.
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
    // The promise holds a reference on webrtcbin until onOfferMade runs.
    GstPromise* promise = gst_promise_new_with_change_func(onOfferMade, gst_object_ref(m_pWebrtc), gst_object_unref);
    g_signal_emit_by_name(m_pWebrtc, "create-offer", nullptr, promise);
}

QJsonObject WebRtcPeer::remoteSignal(const QJsonObject& request)
{
    const QJsonValue type = request.value(QStringLiteral("type"));
    if (type == QJsonValue(QStringLiteral("answer")))
        return answer(request.value(QStringLiteral("sdp")));
    if (type == QJsonValue(QStringLiteral("candidate")))
        return candidate(request);
    return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"type\" is \"answer\" or \"candidate\""));
}

QJsonObject WebRtcPeer::answer(const QJsonValue& value)
{
    // The order is an offer, then one answer; anything else is WrongState.
    if (!m_bOffered)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("no offer has been made yet"));
    if (m_bAnswered)
        return VcResult::failure(VcResult::WrongState, QStringLiteral("the session has been answered already"));
    if (!value.isString())
        return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"sdp\" is a session description (text)"));
    const QByteArray text = value.toString().toUtf8();
    // The size is checked in UTF-8 bytes.
    if (text.size() > kMaxSdpBytes)
        return VcResult::failure(VcResult::SignallingLimit,
                                 QStringLiteral("\"sdp\" is over %1 bytes").arg(kMaxSdpBytes));
    // GStreamer's parser complains aloud (a CRITICAL) of an empty text: it is refused here.
    GstSDPMessage* sdp = nullptr;
    if (text.trimmed().isEmpty() || gst_sdp_message_new_from_text(text.constData(), &sdp) != GST_SDP_OK
        || gst_sdp_message_medias_len(sdp) == 0) {
        if (sdp)
            gst_sdp_message_free(sdp);
        return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"sdp\" is not a session description"));
    }
    // The browser rejects a media line (port 0) whose codecs it cannot decode.
    if (gst_sdp_media_get_port(gst_sdp_message_get_media(sdp, 0)) == 0) {
        gst_sdp_message_free(sdp);
        // Marked answered, so a repeated answer is refused. The outlet ends the delivery, and the
        // same failure is also returned.
        m_bAnswered = true;
        const QString why = QStringLiteral("the page refused the video: its WebRTC decodes none of the codecs offered");
        m_outlet.fail(VcResult::PageNoDecoder, why);
        return VcResult::failure(VcResult::PageNoDecoder, why);
    }
    // The description takes over the SDP message, so it is not freed separately here. A failure
    // arrives later through onAnswerTaken, as a refused message.
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise = gst_promise_new_with_change_func(onAnswerTaken, gst_object_ref(m_pWebrtc), gst_object_unref);
    g_signal_emit_by_name(m_pWebrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    // Marked before webrtcbin reports its result.
    m_bAnswered = true;
    return VcResult::ok();
}

QJsonObject WebRtcPeer::candidate(const QJsonObject& request)
{
    const QJsonValue value = request.value(QStringLiteral("candidate"));
    // An empty text, or none, ends the page's candidates; anything but text is a mistake.
    if (!value.isUndefined() && !value.isNull() && !value.isString())
        return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"candidate\" is a candidate line (text)"));
    int mline = 0;
    const QJsonValue index = request.value(QStringLiteral("sdpMLineIndex"));
    if (!index.isUndefined() && !index.isNull()) {
        if (!index.isDouble() || index.toDouble() < 0 || index.toDouble() > 1 || index.toDouble() != index.toInt())
            return VcResult::failure(VcResult::BadArgument, QStringLiteral("\"sdpMLineIndex\" is 0 or 1"));
        mline = index.toInt();
    }
    const QString text = value.toString();
    // An empty text ends the page's candidates: success, and nothing is added.
    if (text.isEmpty())
        return VcResult::ok();
    if (text.size() > kMaxCandidateBytes)
        return VcResult::failure(VcResult::SignallingLimit,
                                 QStringLiteral("\"candidate\" is over %1 bytes").arg(kMaxCandidateBytes));
    // Counted before the loopback check, so ignored candidates count towards the limit too.
    if (++m_nCandidates > kMaxCandidates)
        return VcResult::failure(VcResult::SignallingLimit,
                                 QStringLiteral("more than %1 candidates in one session").arg(kMaxCandidates));
    // A candidate that is not on loopback is accepted but not used, and the result says "ignored".
    if (!LoopbackIce::isLoopback(text))
        return VcResult::ok({{QStringLiteral("ignored"), true}});
    QByteArray line = text.toUtf8();
    // The "a=" attribute prefix is removed; webrtcbin is given the bare candidate line.
    if (line.startsWith("a="))
        line = line.mid(2);
    g_signal_emit_by_name(m_pWebrtc, "add-ice-candidate", guint(mline), line.constData());
    return VcResult::ok();
}

// Returns false for a message not named here, leaving it to the caller.
bool WebRtcPeer::handle(const GstStructure* s)
{
    if (gst_structure_has_name(s, kCapsMessage)) {
        offer(QString::fromUtf8(gst_structure_get_string(s, "caps")));
    } else if (gst_structure_has_name(s, kOfferMessage)) {
        m_outlet.signal({{QStringLiteral("type"), QStringLiteral("offer")},
                         {QStringLiteral("sdp"), QString::fromUtf8(gst_structure_get_string(s, "sdp"))}});
    } else if (gst_structure_has_name(s, kCandidateMessage)) {
        const QString candidate = QString::fromUtf8(gst_structure_get_string(s, "candidate"));
        guint mline = 0;
        // mline stays 0 when the field is missing.
        gst_structure_get_uint(s, "mline", &mline);
        // Only loopback is gathered; anything else never leaves the service.
        if (LoopbackIce::isLoopback(candidate))
            m_outlet.signal({{QStringLiteral("type"), QStringLiteral("candidate")},
                             {QStringLiteral("candidate"), candidate},
                             {QStringLiteral("sdpMLineIndex"), int(mline)}});
    } else if (gst_structure_has_name(s, kRefusedMessage)) {
        // A refusal from either promise ends the delivery with StreamError.
        m_outlet.fail(VcResult::StreamError, QString::fromUtf8(gst_structure_get_string(s, "what")));
    } else {
        return false;
    }
    return true;
}
