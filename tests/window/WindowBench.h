#pragma once

// What the window tests stand on: a fresh simulated desktop (primary monitor
// 1920 x 1080 at the origin, a second one to its right, both taskbars), the
// scriptable library fake reset, and a real MessageDispatch that takes
// request texts and hands back the texts it emits. Tear-down destroys the
// window registry and carries out pending deferred deletions.

#include "NativeWindowSystem.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QRect>
#include <QString>

class MessageDispatch;
class SimulatedDesktop;
class WindowControl;

namespace NEVER_USE_ME {
class MainWindow;
}

class WindowBench
{
public:
    // A browser window's frame: title bar and borders around the client area.
    static const QMargins kBrowserFrame;
    // Where Chrome's page starts inside its client area (below tabs and toolbar).
    static const QPoint kRenderOffset;
    static const QRect kPrimary;
    static const QRect kSecondary;

    WindowBench();
    ~WindowBench();

    SimulatedDesktop& desktop() { return *m_pDesktop; }

    // A browser window showing the page: its title contains the text given.
    // With chromeChildren it has Chrome's render and compositor child windows.
    NativeHandle addBrowser(const QString& strTitle, const QString& strClass = QStringLiteral("Chrome_WidgetWin_1"),
                            const QRect& rect = QRect(100, 50, 1200, 800), bool bChromeChildren = true);
    NativeHandle renderWindowOf(NativeHandle hBrowser) const;
    NativeHandle compositorWindowOf(NativeHandle hBrowser) const;

    // Sends a request text through the dispatcher; returns what it emitted.
    QList<QPair<QString, QString>> send(const QString& strText);
    // Sends "window.<command>" with "sequence" and "uuid" plus the arguments,
    // and answers the parsed reply (an empty object when there was none).
    QJsonObject command(const QString& strCommand, const QString& strUUID, const QJsonObject& args = QJsonObject());
    void closePage(const QString& strUUID);

    WindowControl* window(const QString& strUUID) const;
    NEVER_USE_ME::MainWindow* player(const QString& strUUID) const;
    // The window's rectangle in its native parent's client area (screen for top-level).
    QRect localRect(const QString& strUUID) const;
    QRect screenRect(const QString& strUUID) const;

    // Everything the dispatcher emitted so far, as (uuid, text).
    QList<QPair<QString, QString>> emitted() const { return m_emitted; }
    void clearEmitted() { m_emitted.clear(); }

    // One tick of the registry's 15 ms and 100 ms timers, through its timerEvent.
    static void followTick();
    static void zOrderTick();
    static void flushDeletions();

private:
    SimulatedDesktop* m_pDesktop = nullptr;
    MessageDispatch* m_pDispatch = nullptr;
    QList<QPair<QString, QString>> m_emitted;
    int m_nSequence = 0;
};
