#pragma once

// The event handlers installed with VC_InstallEventCallback, one per event
// type, and the raising of events through them. Thread-safe: an event may be
// raised on any thread; the handler runs on that thread, outside the lock.

#include "video_control.h"

#include <QMutex>

#include <array>

class QJsonObject;

class EventHub
{
public:
    VC_EventHandler install(int type, VC_EventHandler handler);
    // Returns false when no handler is installed for the type.
    bool raise(int type, QWidget* widget, const QJsonObject& event) const;

private:
    mutable QMutex m_mutex;
    std::array<VC_EventHandler, VC_EVENT_TYPE_COUNT> m_handlers{};
};
