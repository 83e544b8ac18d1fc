#include "MseMuxer.h"

#include "DeliverySource.h"
#include "EventHub.h"
#include "GstRuntime.h"
#include "ManagedPipeline.h"
#include "VideoControlLibrary.h"

#include <QtEndian>

#include <atomic>
#include <utility>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

// What the muxer's streaming threads share with the GUI thread; the
// pipeline keeps it alive as long as it lives.
struct MseMuxer::Media {
    QByteArray token;
    GstElement* valve = nullptr; // inside the pipeline
    std::atomic<bool> bAttached{false};
    bool bFlowing = false;     // the valve's thread only
    bool bAskedForKey = false; // the valve's thread only
    QByteArray pending;        // the muxer's output not handed over yet; the appsink's thread only
};

namespace {

const char* const kCapsMessage = "porthole-mse-caps";
const char* const kAnnounceMessage = "porthole-mse-announce";

// The valve before the muxer opens at the first key frame after the media
// socket is attached; one is asked for at once rather than waited for.
GstPadProbeReturn onMuxInput(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* media = static_cast<MseMuxer::Media*>(data);
    if (media->bFlowing || !media->bAttached.load())
        return GST_PAD_PROBE_OK;
    if (GST_BUFFER_FLAG_IS_SET(GST_PAD_PROBE_INFO_BUFFER(info), GST_BUFFER_FLAG_DELTA_UNIT)) {
        if (!std::exchange(media->bAskedForKey, true))
            DeliverySource::askForKeyFrame(pad);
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
    auto* media = static_cast<MseMuxer::Media*>(data);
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

} // namespace

MseMuxer::MseMuxer(const QByteArray& token, bool bTranscoded, std::function<void(const QJsonObject&)> signal)
    : m_token(token)
    , m_bTranscoded(bTranscoded)
    , m_signal(std::move(signal))
{
}

bool MseMuxer::build(GstElement* pipeline, DeliverySource& source, QString* error)
{
    QStringList missing;
    GstElement* avc = GstRuntime::make("capsfilter", &missing);
    GstElement* valve = GstRuntime::make("valve", &missing);
    GstElement* mux = GstRuntime::make("mp4mux", &missing);
    GstElement* out = GstRuntime::make("appsink", &missing);
    if (!missing.isEmpty()) {
        for (GstElement* e : {avc, valve, mux, out})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        return false;
    }
    GstCaps* caps = gst_caps_from_string("video/x-h264, stream-format=(string)avc, alignment=(string)au");
    g_object_set(avc, "caps", caps, nullptr);
    gst_caps_unref(caps);
    g_object_set(valve, "drop", TRUE, nullptr);
    // Fragmented and never rewritten; the shortest fragments the muxer
    // makes: one per picture.
    g_object_set(mux, "fragment-duration", guint(1), "streamable", TRUE, nullptr);
    g_object_set(out, "sync", FALSE, "async", FALSE, nullptr);
    ManagedPipeline::addChain(pipeline, {avc, valve, mux, out}, false);
    if (!gst_element_link(source.tail(), avc)) {
        *error = QStringLiteral("the delivery's pipeline does not link");
        return false;
    }
    auto media = std::make_shared<Media>();
    media->token = m_token;
    media->valve = valve;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onMuxed;
    gst_app_sink_set_callbacks(GST_APP_SINK(out), &callbacks, media.get(), nullptr);
    GstPad* pad = gst_element_get_static_pad(avc, "src");
    DeliverySource::postFirstCaps(pad, kCapsMessage);
    gst_object_unref(pad);
    pad = gst_element_get_static_pad(valve, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onMuxInput, media.get(), nullptr);
    gst_object_unref(pad);
    g_object_set_data_full(G_OBJECT(pipeline), "porthole-media", new std::shared_ptr<Media>(media),
                           [](gpointer p) { delete static_cast<std::shared_ptr<Media>*>(p); });
    m_pMedia = media;
    // Told through the bus, as everything else the delivery says: after its owner listens.
    if (m_bTranscoded)
        ManagedPipeline::postApplication(
            pipeline, gst_structure_new(kAnnounceMessage, "mime", G_TYPE_STRING, kTranscodedMime, nullptr));
    return true;
}

bool MseMuxer::attach()
{
    return m_pMedia && !m_pMedia->bAttached.exchange(true);
}

bool MseMuxer::attached() const
{
    return m_pMedia && m_pMedia->bAttached.load();
}

void MseMuxer::announce(const QString& mime)
{
    if (std::exchange(m_bAnnounced, true) || !m_signal)
        return;
    m_signal({{QStringLiteral("type"), QStringLiteral("media")},
              {QStringLiteral("token"), QString::fromLatin1(m_token)},
              {QStringLiteral("mime"), mime}});
}

bool MseMuxer::handle(const GstStructure* s)
{
    if (gst_structure_has_name(s, kAnnounceMessage)) {
        announce(QString::fromUtf8(gst_structure_get_string(s, "mime")));
        return true;
    }
    if (!gst_structure_has_name(s, kCapsMessage))
        return false;
    GstCaps* parsed = gst_caps_from_string(gst_structure_get_string(s, "caps"));
    gchar* codec = parsed ? gst_codec_utils_caps_get_mime_codec(parsed) : nullptr;
    announce(QStringLiteral("video/mp4; codecs=\"%1\"").arg(QString::fromUtf8(codec ? codec : "avc1")));
    g_free(codec);
    if (parsed)
        gst_caps_unref(parsed);
    return true;
}
