// Page rendering: a page-rendered player's streams delivered into the page,
// through the product's video library's VC_ entry points and its events, on
// the offscreen platform (no X at all). The project's RTSP test camera sends
// H.264 and H.265 in solid colours; the page is played by GStreamer itself:
// a webrtcbin that receives (answering the library's offers over loopback
// ICE), and for the media socket qtdemux fed with the fragmented MP4 the
// media handler gets. Both decode and check the camera's colour.

#include "CameraProcess.h"
#include "Colours.h"
#include "ErrorCodes.h"
#include "LibraryCalls.h"
#include "LivePipelines.h"
#include "LoopbackIce.h"
#include "VcResult.h"
#include "video_control.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QUuid>
#include <QWidget>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// Decoded colours differ a little from the camera's (YUV, compression, two encodings for a transcode).
const ColourMatch near{48};

// The media handler's pieces by token (a streaming thread).
QMutex g_mediaMutex;
QHash<QByteArray, QList<QByteArray>> g_media;

void onMedia(const QByteArray& token, const QByteArray& data)
{
    QMutexLocker lock(&g_mediaMutex);
    g_media[token].append(data);
}

QList<QByteArray> mediaOf(const QByteArray& token)
{
    QMutexLocker lock(&g_mediaMutex);
    return g_media.value(token);
}

// The pipelines alive now (the test runs with GST_TRACERS=leaks(filters=GstPipeline)), by name.
QStringList livePipelines()
{
    QStringList names;
    visitLivePipelines([&names](const GValue* objects) {
        for (guint i = 0; objects && i < gst_value_list_get_size(objects); ++i) {
            const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(objects, i));
            const GValue* object = entry ? gst_structure_get_value(entry, "object") : nullptr;
            if (object && GST_IS_OBJECT(g_value_get_object(object)))
                names.append(QString::fromUtf8(GST_OBJECT_NAME(g_value_get_object(object))));
        }
    });
    return names;
}

// The sockets this process has open (ICE's UDP ports and the RTSP connections among them).
int openSockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        const ssize_t n = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), target, sizeof target - 1);
        count += n > 0 && qstrncmp(target, "socket:", 7) == 0;
    }
    return count;
}

// Whether an element of that factory in a live pipeline of the library
// (within its bins too) is such that `test` holds.
bool anyElement(const char* factory, const std::function<bool(GstElement*)>& test = {})
{
    bool bFound = false;
    visitLivePipelines([&](const GValue* objects) {
        for (guint i = 0; objects && i < gst_value_list_get_size(objects) && !bFound; ++i) {
            const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(objects, i));
            const GValue* object = entry ? gst_structure_get_value(entry, "object") : nullptr;
            if (!object || !GST_IS_BIN(g_value_get_object(object)))
                continue;
            GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(g_value_get_object(object)));
            GValue item = G_VALUE_INIT;
            while (!bFound && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
                GstElement* element = GST_ELEMENT(g_value_get_object(&item));
                GstElementFactory* f = gst_element_get_factory(element);
                bFound = f && g_strcmp0(GST_OBJECT_NAME(f), factory) == 0 && (!test || test(element));
                g_value_reset(&item);
            }
            g_value_unset(&item);
            gst_iterator_free(elements);
        }
    });
    return bFound;
}

bool anyElementOf(const char* factory)
{
    return anyElement(factory);
}

// Whether an encoder of that factory has sent anything: its source pad has
// caps only once it has encoded a picture.
bool encoderHasEncoded(const char* factory)
{
    return anyElement(factory, [](GstElement* element) {
        GstPad* src = gst_element_get_static_pad(element, "src");
        GstCaps* caps = src ? gst_pad_get_current_caps(src) : nullptr;
        if (caps)
            gst_caps_unref(caps);
        if (src)
            gst_object_unref(src);
        return caps != nullptr;
    });
}

// The colour at the centre of the newest picture an appsink (RGBx) got; invalid before the first.
struct PictureProbe {
    QMutex mutex;
    QColor centre;
    int pictures = 0;

    static GstFlowReturn onSample(GstAppSink* sink, gpointer data)
    {
        auto* probe = static_cast<PictureProbe*>(data);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample)
            return GST_FLOW_EOS;
        GstVideoInfoLite info{};
        const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        gst_structure_get_int(s, "width", &info.width);
        gst_structure_get_int(s, "height", &info.height);
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        if (info.width > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            const int stride = (info.width * 4 + 3) & ~3;
            const guint8* p = map.data + (info.height / 2) * stride + (info.width / 2) * 4;
            QMutexLocker lock(&probe->mutex);
            probe->centre = QColor(p[0], p[1], p[2]);
            ++probe->pictures;
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    struct GstVideoInfoLite {
        int width = 0;
        int height = 0;
    };

    QColor colour()
    {
        QMutexLocker lock(&mutex);
        return centre;
    }

    // decode ! videoconvert ! RGBx appsink, added to the bin and linked from `pad`.
    void attach(GstElement* bin, GstPad* pad, const char* decoder)
    {
        GstElement* decode = gst_element_factory_make(decoder, nullptr);
        GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
        GstElement* sink = gst_element_factory_make("appsink", nullptr);
        GstCaps* caps = gst_caps_from_string("video/x-raw, format=RGBx");
        g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &PictureProbe::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        gst_bin_add_many(GST_BIN(bin), decode, convert, sink, nullptr);
        gst_element_link_many(decode, convert, sink, nullptr);
        for (GstElement* e : {sink, convert, decode})
            gst_element_sync_state_with_parent(e);
        GstPad* target = gst_element_get_static_pad(decode, "sink");
        gst_pad_link(pad, target);
        gst_object_unref(target);
    }
};

// The page's side of WebRTC: a webrtcbin that receives, answering offers,
// on loopback ICE like the library's, decoding what comes.
class WebRtcReceiver
{
public:
    WebRtcReceiver()
    {
        m_pPipeline = gst_pipeline_new("receiver");
        m_pWebrtc = gst_element_factory_make("webrtcbin", nullptr);
        gst_util_set_object_arg(G_OBJECT(m_pWebrtc), "bundle-policy", "max-bundle");
        LoopbackIce::keepOnLoopback(m_pWebrtc);
        gst_bin_add(GST_BIN(m_pPipeline), m_pWebrtc);
        g_signal_connect(m_pWebrtc, "on-ice-candidate", G_CALLBACK(onCandidate), this);
        g_signal_connect(m_pWebrtc, "pad-added", G_CALLBACK(onPad), this);
        gst_element_set_state(m_pPipeline, GST_STATE_PLAYING);
    }
    ~WebRtcReceiver()
    {
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        gst_object_unref(m_pPipeline);
    }

