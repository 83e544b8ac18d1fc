#include "CaptureClock.h"

#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

namespace {

// About ten seconds of pictures at 25 per second: far more than lie between
// a packet's arrival and its picture on the screen.
constexpr int kKeptPictures = 256;

GstPadProbeReturn onVideoPacket(GstPad*, GstPadProbeInfo* info, gpointer data)
{
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (buffer && GST_BUFFER_PTS_IS_VALID(buffer) && gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
        const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
        gst_rtp_buffer_unmap(&rtp);
        static_cast<CaptureClock*>(data)->notePacket(GST_BUFFER_PTS(buffer), timestamp);
    }
    return GST_PAD_PROBE_OK;
}

} // namespace

CaptureClock::~CaptureClock()
{
    if (m_pManager)
        gst_object_unref(m_pManager);
}

void CaptureClock::watchPackets(GstPad* pad)
{
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onVideoPacket, this, nullptr);
}

void CaptureClock::notePacket(quint64 pts, quint32 rtpTime)
{
    QMutexLocker lock(&m_mutex);
    if (m_packets.isEmpty() || m_packets.last().rtpTime != rtpTime)
        m_packets.append({pts, rtpTime});
    if (m_packets.size() > kKeptPictures)
        m_packets.removeFirst();
}

void CaptureClock::setSessionManager(GstElement* manager)
{
    QMutexLocker lock(&m_mutex);
    if (!m_pManager)
        m_pManager = GST_ELEMENT(gst_object_ref(manager));
}

bool CaptureClock::rtpTimeOf(quint64 pts, quint32* rtpTime) const
{
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return false;
    QMutexLocker lock(&m_mutex);
    bool bFound = false;
    for (const Packet& packet : m_packets)
        if (packet.pts <= pts) {
            *rtpTime = packet.rtpTime;
            bFound = true;
        }
    return bFound;
}

qint64 CaptureClock::captureTimeMs(quint64 pts) const
{
    quint32 rtpTime = 0;
    if (!rtpTimeOf(pts, &rtpTime))
        return -1;
    GstElement* manager = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (m_pManager)
            manager = GST_ELEMENT(gst_object_ref(m_pManager));
    }
    if (!manager)
        return -1;
    SenderReport report;
    const bool bReported = senderReport(manager, &report);
    gst_object_unref(manager);
    return bReported ? wallClockMs(report, rtpTime) : -1;
}

qint64 CaptureClock::wallClockMs(const SenderReport& report, quint32 rtpTime)
{
    constexpr qint64 kNtpToUnix = 2208988800LL; // seconds from 1900 to 1970
    const double reportSeconds
        = double(report.ntpTime >> 32) + double(report.ntpTime & 0xffffffffu) / 4294967296.0 - kNtpToUnix;
    const double delta = double(qint32(rtpTime - report.rtpTime)) / report.clockRate;
    return qint64((reportSeconds + delta) * 1000.0);
}

bool CaptureClock::senderReport(GstElement* manager, SenderReport* report)
{
    bool bFound = false;
    for (guint session = 0; session < 4 && !bFound; ++session) {
        GObject* rtpSession = nullptr;
        g_signal_emit_by_name(manager, "get-internal-session", session, &rtpSession);
        if (!rtpSession)
            continue;
        GValue sourcesValue = G_VALUE_INIT; // a GValueArray of the session's sources
        g_object_get_property(rtpSession, "sources", &sourcesValue);
        const auto* sources = static_cast<const GValueArray*>(g_value_get_boxed(&sourcesValue));
        for (guint i = 0; sources && i < sources->n_values && !bFound; ++i) {
            GObject* source = G_OBJECT(g_value_get_object(&sources->values[i]));
            GstStructure* stats = nullptr;
            g_object_get(source, "stats", &stats, nullptr);
            gboolean bSr = FALSE;
            gboolean bInternal = TRUE;
            guint64 ntp = 0;
            guint srRtp = 0;
            gint clockRate = 0;
            // The camera's sources only (ours is internal), on the video session.
            if (stats && gst_structure_get_boolean(stats, "have-sr", &bSr) && bSr
                && gst_structure_get_boolean(stats, "internal", &bInternal) && !bInternal
                && gst_structure_get_uint64(stats, "sr-ntptime", &ntp) && gst_structure_get_uint(stats, "sr-rtptime", &srRtp)
                && gst_structure_get_int(stats, "clock-rate", &clockRate) && clockRate == 90000) {
                *report = SenderReport{ntp, srRtp, clockRate};
                bFound = true;
            }
            if (stats)
                gst_structure_free(stats);
        }
        g_value_unset(&sourcesValue);
        g_object_unref(rtpSession);
    }
    return bFound;
}
