#include "StreamRecorder.h"

#include "GstRuntime.h"
#include "ManagedPipeline.h"
#include "VcResult.h"

#include <QMutexLocker>

#include <gst/gst.h>

namespace {

// The parser that hands the muxer whole access units with their caps
// complete, for what the camera sends; null for what cannot be recorded.
const char* parserFor(const QString& caps)
{
    if (caps.startsWith(QLatin1String("video/x-h264")))
        return "h264parse";
    if (caps.startsWith(QLatin1String("video/x-h265")))
        return "h265parse";
    if (caps.startsWith(QLatin1String("image/jpeg")))
        return "jpegparse";
    if (caps.startsWith(QLatin1String("video/mpeg")))
        return "mpeg4videoparse";
    if (caps.startsWith(QLatin1String("audio/mpeg")))
        return "aacparse";
    if (caps.startsWith(QLatin1String("audio/x-opus")))
        return "opusparse";
    if (caps.startsWith(QLatin1String("audio/x-alaw")) || caps.startsWith(QLatin1String("audio/x-mulaw")))
        return "identity";
    return nullptr;
}

// Where a recording starts, shared by its gates: the running time of its
// first key frame, once the video's gate has seen it.
struct RecordingStart {
    std::atomic<bool> bStarted{false};
    std::atomic<GstClockTime> runningTime{GST_CLOCK_TIME_NONE};
};

// On a tee's pad to the recorder: drops what comes before the first key
// frame (a file starts with one), and everything once the recorder has failed.
// The recorder sees its streams' time begin at that key frame: the muxer
// takes its file's duration from the running time of the last picture, so
// without this a recording started a minute into the stream would say it
// lasts a minute longer than it does. The segment the tee hands on is held
// back until the first buffer that passes, and goes on shifted by the
// recording's start. Streaming thread of the tee's pad.
struct Gate {
    StreamRecorder::Guard* guard;
    RecordingStart* start; // kept by the recorder's bin
    bool bVideo;
    GstSegment segment{};
    bool bHaveSegment = false;
    bool bSegmentSent = false;
};

GstEvent* shiftedSegment(const Gate& gate)
{
    GstSegment segment = gate.segment;
    gst_segment_offset_running_time(&segment, GST_FORMAT_TIME, -GstClockTimeDiff(gate.start->runningTime.load()));
    return gst_event_new_segment(&segment);
}

GstPadProbeReturn onGate(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* gate = static_cast<Gate*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT)
            return GST_PAD_PROBE_OK;
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (segment->format != GST_FORMAT_TIME)
            return GST_PAD_PROBE_OK;
        gst_segment_copy_into(segment, &gate->segment);
        gate->bHaveSegment = true;
        if (!gate->bSegmentSent)
            return GST_PAD_PROBE_DROP; // goes on with the first buffer that passes
        // A new segment later in the recording: shifted like the first.
        GST_PAD_PROBE_INFO_DATA(info) = shiftedSegment(*gate);
        gst_event_unref(event);
        return GST_PAD_PROBE_OK;
    }
    if (gate->guard->failed() || !gate->bHaveSegment)
        return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    const GstClockTime runningTime = buffer
        ? gst_segment_to_running_time(&gate->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer))
        : GST_CLOCK_TIME_NONE;
    if (gate->bVideo && !gate->start->bStarted.load(std::memory_order_acquire) && buffer
        && !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT) && GST_CLOCK_TIME_IS_VALID(runningTime)) {
        gate->start->runningTime = runningTime;
        gate->start->bStarted.store(true, std::memory_order_release);
    }
    if (!gate->start->bStarted.load(std::memory_order_acquire))
        return GST_PAD_PROBE_DROP;
    // Nothing from before the start: it would lie before the file's beginning.
    if (!GST_CLOCK_TIME_IS_VALID(runningTime) || runningTime < gate->start->runningTime.load())
        return GST_PAD_PROBE_DROP;
    if (!gate->bSegmentSent) {
        gate->bSegmentSent = true;
        // Straight to the recorder, ahead of this buffer, past this probe.
        if (GstPad* peer = gst_pad_get_peer(pad)) {
            gst_pad_send_event(peer, shiftedSegment(*gate));
            gst_object_unref(peer);
        }
    }
    return GST_PAD_PROBE_OK;
}

// The end of stream has reached the file: the muxer has written all it will.
GstPadProbeReturn onFileEnd(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        ManagedPipeline::postApplication(static_cast<GstElement*>(data),
                                         gst_structure_new_empty(StreamRecorder::kRecordedMessage));
    }
    return GST_PAD_PROBE_OK;
}

