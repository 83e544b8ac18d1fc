#pragma once

// The native-window layer on an X11 desktop, spoken through Qt's own xcb
// connection (so that our requests and Qt's stay in one ordered stream).
// Handles are X window ids; 0 means none.
//
// Top-level windows are the client windows: in the window manager's stacking
// order (_NET_CLIENT_LIST_STACKING) when an EWMH window manager runs, the
// root's children otherwise; withdrawn windows follow the shown ones. Titles
// come from _NET_WM_NAME or WM_NAME, classes from WM_CLASS (the class part).
// Stacking goes through the window manager (_NET_RESTACK_WINDOW, the
// _NET_WM_STATE_ABOVE state for the topmost band, _NET_ACTIVE_WINDOW) when one
// runs, straight to the server otherwise; a place next to a sibling is reached
// with raises and lowers, which every window manager honours (openbox ignores
// the sibling of a restack request). Monitors come from RandR, regions
// are the XShape bounding and input shapes, and the panel that Windows calls
// the taskbar is the dock window (_NET_WM_WINDOW_TYPE_DOCK) of a monitor.
// Window styles and per-thread input queues have no X11 counterpart: styles
// read as 0, and the client process that owns a window stands for its thread.
//
// Our own widgets keep the handle their native window had when handleOf()
// first saw them, and everything that moves, sizes, shows, hides or
// re-parents them goes through Qt, so Qt always knows where they are. When
// the window one of them is embedded in is destroyed, X destroys ours with it;
// this backend then gives the widget a new native window (top-level, not
// mapped, same handle, same region) and delivers NativeMessage::Destroy to it,
// which is what the plugin windows expect from a window that goes away.
// Requests on windows that vanished in between fail quietly: ours are checked
// requests, whose errors come back to the caller and never reach Qt's event
// queue, and the errors of Qt's own requests about a window of ours that
// vanished are expected and filtered out. X errors never end the process.
//
// Changes are reported, not polled (reportsChanges()): the watched windows
// and each of their ancestors up to the root (a window manager's frames among
// them, chosen anew after a re-parenting) tell of their moves, sizes, mapping,
// re-parenting and destruction; the watched windows themselves of their titles,
// states and focus; the root of the active window and the stacking order.
// Whatever a turn of the event loop brings from the server is one report,
// made after the turn from a queued call. Our own windows' events are Qt's
// and report nothing: they are what the plugin windows did themselves.
//
// A shown top-level window of ours that moves into another window first
// leaves the window manager's frame, as ICCCM asks: it is withdrawn, and the
// move completes when the window manager has put it back under the root (or
// after kReleaseWaitMs if it never does) — from the event loop, never waiting.
// Until then parent() answers the window it goes to.
// The application must run on the xcb platform (isAvailable()). GUI thread only.

#include "NativeWindowSystem.h"

#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <optional>

class QWindow;

