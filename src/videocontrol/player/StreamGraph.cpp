#include "StreamGraph.h"

#include "GstRuntime.h"
#include "ManagedPipeline.h"
#include "PipelineShared.h"
#include "VideoOutput.h"

#include <QMutexLocker>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>
#include <gst/video/video.h>

// The bus messages a player wants besides those of every pipeline, seen on
// the thread that posted them.
bool StreamGraph::wantedByPlayer(PipelineShared* shared, GstMessage* message)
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

namespace {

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

} // namespace

void StreamGraph::onRtpManager(GstElement*, GstElement* manager, gpointer data)
{
    static_cast<PipelineShared*>(data)->captureClock.setSessionManager(manager);
}

// The depayloader of highest rank for RTP of those caps (null when none).
namespace {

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
} // namespace

void StreamGraph::onSourcePad(GstElement*, GstPad* pad, gpointer data)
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

