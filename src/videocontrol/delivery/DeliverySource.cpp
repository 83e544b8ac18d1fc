#include "DeliverySource.h"

#include "DeliveryFeed.h"
#include "GstRuntime.h"
#include "ManagedPipeline.h"

#include <gst/gst.h>
#include <gst/video/video.h>

namespace {

// The delivery's streaming threads: a key-frame request that came up to the
// app source of forwarded pictures (the page's PLI or FIR, or the
// delivery's own) goes on to the camera through the feed.
GstPadProbeReturn onUpstreamAtSource(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
        (*static_cast<std::shared_ptr<DeliveryFeed>*>(data))->askForKeyFrame();
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onFirstCaps(GstPad* pad, GstPadProbeInfo* info, gpointer messageName)
{
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    gchar* text = gst_caps_to_string(caps);
    GstElement* element = GST_ELEMENT(GST_PAD_PARENT(pad));
    gst_element_post_message(
        element, gst_message_new_application(
                     GST_OBJECT(element),
                     gst_structure_new(static_cast<const char*>(messageName), "caps", G_TYPE_STRING, text, nullptr)));
    g_free(text);
    return GST_PAD_PROBE_REMOVE;
}

void setUpH264Encoder(GstElement* encoder, GstElement* profile, int keyInterval)
{
    // Encoded once, for any browser and at once: the constrained baseline
    // profile is what every browser decodes (hardware decoders and
    // OpenH264 included) and has no B-frames, so no picture waits for a
    // later one; zerolatency and ultrafast keep the encoder from holding
    // pictures back and its cost low. A key frame about every second:
    // a page starts (or recovers from a loss) at a key frame, so that is
    // the longest it waits, as with the cameras' own streams.
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    g_object_set(encoder, "key-int-max", guint(qMax(1, keyInterval)), nullptr);
    GstCaps* caps = gst_caps_from_string("video/x-h264, profile=(string)constrained-baseline");
    g_object_set(profile, "caps", caps, nullptr);
    gst_caps_unref(caps);
}

void setUpVp8Encoder(GstElement* encoder, int keyInterval)
{
    // Real time, no look-ahead (no picture waits for later ones); a lost
    // packet spoils a partition, not the picture. With cpu-used 8 and one
    // thread it costs one to three times x264's ultrafast at 720p; cpu-used
    // 16 with two threads cost ten times more when measured.
    g_object_set(encoder, "deadline", gint64(1), "cpu-used", 8, "lag-in-frames", 0, "threads", 1,
                 "keyframe-max-dist", qMax(1, keyInterval), "target-bitrate", 2000000, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "partitions");
}

} // namespace

DeliverySource::DeliverySource(const DeliveryPlan& plan, std::shared_ptr<DeliveryFeed> feed, QStringList* missing)
    : m_plan(plan)
    , m_pFeed(std::move(feed))
{
    m_pAppSource = GstRuntime::make("appsrc", missing);
    if (m_pAppSource)
        g_object_set(m_pAppSource, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, nullptr);
    m_chain.push_back(m_pAppSource);
    const bool bH264 = plan.codec == VideoCodec::H264;
    if (plan.bTranscode) {
        m_chain.push_back(GstRuntime::make("videoconvert", missing));
        GstElement* encoder = GstRuntime::make(bH264 ? "x264enc" : "vp8enc", missing);
        m_chain.push_back(encoder);
        if (bH264) {
            GstElement* profile = GstRuntime::make("capsfilter", missing);
            m_chain.push_back(profile);
            if (encoder && profile)
                setUpH264Encoder(encoder, profile, plan.keyInterval);
        } else if (encoder) {
            setUpVp8Encoder(encoder, plan.keyInterval);
        }
    }
    if (bH264)
        m_chain.push_back(GstRuntime::make("h264parse", missing));
}

DeliverySource::~DeliverySource()
{
    disconnectFeed();
    if (!m_bAdded)
        for (GstElement* e : m_chain)
            if (e)
                gst_object_unref(gst_object_ref_sink(e));
}

bool DeliverySource::addTo(GstElement* pipeline)
{
    m_bAdded = true;
    bool bLinked = true;
    GstElement* previous = nullptr;
    for (GstElement* e : m_chain) {
        gst_bin_add(GST_BIN(pipeline), e);
        bLinked = bLinked && (!previous || gst_element_link(previous, e));
        previous = e;
    }
    if (!m_plan.bTranscode) {
        // A transcode's encoder makes the key frames asked for itself; forwarded ones are the camera's.
        GstPad* pad = gst_element_get_static_pad(m_pAppSource, "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamAtSource,
                          new std::shared_ptr<DeliveryFeed>(m_pFeed),
                          [](gpointer p) { delete static_cast<std::shared_ptr<DeliveryFeed>*>(p); });
        gst_object_unref(pad);
    }
    return bLinked;
}

void DeliverySource::connectFeed()
{
    m_pFeed->connect(m_plan.bTranscode ? DeliveryFeed::Input::Pictures : DeliveryFeed::Input::Encoded, m_pAppSource);
}

void DeliverySource::disconnectFeed()
{
    if (m_pFeed)
        m_pFeed->disconnect(m_pAppSource);
}

void DeliverySource::askForKeyFrame(GstPad* pad)
{
    // As an RTCP FIR or PLI asks: the parameter sets with it.
    gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void DeliverySource::postFirstCaps(GstPad* pad, const char* messageName)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onFirstCaps, const_cast<char*>(messageName), nullptr);
}
