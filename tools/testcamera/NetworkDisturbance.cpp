#include "NetworkDisturbance.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A stalled packet looks this often whether its pipeline is shutting down.
constexpr int64_t kHoldSliceUs = 5000;

bool nearSample(uint8_t a, uint8_t b)
{
    return std::abs(int(a) - int(b)) <= 12;
}

// Whether an H.264 or H.265 RTP packet carries (the start of) a slice of a
// picture, not an access unit delimiter, parameter set or SEI.
bool carriesSlice(GstBuffer* packet, bool h265)
{
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(packet, GST_MAP_READ, &rtp))
        return false;
    const auto* payload = static_cast<const uint8_t*>(gst_rtp_buffer_get_payload(&rtp));
    const guint size = gst_rtp_buffer_get_payload_len(&rtp);
    bool slice = false;
    if (!h265 && size >= 2) {
        const int type = payload[0] & 0x1F;
        const int inner = type == 28 ? payload[1] & 0x1F : type; // FU-A
        slice = inner >= 1 && inner <= 5;
    } else if (h265 && size >= 3) {
        const int type = (payload[0] >> 1) & 0x3F;
        const int inner = type == 49 ? payload[2] & 0x3F : type; // FU
        slice = inner < 32;
    }
    gst_rtp_buffer_unmap(&rtp);
    return slice;
}

} // namespace

// One media under the disturbance; its probes share it.
struct NetworkDisturbance::Link {
    std::shared_ptr<NetworkDisturbance> owner;
    bool h265 = false;
    std::mutex mutex; // guards what follows
    GstClockTime lastTime = GST_CLOCK_TIME_NONE; // the last packet's time, as moved by a delay
    uint64_t loseNextSeen = 0;
    uint64_t loseColourSeen = 0;
    // Pictures counted as they come from the source and out of the encoder,
    // which gives them out in order, one for one (no B frames), but with
    // times of its own.
    uint64_t rawPictures = 0;
    uint64_t encodedPictures = 0;
    uint64_t victimIndex = UINT64_MAX;         // the picture whose first packet is lost ...
    GstClockTime victim = GST_CLOCK_TIME_NONE; // ... and its time out of the encoder
};

NetworkDisturbance::NetworkDisturbance()
    : m_random(20261213u) // the same losses from run to run
{
}

void NetworkDisturbance::setDelay(int delayMs, int jitterMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = delayMs;
    m_jitterMs = jitterMs;
}

void NetworkDisturbance::setLoss(double percent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lossPercent = percent;
}

void NetworkDisturbance::stall(int ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stallUntilUs = g_get_monotonic_time() + int64_t(ms) * 1000;
}

void NetworkDisturbance::loseNext()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_loseNext;
}

void NetworkDisturbance::loseFirstPacketOfColour(uint8_t y, uint8_t u, uint8_t v)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_colour[0] = y;
    m_colour[1] = u;
    m_colour[2] = v;
    ++m_loseColour;
}

void NetworkDisturbance::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delayMs = m_jitterMs = 0;
    m_lossPercent = 0;
    m_stallUntilUs = 0;
}

std::string NetworkDisturbance::report() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char text[200];
    std::snprintf(text, sizeof text, "delay %d jitter %d loss %g lost %llu keyframe-requests %llu pictures %llu",
                  m_delayMs, m_jitterMs, m_lossPercent, static_cast<unsigned long long>(m_lost),
                  static_cast<unsigned long long>(m_keyFrameRequests.load()),
                  static_cast<unsigned long long>(m_pictures.load()));
    return text;
}

void NetworkDisturbance::attach(GstPad* source, GstPad* enter, GstPad* payloaderSink, GstPad* leave, bool h265)
{
    auto link = std::make_shared<Link>();
    link->owner = shared_from_this();
    link->h265 = h265;
    {
        // Commands given before this media was built are not its own.
        std::lock_guard<std::mutex> lock(m_mutex);
        link->loseNextSeen = m_loseNext;
        link->loseColourSeen = m_loseColour;
    }
    const auto add = [&link](GstPad* pad, GstPadProbeType type, GstPadProbeCallback callback) {
        gst_pad_add_probe(pad, type, callback, new std::shared_ptr<Link>(link),
                          [](gpointer p) { delete static_cast<std::shared_ptr<Link>*>(p); });
    };
    add(source, GST_PAD_PROBE_TYPE_BUFFER, onPicture);
    add(enter, GST_PAD_PROBE_TYPE_BUFFER, onEnter);
    add(payloaderSink, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstream);
    add(leave, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), onLeave);
}