class X11WindowSystem : public QObject, public NativeWindowSystem, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // Class name under which our own windows are reported (the one Qt gives
    // them on Windows), so that the plugin-window logic can tell them apart.
    static const QString OwnWindowClass;

    // Uses the xcb connection of the running Qt application; the application
    // must run on the xcb platform (see isAvailable()).
    explicit X11WindowSystem(QObject* parent = nullptr);
    ~X11WindowSystem() override;

    // True when the application runs on the xcb platform.
    static bool isAvailable();

    // Whether an EWMH window manager runs. The answer is kept until the root's
    // _NET_SUPPORTING_WM_CHECK changes or the window it names is destroyed.
    bool hasWindowManager();

    // ---- NativeWindowSystem ------------------------------------------------
    bool reportsChanges() const override { return m_connection != nullptr; }
    void watchWindows(const QVector<NativeHandle>& windows) override;
    NativeHandle handleOf(QWidget* widget) override;
    void enumWindows(const std::function<bool(NativeHandle)>& callback) override;
    QString windowText(NativeHandle window) override;
    QString className(NativeHandle window) override;
    NativeHandle findWindow(const QString& className) override;
    NativeHandle relative(NativeHandle window, Relation relation) override;
    NativeHandle parent(NativeHandle window) override;
    bool setParent(NativeHandle window, NativeHandle newParent) override;
    quint32 style(NativeHandle window) override;
    quint32 setStyle(NativeHandle window, quint32 style) override;
    quint32 exStyle(NativeHandle window) override;
    quint32 setExStyle(NativeHandle window, quint32 exStyle) override;
    bool setWindowPos(NativeHandle window, NativeHandle insertAfter, int x, int y, int width, int height,
                      quint32 flags) override;
    bool showWindow(NativeHandle window, ShowCommand command) override;
    bool isWindow(NativeHandle window) override;
    bool isWindowVisible(NativeHandle window) override;
    bool windowRect(NativeHandle window, QRect* rect) override;
    bool clientRect(NativeHandle window, QRect* rect) override;
    bool clientToScreen(NativeHandle window, QPoint* point) override;
    NativeHandle foregroundWindow() override;
    bool setForegroundWindow(NativeHandle window) override;
    quint32 windowThreadId(NativeHandle window) override;
    quint32 currentThreadId() override;
    bool attachThreadInput(quint32 fromThread, quint32 toThread, bool attach) override;
    Monitor monitorFromWindow(NativeHandle window) override;
    bool windowRegion(NativeHandle window, QRegion* region) override;
    bool setWindowRegion(NativeHandle window, const QRegion& region, bool redraw) override;

    // ---- QAbstractNativeEventFilter -----------------------------------------
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct OwnWindow {
        QPointer<QWidget> widget;
        xcb_window_t current = 0;      // the native window the widget has now
        std::optional<QRegion> region; // last region set, given again to a new native window
        bool hidePending = false;      // hidden by setWindowPos, unmapped when this turn ends
    };

    // ---- handles --------------------------------------------------------------
    OwnWindow* ownWindow(NativeHandle window);
    // The X window behind a handle (0 for a handle that cannot be one).
    xcb_window_t xid(NativeHandle window);
    // The handle under which a window is known: ours keep their first id.
    NativeHandle handleFor(xcb_window_t window);

    // ---- reading the server -------------------------------------------------------
    bool exists(xcb_window_t window);
    bool isMapped(xcb_window_t window);
    bool hasProperty(xcb_window_t window, xcb_atom_t property);
    // Children of a window, bottom first; false when it is not a window.
    bool children(xcb_window_t window, QVector<xcb_window_t>* out, xcb_window_t* parentOut = nullptr);
    xcb_window_t xParent(xcb_window_t window);
    // Shown client windows, top first (the window manager's list, or the root's children).
    QVector<xcb_window_t> stackingOrder();
    // All top-level windows, top first: the stacking order, then withdrawn ones.
    QVector<xcb_window_t> topLevelWindows();
    NativeHandle topLevelOf(NativeHandle window);
    bool isDock(xcb_window_t window);
    bool hasState(xcb_window_t window, xcb_atom_t state);
    QVector<Monitor> monitors();

    // ---- changing it ------------------------------------------------------------------
    bool check(xcb_void_cookie_t cookie);
    // A round trip: the server has carried out every request sent so far.
    void sync();
    bool setOwnParent(NativeHandle handle, OwnWindow& own, xcb_window_t newParent);
    // Hides the widget (if shown), gives its window the new parent and shows it again.
    void moveOwn(QWidget* widget, QWindow* target);
    // The move of a window that a window manager was asked to let go of, once it has (or the wait is over).
    void finishRelease(NativeHandle handle, quint64 serial);
    QWindow* foreignWindow(xcb_window_t window);
    void dropUnusedForeignWindows();
    // Hides one of our windows when this turn of the event loop ends, unless
    // it is shown again before.
    void hideAfterThisTurn(NativeHandle handle, OwnWindow& own);
    static bool ownVisible(const OwnWindow& own);
    void restack(NativeHandle window, NativeHandle insertAfter);
    bool stack(xcb_window_t window, xcb_window_t sibling, xcb_stack_mode_t mode, bool topLevel);
    void setKeepAbove(NativeHandle window, bool above);
    bool applyRegion(xcb_window_t window, const QRegion& region);

    // ---- destruction of a window we live in ----------------------------------------------
    void onDestroyNotify(xcb_window_t window);
    void rescue(NativeHandle handle);
    void rememberVanished(xcb_window_t window);

    // ---- hearing of changes ------------------------------------------------------------------
    // Our client's event mask on a foreign window: what watching it, standing
    // in for it as a parent and the window manager check need together.
    bool selectEvents(xcb_window_t window);
    // The ancestors of the watched windows, up to the root; selects on them anew.
    void rebuildWatch();
    // The current native window of one of our widgets.
    bool isOwn(xcb_window_t window) const;
    // Whether the event concerns the watched windows.
    bool concernsWatched(const xcb_generic_event_t* event);
    // One report after this turn of the event loop.
    void scheduleReport();

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    int m_screen = 0;
    xcb_ewmh_connection_t m_ewmh = {};
    bool m_ewmhReady = false;
    xcb_atom_t m_atomWmState = 0;
    bool m_hasShape = false;
    bool m_hasMonitors = false; // RandR 1.5

    QHash<NativeHandle, OwnWindow> m_own;
    // Stand-ins that Qt needs to make a foreign window the parent of one of ours.
    QHash<xcb_window_t, QPointer<QWindow>> m_foreignWindows;
    // Windows destroyed lately: errors about them are expected, not news.
    QVector<xcb_window_t> m_vanished;
    QElapsedTimer m_lastVanishedError;

    // Windows of ours on their way out of a window manager's frame, with the
    // window they go to (null: none, they stay top-level).
    struct PendingRelease {
        QPointer<QWindow> target;
        quint64 serial = 0;
    };
    QHash<NativeHandle, PendingRelease> m_releasing;
    quint64 m_releaseSerial = 0;

    // The watched windows, and the masks selected on them and their ancestors.
    QVector<xcb_window_t> m_watched;
    QHash<xcb_window_t, uint32_t> m_watchMasks;
    bool m_watchStale = false;
    bool m_reportQueued = false;

    bool m_wmKnown = false;
    bool m_wmPresent = false;
    xcb_window_t m_wmCheckWindow = 0;
};
