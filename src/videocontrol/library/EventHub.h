#pragma once

// The event handlers installed with VC_InstallEventCallback, one per event
// type, and the raising of events through them. Events are raised on the GUI
// thread: whatever happens on a pipeline's threads reaches the library's
// objects there first (the mailbox, queued signals), and those raise them.
// The handler runs outside the lock, so it may call back into the library.

#include "video_control.h"

#include <QMutex>

#include <array>
#include <atomic>

class QJsonObject;

class EventHub
{
public:
    VC_EventHandler install(int type, VC_EventHandler handler);
    // GUI thread. Returns false when no handler is installed for the type.
    bool raise(int type, QWidget* widget, const QJsonObject& event) const;

    // The media handler (page rendering's media sockets); any thread.
    VC_MediaHandler installMedia(VC_MediaHandler handler) { return m_media.exchange(handler); }
    // Any thread (a streaming thread). Returns false when no handler is installed.
    bool deliverMedia(const QByteArray& token, const QByteArray& data) const;

private:
    std::atomic<VC_MediaHandler> m_media{nullptr};
    mutable QMutex m_mutex;
    std::array<VC_EventHandler, VC_EVENT_TYPE_COUNT> m_handlers{};
};
