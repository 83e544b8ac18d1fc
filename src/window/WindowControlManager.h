#pragma once

// Registry of the plugin windows, one per page uuid; carries out the window
// commands on them, relays their player-event signals to the module
// dispatchers, and runs the two passes that keep each window in step with its
// browser window: follow the browser, and stacking order with settling after
// a move. Where the desktop reports changes (X11), both passes run when it
// reports one about the browser windows — once per turn of the event loop —
// and the stacking timer runs only while a window settles after a move of
// its browser; elsewhere (the simulated desktop) two timers drive them, 15 ms
// and 100 ms. Nothing runs while no window is registered, so that the idle
// service is not woken. Process-wide singleton that lives on the GUI thread;
// its first instance() must come from there.

#include "CSingleton.h"

#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

class WindowControl;
struct VideoCommand;

class WindowControlManager : public QObject, public Base::CSingleton<WindowControlManager>
{
    Q_OBJECT
    friend class Base::CSingleton<WindowControlManager>;

public:
    // The work of one window command: reads its arguments from the request
    // and acts on the window (null for commands that need none). Returns the
    // keys to put over the reply's base keys (none on success).
    using Operation = QJsonObject (WindowControlManager::*)(const QJsonObject& request, WindowControl* pWindow);
    // Window: the command acts on the request's window. NativeWindow: on its
    // native window; a page-rendered window has none (the page places its
    // videos), so the command succeeds and does nothing.
    enum class Lookup { None, Window, NativeWindow };

    ~WindowControlManager() override;

    WindowControl* findWindow(const QString& strUUID) const;
    void addWindow(const QString& strUUID, WindowControl* pWindow);
    void removeWindow(const QString& strUUID);

    // The frame of every window command: request text in, compact reply text
    // out. With Lookup::Window, a uuid without a window does nothing and
    // reports success.
    QString runCommand(const QString& strRequest, Lookup lookup, Operation operation);

    // Window commands.
    QJsonObject createWnd(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject showWnd(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject hideWnd(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject destroyWnd(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject setWndGeometry(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject setWndZOrder(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject setWndCover(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject updateParentWnd(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject getLocalServiceVersion(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject cuttingPartWindow(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject repairPartWindow(const QJsonObject& request, WindowControl* pWindow);
    QJsonObject setWindowSelected(const QJsonObject& request, WindowControl* pWindow);

    // The page's connection has ended: release its plugin window, if any, and
    // the windows its earlier "createWnd" requests made.
    void closePageWindow(const QString& strUUID);

    // A video command: the reply text of the request for the plugin window of
    // its "uuid" (window-bound commands) or for no window, empty when nothing
    // was done (text not JSON, no such window).
    QString videoCommand(const VideoCommand& command, const QString& strRequest);

    // The passes, one tick each.
    void followParentWnds();
    void handleUpdateWndZOrder();
    // The running timers' ids; 0 while no window needs them.
    int followTimerId() const { return m_nFollowTimerId; }
    int zOrderTimerId() const { return m_nZOrderTimerId; }

signals:
    void sigWindowSelected(QString strRet);
    void sigDrawEnd(QString strRet);
    void sigNetStreamEvent(QString strRet);
    void sigVoiceInfo(QString strRet);
    void sigAudioInfoEvent(QString strRet);
    void sigFisheyePTZEvent(QString strRet);
    void sigFullScreenChange(QString strRet);
    void sigMouseEvent(QString strRet);
    void sigUploadAlarmInfo(QString strRet);
    void sigPageEvent(QString strRet);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    WindowControlManager();

    // Stops the window's playback, closes it and drops it from the registry.
    void releaseWindow(const QString& strUUID, bool bDestroyedWnd);
    QList<WindowControl*> registeredWindows() const;
    QList<WindowControl*> nativeWindows() const;
    static bool browserWindowFound(const QString& strUUID, const QString& strClassName, const QString& strParentWnd);
    // Starts the timers a registered window needs, stops them when none does;
    // tells the desktop which browser windows to watch.
    void updateTimers();
    // The desktop reported a change about the watched windows: both passes.
    void onDesktopChanged();

    // A window that was deleted behind the registry's back reads as none.
    QMap<QString, QPointer<WindowControl>> m_mapWindows;
    // Windows that addWindow registered another one over: released with the page.
    QMultiMap<QString, QPointer<WindowControl>> m_mapReplaced;
    int m_nFollowTimerId = 0;
    int m_nZOrderTimerId = 0;
};