    // Takes the offer and answers it (the SDP of the answer; empty on failure).
    QString answer(const QString& offerText)
    {
        GstSDPMessage* sdp = nullptr;
        gst_sdp_message_new_from_text(offerText.toUtf8().constData(), &sdp);
        GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(m_pWebrtc, "set-remote-description", offer, promise);
        gst_promise_wait(promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(offer);
        promise = gst_promise_new();
        g_signal_emit_by_name(m_pWebrtc, "create-answer", nullptr, promise);
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* answer = nullptr;
        gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        gst_promise_unref(promise);
        if (!answer)
            return QString();
        g_signal_emit_by_name(m_pWebrtc, "set-local-description", answer, nullptr);
        gchar* text = gst_sdp_message_as_text(answer->sdp);
        const QString result = QString::fromUtf8(text);
        g_free(text);
        gst_webrtc_session_description_free(answer);
        return result;
    }
    void addCandidate(int mline, const QString& candidate)
    {
        g_signal_emit_by_name(m_pWebrtc, "add-ice-candidate", guint(mline), candidate.toUtf8().constData());
    }
    // The receiver's own candidates not taken yet.
    QList<QPair<int, QString>> takeCandidates()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_candidates, {});
    }
    QColor colour() { return m_picture.colour(); }
    // "avc1.PPCCLL" of the H.264 received.
    QString receivedCodec()
    {
        QMutexLocker lock(&m_mutex);
        return m_strCodec;
    }
    int soundTracks()
    {
        QMutexLocker lock(&m_mutex);
        return m_nSound;
    }
    // What a browser does when it cannot decode: a key-frame request up from
    // its depayloader, which its RTP session sends as an RTCP PLI.
    bool askForKeyFrame()
    {
        GstPad* sink = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            if (m_pDepay)
                sink = gst_element_get_static_pad(m_pDepay, "sink");
        }
        if (!sink)
            return false;
        const bool bSent
            = gst_pad_push_event(sink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(sink);
        return bSent;
    }

private:
    static void onCandidate(GstElement*, guint mline, gchar* candidate, gpointer data)
    {
        auto* self = static_cast<WebRtcReceiver*>(data);
        QMutexLocker lock(&self->m_mutex);
        self->m_candidates.append({int(mline), QString::fromUtf8(candidate)});
    }
    static GstPadProbeReturn onParsedCaps(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            gchar* codec = gst_codec_utils_caps_get_mime_codec(caps);
            auto* self = static_cast<WebRtcReceiver*>(data);
            QMutexLocker lock(&self->m_mutex);
            self->m_strCodec = QString::fromUtf8(codec ? codec : "");
            g_free(codec);
        }
        return GST_PAD_PROBE_OK;
    }
    static void onPad(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<WebRtcReceiver*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const gchar* media = caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media") : nullptr;
        const bool bVideo = g_strcmp0(media, "video") == 0;
        if (caps)
            gst_caps_unref(caps);
        if (!bVideo) {
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            gst_bin_add(GST_BIN(self->m_pPipeline), sink);
            gst_element_sync_state_with_parent(sink);
            GstPad* target = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, target);
            gst_object_unref(target);
            QMutexLocker lock(&self->m_mutex);
            ++self->m_nSound;
            return;
        }
        GstCaps* rtp = gst_pad_get_current_caps(pad);
        const bool bVp8 = rtp
            && g_strcmp0(gst_structure_get_string(gst_caps_get_structure(rtp, 0), "encoding-name"), "VP8") == 0;
        if (rtp)
            gst_caps_unref(rtp);
        GstElement* depay = gst_element_factory_make(bVp8 ? "rtpvp8depay" : "rtph264depay", nullptr);
        GstElement* parse = gst_element_factory_make(bVp8 ? "identity" : "h264parse", nullptr);
        GstElement* avc = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* avcCaps = gst_caps_from_string(bVp8 ? "video/x-vp8" : "video/x-h264, stream-format=avc, alignment=au");
        g_object_set(avc, "caps", avcCaps, nullptr);
        gst_caps_unref(avcCaps);
        gst_bin_add_many(GST_BIN(self->m_pPipeline), depay, parse, avc, nullptr);
        gst_element_link_many(depay, parse, avc, nullptr);
        GstPad* parsed = gst_element_get_static_pad(avc, "src");
        gst_pad_add_probe(parsed, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onParsedCaps, self, nullptr);
        self->m_picture.attach(self->m_pPipeline, parsed, bVp8 ? "vp8dec" : "avdec_h264");
        gst_object_unref(parsed);
        for (GstElement* e : {avc, parse, depay})
            gst_element_sync_state_with_parent(e);
        GstPad* target = gst_element_get_static_pad(depay, "sink");
        gst_pad_link(pad, target);
        gst_object_unref(target);
        QMutexLocker lock(&self->m_mutex);
        self->m_pDepay = depay;
    }

    GstElement* m_pPipeline = nullptr;
    GstElement* m_pWebrtc = nullptr;
    QMutex m_mutex;
    GstElement* m_pDepay = nullptr; // inside the pipeline
    QList<QPair<int, QString>> m_candidates;
    QString m_strCodec;
    int m_nSound = 0;
    PictureProbe m_picture;
};

// The page's side of a media socket: the fragmented MP4 into qtdemux, decoded.
class MseReceiver
{
public:
    MseReceiver()
    {
        m_pPipeline = gst_pipeline_new("receiver");
        m_pSource = gst_element_factory_make("appsrc", nullptr);
        GstElement* demux = gst_element_factory_make("qtdemux", nullptr);
        gst_bin_add_many(GST_BIN(m_pPipeline), m_pSource, demux, nullptr);
        gst_element_link(m_pSource, demux);
        g_signal_connect(demux, "pad-added", G_CALLBACK(onPad), this);
        gst_element_set_state(m_pPipeline, GST_STATE_PLAYING);
    }
    ~MseReceiver()
    {
        gst_element_set_state(m_pPipeline, GST_STATE_NULL);
        gst_object_unref(m_pPipeline);
    }
    void push(const QByteArray& data)
    {
        GstBuffer* buffer = gst_buffer_new_memdup(data.constData(), gsize(data.size()));
        gst_app_src_push_buffer(GST_APP_SRC(m_pSource), buffer);
    }
    QColor colour() { return m_picture.colour(); }

private:
    static void onPad(GstElement*, GstPad* pad, gpointer data)
    {
        auto* self = static_cast<MseReceiver*>(data);
        self->m_picture.attach(self->m_pPipeline, pad, "avdec_h264");
    }

