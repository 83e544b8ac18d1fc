#include "SyncedSound.h"

#include "GstRuntime.h"
#include "ManagedPipeline.h"
#include "PipelineReaper.h"

#include <gst/gst.h>

namespace {

// What the pad handler needs; it lives as long as the source's signal.
struct SoundLink {
    GWeakRef pipeline;   // the branch may outlive it, on its way to the reaper
    GstElement* convert; // reference
    bool bLive;
};

// Streaming thread: the sound's decoded pad goes to the converter; a live
// video's clock has run for a while, so the sound's time starts now.
void onSoundPad(GstElement*, GstPad* pad, gpointer data)
{
    auto* link = static_cast<SoundLink*>(data);
    auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&link->pipeline));
    if (!pipeline)
        return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const bool bAudio = caps && gst_caps_get_size(caps) > 0
        && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/x-raw");
    if (caps)
        gst_caps_unref(caps);
    GstPad* sink = gst_element_get_static_pad(link->convert, "sink");
    if (bAudio && !gst_pad_is_linked(sink)) {
        if (link->bLive) {
            GstClock* clock = gst_element_get_clock(pipeline);
            if (clock) {
                const GstClockTime now = gst_clock_get_time(clock);
                const GstClockTime base = gst_element_get_base_time(pipeline);
                if (now > base)
                    gst_pad_set_offset(pad, gint64(now - base));
                gst_object_unref(clock);
            }
        }
        if (gst_pad_link(pad, sink) == GST_PAD_LINK_OK)
            ManagedPipeline::postApplication(pipeline, gst_structure_new_empty(SyncedSound::kLinkedMessage));
    }
    gst_object_unref(sink);
    gst_object_unref(pipeline);
}

// Every element of a branch carries this mark, so that its messages are
// known as the branch's even after the branch has been taken apart.
constexpr const char* kMark = "porthole-synced-sound";

void mark(GstElement* element)
{
    g_object_set_data(G_OBJECT(element), kMark, GINT_TO_POINTER(1));
}

// Each element that comes into the branch (the source's own, as it finds
// its way) is marked; the sound's sink follows the video's clock rather than
// offering its own: a pipeline that took the sink's clock at its next start
// (a seek, a resume) would run by a sound that has just been flushed.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer)
{
    mark(element);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "provide-clock"))
        g_object_set(element, "provide-clock", FALSE, nullptr);
}

} // namespace

SyncedSound* SyncedSound::create(GstElement* pipeline, const QUrl& url, bool bLive, bool bLowDelay, int volume,
                                 QString* error)
{
    QStringList missing;
    GstElement* source = GstRuntime::make("uridecodebin", &missing);
    GstElement* convert = GstRuntime::make("audioconvert", &missing);
    GstElement* resample = GstRuntime::make("audioresample", &missing);
    GstElement* level = GstRuntime::make("volume", &missing);
    GstElement* sink = GstRuntime::make("autoaudiosink", &missing);
    if (!missing.isEmpty()) {
        for (GstElement* e : {source, convert, resample, level, sink})
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
        *error = QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", "));
        return nullptr;
    }
    GstCaps* sound = gst_caps_from_string("audio/x-raw");
    g_object_set(source, "uri", url.toString(QUrl::FullyEncoded).toUtf8().constData(), "caps", sound,
                 "expose-all-streams", FALSE, nullptr);
    gst_caps_unref(sound);
    g_object_set(level, "volume", volume / 100.0, nullptr);
    if (bLowDelay)
        GstRuntime::shortenSoundBuffer(sink);
    auto* link = new SoundLink{{}, GST_ELEMENT(gst_object_ref(convert)), bLive};
    g_weak_ref_init(&link->pipeline, pipeline);
    g_signal_connect_data(source, "pad-added", G_CALLBACK(onSoundPad), link,
                          [](gpointer p, GClosure*) {
                              auto* done = static_cast<SoundLink*>(p);
                              g_weak_ref_clear(&done->pipeline);
                              gst_object_unref(done->convert);
                              delete done;
                          },
                          GConnectFlags(0));
    GstElement* bin = GST_ELEMENT(gst_object_ref_sink(gst_bin_new(nullptr)));
    // With a live video the branch gets ready on its own: the camera's
    // pipeline does not wait for it (nor lose its state and clock while it
    // does). A file's pipeline prerolls with it, at its start and at every
    // seek, as with any sink of its own.
    g_object_set(bin, "async-handling", gboolean(bLive), nullptr);
    g_signal_connect(bin, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    for (GstElement* e : {bin, source, convert, resample, level, sink})
        mark(e);
    gst_bin_add_many(GST_BIN(bin), source, convert, resample, level, sink, nullptr);
    gst_element_link_many(convert, resample, level, sink, nullptr);
    gst_bin_add(GST_BIN(pipeline), bin);
    gst_element_sync_state_with_parent(bin);
    return new SyncedSound(pipeline, bin, level, url);
}

SyncedSound::SyncedSound(GstElement* pipeline, GstElement* bin, GstElement* volume, const QUrl& url)
    : m_pPipeline(pipeline)
    , m_pBin(bin)
    , m_pVolume(volume)
    , m_strDisplayUrl(url.toDisplayString(QUrl::RemoveUserInfo))
{
}

SyncedSound::~SyncedSound()
{
    // Out of the pipeline as it runs (the branch is whole from its source to
    // its sink, so nothing of the video waits for it), then ended elsewhere:
    // its source may be waiting on the network.
    if (GST_ELEMENT_PARENT(m_pBin) == m_pPipeline)
        gst_bin_remove(GST_BIN(m_pPipeline), m_pBin);
    PipelineReaper::retire(m_pBin);
}

bool SyncedSound::owns(GstObject* source) const
{
    return source && (source == GST_OBJECT(m_pBin) || gst_object_has_as_ancestor(source, GST_OBJECT(m_pBin)));
}

bool SyncedSound::isPartOfOne(GstObject* source)
{
    return source && g_object_get_data(G_OBJECT(source), kMark);
}

qint64 SyncedSound::positionMs() const
{
    gint64 position = -1;
    return gst_element_query_position(m_pBin, GST_FORMAT_TIME, &position) && position >= 0 ? position / GST_MSECOND : -1;
}

qint64 SyncedSound::durationMs() const
{
    gint64 duration = -1;
    return gst_element_query_duration(m_pBin, GST_FORMAT_TIME, &duration) && duration >= 0 ? duration / GST_MSECOND : -1;
}

void SyncedSound::setVolume(int volume)
{
    g_object_set(m_pVolume, "volume", volume / 100.0, nullptr);
}
