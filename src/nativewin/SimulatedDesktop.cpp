#include "SimulatedDesktop.h"

#include "NativeMessage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <climits>
#include <utility>

namespace {
// Class name of our own windows, as the platform integration names them.
const QString kOwnWindowClass = QStringLiteral("Qt5QWindowIcon");
} // namespace

SimulatedDesktop::SimulatedDesktop(QObject* parent)
    : QObject(parent)
{
}

SimulatedDesktop::~SimulatedDesktop() = default;

std::unique_ptr<SimulatedDesktop> SimulatedDesktop::forThisMachine()
{
    auto desktop = std::make_unique<SimulatedDesktop>();
    const QScreen* screen = QGuiApplication::primaryScreen();
    desktop->addMonitor(screen ? screen->geometry() : QRect(0, 0, 1920, 1080), true);
    return desktop;
}

// ---- scripting ---------------------------------------------------------------

void SimulatedDesktop::addMonitor(const QRect& rect, bool primary)
{
    Monitor monitor;
    monitor.valid = true;
    monitor.rect = rect;
    monitor.primary = primary;
    m_monitors.append(monitor);
}

void SimulatedDesktop::addTaskbars(int height)
{
    for (const Monitor& monitor : qAsConst(m_monitors)) {
        const QRect bar(monitor.rect.left(), monitor.rect.bottom() - height + 1, monitor.rect.width(), height);
        NativeHandle tray = 0;
        if (monitor.primary && !findWindow(QStringLiteral("Shell_TrayWnd"))) {
            tray = createWindow(QString(), QStringLiteral("Shell_TrayWnd"), bar);
            const NativeHandle start =
                createWindow(QStringLiteral("Start"), QStringLiteral("Button"), QRect(bar.topLeft(), QSize(height, height)));
            find(start)->topmost = true;
            unlink(start);
            placeAtTopOfBand(start);
        } else if (!monitor.primary && !findWindow(QStringLiteral("Shell_SecondaryTrayWnd"))) {
            tray = createWindow(QString(), QStringLiteral("Shell_SecondaryTrayWnd"), bar);
        }
        if (tray) {
            find(tray)->topmost = true;
            unlink(tray);
            placeAtTopOfBand(tray);
        }
    }
}

NativeHandle SimulatedDesktop::createWindow(const QString& title, const QString& className, const QRect& rect,
                                            NativeHandle parent, const QMargins& frame, quint32 threadId)
{
    const Window* parentWindow = parent ? find(parent) : nullptr;
    if (parent && !parentWindow)
        return 0;
    const NativeHandle handle = m_nextHandle;
    m_nextHandle += 0x10;
    Window w;
    w.parent = parent;
    w.title = title;
    w.className = className;
    w.rect = rect;
    w.frame = frame;
    w.threadId = threadId ? threadId : (parentWindow ? parentWindow->threadId : m_nextThreadId++);
    m_windows.insert(handle, w);
    placeAtTopOfBand(handle);
    return handle;
}

void SimulatedDesktop::destroyWindow(NativeHandle window)
{
    if (!find(window))
        return;
    // Our widgets inside hear of it first and may leave the window.
    for (NativeHandle h : subtree(window)) {
        const Window* w = find(h);
        if (w && w->widget) {
            NativeMessage message;
            message.window = h;
            message.message = NativeMessage::Destroy;
            NativeMessage::deliver(w->widget, message, nullptr);
        }
    }
    const QList<NativeHandle> doomed = subtree(window);
    for (NativeHandle h : doomed) {
        Window* w = find(h);
        if (w && w->widget) {
            // The widget outlives its native window, hidden.
            w->widget->hide();
            m_widgetHandles.remove(w->widget);
        }
    }
    unlink(window);
    for (NativeHandle h : doomed)
        forget(h);
}

void SimulatedDesktop::setWindowText(NativeHandle window, const QString& title)
{
    if (Window* w = find(window)) {
        if (w->widget)
            w->widget->setWindowTitle(title);
        else
            w->title = title;
    }
}

void SimulatedDesktop::setRect(NativeHandle window, const QRect& rect)
{
    if (find(window))
        setLocalGeometry(window, rect);
}

void SimulatedDesktop::setVisible(NativeHandle window, bool visible)
{
    if (find(window))
        setShown(window, visible);
}

// ---- reading back --------------------------------------------------------------

