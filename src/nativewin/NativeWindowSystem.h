#pragma once

// The desktop's window services as the plugin windows need them: finding and
// inspecting top-level and child windows, parenting, styles, position and
// stacking order, visibility, foreground and input attachment, monitors and
// window regions. Handles are plain integers; 0 means none.
//
// One backend serves the whole process. It is chosen once, at start-up, with
// install(); until something is installed, instance() supplies the default
// backend (see NativeWindowSystem.cpp). Every call is made on the GUI thread.

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QWidget;

using NativeHandle = quintptr;

class NativeWindowSystem
{
public:
    // Stacking targets accepted by setWindowPos in place of a window handle.
    static constexpr NativeHandle InsertTop = 0;
    static constexpr NativeHandle InsertBottom = 1;
    static constexpr NativeHandle InsertTopMost = NativeHandle(-1);
    static constexpr NativeHandle InsertNoTopMost = NativeHandle(-2);

    // setWindowPos flags.
    enum PositionFlag : quint32 {
        NoSize = 0x1,
        NoMove = 0x2,
        NoZOrder = 0x4,
        NoActivate = 0x10,
        ShowWindowFlag = 0x40,
        HideWindowFlag = 0x80,
    };

    // showWindow commands.
    enum ShowCommand { Hide = 0, Show = 5 };

    // Style bits the plugin windows read or set.
    static constexpr quint32 StyleClipSiblings = 0x04000000;
    static constexpr quint32 ExStyleNoRedirectionBitmap = 0x00200000;

    enum class Relation { FirstChild, NextSibling, PreviousInZOrder };

    struct Monitor {
        bool valid = false;
        QRect rect;         // screen coordinates
        bool primary = false;
    };

    virtual ~NativeWindowSystem() = default;

    // The backend of this process; creates the default one on first use.
    static NativeWindowSystem* instance();
    // Replaces the backend (the previous one is deleted). Meant for start-up
    // and for tests; windows created under the previous backend keep stale
    // handles, which every call treats as "no such window".
    static void install(std::unique_ptr<NativeWindowSystem> system);

    // Whether the windows of other programs (a browser's) can be found and a
    // plugin window laid over them. False where the service has no display of
    // windows to share: a Wayland session or no display at all.
    virtual bool hostsBrowserWindows() const { return true; }

    // ---- hearing of changes ------------------------------------------------
    // Whether the desktop tells when something about the watched windows
    // changes (they move, are resized, shown, hidden, re-parented, destroyed
    // or retitled; the focus or the stacking order changes). Where it does,
    // the plugin windows follow those reports; where it does not (a desktop
    // without events), they poll on timers.
    virtual bool reportsChanges() const { return false; }
    // The windows whose changes matter now (the plugin windows' browser
    // windows); each call replaces the previous set. A backend that reports
    // changes watches them and their ancestors up to the desktop.
    virtual void watchWindows(const QVector<NativeHandle>& windows) { Q_UNUSED(windows); }
    // Called on the GUI thread after something concerning the watched
    // windows changed: at most once per turn of the event loop, however many
    // changes the turn brought. One handler for the process, kept across
    // backends; an empty one stops the calls.
    static void setChangeHandler(std::function<void()> handler);

    // The native window of one of our own widgets (creating it if need be).
    virtual NativeHandle handleOf(QWidget* widget) = 0;

    // Top-level windows from the top of the z-order down; stops as soon as
    // the callback returns false.
    virtual void enumWindows(const std::function<bool(NativeHandle)>& callback) = 0;
    virtual QString windowText(NativeHandle window) = 0;
    virtual QString className(NativeHandle window) = 0;
    // First top-level window of that class, in z-order.
    virtual NativeHandle findWindow(const QString& className) = 0;
    virtual NativeHandle relative(NativeHandle window, Relation relation) = 0;
    virtual NativeHandle parent(NativeHandle window) = 0;
    // newParent 0 makes the window top-level. False when either handle is
    // not a window or newParent lies inside the window.
    virtual bool setParent(NativeHandle window, NativeHandle newParent) = 0;

    virtual quint32 style(NativeHandle window) = 0;
    virtual quint32 setStyle(NativeHandle window, quint32 style) = 0;   // returns the previous value
    virtual quint32 exStyle(NativeHandle window) = 0;
    virtual quint32 setExStyle(NativeHandle window, quint32 exStyle) = 0;

    // insertAfter: a sibling handle or one of the Insert markers. Position
    // and size are in the parent's client coordinates (screen for top-level).
    virtual bool setWindowPos(NativeHandle window, NativeHandle insertAfter, int x, int y, int width,
                              int height, quint32 flags) = 0;
    // Returns whether the window was visible before.
    virtual bool showWindow(NativeHandle window, ShowCommand command) = 0;
    virtual bool isWindow(NativeHandle window) = 0;
    // The window and all its ancestors are shown.
    virtual bool isWindowVisible(NativeHandle window) = 0;
    // Screen rectangle of the whole window; false (and rect left alone) when
    // the handle is not a window.
    virtual bool windowRect(NativeHandle window, QRect* rect) = 0;
    // Client area at (0, 0) with its size.
    virtual bool clientRect(NativeHandle window, QRect* rect) = 0;
    virtual bool clientToScreen(NativeHandle window, QPoint* point) = 0;

    virtual NativeHandle foregroundWindow() = 0;
    virtual bool setForegroundWindow(NativeHandle window) = 0;
    virtual quint32 windowThreadId(NativeHandle window) = 0;
    virtual quint32 currentThreadId() = 0;
    virtual bool attachThreadInput(quint32 fromThread, quint32 toThread, bool attach) = 0;

    // The monitor nearest to the window (the primary one for no window).
    virtual Monitor monitorFromWindow(NativeHandle window) = 0;

    // Window regions, in window coordinates. windowRegion answers false when
    // the window has no region (it is visible as a whole).
    virtual bool windowRegion(NativeHandle window, QRegion* region) = 0;
    virtual bool setWindowRegion(NativeHandle window, const QRegion& region, bool redraw) = 0;

protected:
    // For backends: hands a change to the handler (the backend coalesces).
    static void reportChange();

    // The monitor with the largest share of the window, else the closest one;
    // for no window (null) the primary monitor, else the first.
    static Monitor nearestMonitor(const QVector<Monitor>& monitors, const QRect* windowRect);
};