// A request pad of the muxer for sound of those caps, or null when it takes none.
GstPad* soundPadOf(GstElement* mux, const QString& capsText)
{
    GstCaps* caps = gst_caps_from_string(capsText.toUtf8().constData());
    GstPad* pad = nullptr;
    for (const GList* it = gst_element_class_get_pad_template_list(GST_ELEMENT_GET_CLASS(mux)); it && !pad; it = it->next) {
        auto* templ = static_cast<GstPadTemplate*>(it->data);
        GstCaps* accepted = gst_pad_template_get_caps(templ);
        if (GST_PAD_TEMPLATE_DIRECTION(templ) == GST_PAD_SINK && GST_PAD_TEMPLATE_PRESENCE(templ) == GST_PAD_REQUEST
            && g_str_has_prefix(GST_PAD_TEMPLATE_NAME_TEMPLATE(templ), "audio") && gst_caps_can_intersect(accepted, caps))
            pad = gst_element_request_pad(mux, templ, nullptr, nullptr);
        gst_caps_unref(accepted);
    }
    gst_caps_unref(caps);
    return pad;
}

// Gives the bin a pad of that name for the element's sink pad.
void addGhostPad(GstElement* bin, GstElement* element, const char* name)
{
    GstPad* pad = gst_element_get_static_pad(element, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new(name, pad));
    gst_object_unref(pad);
}

void discard(std::initializer_list<GstElement*> elements)
{
    for (GstElement* e : elements)
        if (e)
            gst_object_unref(gst_object_ref_sink(e));
}

} // namespace

// ---- Guard ----

StreamRecorder::Guard::~Guard()
{
    if (m_pRunning)
        gst_object_unref(m_pRunning);
}

void StreamRecorder::Guard::noteError(GstObject* source)
{
    QMutexLocker lock(&m_mutex);
    if (source && m_pRunning && gst_object_has_as_ancestor(source, GST_OBJECT(m_pRunning)))
        m_bFailed = true;
}

void StreamRecorder::Guard::watch(GstElement* recorder)
{
    QMutexLocker lock(&m_mutex);
    m_bFailed = false;
    if (m_pRunning)
        gst_object_unref(m_pRunning);
    m_pRunning = GST_ELEMENT(gst_object_ref(recorder));
}

void StreamRecorder::Guard::forget()
{
    QMutexLocker lock(&m_mutex);
    if (m_pRunning)
        gst_object_unref(m_pRunning);
    m_pRunning = nullptr;
}

// ---- Taps ----

StreamRecorder::Taps::Taps(GstElement* video, GstElement* audio, const QString& videoCapsText, const QString& audioCapsText)
    : videoTee(video ? GST_ELEMENT(gst_object_ref(video)) : nullptr)
    , audioTee(audio ? GST_ELEMENT(gst_object_ref(audio)) : nullptr)
    , videoCaps(videoCapsText)
    , audioCaps(audioCapsText)
{
}

StreamRecorder::Taps::~Taps()
{
    for (GstElement* e : {videoTee, audioTee})
        if (e)
            gst_object_unref(e);
}

// ---- the recorder ----

std::unique_ptr<StreamRecorder> StreamRecorder::start(GstElement* pipeline, Guard* guard, const Taps& taps,
                                                      const QString& filePath, const QString& container, QJsonObject* result)
{
    const char* videoParser = parserFor(taps.videoCaps);
    if (!taps.videoTee || !videoParser) {
        *result = VcResult::failure(taps.videoTee ? VcResult::NotPossible : VcResult::NoPicture,
                                    taps.videoTee ? QStringLiteral("this video format cannot be recorded")
                                                  : QStringLiteral("no picture has arrived yet"));
        return nullptr;
    }
    std::unique_ptr<StreamRecorder> recorder(
        new StreamRecorder(pipeline, guard, filePath, container == QLatin1String("mkv")));
    QStringList missing;
    if (!recorder->addVideoBranch(videoParser, &missing)) {
        *result = VcResult::failure(VcResult::MissingElement,
                                    QStringLiteral("missing GStreamer elements: ") + missing.join(QLatin1String(", ")));
        return nullptr;
    }
    // Sound goes along where the container takes its format.
    recorder->m_bAudio = taps.audioTee && recorder->addSoundBranch(taps.audioCaps);
    if (!recorder->m_bVideoLinked) {
        *result = VcResult::failure(VcResult::NotPossible, QStringLiteral("this video format cannot go into that container"));
        return nullptr;
    }
    recorder->attach(taps);
    *result = VcResult::ok({{QStringLiteral("filepath"), filePath},
                            {QStringLiteral("audio"), recorder->m_bAudio},
                            {QStringLiteral("format"), recorder->m_bMatroska ? QStringLiteral("mkv") : QStringLiteral("mp4")}});
    return recorder;
}

StreamRecorder::StreamRecorder(GstElement* pipeline, Guard* guard, const QString& filePath, bool bMatroska)
    : m_pPipeline(pipeline)
    , m_pGuard(guard)
    , m_strPath(filePath)
    , m_bMatroska(bMatroska)
    , m_pBin(GST_ELEMENT(gst_object_ref_sink(gst_bin_new("recorder"))))
{
}

