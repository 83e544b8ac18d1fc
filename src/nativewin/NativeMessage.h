#pragma once

// A message of the native window system addressed to one of our own widgets.
// Backends hand it to the widget's QWidget::nativeEvent with the event type
// NativeMessage::eventType() and a pointer to the message; a widget that
// handles it answers true. GUI thread.

#include "NativeWindowSystem.h"

#include <QByteArray>

class NativeMessage
{
public:
    // The window is being destroyed (a widget embedded in a window receives
    // this when that window goes away, before it is destroyed with it).
    static constexpr quint32 Destroy = 2;

    NativeHandle window = 0;
    quint32 message = 0;

    static QByteArray eventType();
    // Calls the widget's nativeEvent with this message; returns its answer.
    static bool deliver(QWidget* widget, const NativeMessage& message, long* result);
};