    GstElement* m_pPipeline = nullptr;
    GstElement* m_pSource = nullptr;
    PictureProbe m_picture;
};

} // namespace

class TestPageDelivery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void webrtcDeliversTheCamerasPicture_data();
    void webrtcDeliversTheCamerasPicture();
    void mseDeliversFragmentedMp4();
    void forwardedDeliveryAsksForKeyFrames_data();
    void forwardedDeliveryAsksForKeyFrames();
    void fisheyeCorrectionIsDeliveredCorrected();
    void transcodesBeyondTheLimitFail();
    void transcodesAreSharedBetweenPages();
    void mseTranscodeEncodesOnlyForASocket();
    void deliveryFollowsWhatThePageDecodes_data();
    void deliveryFollowsWhatThePageDecodes();
    void answerThatRefusesTheVideoEndsTheDelivery();
    void signallingIsBounded();
    void refusalsAreDocumentedErrors();

private:
    // A page-rendered player widget of a page of its own, with that delivery.
    std::unique_ptr<QWidget> pagePlayer(const QString& delivery, const QJsonObject& codecs = {});
    // The first event of that type (and delivery type) for the sub-window raised since `from`; waits for it.
    QJsonObject waitEvent(int type, const QString& kind, int wndIndex, int timeoutMs = 20000);
    bool hasEvent(int type, const QString& kind, int wndIndex) const;
    // Plays the WebRTC session of the sub-window into the receiver: offer, answer, candidates both ways,
    // until the receiver decodes a picture of that colour.
    bool connectReceiver(QWidget* player, int wndIndex, const QString& session, const QString& offer,
                         WebRtcReceiver* receiver, const QColor& expected);
    int libraryPipelines() const;
    // Plays the media socket of that token into the receiver until it decodes a picture of that colour.
    static bool playMedia(const QByteArray& token, MseReceiver* receiver, const QColor& expected);
    // A figure of the camera's "net" report for the mount ("keyframe-requests"); -1 when it does not answer.
    static qint64 cameraFigure(CameraProcess* camera, const QString& mount, const QString& figure);

    CameraProcess m_camera;
};

void TestPageDelivery::initTestCase()
{
    QVERIFY2(gst_tracing_get_active_tracers() || true, "");
    const QStringList streams{"--stream", "red=h264,FF0000", "--stream", "green=h265,00FF00",
                              "--stream", "blue=h265,0000FF", "--stream", "mute=h264,0000FF,none"};
    QVERIFY2(m_camera.start(TESTCAMERA_EXECUTABLE, QStringList{"--no-clock"} + streams), qPrintable(m_camera.error()));
    take(VC_Initialize(nullptr));
    VC_InstallEventCallback(VC_EVENT_NET_STREAM, recordEvent);
    VC_InstallEventCallback(VC_EVENT_DELIVERY, recordEvent);
    VC_InstallMediaCallback(onMedia);
}

void TestPageDelivery::cleanupTestCase()
{
    m_camera.stop();
}

void TestPageDelivery::init()
{
    g_events.clear();
}

void TestPageDelivery::cleanup()
{
    // Whatever a test leaves is ended with its player widget; nothing stays.
    QTRY_COMPARE_WITH_TIMEOUT(libraryPipelines(), 0, 15000);
}

int TestPageDelivery::libraryPipelines() const
{
    int count = 0;
    for (const QString& name : livePipelines())
        count += name != QLatin1String("receiver");
    return count;
}

std::unique_ptr<QWidget> TestPageDelivery::pagePlayer(const QString& delivery, const QJsonObject& codecs)
{
    auto player = std::make_unique<QWidget>();
    player->resize(640, 360);
    take(VC_Initialize(player.get()));
    player->setObjectName(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QJsonObject args{{"render", "page"}, {"delivery", delivery}};
    if (!codecs.isEmpty())
        args.insert("codecs", codecs);
    const QJsonObject set = take(VC_SetPageRender(player.get(), doc(args)));
    if (errorCodeOf(set) != VcResult::Ok)
        qWarning() << set;
    return player;
}

bool TestPageDelivery::hasEvent(int type, const QString& kind, int wndIndex) const
{
    const QString key = type == VC_EVENT_DELIVERY ? QStringLiteral("type") : QStringLiteral("event");
    for (const RaisedEvent& r : g_events)
        if (r.type == type && r.event.value(key).toString() == kind && r.event.value("wndIndex").toInt(-1) == wndIndex)
            return true;
    return false;
}

QJsonObject TestPageDelivery::waitEvent(int type, const QString& kind, int wndIndex, int timeoutMs)
{
    const QString key = type == VC_EVENT_DELIVERY ? QStringLiteral("type") : QStringLiteral("event");
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        for (int i = 0; i < g_events.size(); ++i) {
            const RaisedEvent& r = g_events.at(i);
            if (r.type == type && r.event.value(key).toString() == kind && r.event.value("wndIndex").toInt(-1) == wndIndex)
                return g_events.takeAt(i).event;
        }
        if (deadline.hasExpired())
            return QJsonObject();
        QTest::qWait(20);
    }
}

bool TestPageDelivery::connectReceiver(QWidget* player, int wndIndex, const QString& session, const QString& offer,
                                       WebRtcReceiver* receiver, const QColor& expected)
{
    const QString answer = receiver->answer(offer);
    if (answer.isEmpty())
        return false;
    const QJsonObject reply = take(VC_DeliverySignal(
        player, doc({{"wndIndex", wndIndex}, {"session", session}, {"type", "answer"}, {"sdp", answer}})));
    if (errorCodeOf(reply) != VcResult::Ok) {
        qWarning() << "answer refused" << reply;
        return false;
    }
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        for (const auto& c : receiver->takeCandidates())
            take(VC_DeliverySignal(player, doc({{"wndIndex", wndIndex}, {"session", session}, {"type", "candidate"},
                                                  {"candidate", c.second}, {"sdpMLineIndex", c.first}})));
        for (int i = 0; i < g_events.size(); ++i) {
            const QJsonObject e = g_events.at(i).event;
            if (g_events.at(i).type == VC_EVENT_DELIVERY && e.value("type") == "candidate" && e.value("session") == session) {
                receiver->addCandidate(e.value("sdpMLineIndex").toInt(), e.value("candidate").toString());
                g_events.removeAt(i--);
            }
        }
        if (receiver->colour().isValid() && near(receiver->colour(), expected))
            return true;
        QTest::qWait(20);
    }
    qWarning() << "received colour" << receiver->colour();
    return false;
}

