#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <utility>

// What a poor network does to the video RTP a mount sends, on command:
// delay variation, random loss, a stall, one chosen lost packet. It acts on
// the packets between the payloader and the RTP session, so the receiver
// sees exactly what such a network gives it (gaps in the sequence numbers,
// packets late and bunched) over UDP and over RTSP-interleaved TCP alike;
// over TCP a loss stands for the packets a camera drops when its sending
// falls behind. The camera's RTCP and its sound are left alone.
//
// The camera's sinks send each packet at its time (gst-rtsp-server's rate
// control: the picture's capture time plus the pipeline's latency). A delay
// moves the packet's time (never before the packet ahead of it: a network
// path keeps the order), so the packet leaves that much later than it
// would have, and delays never add up: each counts from the packet's own
// time. A stall holds the payloader's thread (a queue before the payloader
// gives it one of its own); what was held then leaves at once.
//
// One NetworkDisturbance per mount holds what the commands set; every media
// of the mount is attached to it (a shared mount has one).
class NetworkDisturbance : public std::enable_shared_from_this<NetworkDisturbance>
{
public:
    NetworkDisturbance();

    // Each packet is delayed by delayMs ± jitterMs (uniform), in order.
    void setDelay(int delayMs, int jitterMs);
    // Each packet is lost with that probability (0 to 100 %).
    void setLoss(double percent);
    // Nothing leaves for ms milliseconds from now; then what was held leaves at once.
    void stall(int ms);
    // The next packet is lost.
    void loseNext();
    // The first packet with picture data (a slice) of the first picture
    // whose centre has that colour (I420 samples) is lost.
    void loseFirstPacketOfColour(uint8_t y, uint8_t u, uint8_t v);
    // Back to a clean network.
    void clear();
    // "delay D jitter J loss P lost N keyframe-requests K pictures M": what
    // is set, packets lost, key-frame requests, pictures sent (all media).
    std::string report() const;
    // Key-frame requests (RTCP PLI/FIR, turned by the camera's RTP session
    // into upstream force-key-unit events) that reached the payloader.
    uint64_t keyFrameRequests() const { return m_keyFrameRequests.load(); }

    // Puts a media under the disturbance: `source` is the raw video's
    // source pad, `enter` the sink pad of the queue before the payloader,
    // `payloaderSink` and `leave` the payloader's pads, of H.264 or H.265.
    void attach(GstPad* source, GstPad* enter, GstPad* payloaderSink, GstPad* leave, bool h265);

private:
    struct Link;
    static GstPadProbeReturn onPicture(GstPad* pad, GstPadProbeInfo* info, gpointer link);
    static GstPadProbeReturn onEnter(GstPad* pad, GstPadProbeInfo* info, gpointer link);
    static GstPadProbeReturn onLeave(GstPad* pad, GstPadProbeInfo* info, gpointer link);
    static GstPadProbeReturn onUpstream(GstPad* pad, GstPadProbeInfo* info, gpointer link);

    mutable std::mutex m_mutex; // guards what follows
    int m_delayMs = 0;
    int m_jitterMs = 0;
    double m_lossPercent = 0;
    int64_t m_stallUntilUs = 0;   // g_get_monotonic_time()
    uint64_t m_loseNext = 0;      // raised by loseNext(); each link keeps what it has seen
    uint64_t m_loseColour = 0;    // raised by loseFirstPacketOfColour()
    uint8_t m_colour[3] = {0, 0, 0};
    uint64_t m_lost = 0;
    std::atomic<uint64_t> m_keyFrameRequests{0};
    std::atomic<uint64_t> m_pictures{0};
    std::mt19937 m_random;
};