QList<NativeHandle> SimulatedDesktop::topLevelWindows() const
{
    return m_topLevel;
}

QList<NativeHandle> SimulatedDesktop::children(NativeHandle window) const
{
    const Window* w = find(window);
    return w ? w->children : QList<NativeHandle>();
}

bool SimulatedDesktop::isTopmost(NativeHandle window) const
{
    const Window* w = find(window);
    return w && w->topmost;
}

bool SimulatedDesktop::hasRegion(NativeHandle window) const
{
    const Window* w = find(window);
    return w && w->region.has_value();
}

void SimulatedDesktop::clearLogs()
{
    m_positionCalls.clear();
    m_threadAttachments.clear();
}

// ---- internals -----------------------------------------------------------------

SimulatedDesktop::Window* SimulatedDesktop::find(NativeHandle window)
{
    const auto it = m_windows.find(window);
    return it == m_windows.end() ? nullptr : &*it;
}

const SimulatedDesktop::Window* SimulatedDesktop::find(NativeHandle window) const
{
    const auto it = m_windows.constFind(window);
    return it == m_windows.constEnd() ? nullptr : &*it;
}

QList<NativeHandle>& SimulatedDesktop::siblingsOf(NativeHandle window)
{
    Window* w = find(window);
    if (w && w->parent)
        if (Window* p = find(w->parent))
            return p->children;
    return m_topLevel;
}

void SimulatedDesktop::placeAtTopOfBand(NativeHandle window)
{
    Window* w = find(window);
    if (!w)
        return;
    if (w->parent)
        w->topmost = false; // only top-level windows have a topmost band
    QList<NativeHandle>& siblings = siblingsOf(window);
    siblings.removeAll(window);
    int index = 0;
    if (!w->topmost)
        while (index < siblings.size() && isTopmost(siblings.at(index)))
            ++index;
    siblings.insert(index, window);
}

void SimulatedDesktop::unlink(NativeHandle window)
{
    siblingsOf(window).removeAll(window);
}

QList<NativeHandle> SimulatedDesktop::subtree(NativeHandle window) const
{
    QList<NativeHandle> out;
    if (!find(window))
        return out;
    out.append(window);
    for (int i = 0; i < out.size(); ++i)
        if (const Window* w = find(out.at(i)))
            out.append(w->children);
    return out;
}

void SimulatedDesktop::forget(NativeHandle window)
{
    if (m_foreground == window)
        m_foreground = 0;
    m_windows.remove(window);
}

void SimulatedDesktop::onWidgetDestroyed(QObject* object)
{
    const NativeHandle handle = m_widgetHandles.take(object);
    if (!handle || !find(handle))
        return;
    // The native window goes with its widget, and whatever was inside it.
    const QList<NativeHandle> doomed = subtree(handle);
    unlink(handle);
    for (NativeHandle h : doomed)
        forget(h);
}

QRect SimulatedDesktop::localRect(NativeHandle window) const
{
    const Window* w = find(window);
    if (!w)
        return QRect();
    return w->widget ? w->widget->geometry() : w->rect;
}

void SimulatedDesktop::setLocalGeometry(NativeHandle window, const QRect& rect)
{
    Window* w = find(window);
    if (!w)
        return;
    if (w->widget)
        w->widget->setGeometry(rect);
    else
        w->rect = rect;
}

bool SimulatedDesktop::shown(NativeHandle window) const
{
    const Window* w = find(window);
    if (!w)
        return false;
    return w->widget ? w->widget->isVisible() : w->visible;
}

void SimulatedDesktop::setShown(NativeHandle window, bool visible)
{
    Window* w = find(window);
    if (!w)
        return;
    if (w->widget)
        w->widget->setVisible(visible);
    else
        w->visible = visible;
}

QPoint SimulatedDesktop::clientOrigin(NativeHandle window) const
{
    const Window* w = find(window);
    if (!w)
        return QPoint();
    const QPoint parentOrigin = w->parent ? clientOrigin(w->parent) : QPoint();
    return parentOrigin + localRect(window).topLeft() + QPoint(w->frame.left(), w->frame.top());
}

// ---- NativeWindowSystem -----------------------------------------------------------

