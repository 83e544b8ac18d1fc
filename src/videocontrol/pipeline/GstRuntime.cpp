/*
 * Starts GStreamer once for the process and answers questions about it: which video sink suits the
 * display, whether sound can play, and which elements and decoders exist. ensure wraps
 * gst_init_check in call_once, and the other entry points call it before using GStreamer. sinkKind
 * and hasAudioOutput compute their answers on first call and keep them in function statics. warmUp
 * fills those answers and loads common plugins on a background thread, which a Qt post routine
 * joins at exit. The remaining helpers tune pipelines: a shorter sound buffer, and a callback with
 * the picture size negotiated at an element's sink pad.
 */
#include "GstRuntime.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonObject>
#include <QLoggingCategory>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <mutex>
#include <thread>

Q_LOGGING_CATEGORY(lcGst, "porthole.video.gst", QtWarningMsg)

namespace {

// Can the element leave NULL for READY? X sinks open their display and look for
// Xv ports there; audio sinks connect to the sound server.
bool reachesReady(const char* factoryName)
{
    // The probe element is built only for this test. It is returned to NULL before the unref, as
    // GStreamer requires of an element it destroys. Only GST_STATE_CHANGE_SUCCESS counts: an ASYNC
    // or NO_PREROLL answer is taken as false.
    GstElement* element = gst_element_factory_make(factoryName, nullptr);
    if (!element)
        return false;
    const bool bReady = gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
    return bReady;
}

GstRuntime::SinkKind chooseSinkKind()
{
    // "xv", "gl" and "x" are honoured only under xcb, and only if the element works (for "x", if
    // it is installed). "painter" is honoured on any platform. Any other wish falls through: a
    // non-X platform gets Painter, and X11 gets Xv when xvimagesink reaches READY, else X. For
    // example, "xv" on a non-xcb platform yields Painter.
    const bool bX11 = QGuiApplication::platformName() == QLatin1String("xcb");
    const QByteArray wanted = qgetenv("PORTHOLE_VIDEO_SINK");
    if (wanted == "painter")
        return GstRuntime::SinkKind::Painter;
    if (bX11 && wanted == "xv" && reachesReady("xvimagesink"))
        return GstRuntime::SinkKind::Xv;
    if (bX11 && wanted == "gl" && reachesReady("glimagesink"))
        return GstRuntime::SinkKind::Gl;
    if (bX11 && wanted == "x" && GstRuntime::hasElement("ximagesink"))
        return GstRuntime::SinkKind::X;
    if (!bX11)
        return GstRuntime::SinkKind::Painter;
    if (reachesReady("xvimagesink"))
        return GstRuntime::SinkKind::Xv;
    return GstRuntime::SinkKind::X;
}

struct Codec {
    const char* name;
    const char* caps;
};

// Each caps string is matched against decoder sink templates. The output lists codecs in this
// order, and MPEG-4 video and AAC differ only in their media type.
const Codec kCodecs[] = {
    {"H.264", "video/x-h264"},
    {"H.265", "video/x-h265"},
    {"MJPEG", "image/jpeg"},
    {"MPEG-4", "video/mpeg, mpegversion=(int)4"},
    {"VP8", "video/x-vp8"},
    {"VP9", "video/x-vp9"},
    {"AV1", "video/x-av1"},
    {"AAC", "audio/mpeg, mpegversion=(int)4"},
    {"G.711 A-law", "audio/x-alaw"},
    {"G.711 µ-law", "audio/x-mulaw"},
    {"Opus", "audio/x-opus"},
};

} // namespace

bool GstRuntime::ensure()
{
    // Concurrent first calls, from the warm-up thread and the GUI thread, wait for a single
    // initialisation. A failed start is never retried, and every later call returns the same
    // false.
    static std::once_flag once;
    static bool bReady = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        bReady = gst_init_check(nullptr, nullptr, &error);
        if (!bReady) {
            qCWarning(lcGst) << "GStreamer cannot start:" << (error ? error->message : "");
            g_clear_error(&error);
        }
    });
    return bReady;
}

void GstRuntime::warmUp()
{
    // worker stays set after the first call, so a second warmUp does nothing. Without an
    // application there is nowhere to register the join, so no thread is started.
    static std::thread* worker = nullptr;
    static std::atomic<bool> bQuitting{false};
    if (worker || !QCoreApplication::instance())
        return;
    worker = new std::thread([] {
        // GStreamer itself, and the choices that open the X display and the
        // sound server, off the GUI thread as well.
        if (!ensure())
            return;
        // These calls fill sinkKind's and hasAudioOutput's statics on this thread. A GUI-thread
        // call made meanwhile blocks until the static is initialised, as C++ guarantees for
        // function-local statics.
        sinkKind();
        hasAudioOutput();
        // The elements of a live view and the common decoders: making one
        // loads its plugin (the decoders' libraries above all).
        for (const char* name : {"urisourcebin", "parsebin", "decodebin", "rtspsrc", "rtph264depay", "rtph265depay",
                                 "h264parse", "h265parse", "avdec_h264", "avdec_h265", "tee", "queue", "valve",
                                 "videoconvert", "videoscale", "ximagesink", "xvimagesink", "audioconvert",
                                 "audioresample", "volume"}) {
            // The flag is checked between elements, so an exit waits at most for the element being
            // made.
            if (bQuitting)
                return; // a process that ends early need not wait for all of them
            // Sinking the floating reference and dropping it destroys the element at once. Only
            // the loaded plugin remains.
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
        }
    });
    // This runs when the QCoreApplication is destroyed. join works whether the thread finished all
    // its elements or left early because ensure failed.
    qAddPostRoutine([] {
        bQuitting = true;
        worker->join();
        delete worker;
    });
}

