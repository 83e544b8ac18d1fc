#pragma once

// Calls into the video library through its VC_ entry points, and the events it
// raises, as the tests make and read them:
//
//     take(VC_Play(widget, doc({{"url", url}, {"wndIndex", 0}})));
//     call(VC_SetLayout, widget, {{"layout", 4}});
//     VC_InstallEventCallback(VC_EVENT_DELIVERY, recordEvent);
//     eventsOf(VC_EVENT_DELIVERY, widget);

#include "video_control.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

class QWidget;

// The object of a document the library returned (empty for none); the document goes back to the library.
inline QJsonObject take(QJsonDocument* doc)
{
    if (!doc)
        return QJsonObject();
    const QJsonObject o = doc->object();
    VC_Release(doc);
    return o;
}

// An argument document for one call (it lives to the end of the call's statement).
struct Args {
    QJsonDocument document;
    operator const QJsonDocument*() const { return &document; }
};
inline Args doc(const QJsonObject& o)
{
    return Args{QJsonDocument(o)};
}

// A function of a widget and an argument document, called and its result taken.
using WidgetCall = QJsonDocument* (*)(QWidget*, const QJsonDocument*);
inline QJsonObject call(WidgetCall function, QWidget* widget, const QJsonObject& args = {})
{
    return take(function(widget, doc(args)));
}

// Events as the library raises them (GUI thread), in order, once recordEvent is installed as their handler.
struct RaisedEvent {
    int type;
    QWidget* widget;
    QJsonObject event;
};
inline QList<RaisedEvent> g_events;

inline void recordEvent(int type, QWidget* widget, const QJsonDocument* event)
{
    g_events.append({type, widget, event->object()});
}

// The events of one type a widget raised so far, in order.
inline QList<QJsonObject> eventsOf(int type, QWidget* widget)
{
    QList<QJsonObject> out;
    for (const RaisedEvent& raised : qAsConst(g_events))
        if (raised.type == type && raised.widget == widget)
            out.append(raised.event);
    return out;
}
