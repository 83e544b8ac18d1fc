#pragma once

// The event handlers installed with VC_InstallEventCallback, one per event
// type, and the raising of events through them. Events are raised on the GUI
// thread: whatever happens on a pipeline's threads reaches the library's
// objects there first (the mailbox, queued signals), and those raise them.
// The handler runs outside the lock, so it may call back into the library.

#include "video_control.h"

#include <QMutex>

#include <array>

class QJsonObject;

class EventHub
{
public:
    VC_EventHandler install(int type, VC_EventHandler handler);
    // GUI thread. Returns false when no handler is installed for the type.
    bool raise(int type, QWidget* widget, const QJsonObject& event) const;

private:
    mutable QMutex m_mutex;
    std::array<VC_EventHandler, VC_EVENT_TYPE_COUNT> m_handlers{};
};
