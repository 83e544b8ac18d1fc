#include "PlayerEventHandlers.h"

#include "Envelope.h"
#include "LogCategories.h"
#include "MainWindow.h"
#include "video_control.h"

#include <QJsonDocument>
#include <QMetaObject>

using NEVER_USE_ME::MainWindow;

namespace {

enum class Log { None, Event, Notification };

// How a notification is made from one event type.
struct EventRoute {
    int type;
    const char* cmd;
    bool addUuid;           // "uuid" = the player widget's object name
    const char* wrapKey;    // the whole event under this key; null: the event's keys merged
    bool addDrawType;       // "type": "ended" for event type 2, else "selected"
    void (MainWindow::*signal)(QString);
    Log log;
    const char* logPrefix;
};

const EventRoute kRoutes[] = {
    {VC_EVENT_WINDOW_SELECTED, "window.onGetSelectWndInfo", true, nullptr, false,
     &MainWindow::sigWindowSelected, Log::Notification, "An window is selected:"},
    {VC_EVENT_DRAW_ENDED, "video.onDrawCallback", true, "shapeInfo", true, &MainWindow::sigDrawEnd, Log::Event,
     nullptr},
    {VC_EVENT_NET_STREAM, "window.onPluginEventHandler", true, nullptr, false, &MainWindow::sigNetStreamEvent,
     Log::Event, nullptr},
    {VC_EVENT_FISHEYE_PTZ, "window.onFisheyePTZInfo", true, nullptr, false, &MainWindow::sigFisheyePTZEvent,
     Log::None, nullptr},
    {VC_EVENT_MOUSE, "window.onMouseEvent", true, "mouseInfo", false, &MainWindow::sigMouseEvent, Log::Event,
     nullptr},
    {VC_EVENT_DRAW, "video.onDrawEvent", true, nullptr, false, &MainWindow::sigDrawEnd, Log::Event, nullptr},
    {VC_EVENT_DRAW_EX, "video.onDrawEvent", true, nullptr, false, &MainWindow::sigDrawEnd, Log::Event, nullptr},
    {VC_EVENT_VOICE_INFO, "video.onGetVoiceInfo", false, nullptr, false, &MainWindow::sigVoiceInfo, Log::Event,
     nullptr},
    {VC_EVENT_AUDIO_INFO, "window.onPluginEventHandler", false, nullptr, false, &MainWindow::sigAudioInfoEvent,
     Log::Event, nullptr},
    {VC_EVENT_UPLOAD_ALARM, "window.onUploadAlarmInfo", false, nullptr, false, &MainWindow::sigUploadAlarmInfo,
     Log::Event, "uploadAlarmInfoCallback: "},
    {VC_EVENT_DELIVERY, "video.onDelivery", true, nullptr, false, &MainWindow::sigPageEvent, Log::Event, nullptr},
    {VC_EVENT_PAGE_VIEW, "video.onPageView", true, nullptr, false, &MainWindow::sigPageEvent, Log::None, nullptr},
};

const EventRoute* routeOf(int type)
{
    for (const EventRoute& route : kRoutes)
        if (route.type == type)
            return &route;
    return nullptr;
}

QString compactText(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void toggleFullScreen(QWidget* pWidget, const QJsonObject& event)
{
    auto* player = qobject_cast<MainWindow*>(pWidget);
    if (!player)
        return;
    const int nWndIndex = Envelope::readInt(event, QStringLiteral("wndIndex"));
    // Widgets change on the GUI thread only: run there, at once when we are on it.
    QMetaObject::invokeMethod(player, [player, nWndIndex] { player->onFullScreenToggle(nWndIndex); });
}

} // namespace

void PlayerEventHandlers::install()
{
    VC_InstallEventCallback(VC_EVENT_FULLSCREEN_TOGGLE, &PlayerEventHandlers::onPlayerEvent);
    for (const EventRoute& route : kRoutes)
        VC_InstallEventCallback(VC_EventType(route.type), &PlayerEventHandlers::onPlayerEvent);
}

void PlayerEventHandlers::onPlayerEvent(int nEventType, QWidget* pWidget, const QJsonDocument* pEvent)
{
    const QJsonObject event = pEvent ? pEvent->object() : QJsonObject();
    if (nEventType == VC_EVENT_FULLSCREEN_TOGGLE) {
        toggleFullScreen(pWidget, event);
        return;
    }
    const EventRoute* route = routeOf(nEventType);
    if (!route)
        return;
    if (route->log == Log::Event) {
        if (route->logPrefix)
            qCDebug(lcWindow).noquote() << route->logPrefix << compactText(event);
        else
            qCDebug(lcWindow).noquote() << compactText(event);
    }
    auto* player = qobject_cast<MainWindow*>(pWidget);
    if (!player)
        return;

    QJsonObject notification{
        {QStringLiteral("cmd"), QLatin1String(route->cmd)},
        {QStringLiteral("errorCode"), 0},
        {QStringLiteral("errorModule"), QString()},
    };
    if (route->addUuid)
        notification.insert(QStringLiteral("uuid"), player->objectName());
    if (route->addDrawType)
        notification.insert(QStringLiteral("type"),
                            nEventType == VC_EVENT_DRAW_ENDED ? QStringLiteral("ended") : QStringLiteral("selected"));
    if (route->wrapKey) {
        notification.insert(QLatin1String(route->wrapKey), event);
    } else {
        for (auto it = event.begin(); it != event.end(); ++it)
            notification.insert(it.key(), it.value());
    }
    const QString text = Envelope::indented(notification);
    if (route->log == Log::Notification)
        qCDebug(lcWindow).noquote() << route->logPrefix << text;
    emit(player->*(route->signal))(text);
}