NativeHandle SimulatedDesktop::handleOf(QWidget* widget)
{
    if (!widget)
        return 0;
    if (const NativeHandle known = m_widgetHandles.value(widget))
        return known;
    const NativeHandle handle = m_nextHandle;
    m_nextHandle += 0x10;
    Window w;
    w.className = kOwnWindowClass;
    w.threadId = GuiThreadId;
    w.widget = widget;
    m_windows.insert(handle, w);
    m_widgetHandles.insert(widget, handle);
    placeAtTopOfBand(handle);
    connect(widget, &QObject::destroyed, this, &SimulatedDesktop::onWidgetDestroyed);
    return handle;
}

void SimulatedDesktop::enumWindows(const std::function<bool(NativeHandle)>& callback)
{
    const QList<NativeHandle> windows = m_topLevel; // the callback may change the desktop
    for (NativeHandle h : windows)
        if (find(h) && !callback(h))
            return;
}

QString SimulatedDesktop::windowText(NativeHandle window)
{
    const Window* w = find(window);
    if (!w)
        return QString();
    return w->widget ? w->widget->windowTitle() : w->title;
}

QString SimulatedDesktop::className(NativeHandle window)
{
    const Window* w = find(window);
    return w ? w->className : QString();
}

NativeHandle SimulatedDesktop::findWindow(const QString& className)
{
    for (NativeHandle h : qAsConst(m_topLevel))
        if (find(h)->className.compare(className, Qt::CaseInsensitive) == 0)
            return h;
    return 0;
}

NativeHandle SimulatedDesktop::relative(NativeHandle window, Relation relation)
{
    const Window* w = find(window);
    if (!w)
        return 0;
    if (relation == Relation::FirstChild)
        return w->children.value(0, 0);
    const QList<NativeHandle>& siblings = siblingsOf(window);
    const int index = siblings.indexOf(window);
    const int other = relation == Relation::NextSibling ? index + 1 : index - 1;
    return siblings.value(other, 0);
}

NativeHandle SimulatedDesktop::parent(NativeHandle window)
{
    const Window* w = find(window);
    return w ? w->parent : 0;
}

bool SimulatedDesktop::setParent(NativeHandle window, NativeHandle newParent)
{
    Window* w = find(window);
    if (!w || (newParent && !find(newParent)) || subtree(window).contains(newParent))
        return false;
    unlink(window);
    w->parent = newParent;
    w->topmost = false;
    placeAtTopOfBand(window);
    return true;
}

quint32 SimulatedDesktop::style(NativeHandle window)
{
    const Window* w = find(window);
    return w ? w->style : 0;
}

quint32 SimulatedDesktop::setStyle(NativeHandle window, quint32 style)
{
    Window* w = find(window);
    if (!w)
        return 0;
    return std::exchange(w->style, style);
}

quint32 SimulatedDesktop::exStyle(NativeHandle window)
{
    const Window* w = find(window);
    return w ? w->exStyle : 0;
}

quint32 SimulatedDesktop::setExStyle(NativeHandle window, quint32 exStyle)
{
    Window* w = find(window);
    if (!w)
        return 0;
    return std::exchange(w->exStyle, exStyle);
}

bool SimulatedDesktop::setWindowPos(NativeHandle window, NativeHandle insertAfter, int x, int y, int width,
                                    int height, quint32 flags)
{
    Window* w = find(window);
    if (!w)
        return false;
    PositionCall call;
    call.window = window;
    call.insertAfter = insertAfter;
    call.x = x;
    call.y = y;
    call.width = width;
    call.height = height;
    call.flags = flags;
    m_positionCalls.append(call);

    if (!(flags & NoZOrder)) {
        const bool topLevel = w->parent == 0;
        if (insertAfter == InsertTop) {
            placeAtTopOfBand(window);
        } else if (insertAfter == InsertBottom) {
            w->topmost = false;
            QList<NativeHandle>& siblings = siblingsOf(window);
            siblings.removeAll(window);
            siblings.append(window);
        } else if (insertAfter == InsertTopMost) {
            w->topmost = topLevel;
            placeAtTopOfBand(window);
        } else if (insertAfter == InsertNoTopMost) {
            if (w->topmost) {
                w->topmost = false;
                placeAtTopOfBand(window);
            }
        } else if (insertAfter != window && find(insertAfter) && find(insertAfter)->parent == w->parent) {
            // Directly below a sibling. Below a window that is not topmost, a
            // topmost window leaves the band; below a topmost one, a window
            // that is not topmost goes as high as its band lets it.
            if (!isTopmost(insertAfter))
                w->topmost = false;
            if (isTopmost(insertAfter) && !w->topmost) {
                placeAtTopOfBand(window);
            } else {
                QList<NativeHandle>& siblings = siblingsOf(window);
                siblings.removeAll(window);
                siblings.insert(siblings.indexOf(insertAfter) + 1, window);
            }
        }
        // Any other target is not a sibling: the stacking order stays.
    }

    if ((flags & (NoMove | NoSize)) != (NoMove | NoSize)) {
        QRect rect = localRect(window);
        if (!(flags & NoMove))
            rect.moveTo(x, y);
        if (!(flags & NoSize))
            rect.setSize(QSize(qMax(0, width), qMax(0, height)));
        setLocalGeometry(window, rect);
    }
    if (flags & ShowWindowFlag)
        setShown(window, true);
    else if (flags & HideWindowFlag)
        setShown(window, false);
    if (!(flags & NoActivate) && w->parent == 0 && shown(window))
        m_foreground = window;
    return true;
}

