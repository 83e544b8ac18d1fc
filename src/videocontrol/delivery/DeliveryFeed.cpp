#include "DeliveryFeed.h"

#include <QLoggingCategory>
#include <QMutexLocker>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcDelivery)

namespace {

// How far a delivery may fall behind before its input is dropped: some
// pictures of a camera (a second or so) encoded, a few decoded (each one is
// a whole picture held), some sound.
constexpr guint64 kMaxQueued[DeliveryFeed::kInputs] = {50, 3, 50};

// A sink's samples to the feed: pulled in any case, passed on when taken.
template <DeliveryFeed::Input input>
GstFlowReturn onSample(GstAppSink* sink, gpointer data)
{
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    (*static_cast<std::shared_ptr<DeliveryFeed>*>(data))->push(input, sample, GST_ELEMENT(sink));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

GstElement* DeliveryFeed::makeSink(const std::shared_ptr<DeliveryFeed>& feed, Input input)
{
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return nullptr;
    GstAppSinkCallbacks callbacks{};
    switch (input) {
    case Input::Encoded:
        // Pictures as the camera sent them are not dropped: each one counts for those after it.
        callbacks.new_sample = &onSample<Input::Encoded>;
        g_object_set(sink, "sync", TRUE, "async", FALSE, "max-buffers", 0, "drop", FALSE, nullptr);
        break;
    case Input::Pictures:
        // The end of the video branch: it prerolls, and late pictures count against the stream.
        callbacks.new_sample = &onSample<Input::Pictures>;
        g_object_set(sink, "sync", TRUE, "max-buffers", 1, "drop", TRUE, "qos", TRUE, nullptr);
        break;
    case Input::Sound:
        callbacks.new_sample = &onSample<Input::Sound>;
        g_object_set(sink, "sync", TRUE, "async", FALSE, "max-buffers", 0, "drop", FALSE, nullptr);
        break;
    }
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<DeliveryFeed>(feed),
                               [](gpointer p) { delete static_cast<std::shared_ptr<DeliveryFeed>*>(p); });
    return sink;
}

DeliveryFeed::~DeliveryFeed()
{
    disconnectAll();
}

void DeliveryFeed::connect(Input input, GstElement* appSource)
{
    QMutexLocker lock(&m_mutex);
    Target& target = m_targets[size_t(input)];
    if (target.source)
        gst_object_unref(target.source);
    target.source = appSource ? GST_ELEMENT(gst_object_ref(appSource)) : nullptr;
    target.bWaitForKey = true;
    m_wanted[size_t(input)] = appSource != nullptr;
}

void DeliveryFeed::disconnect(GstElement* appSource)
{
    for (Input input : {Input::Encoded, Input::Pictures, Input::Sound}) {
        QMutexLocker lock(&m_mutex);
        if (appSource && m_targets[size_t(input)].source == appSource) {
            lock.unlock();
            connect(input, nullptr);
        }
    }
}

void DeliveryFeed::disconnectAll()
{
    for (Input input : {Input::Encoded, Input::Pictures, Input::Sound})
        connect(input, nullptr);
}

void DeliveryFeed::push(Input input, GstSample* sample, GstElement* from)
{
    if (!wants(input))
        return;
    if (input == Input::Encoded)
        m_pKeyFrames->sendIfDue();
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    QMutexLocker lock(&m_mutex);
    Target& target = m_targets[size_t(input)];
    if (!target.source)
        return;
    const bool bKey = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    if (input == Input::Encoded && bKey)
        m_pKeyFrames->keyFrameSeen(); // whoever asked has it now
    if (input == Input::Encoded && target.bWaitForKey && !bKey) {
        // A delivery that plays and waits: the camera's next key frame may be far off.
        const bool bAsk = GST_STATE(target.source) == GST_STATE_PLAYING
            && gst_app_src_get_current_level_buffers(GST_APP_SRC(target.source)) < kMaxQueued[size_t(input)];
        lock.unlock();
        if (bAsk)
            askForKeyFrame();
        return;
    }
    // Until the delivery plays, its running time means nothing yet.
    if (GST_STATE(target.source) != GST_STATE_PLAYING
        || gst_app_src_get_current_level_buffers(GST_APP_SRC(target.source)) >= kMaxQueued[size_t(input)]) {
        target.bWaitForKey = true;
        return;
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(running))
        return;
    const GstClockTime clockTime = running + gst_element_get_base_time(from);
    const GstClockTime base = gst_element_get_base_time(target.source);
    if (clockTime < base)
        return;
    target.bWaitForKey = false;
    const GstClockTimeDiff shift = GstClockTimeDiff(clockTime - base) - GstClockTimeDiff(pts);
    // A new buffer object over the same memory: only the times differ.
    GstBuffer* moved = gst_buffer_make_writable(gst_buffer_ref(buffer));
    GST_BUFFER_PTS(moved) = GstClockTime(GstClockTimeDiff(pts) + shift);
    if (GST_BUFFER_DTS_IS_VALID(moved)) {
        const GstClockTimeDiff dts = GstClockTimeDiff(GST_BUFFER_DTS(moved)) + shift;
        GST_BUFFER_DTS(moved) = dts >= 0 ? GstClockTime(dts) : 0;
    }
    GstSample* out = gst_sample_new(moved, gst_sample_get_caps(sample), nullptr, nullptr);
    gst_buffer_unref(moved);
    gst_app_src_push_sample(GST_APP_SRC(target.source), out);
    gst_sample_unref(out);
}