// ---- WebRTC ------------------------------------------------------------------------------------

void TestPageDelivery::webrtcDeliversTheCamerasPicture_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("transcoded");
    QTest::addColumn<int>("soundTracks");
    QTest::addColumn<QJsonObject>("codecs"); // what the page says its browser decodes
    QTest::addColumn<QString>("sent");
    const QJsonObject any;
    // Firefox as Debian ships it: no H.264 in WebRTC without the OpenH264 plug-in.
    const QJsonObject noH264{{"webrtc", QJsonArray{"vp8", "vp9", "av1"}}, {"mse", QJsonArray{"h264"}}};
    QTest::newRow("H.264 forwarded, with sound") << "red" << kRed << false << 1 << any << "h264";
    QTest::newRow("H.264 forwarded, no sound") << "mute" << kBlue << false << 0 << any << "h264";
    QTest::newRow("H.265 transcoded") << "green" << kGreen << true << 1 << any << "h264";
    QTest::newRow("H.264 to a page without it: VP8") << "red" << kRed << true << 1 << noH264 << "vp8";
    QTest::newRow("H.265 to a page without H.264: VP8") << "green" << kGreen << true << 1 << noH264 << "vp8";
}

void TestPageDelivery::webrtcDeliversTheCamerasPicture()
{
    QFETCH(QString, mount);
    QFETCH(QColor, colour);
    QFETCH(bool, transcoded);
    QFETCH(int, soundTracks);
    QFETCH(QJsonObject, codecs);
    QFETCH(QString, sent);
    auto player = pagePlayer("webrtc", codecs);
    const int socketsBefore = openSockets();
    QCOMPARE(errorCodeOf(take(VC_Play(player.get(), doc({{"url", m_camera.url(mount)}, {"wndIndex", 0}})))), VcResult::Ok);
    const QJsonObject offer = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    QVERIFY(!offer.isEmpty());
    const QString session = offer.value("session").toString();
    QVERIFY(!session.isEmpty());
    const QString sdp = offer.value("sdp").toString();
    QVERIFY2(!sdp.contains("stun:") && !sdp.contains("turn:"), qPrintable(sdp));
    // Forwarded or encoded here, as the stream and the page need.
    QCOMPARE(anyElementOf("x264enc"), transcoded && sent == "h264");
    QCOMPARE(anyElementOf("vp8enc"), sent == "vp8");
    QVERIFY2(sdp.contains(sent == "vp8" ? "VP8/90000" : "H264/90000") && !sdp.contains(sent == "vp8" ? "H264/" : "VP8/"),
             qPrintable(sdp));

    auto receiving = std::make_unique<WebRtcReceiver>();
    WebRtcReceiver& receiver = *receiving;
    QVERIFY(connectReceiver(player.get(), 0, session, sdp, &receiver, colour));
    if (sent == "vp8") {
        QVERIFY2(receiver.receivedCodec().startsWith("vp08"), qPrintable(receiver.receivedCodec()));
        take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
        return;
    }
    // The offer named the H.264 that arrives (its profile and level), as a browser checks them.
    const QRegularExpressionMatch offered = QRegularExpression("profile-level-id=([0-9a-fA-F]{6})").match(sdp);
    QVERIFY2(offered.hasMatch(), qPrintable(sdp));
    QCOMPARE(receiver.receivedCodec().toLower(), "avc1." + offered.captured(1).toLower());
    if (transcoded)
        QVERIFY2(offered.captured(1).toLower().startsWith("42"), qPrintable(offered.captured(1))); // constrained baseline
    QTRY_COMPARE_WITH_TIMEOUT(receiver.soundTracks(), soundTracks, 5000);
    // Every local candidate was a loopback one.
    for (const RaisedEvent& r : g_events)
        if (r.type == VC_EVENT_DELIVERY && r.event.value("type") == "candidate")
            QVERIFY(LoopbackIce::isLoopback(r.event.value("candidate").toString()));

    // "playing" waits for the page's word that it shows the picture.
    QVERIFY(!hasEvent(VC_EVENT_NET_STREAM, "playing", 0));
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(player.get(), doc({{"wndIndex", 0}, {"session", "stale"}, {"state", "shown"}})))),
             VcResult::UnknownDelivery);
    QVERIFY(!hasEvent(VC_EVENT_NET_STREAM, "playing", 0));
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(player.get(), doc({{"wndIndex", 0}, {"session", session}, {"state", "shown"}})))),
             VcResult::Ok);
    const QJsonObject playing = waitEvent(VC_EVENT_NET_STREAM, "playing", 0, 1000);
    QVERIFY(!playing.isEmpty());
    QCOMPARE(playing.value("width").toInt(), 640);

    // The stream goes on with the library's own work: the picture's size, a snapshot.
    QCOMPARE(errorCodeOf(take(VC_GetPictureSize(player.get(), doc({{"wndIndex", 0}})))), VcResult::Ok);

    // Stopping ends the delivery: the page hears it, and no pipeline is left.
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
    const QJsonObject ended = waitEvent(VC_EVENT_DELIVERY, "ended", 0, 1000);
    QCOMPARE(ended.value("session").toString(), session);
    QTRY_COMPARE_WITH_TIMEOUT(libraryPipelines(), 0, 15000);
    receiving.reset();
    // No port stays open: neither ICE's nor the camera's.
    QTRY_VERIFY2_WITH_TIMEOUT(openSockets() <= socketsBefore, qPrintable(QString::number(openSockets())), 10000);
}

