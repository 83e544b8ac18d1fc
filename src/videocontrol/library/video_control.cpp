// Entry points of the product's video library: every VC_ function of the
// contract, generated from its rows and handed to VideoControlLibrary, which
// runs the handler the row names.

#include "video_control.h"

#include "PlayerPainter.h"
#include "PlayerVideo.h"
#include "VideoControlLibrary.h"

#include <QJsonDocument>
#include <QMetaObject>

#define VC_DEFINE_WIDGET_DOC(name, handler) \
    QJsonDocument* VC_##name(QWidget* widget, const QJsonDocument* args) \
    { return VideoControlLibrary::instance().call(VideoControlLibrary::Function::name, widget, args); }
#define VC_DEFINE_DOC(name, handler) \
    QJsonDocument* VC_##name(const QJsonDocument* args) \
    { return VideoControlLibrary::instance().call(VideoControlLibrary::Function::name, nullptr, args); }
#define VC_DEFINE_WIDGET(name, handler) \
    QJsonDocument* VC_##name(QWidget* widget) \
    { return VideoControlLibrary::instance().call(VideoControlLibrary::Function::name, widget, nullptr); }
#define VC_DEFINE_NONE(name, handler) \
    QJsonDocument* VC_##name() \
    { return VideoControlLibrary::instance().call(VideoControlLibrary::Function::name, nullptr, nullptr); }

VC_FUNCTIONS_WIDGET_DOC(VC_DEFINE_WIDGET_DOC)
VC_FUNCTIONS_DOC(VC_DEFINE_DOC)
VC_FUNCTIONS_WIDGET(VC_DEFINE_WIDGET)
VC_FUNCTIONS_NONE(VC_DEFINE_NONE)

bool VC_IsWindowPlaying(QWidget* widget, int index)
{
    // A sub-window plays while it holds a stream (connecting, playing,
    // paused, reconnecting or at its end); the type-1 handler asks this on
    // the GUI thread, where the library raises every event.
    const PlayerVideo* video = PlayerVideo::of(widget);
    return video && video->stream(index);
}

bool VC_IsWindowHidden(QWidget* widget, int index)
{
    return VideoControlLibrary::instance().players().isHidden(widget, index);
}

int VC_WindowCount(QWidget* widget)
{
    return VideoControlLibrary::instance().players().count(widget);
}

namespace {

// Sub-windows shown or hidden: the painter draws the new cells, the streams
// move to them (on the player widget's thread, wherever the call comes from).
void showSubWindow(QWidget* widget, int index, bool bShow)
{
    VideoControlLibrary::instance().players().setHidden(widget, index, !bShow);
    PlayerPainter::repaint(widget);
    if (PlayerVideo* video = PlayerVideo::of(widget))
        QMetaObject::invokeMethod(video, [video] { video->relayout(); }, Qt::AutoConnection);
}

} // namespace

void VC_ShowWindow(QWidget* widget, int index)
{
    showSubWindow(widget, index, true);
}

void VC_HideWindow(QWidget* widget, int index)
{
    showSubWindow(widget, index, false);
}

void VC_SetWndColor(const QString& background, const QString& subBackground, const QString& border,
                    const QString& selectBorder)
{
    VideoControlLibrary::instance().setColors({background, subBackground, border, selectBorder});
}

void VC_Release(void* document)
{
    delete static_cast<QJsonDocument*>(document);
}

VC_EventHandler VC_InstallEventCallback(VC_EventType type, VC_EventHandler handler)
{
    return VideoControlLibrary::instance().events().install(type, handler);
}

VC_MediaHandler VC_InstallMediaCallback(VC_MediaHandler handler)
{
    return VideoControlLibrary::instance().events().installMedia(handler);
}