GstRuntime::SinkKind GstRuntime::sinkKind()
{
    ensure();
    // ensure comes first because chooseSinkKind's reachesReady calls need GStreamer initialised
    // and do not initialise it themselves.
    static const SinkKind kind = chooseSinkKind();
    return kind;
}

QString GstRuntime::sinkName(SinkKind kind)
{
    // Painter and Page both take frames through appsink. The empty string after the switch is
    // reached only for a value outside the enum.
    switch (kind) {
    case SinkKind::Xv:
        return QStringLiteral("xvimagesink");
    case SinkKind::Gl:
        return QStringLiteral("glimagesink");
    case SinkKind::X:
        return QStringLiteral("ximagesink");
    case SinkKind::Painter:
    case SinkKind::Page:
        return QStringLiteral("appsink");
    }
    return QString();
}

bool GstRuntime::hasAudioOutput()
{
    ensure();
    // alsasink is tried only when pulsesink cannot reach READY.
    static const bool bOutput = reachesReady("pulsesink") || reachesReady("alsasink");
    return bOutput;
}

bool GstRuntime::hasElement(const char* factoryName)
{
    if (!ensure())
        return false;
    // The factory found is a new reference, so it is released before answering.
    GstElementFactory* factory = gst_element_factory_find(factoryName);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

GstElement* GstRuntime::make(const char* factoryName, QStringList* missing)
{
    // missing collects each name that could not be made, including every name when GStreamer
    // failed to start.
    GstElement* element = ensure() ? gst_element_factory_make(factoryName, nullptr) : nullptr;
    if (!element && missing)
        missing->append(QString::fromLatin1(factoryName));
    return element;
}

QJsonArray GstRuntime::decoders()
{
    QJsonArray out;
    if (!ensure())
        return out;
    // Decoders of at least marginal rank are sorted highest rank first, so each codec lists its
    // preferred decoders first.
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    all = g_list_sort(all, gst_plugin_feature_rank_compare_func);
    for (const Codec& codec : kCodecs) {
        GstCaps* caps = gst_caps_from_string(codec.caps);
        // FALSE means a decoder's sink template need only intersect the caps, not contain all of
        // them.
        GList* able = gst_element_factory_list_filter(all, caps, GST_PAD_SINK, FALSE);
        QJsonArray elements;
        bool bHardware = false;
        for (GList* it = able; it; it = it->next) {
            GstElementFactory* factory = GST_ELEMENT_FACTORY(it->data);
            const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
            // A decoder is hardware when its class metadata contains "Hardware", e.g.
            // "Codec/Decoder/Video/Hardware". A codec is hardware if any of its decoders is.
            const bool bHw = klass && strstr(klass, "Hardware");
            bHardware = bHardware || bHw;
            elements.append(QJsonObject{
                {QStringLiteral("element"), QString::fromUtf8(GST_OBJECT_NAME(factory))},
                {QStringLiteral("hardware"), bHw},
            });
        }
        // The filtered list holds its own references, so it is freed apart from the full list,
        // which is freed after the loop.
        gst_plugin_feature_list_free(able);
        gst_caps_unref(caps);
        out.append(QJsonObject{
            {QStringLiteral("codec"), QString::fromUtf8(codec.name)},
            {QStringLiteral("supported"), !elements.isEmpty()},
            {QStringLiteral("hardware"), bHardware},
            {QStringLiteral("decoders"), elements},
        });
    }
    gst_plugin_feature_list_free(all);
    return out;
}

namespace {

// The sound lags the picture by the pipeline's latency, which with no
// jitter buffer is the audio sink's own: 130 ms with PulseAudio's default
// 200 ms buffer (measured: the pipeline's configured latency with the test
// camera's AAC), beyond what viewers accept. A 60 ms buffer makes it 60 ms,
// within the lag broadcasters allow (EBU R37: 60 ms).
constexpr gint64 kShortSoundBufferUs = 60000;

void onSoundSinkMade(GstBin*, GstElement* element, gpointer)
{
    // The property is set only where it exists as a 64-bit integer, in microseconds: 60000 is 60
    // ms. Other sinks are left as they are.
    GParamSpec* buffer = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "buffer-time");
    if (buffer && buffer->value_type == G_TYPE_INT64)
        g_object_set(element, "buffer-time", kShortSoundBufferUs, nullptr);
}

} // namespace

// The given element is shortened at once. If it is a bin, each element later added directly to it
// is shortened too.
void GstRuntime::shortenSoundBuffer(GstElement* soundSink)
{
    onSoundSinkMade(nullptr, soundSink, nullptr);
    if (GST_IS_BIN(soundSink))
        g_signal_connect(soundSink, "element-added", G_CALLBACK(onSoundSinkMade), nullptr);
}

void GstRuntime::onPictureSize(GstElement* element, std::function<void(int width, int height)> sized)
{
    using Sized = std::function<void(int, int)>;
    // The probe sees each downstream caps event on the sink pad. It calls sized on whichever
    // thread pushes that event, not necessarily the GUI thread.
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstVideoInfo video;
            // Caps that do not describe raw video fail to parse, and sized is not called.
            if (caps && gst_video_info_from_caps(&video, caps))
                (*static_cast<Sized*>(data))(GST_VIDEO_INFO_WIDTH(&video), GST_VIDEO_INFO_HEIGHT(&video));
            return GST_PAD_PROBE_OK;
        },
        new Sized(std::move(sized)), [](gpointer p) { delete static_cast<Sized*>(p); });
    // Only the pad reference taken here is released; the probe stays on the pad.
    gst_object_unref(pad);
}