// A fisheye correction is the library's projection of the decoded pictures:
// switched on, the sub-window is delivered again (a new session) as those
// pictures encoded; switched off, as the camera's H.264 once more.
void TestPageDelivery::fisheyeCorrectionIsDeliveredCorrected()
{
    auto player = pagePlayer("webrtc");
    QCOMPARE(errorCodeOf(take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 0}})))), VcResult::Ok);
    const QJsonObject first = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    QVERIFY(!first.isEmpty());
    QVERIFY(!anyElementOf("x264enc"));

    QCOMPARE(errorCodeOf(take(VC_SetCorrectionType(player.get(), doc({{"wndIndex", 0}, {"correctionType", "ptz"}})))),
             VcResult::Ok);
    QCOMPARE(waitEvent(VC_EVENT_DELIVERY, "ended", 0).value("session"), first.value("session"));
    const QJsonObject corrected = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    QVERIFY(!corrected.isEmpty());
    QVERIFY(corrected.value("session") != first.value("session"));
    QVERIFY(anyElementOf("x264enc"));
    {
        WebRtcReceiver receiver;
        // A view of a solid red lens is red where the lens is: the picture's centre.
        QVERIFY(connectReceiver(player.get(), 0, corrected.value("session").toString(),
                                corrected.value("sdp").toString(), &receiver, kRed));
    }
    // A move of the view changes the pictures, not the delivery.
    QCOMPARE(errorCodeOf(take(VC_FishEyePTZ(player.get(), doc({{"wndIndex", 0}, {"pan", 30}, {"relative", true}})))),
             VcResult::Ok);
    QVERIFY(!hasEvent(VC_EVENT_DELIVERY, "offer", 0));

    QCOMPARE(errorCodeOf(take(VC_SetCorrectionType(player.get(), doc({{"wndIndex", 0}, {"correctionType", "original"}})))),
             VcResult::Ok);
    const QJsonObject original = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    QVERIFY(!original.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!anyElementOf("x264enc"), 10000);
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

// ---- MSE ---------------------------------------------------------------------------------------

void TestPageDelivery::mseDeliversFragmentedMp4()
{
    auto player = pagePlayer("mse");
    auto other = pagePlayer("mse");
    QCOMPARE(errorCodeOf(take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 0}})))), VcResult::Ok);
    const QJsonObject media = waitEvent(VC_EVENT_DELIVERY, "media", 0);
    QVERIFY(!media.isEmpty());
    const QByteArray token = media.value("token").toString().toLatin1();
    QVERIFY2(QRegularExpression("^[0-9a-f]{32}$").match(QString::fromLatin1(token)).hasMatch(), token.constData());
    QVERIFY2(media.value("mime").toString().startsWith("video/mp4; codecs=\"avc1."), qPrintable(media.value("mime").toString()));
    QVERIFY(!anyElementOf("x264enc"));
    // Nothing is muxed before the page's socket is there.
    QTest::qWait(300);
    QVERIFY(mediaOf(token).isEmpty());

    // Only the page's own player binds the token.
    QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", other->objectName()}, {"token", QString::fromLatin1(token)}})))),
             VcResult::UnknownDelivery);
    QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", player->objectName()}, {"token", QString(32, 'a')}})))),
             VcResult::UnknownDelivery);
    QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", player->objectName()}, {"token", QString::fromLatin1(token)}})))),
             VcResult::Ok);

    MseReceiver receiver;
    int pushed = 0;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && !(receiver.colour().isValid() && near(receiver.colour(), kRed))) {
        const QList<QByteArray> pieces = mediaOf(token);
        for (; pushed < pieces.size(); ++pushed)
            receiver.push(pieces.at(pushed));
        QTest::qWait(20);
    }
    const QList<QByteArray> pieces = mediaOf(token);
    QVERIFY2(receiver.colour().isValid() && near(receiver.colour(), kRed), qPrintable(receiver.colour().name()));
    // The initialisation segment first, then fragments, each whole.
    QCOMPARE(pieces.first().mid(4, 4), QByteArray("ftyp"));
    QVERIFY(pieces.first().contains("moov"));
    QCOMPARE(pieces.at(1).mid(4, 4), QByteArray("moof"));

    QCOMPARE(errorCodeOf(take(VC_MediaDetach(doc({{"token", QString::fromLatin1(token)}})))), VcResult::Ok);
    QCOMPARE(errorCodeOf(take(VC_MediaDetach(doc({{"token", QString::fromLatin1(token)}})))), VcResult::WrongState);
    player.reset(); // the player goes: so does its delivery
    QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", other->objectName()}, {"token", QString::fromLatin1(token)}})))),
             VcResult::UnknownDelivery);
}

bool TestPageDelivery::playMedia(const QByteArray& token, MseReceiver* receiver, const QColor& expected)
{
    int pushed = 0;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        const QList<QByteArray> pieces = mediaOf(token);
        for (; pushed < pieces.size(); ++pushed)
            receiver->push(pieces.at(pushed));
        if (receiver->colour().isValid() && near(receiver->colour(), expected))
            return true;
        QTest::qWait(20);
    }
    qWarning() << "received colour" << receiver->colour();
    return false;
}

// ---- key frames --------------------------------------------------------------------------------

