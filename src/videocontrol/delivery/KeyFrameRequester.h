#pragma once

// The one way a stream asks its camera for a key frame: an upstream
// force-key-unit event pushed on the video depayloader's sink pad, which the
// stream's RTP session sends to the camera as RTCP FIR/PLI (cameras whose
// SDP offers no a=rtcp-fb ignore it). Whoever wants a key frame of the
// stream asks here: the live profile on a lost packet, a page's delivery
// when it starts, when its peer connects, when its muxer waits, and when
// the browser's own PLI/FIR comes up to it.
//
// At most one request per kSpacingMs: one asked for sooner is marked due
// and sent by the next sendIfDue() after that time (the feed calls it with
// each picture it hands over), unless a key frame came meanwhile
// (keyFrameSeen()).
//
// One per stream (shared by its pipelines, a reconnection's too, and its
// delivery); any thread. Pushing an event is thread-safe, so nobody else
// touches the stream's objects.

#include <QMutex>

#include <atomic>

typedef struct _GstPad GstPad;

class KeyFrameRequester
{
public:
    static constexpr int kSpacingMs = 500;

    KeyFrameRequester() = default;
    ~KeyFrameRequester();
    KeyFrameRequester(const KeyFrameRequester&) = delete;
    KeyFrameRequester& operator=(const KeyFrameRequester&) = delete;

    // The pad requests go up from (a reference is taken), and its end with
    // its pipeline (only while it is still that pad: a reconnection's
    // pipeline may have set its own).
    void setSource(GstPad* pad);
    void dropSource(GstPad* pad);

    // Asks now, or marks the request due; false when nothing was sent.
    bool ask();
    bool sendIfDue();
    void keyFrameSeen() { m_bDue = false; }

private:
    QMutex m_mutex; // guards what follows
    GstPad* m_pSource = nullptr;
    qint64 m_lastAskedUs = 0; // monotonic; 0 for never
    std::atomic<bool> m_bDue{false};
};
