#pragma once

// When a camera took the pictures of an RTSP stream, by the camera's own
// clock (what getOSDTime answers with "source": "rtcp"). The video packets
// carry the camera's RTP timestamps and are given the pipeline's timestamps
// (PTS); the camera's RTCP sender reports tie one RTP timestamp to its wall
// clock (NTP). A picture's PTS leads to the RTP timestamp of the packets that
// carried it, and the last sender report turns that into a time of day.
//
// Threads: the source's streaming thread notes the video packets, the RTSP
// source's thread hands over its RTP session manager, the GUI thread asks for
// a picture's time. They meet under the clock's own mutex; the statistics of
// the session manager are read outside it. The clock is part of what a
// pipeline shares with the GUI thread, so it lives as long as the pipeline.

#include <QList>
#include <QMutex>
#include <QtGlobal>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

class CaptureClock
{
    Q_DISABLE_COPY_MOVE(CaptureClock)

public:
    // A camera's sender report: its wall clock (NTP, 32.32 fixed point,
    // seconds since 1900) at one of its RTP timestamps, which tick
    // `clockRate` times a second.
    struct SenderReport {
        quint64 ntpTime = 0;
        quint32 rtpTime = 0;
        int clockRate = 0;
    };

    CaptureClock() = default;
    ~CaptureClock();

    // Notes the RTP timestamps of the video packets that leave that pad.
    void watchPackets(GstPad* pad);
    // Notes a video packet: its PTS and RTP timestamp. The packets of one
    // picture share a timestamp: the first of them counts.
    void notePacket(quint64 pts, quint32 rtpTime);
    // The RTSP source's RTP session manager, which holds the sender reports
    // (the first one handed over counts).
    void setSessionManager(GstElement* manager);

    // The RTP timestamp of the picture stamped `pts` (that of the last packet
    // noted at or before it); false when no packet noted, kept or valid leads there.
    bool rtpTimeOf(quint64 pts, quint32* rtpTime) const;
    // When the picture stamped `pts` was taken (ms since 1970, UTC), or -1
    // when its packets are not known or the camera has sent no report.
    qint64 captureTimeMs(quint64 pts) const;

    // When the picture of that RTP timestamp was taken by the report's clock
    // (ms since 1970, UTC). RTP timestamps wrap: a picture lies within half
    // their range before or after the report.
    static qint64 wallClockMs(const SenderReport& report, quint32 rtpTime);

private:
    struct Packet {
        quint64 pts;
        quint32 rtpTime;
    };
    // The camera's last sender report on its video session (90 kHz); false when none came yet.
    static bool senderReport(GstElement* manager, SenderReport* report);

    mutable QMutex m_mutex; // guards what follows
    QList<Packet> m_packets; // oldest first
    GstElement* m_pManager = nullptr; // reference
};