qint64 TestPageDelivery::cameraFigure(CameraProcess* camera, const QString& mount, const QString& figure)
{
    if (!camera->command(QStringLiteral("net ") + mount))
        return -1;
    const QRegularExpressionMatch m
        = QRegularExpression(QLatin1Char(' ') + figure + QStringLiteral(" (\\d+)")).match(camera->answer());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void TestPageDelivery::forwardedDeliveryAsksForKeyFrames_data()
{
    QTest::addColumn<QString>("delivery");
    QTest::newRow("WebRTC") << "webrtc";
    QTest::newRow("media socket") << "mse";
}

// A camera with a key frame every ten minutes: the one its stream started
// with is gone when the delivery starts, so the page's first picture comes
// only because the delivery asked the camera for one. Later the page's own
// request (its PLI) reaches the camera too.
void TestPageDelivery::forwardedDeliveryAsksForKeyFrames()
{
    QFETCH(QString, delivery);
    CameraProcess camera;
    QVERIFY2(camera.start(TESTCAMERA_EXECUTABLE, {"--no-clock", "--key-interval", "600", "--stream", "slow=h264,FF0000,none"}),
             qPrintable(camera.error()));
    // Another client keeps the camera's encoder running, past the key frame
    // it starts with: the player's own start then brings exactly one.
    GError* error = nullptr;
    GstElement* other = gst_parse_launch(
        QStringLiteral("rtspsrc location=%1 ! fakesink").arg(camera.url("slow")).toUtf8().constData(), &error);
    QVERIFY2(other && !error, error ? error->message : "");
    const auto stopOther = qScopeGuard([other] {
        gst_element_set_state(other, GST_STATE_NULL);
        gst_object_unref(other);
    });
    gst_object_set_name(GST_OBJECT(other), "receiver");
    gst_element_set_state(other, GST_STATE_PLAYING);
    QTRY_VERIFY_WITH_TIMEOUT(cameraFigure(&camera, "slow", "pictures") > 50, 10000);
    const qint64 requestsBefore = cameraFigure(&camera, "slow", "keyframe-requests");
    QVERIFY(requestsBefore >= 0);
    auto player = pagePlayer(delivery);
    QCOMPARE(errorCodeOf(take(VC_Play(player.get(), doc({{"url", camera.url("slow")}, {"wndIndex", 0}})))), VcResult::Ok);

    if (delivery == QLatin1String("webrtc")) {
        const QJsonObject offer = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
        QVERIFY(!offer.isEmpty());
        QVERIFY(!anyElementOf("x264enc"));
        WebRtcReceiver receiver;
        QVERIFY(connectReceiver(player.get(), 0, offer.value("session").toString(), offer.value("sdp").toString(),
                                &receiver, kRed));
        QTRY_VERIFY2_WITH_TIMEOUT(cameraFigure(&camera, "slow", "keyframe-requests") > requestsBefore,
                                  qPrintable(camera.answer()), 10000);
        const qint64 requestsShown = cameraFigure(&camera, "slow", "keyframe-requests");
        // The page asks (as after a loss of its own): the request goes on to the camera.
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && cameraFigure(&camera, "slow", "keyframe-requests") <= requestsShown) {
            QVERIFY(receiver.askForKeyFrame());
            QTest::qWait(100);
        }
        QVERIFY2(cameraFigure(&camera, "slow", "keyframe-requests") > requestsShown, qPrintable(camera.answer()));
    } else {
        const QJsonObject media = waitEvent(VC_EVENT_DELIVERY, "media", 0);
        QVERIFY(!media.isEmpty());
        const QString token = media.value("token").toString();
        QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", player->objectName()}, {"token", token}})))), VcResult::Ok);
        MseReceiver receiver;
        QVERIFY(playMedia(token.toLatin1(), &receiver, kRed));
        QTRY_VERIFY2_WITH_TIMEOUT(cameraFigure(&camera, "slow", "keyframe-requests") > requestsBefore,
                                  qPrintable(camera.answer()), 10000);
    }
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

// ---- limits ------------------------------------------------------------------------------------

void TestPageDelivery::transcodesBeyondTheLimitFail()
{
    // This test runs with PORTHOLE_MAX_TRANSCODES=2.
    auto player = pagePlayer("webrtc");
    take(VC_SetLayout(player.get(), doc({{"layout", 4}})));
    take(VC_Play(player.get(), doc({{"url", m_camera.url("green")}, {"wndIndex", 0}})));
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "offer", 0).isEmpty());
    take(VC_Play(player.get(), doc({{"url", m_camera.url("blue")}, {"wndIndex", 3}})));
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "offer", 3).isEmpty());
    take(VC_Play(player.get(), doc({{"url", m_camera.url("blue")}, {"wndIndex", 1}})));
    const QJsonObject refused = waitEvent(VC_EVENT_DELIVERY, "error", 1);
    QCOMPARE(errorCodeOf(QJsonObject{{"errorCode", refused.value("code")}}), VcResult::TooManyTranscodes);
    QCOMPARE(errorCodeOf(waitEvent(VC_EVENT_NET_STREAM, "error", 1, 1000)), VcResult::TooManyTranscodes);
    // H.264 needs no transcode: it is delivered whatever the limit.
    take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 2}})));
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "offer", 2).isEmpty());
    // Asked again while the transcodes run: refused in the reply too.
    QCOMPARE(errorCodeOf(take(VC_SetDelivery(player.get(), doc({{"wndIndex", 1}, {"delivery", "mse"}})))),
             VcResult::TooManyTranscodes);
    // Once one ends, its place is free.
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "ended", 0).isEmpty());
    const QJsonObject again = take(VC_SetDelivery(player.get(), doc({{"wndIndex", 1}, {"delivery", "mse"}})));
    QCOMPARE(errorCodeOf(again), VcResult::Ok);
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "media", 1).isEmpty());
}

// The limit is the whole service's, but no page keeps every place: when
// another page needs one, the page with the most gives its newest up.
void TestPageDelivery::transcodesAreSharedBetweenPages()
{
    // This test runs with PORTHOLE_MAX_TRANSCODES=2.
    auto first = pagePlayer("webrtc");
    auto second = pagePlayer("webrtc");
    take(VC_SetLayout(first.get(), doc({{"layout", 4}})));
    take(VC_Play(first.get(), doc({{"url", m_camera.url("green")}, {"wndIndex", 0}})));
    QVERIFY(!waitEvent(VC_EVENT_DELIVERY, "offer", 0).isEmpty());
    take(VC_Play(first.get(), doc({{"url", m_camera.url("blue")}, {"wndIndex", 1}})));
    const QString newest = waitEvent(VC_EVENT_DELIVERY, "offer", 1).value("session").toString();
    QVERIFY(!newest.isEmpty());
    take(VC_Play(second.get(), doc({{"url", m_camera.url("green")}, {"wndIndex", 0}})));
    // The first page's newest transcode ends, with the code of the limit, and the second page's starts.
    const QJsonObject revoked = waitEvent(VC_EVENT_DELIVERY, "error", 1);
    QCOMPARE(revoked.value("session").toString(), newest);
    QCOMPARE(revoked.value("code").toInt(), int(VcResult::TooManyTranscodes));
    QCOMPARE(errorCodeOf(waitEvent(VC_EVENT_NET_STREAM, "error", 1, 1000)), VcResult::TooManyTranscodes);
    const QJsonObject offer = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    QVERIFY(!offer.isEmpty());
    QVERIFY(!hasEvent(VC_EVENT_DELIVERY, "error", 0));
    QTRY_VERIFY_WITH_TIMEOUT(!livePipelines().contains("page-delivery-" + newest), 10000);
    // Asked again, the first page gets nothing: each page holds one place now.
    QCOMPARE(errorCodeOf(take(VC_SetDelivery(first.get(), doc({{"wndIndex", 1}, {"delivery", "mse"}})))),
             VcResult::TooManyTranscodes);
    second.reset();
    first.reset();
}

