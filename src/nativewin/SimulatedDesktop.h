#pragma once

// A desktop held in memory: top-level and child windows with titles, classes,
// rectangles, frames, styles, visibility, z-order with a topmost band, a
// foreground window, monitors and window regions. Tests script it and read it
// back; it is also the backend of a machine that has no real one.
//
// Our own widgets take part through handleOf(): their entry reads position,
// size and visibility from the widget and applies native moves, sizes,
// shows, hides and regions to it, so Qt calls and native calls see one
// window. Destroying a window first sends NativeMessage::Destroy to every
// one of our widgets inside it (nativeEvent), which may detach itself and
// survive. GUI thread only.

#include "NativeWindowSystem.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>

#include <optional>

class SimulatedDesktop : public QObject, public NativeWindowSystem
{
    Q_OBJECT

public:
    // Thread id of the GUI thread, which owns our own widgets.
    static constexpr quint32 GuiThreadId = 1;

    struct PositionCall {
        NativeHandle window = 0;
        NativeHandle insertAfter = 0;
        int x = 0, y = 0, width = 0, height = 0;
        quint32 flags = 0;
    };
    struct ThreadAttachment {
        quint32 fromThread = 0;
        quint32 toThread = 0;
        bool attach = false;
    };

    explicit SimulatedDesktop(QObject* parent = nullptr);
    ~SimulatedDesktop() override;

    // The production stand-in where there is no X display says that no
    // browser window can be found here; a scripted desktop (tests) can.
    void setHostsBrowserWindows(bool bHosts) { m_bHostsBrowsers = bHosts; }
    bool hostsBrowserWindows() const override { return m_bHostsBrowsers; }

    // The desktop of a machine without a real backend: one primary monitor
    // the size of the primary screen and no windows.
    static std::unique_ptr<SimulatedDesktop> forThisMachine();

    // ---- scripting ----------------------------------------------------------
    void addMonitor(const QRect& rect, bool primary);
    // "Shell_TrayWnd" along the bottom of the primary monitor with the start
    // button (class "Button") on it, and "Shell_SecondaryTrayWnd" along the
    // bottom of the first other monitor, if there is one. All topmost, shown.
    void addTaskbars(int height = 40);
    // A new window at the top of its band, shown. rect is in screen
    // coordinates for a top-level window, in the parent's client coordinates
    // for a child; frame is the border around the client area. A top-level
    // window gets a thread of its own unless one is given; a child shares its
    // parent's.
    NativeHandle createWindow(const QString& title, const QString& className, const QRect& rect,
                              NativeHandle parent = 0, const QMargins& frame = QMargins(), quint32 threadId = 0);
    void destroyWindow(NativeHandle window);
    void setWindowText(NativeHandle window, const QString& title);
    // Moves and sizes a window as its owner would (the rectangle as in createWindow).
    void setRect(NativeHandle window, const QRect& rect);
    void setVisible(NativeHandle window, bool visible);

    // ---- reading back -------------------------------------------------------
    QList<NativeHandle> topLevelWindows() const;        // top first
    QList<NativeHandle> children(NativeHandle window) const; // top first
    bool isTopmost(NativeHandle window) const;
    bool hasRegion(NativeHandle window) const;
    QList<PositionCall> positionCalls() const { return m_positionCalls; }
    QList<ThreadAttachment> threadAttachments() const { return m_threadAttachments; }
    void clearLogs();

    // ---- NativeWindowSystem ------------------------------------------------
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

private:
    struct Window {
        NativeHandle parent = 0;
        QList<NativeHandle> children; // top first
        QString title;
        QString className;
        QRect rect;                   // parent's client coordinates, or screen
        QMargins frame;
        quint32 style = 0;
        quint32 exStyle = 0;
        bool visible = true;
        bool topmost = false;
        std::optional<QRegion> region;
        quint32 threadId = 0;
        QPointer<QWidget> widget;     // set for our own widgets
    };

    Window* find(NativeHandle window);
    const Window* find(NativeHandle window) const;
    QList<NativeHandle>& siblingsOf(NativeHandle window);
    // Inserts at the top of the window's band (topmost or not) among its siblings.
    void placeAtTopOfBand(NativeHandle window);
    void unlink(NativeHandle window);
    QList<NativeHandle> subtree(NativeHandle window) const;
    void forget(NativeHandle window);
    void onWidgetDestroyed(QObject* object);

    QRect localRect(NativeHandle window) const;
    void setLocalGeometry(NativeHandle window, const QRect& rect);
    bool shown(NativeHandle window) const;
    void setShown(NativeHandle window, bool shown);
    QPoint clientOrigin(NativeHandle window) const; // screen

    QHash<NativeHandle, Window> m_windows;
    QList<NativeHandle> m_topLevel; // top first
    QHash<QObject*, NativeHandle> m_widgetHandles;
    QList<Monitor> m_monitors;
    NativeHandle m_foreground = 0;
    NativeHandle m_nextHandle = 0x10010;
    quint32 m_nextThreadId = 1000;
    QList<PositionCall> m_positionCalls;
    QList<ThreadAttachment> m_threadAttachments;
    bool m_bHostsBrowsers = true;
};
