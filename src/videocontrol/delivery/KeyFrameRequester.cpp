#include "KeyFrameRequester.h"

#include <QLoggingCategory>
#include <QMutexLocker>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcDelivery)

KeyFrameRequester::~KeyFrameRequester()
{
    setSource(nullptr);
}

void KeyFrameRequester::setSource(GstPad* pad)
{
    GstPad* old = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        old = std::exchange(m_pSource, pad ? GST_PAD(gst_object_ref(pad)) : nullptr);
    }
    if (old)
        gst_object_unref(old);
}

void KeyFrameRequester::dropSource(GstPad* pad)
{
    GstPad* old = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (m_pSource != pad)
            return;
        old = std::exchange(m_pSource, nullptr);
    }
    if (old)
        gst_object_unref(old);
}

bool KeyFrameRequester::ask()
{
    GstPad* pad = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pSource)
            return false;
        const qint64 now = g_get_monotonic_time();
        if (m_lastAskedUs && now - m_lastAskedUs < qint64(kSpacingMs) * 1000) {
            m_bDue = true;
            return false;
        }
        m_lastAskedUs = now;
        m_bDue = false;
        pad = GST_PAD(gst_object_ref(m_pSource));
    }
    // Outside the lock: the event travels through the stream's RTP session.
    const bool bSent = gst_pad_push_event(pad, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(pad);
    qCDebug(lcDelivery) << "a key frame asked of the stream" << (bSent ? "" : "(it did not take it)");
    return bSent;
}

bool KeyFrameRequester::sendIfDue()
{
    return m_bDue.load() && ask();
}