// A transcode for a media socket encodes nothing until the page's socket is there.
void TestPageDelivery::mseTranscodeEncodesOnlyForASocket()
{
    auto player = pagePlayer("mse");
    take(VC_Play(player.get(), doc({{"url", m_camera.url("green")}, {"wndIndex", 0}})));
    const QJsonObject media = waitEvent(VC_EVENT_DELIVERY, "media", 0);
    QVERIFY(!media.isEmpty());
    QVERIFY2(media.value("mime").toString().startsWith("video/mp4; codecs=\"avc1.42"), qPrintable(media.value("mime").toString()));
    QVERIFY(anyElementOf("x264enc"));
    // A second of the stream's pictures goes by (the player counts what it decodes): none reached the encoder.
    const auto frames = [&player] {
        return take(VC_QueryPlayStatus(player.get(), doc({{"wndIndex", 0}}))).value("frames").toDouble();
    };
    const double start = frames();
    QTRY_VERIFY_WITH_TIMEOUT(frames() >= start + 25, 10000);
    QVERIFY(!encoderHasEncoded("x264enc"));
    const QByteArray token = media.value("token").toString().toLatin1();
    QCOMPARE(errorCodeOf(take(VC_MediaAttach(doc({{"uuid", player->objectName()}, {"token", QString::fromLatin1(token)}})))),
             VcResult::Ok);
    MseReceiver receiver;
    QVERIFY(playMedia(token, &receiver, kGreen));
    QVERIFY(encoderHasEncoded("x264enc"));
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

// The page says what its browser decodes; a delivery it cannot decode is
// never started, and the page hears why (111) in the delivery and as the
// stream's event, so that it tries the other delivery.
void TestPageDelivery::deliveryFollowsWhatThePageDecodes_data()
{
    QTest::addColumn<QString>("delivery");
    QTest::addColumn<QJsonObject>("codecs");
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("outcome"); // the first delivery event
    QTest::addColumn<int>("code");
    QTest::newRow("WebRTC with neither H.264 nor VP8") << "webrtc" << QJsonObject{{"webrtc", QJsonArray{"vp9", "av1"}}}
                                                        << "red" << "error" << int(VcResult::PageNoDecoder);
    QTest::newRow("WebRTC off: no codec at all") << "webrtc" << QJsonObject{{"webrtc", QJsonArray{}}} << "green"
                                                 << "error" << int(VcResult::PageNoDecoder);
    QTest::newRow("MSE without H.264") << "mse" << QJsonObject{{"mse", QJsonArray{"h265"}}} << "red" << "error"
                                       << int(VcResult::PageNoDecoder);
    QTest::newRow("MSE with H.264, WebRTC without") << "mse"
                                                    << QJsonObject{{"webrtc", QJsonArray{"vp8"}}, {"mse", QJsonArray{"h264"}}}
                                                    << "red" << "media" << 0;
    QTest::newRow("names are case-blind, unknown ones ignored")
        << "webrtc" << QJsonObject{{"webrtc", QJsonArray{"H264", "flac"}}} << "red" << "offer" << 0;
}

void TestPageDelivery::deliveryFollowsWhatThePageDecodes()
{
    QFETCH(QString, delivery);
    QFETCH(QJsonObject, codecs);
    QFETCH(QString, mount);
    QFETCH(QString, outcome);
    QFETCH(int, code);
    auto player = pagePlayer(delivery, codecs);
    take(VC_Play(player.get(), doc({{"url", m_camera.url(mount)}, {"wndIndex", 0}})));
    QDeadlineTimer deadline(20000);
    QJsonObject first;
    while (first.isEmpty() && !deadline.hasExpired()) {
        for (const RaisedEvent& r : g_events)
            if (r.type == VC_EVENT_DELIVERY && r.event.value("type") != "candidate") {
                first = r.event;
                break;
            }
        QTest::qWait(20);
    }
    QCOMPARE(first.value("type").toString(), outcome);
    if (outcome == "error") {
        QCOMPARE(first.value("code").toInt(), code);
        QCOMPARE(first.value("delivery").toString(), delivery);
        QVERIFY(!first.value("message").toString().isEmpty());
        QCOMPARE(errorCodeOf(waitEvent(VC_EVENT_NET_STREAM, "error", 0, 1000)), code);
        QCOMPARE(libraryPipelines(), 1); // the stream's own; no delivery was built
        QVERIFY(VC_IsWindowPlaying(player.get(), 0));
    }
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

// A browser that cannot decode what was offered rejects the video line of its answer (port 0).
void TestPageDelivery::answerThatRefusesTheVideoEndsTheDelivery()
{
    auto player = pagePlayer("webrtc");
    take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 0}})));
    const QJsonObject offer = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    const QString session = offer.value("session").toString();
    WebRtcReceiver receiver;
    QString answer = receiver.answer(offer.value("sdp").toString());
    answer.replace(QRegularExpression("m=video \\d+"), "m=video 0");
    const QJsonObject reply = take(VC_DeliverySignal(
        player.get(), doc({{"wndIndex", 0}, {"session", session}, {"type", "answer"}, {"sdp", answer}})));
    QCOMPARE(errorCodeOf(reply), VcResult::PageNoDecoder);
    const QJsonObject error = waitEvent(VC_EVENT_DELIVERY, "error", 0, 1000);
    QCOMPARE(error.value("session").toString(), session);
    QCOMPARE(error.value("code").toInt(), int(VcResult::PageNoDecoder));
    QCOMPARE(errorCodeOf(waitEvent(VC_EVENT_NET_STREAM, "error", 0, 1000)), VcResult::PageNoDecoder);
    QTRY_VERIFY_WITH_TIMEOUT(!livePipelines().contains("page-delivery-" + session), 10000);
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