StreamRecorder::~StreamRecorder()
{
    gst_object_unref(m_pBin);
}

bool StreamRecorder::addVideoBranch(const char* parser, QStringList* missing)
{
    GstElement* queue = GstRuntime::make("queue", missing);
    GstElement* parse = GstRuntime::make(parser, missing);
    GstElement* mux = GstRuntime::make(m_bMatroska ? "matroskamux" : "mp4mux", missing);
    GstElement* sink = GstRuntime::make("filesink", missing);
    if (!missing->isEmpty()) {
        discard({queue, parse, mux, sink});
        return false;
    }
    if (!m_bMatroska)
        g_object_set(mux, "fragment-duration", guint(1000), nullptr); // a crash loses at most one second
    // Unbuffered: each fragment is on disk as soon as it is written, and a
    // full disk shows at once.
    g_object_set(sink, "location", m_strPath.toUtf8().constData(), "async", FALSE, "buffer-mode", 2, nullptr);
    gst_bin_add_many(GST_BIN(m_pBin), queue, parse, mux, sink, nullptr);
    gst_element_link(queue, parse);
    gst_element_link(mux, sink);
    m_bVideoLinked = gst_element_link(parse, mux);
    addGhostPad(m_pBin, queue, "video");
    GstPad* fileEnd = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(fileEnd, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onFileEnd, m_pPipeline, nullptr);
    gst_object_unref(fileEnd);
    m_pMux = mux;
    return true;
}

bool StreamRecorder::addSoundBranch(const QString& caps)
{
    const char* parser = parserFor(caps);
    if (!parser)
        return false;
    GstElement* queue = GstRuntime::make("queue");
    GstElement* parse = GstRuntime::make(parser);
    GstPad* muxPad = soundPadOf(m_pMux, caps);
    bool bLinked = false;
    if (queue && parse && muxPad) {
        gst_bin_add_many(GST_BIN(m_pBin), queue, parse, nullptr);
        GstPad* parseSrc = gst_element_get_static_pad(parse, "src");
        bLinked = gst_element_link(queue, parse) && gst_pad_link(parseSrc, muxPad) == GST_PAD_LINK_OK;
        gst_object_unref(parseSrc);
        addGhostPad(m_pBin, queue, "audio");
    } else {
        discard({queue, parse});
    }
    if (muxPad) {
        if (!bLinked)
            gst_element_release_request_pad(m_pMux, muxPad);
        gst_object_unref(muxPad);
    }
    return bLinked;
}

void StreamRecorder::attach(const Taps& taps)
{
    m_pGuard->watch(m_pBin);
    gst_bin_add(GST_BIN(m_pPipeline), m_pBin);
    gst_element_sync_state_with_parent(m_pBin);

    // The start goes with the bin: gates may look at it until the pipeline ends.
    auto* start = new RecordingStart;
    g_object_set_data_full(G_OBJECT(m_pBin), "porthole-start", start,
                           [](gpointer p) { delete static_cast<RecordingStart*>(p); });
    const auto tap = [&](GstElement* tee, const char* ghost, bool bVideo) {
        GstPad* teePad = gst_element_request_pad_simple(tee, "src_%u");
        auto* gate = new Gate{m_pGuard, start, bVideo};
        gst_segment_init(&gate->segment, GST_FORMAT_TIME);
        gst_pad_add_probe(teePad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM), onGate,
                          gate, [](gpointer p) { delete static_cast<Gate*>(p); });
        GstPad* target = gst_element_get_static_pad(m_pBin, ghost);
        gst_pad_link(teePad, target);
        gst_object_unref(target);
        gst_object_unref(teePad);
    };
    tap(taps.videoTee, "video", true);
    if (m_bAudio)
        tap(taps.audioTee, "audio", false);
}

bool StreamRecorder::owns(GstObject* source) const
{
    return source && gst_object_has_as_ancestor(source, GST_OBJECT(m_pBin));
}

void StreamRecorder::close()
{
    if (m_bClosing)
        return;
    m_bClosing = true;
    // Off the tees first, so that nothing follows the end of stream.
    GstIterator* pads = gst_element_iterate_sink_pads(m_pBin);
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        GstPad* ghost = GST_PAD(g_value_get_object(&item));
        if (GstPad* teePad = gst_pad_get_peer(ghost)) {
            gst_pad_unlink(teePad, ghost);
            if (GstElement* tee = gst_pad_get_parent_element(teePad)) {
                gst_element_release_request_pad(tee, teePad);
                gst_object_unref(tee);
            }
            gst_object_unref(teePad);
        }
        gst_pad_send_event(ghost, gst_event_new_eos());
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
}

void StreamRecorder::takeOut()
{
    close();
    gst_element_set_state(m_pBin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_pPipeline), m_pBin);
    m_pGuard->forget();
}