GstPadProbeReturn NetworkDisturbance::onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    Link& link = **static_cast<std::shared_ptr<Link>*>(data);
    NetworkDisturbance& self = *link.owner;
    uint8_t wanted[3];
    uint64_t armed = 0;
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        armed = self.m_loseColour;
        std::copy(self.m_colour, self.m_colour + 3, wanted);
    }
    uint64_t index = 0;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        index = link.rawPictures++;
        if (armed == link.loseColourSeen)
            return GST_PAD_PROBE_OK;
    }
    // The centre of the raw picture (I420): the first picture with the new
    // colour, whichever frame the switch reached first.
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    GstVideoInfo video;
    const bool known = caps && gst_video_info_from_caps(&video, caps);
    if (caps)
        gst_caps_unref(caps);
    GstVideoFrame frame;
    if (!known || GST_VIDEO_INFO_FORMAT(&video) != GST_VIDEO_FORMAT_I420
        || !gst_video_frame_map(&frame, &video, buffer, GST_MAP_READ))
        return GST_PAD_PROBE_OK;
    const int x = GST_VIDEO_INFO_WIDTH(&video) / 2;
    const int y = GST_VIDEO_INFO_HEIGHT(&video) / 2;
    const auto sample = [&frame](int plane, int px, int py) {
        const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane))
            + py * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        return row[px];
    };
    const bool match = nearSample(sample(0, x, y), wanted[0]) && nearSample(sample(1, x / 2, y / 2), wanted[1])
        && nearSample(sample(2, x / 2, y / 2), wanted[2]);
    gst_video_frame_unmap(&frame);
    if (match) {
        std::lock_guard<std::mutex> lock(link.mutex);
        link.loseColourSeen = armed;
        link.victimIndex = index;
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn NetworkDisturbance::onEnter(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    Link& link = **static_cast<std::shared_ptr<Link>*>(data);
    const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(info));
    ++link.owner->m_pictures;
    std::lock_guard<std::mutex> lock(link.mutex);
    if (link.encodedPictures++ == link.victimIndex)
        link.victim = pts;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn NetworkDisturbance::onUpstream(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    Link& link = **static_cast<std::shared_ptr<Link>*>(data);
    if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
        ++link.owner->m_keyFrameRequests;
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn NetworkDisturbance::onLeave(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    Link& link = **static_cast<std::shared_ptr<Link>*>(data);
    NetworkDisturbance& self = *link.owner;
    const bool isList = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0;
    GstBufferList* list = isList ? GST_PAD_PROBE_INFO_BUFFER_LIST(info) : nullptr;
    GstBuffer* first = isList ? (gst_buffer_list_length(list) ? gst_buffer_list_get(list, 0) : nullptr)
                              : GST_PAD_PROBE_INFO_BUFFER(info);
    if (!first)
        return GST_PAD_PROBE_OK;
    const GstClockTime pts = GST_BUFFER_PTS(first);
    const guint count = isList ? gst_buffer_list_length(list) : 1;

    // Which of the packets are lost.
    std::vector<bool> lost(count, false);
    int delayUs = 0;
    int64_t stallUntilUs = 0;
    {
        std::lock_guard<std::mutex> lock(self.m_mutex);
        std::lock_guard<std::mutex> linkLock(link.mutex);
        guint from = 0;
        if (link.loseNextSeen != self.m_loseNext) {
            link.loseNextSeen = self.m_loseNext;
            lost[0] = true;
            from = 1;
        }
        if (GST_CLOCK_TIME_IS_VALID(link.victim) && pts == link.victim) {
            // The payloader gives a picture's packets in order: the first
            // with picture data in it (the delimiter and parameter sets
            // ahead of it would be missed by no decoder).
            for (guint i = 0; i < count; ++i) {
                GstBuffer* packet = isList ? gst_buffer_list_get(list, i) : first;
                if (carriesSlice(packet, link.h265)) {
                    link.victim = GST_CLOCK_TIME_NONE;
                    lost[i] = true;
                    from = std::max(from, i + 1);
                    break;
                }
            }
        }
        if (self.m_lossPercent > 0) {
            std::uniform_real_distribution<double> chance(0.0, 100.0);
            for (guint i = from; i < count; ++i)
                lost[i] = chance(self.m_random) < self.m_lossPercent;
        }
        for (bool l : lost)
            self.m_lost += l ? 1 : 0;
        if (self.m_delayMs > 0 || self.m_jitterMs > 0) {
            std::uniform_int_distribution<int> spread(-self.m_jitterMs * 1000, self.m_jitterMs * 1000);
            delayUs = std::max(0, self.m_delayMs * 1000 + spread(self.m_random));
        }
        stallUntilUs = self.m_stallUntilUs;
    }

    // A stall holds this thread: nothing leaves until it ends, then what
    // was held leaves at once (the sinks find its time passed).
    for (int64_t now = g_get_monotonic_time(); now < stallUntilUs && !GST_PAD_IS_FLUSHING(pad);
         now = g_get_monotonic_time())
        std::this_thread::sleep_for(std::chrono::microseconds(std::min(stallUntilUs - now, kHoldSliceUs)));

    // A delay moves the packet's time: the camera's sinks send each packet
    // at its time (gst-rtsp-server's rate control), so it leaves that much
    // later, without holding this thread and the packets behind it, and
    // never before the packet ahead of it.
    if (delayUs > 0) {
        std::lock_guard<std::mutex> lock(link.mutex);
        const auto shift = [&link, delayUs](GstBuffer* packet) {
            const GstClockTime time = GST_BUFFER_DTS_OR_PTS(packet);
            if (!GST_CLOCK_TIME_IS_VALID(time))
                return;
            GstClockTime moved = time + GstClockTime(delayUs) * GST_USECOND;
            if (GST_CLOCK_TIME_IS_VALID(link.lastTime))
                moved = std::max(moved, link.lastTime);
            link.lastTime = moved;
            if (GST_BUFFER_PTS_IS_VALID(packet))
                GST_BUFFER_PTS(packet) += moved - time;
            if (GST_BUFFER_DTS_IS_VALID(packet))
                GST_BUFFER_DTS(packet) += moved - time;
        };
        if (isList) {
            list = gst_buffer_list_make_writable(list);
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                shift(gst_buffer_list_get_writable(list, i));
            GST_PAD_PROBE_INFO_DATA(info) = list;
        } else {
            GstBuffer* packet = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            shift(packet);
            GST_PAD_PROBE_INFO_DATA(info) = packet;
        }
    }

    if (!isList)
        return lost[0] ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
    list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    if (std::find(lost.begin(), lost.end(), true) == lost.end())
        return GST_PAD_PROBE_OK;
    list = gst_buffer_list_make_writable(list);
    for (guint i = count; i-- > 0;)
        if (lost[i])
            gst_buffer_list_remove(list, i, 1);
    GST_PAD_PROBE_INFO_DATA(info) = list;
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}