bool SimulatedDesktop::showWindow(NativeHandle window, ShowCommand command)
{
    if (!find(window))
        return false;
    const bool wasVisible = shown(window);
    setShown(window, command != Hide);
    return wasVisible;
}

bool SimulatedDesktop::isWindow(NativeHandle window)
{
    return find(window) != nullptr;
}

bool SimulatedDesktop::isWindowVisible(NativeHandle window)
{
    for (NativeHandle h = window; h; h = find(h)->parent)
        if (!find(h) || !shown(h))
            return false;
    return window != 0;
}

bool SimulatedDesktop::windowRect(NativeHandle window, QRect* rect)
{
    const Window* w = find(window);
    if (!w || !rect)
        return false;
    const QPoint parentOrigin = w->parent ? clientOrigin(w->parent) : QPoint();
    *rect = localRect(window).translated(parentOrigin);
    return true;
}

bool SimulatedDesktop::clientRect(NativeHandle window, QRect* rect)
{
    const Window* w = find(window);
    if (!w || !rect)
        return false;
    const QSize size = localRect(window).size();
    *rect = QRect(0, 0, qMax(0, size.width() - w->frame.left() - w->frame.right()),
                  qMax(0, size.height() - w->frame.top() - w->frame.bottom()));
    return true;
}

bool SimulatedDesktop::clientToScreen(NativeHandle window, QPoint* point)
{
    if (!find(window) || !point)
        return false;
    *point += clientOrigin(window);
    return true;
}

NativeHandle SimulatedDesktop::foregroundWindow()
{
    return m_foreground;
}

bool SimulatedDesktop::setForegroundWindow(NativeHandle window)
{
    if (!find(window))
        return false;
    NativeHandle top = window;
    while (find(top)->parent)
        top = find(top)->parent;
    m_foreground = top;
    placeAtTopOfBand(top);
    return true;
}

quint32 SimulatedDesktop::windowThreadId(NativeHandle window)
{
    const Window* w = find(window);
    return w ? w->threadId : 0;
}

quint32 SimulatedDesktop::currentThreadId()
{
    return GuiThreadId;
}

bool SimulatedDesktop::attachThreadInput(quint32 fromThread, quint32 toThread, bool attach)
{
    ThreadAttachment a;
    a.fromThread = fromThread;
    a.toThread = toThread;
    a.attach = attach;
    m_threadAttachments.append(a);
    return fromThread != 0 && toThread != 0 && fromThread != toThread;
}

NativeWindowSystem::Monitor SimulatedDesktop::monitorFromWindow(NativeHandle window)
{
    QRect rect;
    return nearestMonitor(QVector<Monitor>(m_monitors.begin(), m_monitors.end()),
                          windowRect(window, &rect) ? &rect : nullptr);
}

bool SimulatedDesktop::windowRegion(NativeHandle window, QRegion* region)
{
    const Window* w = find(window);
    if (!w || !w->region)
        return false;
    if (region)
        *region = *w->region;
    return true;
}

bool SimulatedDesktop::setWindowRegion(NativeHandle window, const QRegion& region, bool redraw)
{
    Q_UNUSED(redraw);
    Window* w = find(window);
    if (!w)
        return false;
    w->region = region;
    if (w->widget) {
        // Qt reads an empty mask as "no mask"; an empty region hides the whole
        // window, so mask it down to a pixel outside it instead.
        w->widget->setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
    }
    return true;
}