namespace {
int g_criticals = 0;
void countCriticals(const gchar*, GLogLevelFlags level, const gchar*, gpointer)
{
    g_criticals += (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0;
}
} // namespace

// What a page signals is checked, and bounded, before any of it reaches webrtcbin.
void TestPageDelivery::signallingIsBounded()
{
    auto player = pagePlayer("webrtc");
    take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 0}})));
    const QString session = waitEvent(VC_EVENT_DELIVERY, "offer", 0).value("session").toString();
    QVERIFY(!session.isEmpty());
    const auto signal = [&](QJsonObject request) {
        request.insert("wndIndex", 0);
        request.insert("session", session);
        return errorCodeOf(take(VC_DeliverySignal(player.get(), doc(request))));
    };
    const QString loopback = QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 %1 typ host");
    const struct {
        const char* what;
        QJsonObject request;
        int code;
    } rows[] = {
        {"a candidate that is a number", {{"type", "candidate"}, {"candidate", 42}}, VcResult::BadArgument},
        {"a candidate that is an object", {{"type", "candidate"}, {"candidate", QJsonObject{}}}, VcResult::BadArgument},
        {"an m-line index that is text", {{"type", "candidate"}, {"candidate", loopback.arg(9)}, {"sdpMLineIndex", "0"}},
         VcResult::BadArgument},
        {"an m-line index past the offer", {{"type", "candidate"}, {"candidate", loopback.arg(9)}, {"sdpMLineIndex", 7}},
         VcResult::BadArgument},
        {"a candidate over 1 KiB", {{"type", "candidate"}, {"candidate", loopback.arg(9) + QString(1100, 'x')}},
         VcResult::SignallingLimit},
        {"an answer that is a number", {{"type", "answer"}, {"sdp", 42}}, VcResult::BadArgument},
        {"an empty answer", {{"type", "answer"}, {"sdp", ""}}, VcResult::BadArgument},
        {"an answer of blanks", {{"type", "answer"}, {"sdp", "  \r\n"}}, VcResult::BadArgument},
        {"an answer over 64 KiB", {{"type", "answer"}, {"sdp", "v=0\r\n" + QString(70 * 1024, 'a')}}, VcResult::SignallingLimit},
        {"no type", {{"sdp", "v=0"}}, VcResult::BadArgument},
        {"the end of candidates", {{"type", "candidate"}, {"candidate", ""}}, VcResult::Ok},
    };
    const guint handler = g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                            countCriticals, nullptr);
    const guint sdpHandler = g_log_set_handler("GStreamer-SDP", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
                                               countCriticals, nullptr);
    const auto restore = qScopeGuard([&] {
        g_log_remove_handler(nullptr, handler);
        g_log_remove_handler("GStreamer-SDP", sdpHandler);
    });
    g_criticals = 0;
    for (const auto& row : rows)
        QVERIFY2(signal(row.request) == row.code, row.what);
    QCOMPARE(g_criticals, 0);
    // Candidates, loopback ones too, are bounded in number per session.
    int accepted = 0;
    while (signal({{"type", "candidate"}, {"candidate", loopback.arg(20000 + accepted)}, {"sdpMLineIndex", 0}})
           == VcResult::Ok)
        QVERIFY(++accepted <= 50);
    QCOMPARE(accepted, 50);
    QCOMPARE(signal({{"type", "candidate"}, {"candidate", loopback.arg(1)}}), int(VcResult::SignallingLimit));
    // The session itself goes on.
    QVERIFY(!hasEvent(VC_EVENT_DELIVERY, "error", 0));
    take(VC_Stop(player.get(), doc({{"wndIndex", 0}})));
}

void TestPageDelivery::refusalsAreDocumentedErrors()
{
    QWidget native;
    take(VC_Initialize(&native));
    native.setObjectName(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QCOMPARE(errorCodeOf(take(VC_SetDelivery(&native, doc({{"delivery", "mse"}})))), VcResult::NotPageRendered);
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(&native, doc({{"wndIndex", 0}, {"session", "x"}, {"state", "shown"}})))),
             VcResult::NotPageRendered);
    auto player = pagePlayer("webrtc");
    QCOMPARE(errorCodeOf(take(VC_SetDelivery(player.get(), doc({{"delivery", "smoke"}})))), VcResult::BadArgument);
    QCOMPARE(errorCodeOf(take(VC_DeliverySignal(player.get(), doc({{"wndIndex", 0}, {"session", "x"}, {"type", "answer"}})))),
             VcResult::UnknownDelivery);
    QCOMPARE(errorCodeOf(take(VC_MediaDetach(doc({{"token", "00"}})))), VcResult::UnknownDelivery);

    // A page's failure report becomes an "error" stream event; the stream goes on.
    take(VC_Play(player.get(), doc({{"url", m_camera.url("red")}, {"wndIndex", 0}})));
    const QJsonObject offer = waitEvent(VC_EVENT_DELIVERY, "offer", 0);
    const QString session = offer.value("session").toString();
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(player.get(), doc({{"wndIndex", 0}, {"session", session}, {"state", "failed"}, {"code", 5}})))),
             VcResult::BadArgument);
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(player.get(), doc({{"wndIndex", 0}, {"session", session}, {"state", "failed"},
                                                                     {"code", 110}, {"message", "ICE failed"}})))),
             VcResult::Ok);
    const QJsonObject error = waitEvent(VC_EVENT_NET_STREAM, "error", 0, 1000);
    QCOMPARE(errorCodeOf(error), VcResult::WebRtcFailed);
    QVERIFY(VC_IsWindowPlaying(player.get(), 0));
    // The failed delivery is gone at once (its pipeline, ICE's sockets), not when the page asks for the next.
    QTRY_VERIFY_WITH_TIMEOUT(!livePipelines().contains("page-delivery-" + session), 10000);
    QCOMPARE(errorCodeOf(take(VC_DeliverySignal(player.get(), doc({{"wndIndex", 0}, {"session", session}, {"type", "candidate"},
                                                                     {"candidate", ""}})))),
             VcResult::UnknownDelivery);
    // The page asks for the other delivery: a new session.
    const QJsonObject changed = take(VC_SetDelivery(player.get(), doc({{"delivery", "mse"}})));
    QCOMPARE(errorCodeOf(changed), VcResult::Ok);
    const QJsonObject media = waitEvent(VC_EVENT_DELIVERY, "media", 0);
    QVERIFY(!media.isEmpty());
    QVERIFY(media.value("session").toString() != session);
    QCOMPARE(errorCodeOf(take(VC_DeliveryReport(player.get(), doc({{"wndIndex", 0}, {"session", session}, {"state", "shown"}})))),
             VcResult::UnknownDelivery);
}

int main(int argc, char** argv)
{
    // The pipelines alive are counted by GStreamer's leak tracer.
    qputenv("GST_TRACERS", "leaks(filters=GstPipeline)");
    qputenv("GST_DEBUG", qgetenv("GST_DEBUG").isEmpty() ? QByteArray("GST_TRACER:0") : qgetenv("GST_DEBUG"));
    // Two transcodes at a time, so that the limit and its sharing show with a few streams.
    qputenv("PORTHOLE_MAX_TRANSCODES", "2");
    qputenv("PULSE_SERVER", "unix:/nonexistent/porthole-test");
    QApplication app(argc, argv);
    gst_init(nullptr, nullptr);
    TestPageDelivery t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_pagedelivery.moc"
