#include "X11WindowSystem.h"

#include "LogCategories.h"
#include "NativeMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QX11Info>

#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

// The reply to a request, or null when it failed (most often: the window is
// gone). The error is freed here, so it never reaches Qt's event queue.
template <typename Reply, typename Cookie>
XcbPtr<Reply> reply(Reply* (*fetch)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* connection,
                    Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    Reply* answer = fetch(connection, cookie, &error);
    std::free(error);
    return XcbPtr<Reply>(answer);
}

// QWidget::destroy is protected; naming it through a derived class lets the
// backend make Qt forget a native window that the server destroyed.
struct NativeWindowAccess : QWidget {
    static void forget(QWidget* widget) { (widget->*(&NativeWindowAccess::destroy))(true, true); }
};

const QString kTrayClass = QStringLiteral("Shell_TrayWnd");
const QString kSecondaryTrayClass = QStringLiteral("Shell_SecondaryTrayWnd");

constexpr int kVanishedKept = 64;
// How long after an error about a vanished window errors about graphics contexts are expected.
constexpr int kVanishedGcMs = 2000;
// How long a window manager gets to let go of a window of ours that we withdraw.
constexpr int kReleaseWaitMs = 1000;
// Bounded walks up the window tree: a tree changing under our feet must not keep us.
constexpr int kMaxDepth = 64;
// What tells of a watched window's changes, and of its ancestors' (and a
// window manager's frames') moves, mapping, re-parenting and destruction.
constexpr uint32_t kWatchedMask =
    XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE;
constexpr uint32_t kAncestorMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
// Shape rectangles are 16-bit.
const QRect kShapeLimits(SHRT_MIN, SHRT_MIN, USHRT_MAX, USHRT_MAX);

} // namespace

const QString X11WindowSystem::OwnWindowClass = QStringLiteral("Qt5QWindowIcon");

X11WindowSystem::X11WindowSystem(QObject* parent)
    : QObject(parent)
{
    m_connection = QX11Info::connection();
    if (!m_connection)
        return;
    m_root = QX11Info::appRootWindow();
    m_screen = QX11Info::appScreen();

    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(m_connection, &m_ewmh);
    xcb_generic_error_t* error = nullptr;
    m_ewmhReady = cookies && xcb_ewmh_init_atoms_replies(&m_ewmh, cookies, &error);
    std::free(error);

    static const char kWmState[] = "WM_STATE";
    if (auto atom = reply(xcb_intern_atom_reply, m_connection,
                          xcb_intern_atom(m_connection, 0, sizeof(kWmState) - 1, kWmState)))
        m_atomWmState = atom->atom;

    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(m_connection, &xcb_shape_id);
    m_hasShape = shape && shape->present;
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(m_connection, &xcb_randr_id);
    if (randr && randr->present) {
        if (auto version = reply(xcb_randr_query_version_reply, m_connection,
                                 xcb_randr_query_version(m_connection, 1, 5)))
            m_hasMonitors = version->major_version > 1 || version->minor_version >= 5;
    }

    // A window manager that comes or goes changes the root's
    // _NET_SUPPORTING_WM_CHECK: our client (Qt's) hears of the root's
    // property changes, in addition to what Qt selected there.
    if (auto attributes = reply(xcb_get_window_attributes_reply, m_connection,
                                xcb_get_window_attributes(m_connection, m_root))) {
        if (!(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
            const uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
            check(xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask));
        }
    }

    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11WindowSystem::~X11WindowSystem()
{
    if (QCoreApplication* app = QCoreApplication::instance()) {
        app->removeNativeEventFilter(this);
        // A QWindow deletes its child windows with it: ours leave the stand-ins first.
        for (const QPointer<QWindow>& stand : qAsConst(m_foreignWindows)) {
            if (!stand)
                continue;
            for (QWindow* child : stand->findChildren<QWindow*>(QString(), Qt::FindDirectChildrenOnly))
                child->setParent(nullptr);
            delete stand;
        }
    }
    m_foreignWindows.clear();
    if (m_ewmhReady)
        xcb_ewmh_connection_wipe(&m_ewmh);
}

bool X11WindowSystem::isAvailable()
{
    return QX11Info::isPlatformX11() && QX11Info::connection();
}

bool X11WindowSystem::hasWindowManager()
{
    if (m_wmKnown)
        return m_wmPresent;
    m_wmKnown = true;
    m_wmPresent = false;
    m_wmCheckWindow = 0;
    if (!m_ewmhReady)
        return false;
    // EWMH: the root names a window of the window manager that names itself.
    xcb_window_t named = 0;
    xcb_window_t self = 0;
    xcb_generic_error_t* error = nullptr;
    if (xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, m_root), &named,
                                               &error)
        && named) {
        std::free(error);
        error = nullptr;
        if (xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, named), &self,
                                                   &error)
            && self == named) {
            // Its destruction tells that the window manager is gone.
            m_wmCheckWindow = named;
            m_wmPresent = selectEvents(named);
            if (!m_wmPresent)
                m_wmCheckWindow = 0;
        }
    }
    std::free(error);
    return m_wmPresent;
}

// ---- handles ---------------------------------------------------------------------

X11WindowSystem::OwnWindow* X11WindowSystem::ownWindow(NativeHandle window)
{
    const auto it = m_own.find(window);
    if (it == m_own.end())
        return nullptr;
    if (!it->widget) {
        m_own.erase(it);
        return nullptr;
    }
    return &*it;
}

xcb_window_t X11WindowSystem::xid(NativeHandle window)
{
    if (window == 0 || window > 0xFFFFFFFFu)
        return 0;
    if (OwnWindow* own = ownWindow(window)) {
        own->current = xcb_window_t(own->widget->internalWinId());
        return own->current;
    }
    return xcb_window_t(window);
}

NativeHandle X11WindowSystem::handleFor(xcb_window_t window)
{
    if (!window)
        return 0;
    for (auto it = m_own.cbegin(); it != m_own.cend(); ++it)
        if (it->widget && xcb_window_t(it->widget->internalWinId()) == window)
            return it.key();
    return window;
}

NativeHandle X11WindowSystem::handleOf(QWidget* widget)
{
    if (!widget || !m_connection)
        return 0;
    for (auto it = m_own.cbegin(); it != m_own.cend(); ++it)
        if (it->widget == widget)
            return it.key();
    const NativeHandle handle = NativeHandle(widget->winId());
    if (!handle)
        return 0;
    OwnWindow own;
    own.widget = widget;
    own.current = xcb_window_t(handle);
    m_own.insert(handle, own);
    widget->installEventFilter(this); // to follow a native window that Qt makes anew
    return handle;
}

bool X11WindowSystem::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WinIdChange) {
        for (OwnWindow& own : m_own) {
            if (own.widget != watched)
                continue;
            const xcb_window_t now = xcb_window_t(own.widget->internalWinId());
            if (now && now != own.current) {
                own.current = now;
                // A region belongs to the window, not to the native window of the moment.
                if (own.region)
                    applyRegion(now, *own.region);
            }
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---- reading the server ---------------------------------------------------------------

bool X11WindowSystem::exists(xcb_window_t window)
{
    return window
        && reply(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, window));
}

bool X11WindowSystem::isMapped(xcb_window_t window)
{
    if (!window)
        return false;
    auto attributes =
        reply(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, window));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

bool X11WindowSystem::hasProperty(xcb_window_t window, xcb_atom_t property)
{
    if (!window || !property)
        return false;
    auto answer = reply(xcb_get_property_reply, m_connection,
                        xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    return answer && answer->type != XCB_NONE;
}

bool X11WindowSystem::children(xcb_window_t window, QVector<xcb_window_t>* out, xcb_window_t* parentOut)
{
    if (!window)
        return false;
    auto tree = reply(xcb_query_tree_reply, m_connection, xcb_query_tree(m_connection, window));
    if (!tree)
        return false;
    if (out) {
        const xcb_window_t* first = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        *out = QVector<xcb_window_t>(first, first + count);
    }
    if (parentOut)
        *parentOut = tree->parent;
    return true;
}

xcb_window_t X11WindowSystem::xParent(xcb_window_t window)
{
    xcb_window_t parent = 0;
    return children(window, nullptr, &parent) ? parent : 0;
}

QVector<xcb_window_t> X11WindowSystem::stackingOrder()
{
    QVector<xcb_window_t> out;
    if (hasWindowManager()) {
        xcb_ewmh_get_windows_reply_t list;
        xcb_generic_error_t* error = nullptr;
        const bool ok = xcb_ewmh_get_client_list_stacking_reply(
            &m_ewmh, xcb_ewmh_get_client_list_stacking(&m_ewmh, m_screen), &list, &error);
        std::free(error);
        if (ok) {
            // The list runs bottom to top.
            for (uint32_t i = list.windows_len; i-- > 0;)
                out.append(list.windows[i]);
            xcb_ewmh_get_windows_reply_wipe(&list);
            return out;
        }
    }
    QVector<xcb_window_t> rootChildren;
    children(m_root, &rootChildren);
    std::reverse_copy(rootChildren.cbegin(), rootChildren.cend(), std::back_inserter(out));
    return out;
}

QVector<xcb_window_t> X11WindowSystem::topLevelWindows()
{
    QVector<xcb_window_t> out = stackingOrder();
    if (!hasWindowManager())
        return out; // the root's children, shown or not
    // Withdrawn client windows live unmapped right under the root (the frames
    // of shown ones are mapped there).
    QVector<xcb_window_t> rootChildren;
    children(m_root, &rootChildren);
    QVector<xcb_get_window_attributes_cookie_t> cookies;
    cookies.reserve(rootChildren.size());
    for (xcb_window_t w : qAsConst(rootChildren))
        cookies.append(xcb_get_window_attributes(m_connection, w));
    QVector<xcb_window_t> withdrawn;
    for (int i = 0; i < rootChildren.size(); ++i) {
        auto attributes = reply(xcb_get_window_attributes_reply, m_connection, cookies.at(i));
        if (attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED && !attributes->override_redirect
            && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT && !out.contains(rootChildren.at(i)))
            withdrawn.prepend(rootChildren.at(i));
    }
    return out + withdrawn;
}

NativeHandle X11WindowSystem::topLevelOf(NativeHandle window)
{
    // Bounded: a tree changing under our feet must not keep us here.
    for (int depth = 0; window && depth < 64; ++depth) {
        const NativeHandle up = parent(window);
        if (!up)
            return window;
        window = up;
    }
    return window;
}

bool X11WindowSystem::isDock(xcb_window_t window)
{
    if (!m_ewmhReady)
        return false;
    xcb_ewmh_get_atoms_reply_t types;
    xcb_generic_error_t* error = nullptr;
    const bool ok =
        xcb_ewmh_get_wm_window_type_reply(&m_ewmh, xcb_ewmh_get_wm_window_type(&m_ewmh, window), &types, &error);
    std::free(error);
    if (!ok)
        return false;
    const bool dock = std::find(types.atoms, types.atoms + types.atoms_len, m_ewmh._NET_WM_WINDOW_TYPE_DOCK)
        != types.atoms + types.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&types);
    return dock;
}

bool X11WindowSystem::hasState(xcb_window_t window, xcb_atom_t state)
{
    if (!m_ewmhReady || !window)
        return false;
    xcb_ewmh_get_atoms_reply_t states;
    xcb_generic_error_t* error = nullptr;
    const bool ok = xcb_ewmh_get_wm_state_reply(&m_ewmh, xcb_ewmh_get_wm_state(&m_ewmh, window), &states, &error);
    std::free(error);
    if (!ok)
        return false;
    const bool found = std::find(states.atoms, states.atoms + states.atoms_len, state) != states.atoms + states.atoms_len;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return found;
}

QVector<NativeWindowSystem::Monitor> X11WindowSystem::monitors()
{
    QVector<Monitor> out;
    if (m_hasMonitors) {
        if (auto answer = reply(xcb_randr_get_monitors_reply, m_connection,
                                xcb_randr_get_monitors(m_connection, m_root, 1))) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(answer.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                Monitor monitor;
                monitor.valid = true;
                monitor.rect = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                monitor.primary = it.data->primary;
                out.append(monitor);
            }
        }
    }
    if (out.isEmpty()) {
        // No RandR monitors: the whole screen is one.
        if (auto geometry = reply(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, m_root))) {
            Monitor monitor;
            monitor.valid = true;
            monitor.rect = QRect(0, 0, geometry->width, geometry->height);
            out.append(monitor);
        }
    }
    // A server that marks no monitor primary: the first one is.
    if (!out.isEmpty() && std::none_of(out.cbegin(), out.cend(), [](const Monitor& m) { return m.primary; }))
        out.first().primary = true;
    return out;
}

// ---- NativeWindowSystem: finding and inspecting -------------------------------------------

void X11WindowSystem::enumWindows(const std::function<bool(NativeHandle)>& callback)
{
    const QVector<xcb_window_t> windows = topLevelWindows(); // the callback may change the desktop
    for (xcb_window_t w : windows)
        if (!callback(handleFor(w)))
            return;
}

QString X11WindowSystem::windowText(NativeHandle window)
{
    const xcb_window_t w = xid(window);
    if (!w)
        return QString();
    xcb_generic_error_t* error = nullptr;
    if (m_ewmhReady) {
        xcb_ewmh_get_utf8_strings_reply_t name;
        const bool ok = xcb_ewmh_get_wm_name_reply(&m_ewmh, xcb_ewmh_get_wm_name(&m_ewmh, w), &name, &error);
        std::free(error);
        error = nullptr;
        if (ok) {
            const QString text = QString::fromUtf8(name.strings, int(name.strings_len));
            xcb_ewmh_get_utf8_strings_reply_wipe(&name);
            if (!text.isEmpty())
                return text;
        }
    }
    xcb_icccm_get_text_property_reply_t name;
    const bool ok = xcb_icccm_get_wm_name_reply(m_connection, xcb_icccm_get_wm_name(m_connection, w), &name, &error);
    std::free(error);
    if (!ok)
        return QString();
    const bool utf8 = m_ewmhReady && name.encoding == m_ewmh.UTF8_STRING;
    // STRING is Latin-1; COMPOUND_TEXT is read as Latin-1 as well, which is
    // right for its ASCII and Latin-1 parts.
    const QString text = utf8 ? QString::fromUtf8(name.name, int(name.name_len))
                              : QString::fromLatin1(name.name, int(name.name_len));
    xcb_icccm_get_text_property_reply_wipe(&name);
    return text;
}

QString X11WindowSystem::className(NativeHandle window)
{
    if (ownWindow(window))
        return OwnWindowClass;
    const xcb_window_t w = xid(window);
    if (!w)
        return QString();
    xcb_icccm_get_wm_class_reply_t wmClass;
    xcb_generic_error_t* error = nullptr;
    const bool ok =
        xcb_icccm_get_wm_class_reply(m_connection, xcb_icccm_get_wm_class(m_connection, w), &wmClass, &error);
    std::free(error);
    if (!ok)
        return QString();
    const QString text = QString::fromLocal8Bit(wmClass.class_name);
    xcb_icccm_get_wm_class_reply_wipe(&wmClass);
    return text;
}

NativeHandle X11WindowSystem::findWindow(const QString& className)
{
    const QVector<xcb_window_t> windows = topLevelWindows();
    for (xcb_window_t w : windows) {
        const NativeHandle handle = handleFor(w);
        if (this->className(handle).compare(className, Qt::CaseInsensitive) == 0)
            return handle;
    }
    // The taskbars of Windows are the docks here: the primary monitor's, and another one's.
    const bool primaryBar = className.compare(kTrayClass, Qt::CaseInsensitive) == 0;
    const bool secondaryBar = className.compare(kSecondaryTrayClass, Qt::CaseInsensitive) == 0;
    if (primaryBar || secondaryBar) {
        for (xcb_window_t w : windows)
            if (isDock(w) && monitorFromWindow(w).primary == primaryBar)
                return handleFor(w);
    }
    return 0;
}

NativeHandle X11WindowSystem::relative(NativeHandle window, Relation relation)
{
    const xcb_window_t w = xid(window);
    if (relation == Relation::FirstChild) {
        QVector<xcb_window_t> kids;
        if (!children(w, &kids) || kids.isEmpty())
            return 0;
        return handleFor(kids.last()); // the children run bottom to top
    }
    if (!exists(w))
        return 0;
    const NativeHandle up = parent(window);
    QVector<xcb_window_t> siblings; // top first
    if (!up) {
        siblings = stackingOrder();
    } else {
        QVector<xcb_window_t> kids;
        children(xid(up), &kids);
        std::reverse_copy(kids.cbegin(), kids.cend(), std::back_inserter(siblings));
    }
    const int index = siblings.indexOf(w);
    if (index < 0)
        return 0;
    const int other = relation == Relation::NextSibling ? index + 1 : index - 1;
    return other >= 0 && other < siblings.size() ? handleFor(siblings.at(other)) : 0;
}

NativeHandle X11WindowSystem::parent(NativeHandle window)
{
    if (OwnWindow* own = ownWindow(window)) {
        // On its way out of a window manager's frame: where it goes.
        const auto releasing = m_releasing.constFind(window);
        if (releasing != m_releasing.constEnd())
            return releasing->target ? handleFor(xcb_window_t(releasing->target->winId())) : 0;
        // Qt knows where it has put our windows, also while a window manager is still catching up.
        const QWindow* handle = own->widget->windowHandle();
        const QWindow* up = handle ? handle->parent() : nullptr;
        return up ? handleFor(xcb_window_t(up->winId())) : 0;
    }
    const xcb_window_t w = xid(window);
    const xcb_window_t up = xParent(w);
    // A window right under the root, or one that a window manager has put in
    // a frame of its own (it carries WM_STATE), is top-level.
    if (!up || up == m_root || hasProperty(w, m_atomWmState))
        return 0;
    return handleFor(up);
}

quint32 X11WindowSystem::style(NativeHandle window)
{
    Q_UNUSED(window);
    return 0; // X11 windows have no style bits
}

quint32 X11WindowSystem::setStyle(NativeHandle window, quint32 style)
{
    Q_UNUSED(window);
    Q_UNUSED(style);
    return 0;
}

quint32 X11WindowSystem::exStyle(NativeHandle window)
{
    Q_UNUSED(window);
    return 0;
}

quint32 X11WindowSystem::setExStyle(NativeHandle window, quint32 exStyle)
{
    Q_UNUSED(window);
    Q_UNUSED(exStyle);
    return 0;
}

bool X11WindowSystem::isWindow(NativeHandle window)
{
    return exists(xid(window));
}

bool X11WindowSystem::isWindowVisible(NativeHandle window)
{
    const xcb_window_t w = xid(window);
    if (!w)
        return false;
    if (const OwnWindow* own = ownWindow(window); own && own->hidePending)
        return false;
    auto attributes = reply(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, w));
    // Viewable: mapped, and so are all its ancestors.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool X11WindowSystem::windowRect(NativeHandle window, QRect* rect)
{
    const xcb_window_t w = xid(window);
    if (!w || !rect)
        return false;
    // Both questions at once: one round trip, not two (the plugin windows ask on every move they follow).
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(m_connection, w);
    const xcb_translate_coordinates_cookie_t originCookie = xcb_translate_coordinates(m_connection, w, m_root, 0, 0);
    auto geometry = reply(xcb_get_geometry_reply, m_connection, geometryCookie);
    auto origin = reply(xcb_translate_coordinates_reply, m_connection, originCookie);
    if (!geometry || !origin)
        return false;
    // The whole window: its border included, as the frame is on Windows.
    const int border = geometry->border_width;
    *rect = QRect(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                  geometry->height + 2 * border);
    return true;
}

bool X11WindowSystem::clientRect(NativeHandle window, QRect* rect)
{
    const xcb_window_t w = xid(window);
    if (!w || !rect)
        return false;
    auto geometry = reply(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, w));
    if (!geometry)
        return false;
    *rect = QRect(0, 0, geometry->width, geometry->height);
    return true;
}

bool X11WindowSystem::clientToScreen(NativeHandle window, QPoint* point)
{
    const xcb_window_t w = xid(window);
    if (!w || !point)
        return false;
    auto moved = reply(xcb_translate_coordinates_reply, m_connection,
                       xcb_translate_coordinates(m_connection, w, m_root, int16_t(qBound(SHRT_MIN, point->x(), SHRT_MAX)),
                                                 int16_t(qBound(SHRT_MIN, point->y(), SHRT_MAX))));
    if (!moved)
        return false;
    *point = QPoint(moved->dst_x, moved->dst_y);
    return true;
}

NativeHandle X11WindowSystem::foregroundWindow()
{
    if (hasWindowManager()) {
        xcb_window_t active = 0;
        xcb_generic_error_t* error = nullptr;
        const bool ok =
            xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, m_screen), &active, &error);
        std::free(error);
        return ok ? handleFor(active) : 0;
    }
    // Without a window manager the window with the keyboard is in front.
    auto focus = reply(xcb_get_input_focus_reply, m_connection, xcb_get_input_focus(m_connection));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT || focus->focus == m_root)
        return 0;
    return topLevelOf(handleFor(focus->focus));
}

bool X11WindowSystem::setForegroundWindow(NativeHandle window)
{
    if (!isWindow(window))
        return false;
    const xcb_window_t top = xid(topLevelOf(window));
    if (hasWindowManager()) {
        // As a pager asks: the window manager raises and focuses it.
        xcb_ewmh_request_change_active_window(&m_ewmh, m_screen, top, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                              XCB_CURRENT_TIME, XCB_NONE);
        xcb_flush(m_connection);
        return true;
    }
    stack(top, XCB_NONE, XCB_STACK_MODE_ABOVE, true);
    return check(xcb_set_input_focus_checked(m_connection, XCB_INPUT_FOCUS_PARENT, top, XCB_CURRENT_TIME));
}

quint32 X11WindowSystem::windowThreadId(NativeHandle window)
{
    const NativeHandle top = topLevelOf(window);
    if (ownWindow(window) || ownWindow(top))
        return currentThreadId();
    uint32_t pid = 0;
    xcb_generic_error_t* error = nullptr;
    const xcb_window_t w = xid(top);
    const bool ok = w && m_ewmhReady
        && xcb_ewmh_get_wm_pid_reply(&m_ewmh, xcb_ewmh_get_wm_pid(&m_ewmh, w), &pid, &error);
    std::free(error);
    return ok ? pid : 0;
}

quint32 X11WindowSystem::currentThreadId()
{
    // X11 has no per-thread input queues: the client process stands for the thread.
    return quint32(::getpid());
}

bool X11WindowSystem::attachThreadInput(quint32 fromThread, quint32 toThread, bool attach)
{
    Q_UNUSED(attach);
    // Nothing to attach on X11: the window manager hands the focus to whoever asks as a pager.
    return fromThread != 0 && toThread != 0 && fromThread != toThread;
}

NativeWindowSystem::Monitor X11WindowSystem::monitorFromWindow(NativeHandle window)
{
    QRect rect;
    return nearestMonitor(monitors(), windowRect(window, &rect) ? &rect : nullptr);
}

bool X11WindowSystem::windowRegion(NativeHandle window, QRegion* region)
{
    const xcb_window_t w = xid(window);
    if (!m_hasShape || !w)
        return false;
    auto extents = reply(xcb_shape_query_extents_reply, m_connection, xcb_shape_query_extents(m_connection, w));
    if (!extents || !extents->bounding_shaped)
        return false; // no shape: the window shows as a whole
    auto shape = reply(xcb_shape_get_rectangles_reply, m_connection,
                       xcb_shape_get_rectangles(m_connection, w, XCB_SHAPE_SK_BOUNDING));
    if (!shape)
        return false;
    if (region) {
        const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape.get());
        const int count = xcb_shape_get_rectangles_rectangles_length(shape.get());
        QRegion out;
        for (int i = 0; i < count; ++i)
            out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        *region = out;
    }
    return true;
}

bool X11WindowSystem::setWindowRegion(NativeHandle window, const QRegion& region, bool redraw)
{
    Q_UNUSED(redraw); // the server exposes, and so has repainted, whatever a new shape uncovers
    const xcb_window_t w = xid(window);
    if (!exists(w))
        return false;
    if (OwnWindow* own = ownWindow(window))
        own->region = region;
    return applyRegion(w, region);
}

// ---- NativeWindowSystem: changing ------------------------------------------------------------

void X11WindowSystem::sync()
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool X11WindowSystem::check(xcb_void_cookie_t cookie)
{
    xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
    std::free(error);
    return !error;
}

bool X11WindowSystem::applyRegion(xcb_window_t window, const QRegion& region)
{
    if (!m_hasShape)
        return false;
    QVector<xcb_rectangle_t> rects;
    for (const QRect& r : region) {
        const QRect clipped = r.intersected(kShapeLimits);
        if (!clipped.isEmpty())
            rects.append({int16_t(clipped.x()), int16_t(clipped.y()), uint16_t(clipped.width()),
                          uint16_t(clipped.height())});
    }
    // What shows and what takes the mouse: a hole lets clicks through to the page as well.
    bool ok = true;
    for (const xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
        ok = check(xcb_shape_rectangles_checked(m_connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED,
                                                window, 0, 0, uint32_t(rects.size()), rects.constData()))
            && ok;
    return ok;
}

bool X11WindowSystem::setParent(NativeHandle window, NativeHandle newParent)
{
    const xcb_window_t w = xid(window);
    if (!exists(w))
        return false;
    xcb_window_t target = m_root;
    if (newParent) {
        target = xid(newParent);
        if (!exists(target))
            return false;
        // Not into itself, nor into a window inside it.
        for (xcb_window_t a = target; a && a != m_root; a = xParent(a))
            if (a == w)
                return false;
    }
    if (OwnWindow* own = ownWindow(window))
        return setOwnParent(window, *own, target);
    auto geometry = reply(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, w));
    if (!geometry)
        return false;
    return check(xcb_reparent_window_checked(m_connection, w, target, geometry->x, geometry->y));
}

bool X11WindowSystem::setOwnParent(NativeHandle handle, OwnWindow& own, xcb_window_t newParent)
{
    QWidget* widget = own.widget;
    QWindow* window = widget->windowHandle();
    if (!window)
        return false;
    if (own.hidePending) {
        // A window changes hands as it will be seen: hidden.
        own.hidePending = false;
        widget->setVisible(false);
    }
    QWindow* target = nullptr;
    if (newParent != m_root) {
        OwnWindow* ownParent = ownWindow(handleFor(newParent));
        target = ownParent ? ownParent->widget->windowHandle() : foreignWindow(newParent);
        if (!target)
            return false;
    }
    const auto releasing = m_releasing.find(handle);
    if (releasing != m_releasing.end()) {
        // Still leaving a window manager's frame: it goes where it was asked to go last.
        releasing->target = target;
        return true;
    }
    if (window->parent() == target)
        return true;

    // A shown window changes hands unmapped, so that a window manager lets go
    // of it, or takes it up, cleanly. One in a window manager's frame is
    // withdrawn (ICCCM: unmapped, and the root told so); the window manager
    // puts it back under the root, and the move goes on when it has.
    const xcb_window_t self = xcb_window_t(window->winId());
    if (widget->isVisible() && !window->parent() && hasWindowManager()) {
        const xcb_window_t holder = xParent(self);
        if (holder && holder != m_root) {
            check(xcb_unmap_window_checked(m_connection, self));
            char buffer[32] = {};
            auto* withdrawn = reinterpret_cast<xcb_unmap_notify_event_t*>(buffer);
            withdrawn->response_type = XCB_UNMAP_NOTIFY;
            withdrawn->event = m_root;
            withdrawn->window = self;
            xcb_send_event(m_connection, 0, m_root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, buffer);
            xcb_flush(m_connection);
            const quint64 serial = ++m_releaseSerial;
            m_releasing.insert(handle, PendingRelease{target, serial});
            // Bounded: a window manager may be stuck.
            QTimer::singleShot(kReleaseWaitMs, this, [this, handle, serial] { finishRelease(handle, serial); });
            return true;
        }
    }
    moveOwn(widget, target);
    return true;
}

void X11WindowSystem::moveOwn(QWidget* widget, QWindow* target)
{
    QWindow* window = widget->windowHandle();
    if (!window)
        return;
    const bool wasVisible = widget->isVisible();
    if (wasVisible)
        widget->hide();
    // The topmost band is for top-level windows; a window that changes parent
    // leaves it, as on Windows.
    if (widget->windowFlags() & Qt::WindowStaysOnTopHint)
        setKeepAbove(handleFor(xcb_window_t(window->winId())), false);
    if (window->parent() != target)
        window->setParent(target);
    if (wasVisible)
        widget->show();
    dropUnusedForeignWindows();
    sync(); // done by the server before the caller goes on, as seen by every client
}

void X11WindowSystem::finishRelease(NativeHandle handle, quint64 serial)
{
    const auto releasing = m_releasing.find(handle);
    if (releasing == m_releasing.end() || releasing->serial != serial)
        return;
    const QPointer<QWindow> target = releasing->target;
    m_releasing.erase(releasing);
    OwnWindow* own = ownWindow(handle);
    if (!own)
        return;
    // Qt still counts the window as shown: hidden and shown again through
    // Qt, it is mapped where it now belongs (and a window manager takes it up
    // anew when that is the root). A parent that vanished meanwhile leaves it top-level.
    moveOwn(own->widget, target);
}

QWindow* X11WindowSystem::foreignWindow(xcb_window_t window)
{
    QPointer<QWindow>& stand = m_foreignWindows[window];
    if (!stand) {
        stand = QWindow::fromWinId(WId(window));
        // To hear when it is destroyed.
        selectEvents(window);
    }
    return stand;
}

void X11WindowSystem::dropUnusedForeignWindows()
{
    for (auto it = m_foreignWindows.begin(); it != m_foreignWindows.end();) {
        QWindow* stand = it.value();
        const bool awaited = stand && std::any_of(m_releasing.cbegin(), m_releasing.cend(),
                                                  [stand](const PendingRelease& r) { return r.target == stand; });
        if (awaited || (stand && !stand->findChildren<QWindow*>(QString(), Qt::FindDirectChildrenOnly).isEmpty())) {
            ++it;
            continue;
        }
        const xcb_window_t window = it.key();
        if (stand)
            stand->deleteLater();
        it = m_foreignWindows.erase(it);
        if (stand)
            selectEvents(window);
    }
}

bool X11WindowSystem::setWindowPos(NativeHandle window, NativeHandle insertAfter, int x, int y, int width,
                                   int height, quint32 flags)
{
    const xcb_window_t w = xid(window);
    if (!exists(w))
        return false;
    if (!(flags & NoZOrder))
        restack(window, insertAfter);

    if ((flags & (NoMove | NoSize)) != (NoMove | NoSize)) {
        if (OwnWindow* own = ownWindow(window)) {
            QRect rect = own->widget->geometry();
            if (!(flags & NoMove))
                rect.moveTo(x, y);
            if (!(flags & NoSize))
                rect.setSize(QSize(qMax(0, width), qMax(0, height)));
            own->widget->setGeometry(rect);
            xcb_flush(m_connection);
        } else {
            uint16_t mask = 0;
            uint32_t values[4];
            int count = 0;
            if (!(flags & NoMove)) {
                mask |= XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
                values[count++] = uint32_t(qBound(SHRT_MIN, x, SHRT_MAX));
                values[count++] = uint32_t(qBound(SHRT_MIN, y, SHRT_MAX));
            }
            if (!(flags & NoSize)) {
                // X has no empty windows.
                mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
                values[count++] = uint32_t(qBound(1, width, int(USHRT_MAX)));
                values[count++] = uint32_t(qBound(1, height, int(USHRT_MAX)));
            }
            check(xcb_configure_window_checked(m_connection, w, mask, values));
        }
    }

    OwnWindow* own = ownWindow(window);
    if (flags & ShowWindowFlag)
        showWindow(window, Show);
    else if ((flags & HideWindowFlag) && own && own->widget && own->widget->isVisible())
        hideAfterThisTurn(window, *own);
    else if (flags & HideWindowFlag)
        showWindow(window, Hide);

    if (!(flags & NoActivate) && parent(window) == 0) {
        if (own ? ownVisible(*own) : isWindowVisible(window))
            setForegroundWindow(window);
    }
    return true;
}

void X11WindowSystem::restack(NativeHandle window, NativeHandle insertAfter)
{
    const xcb_window_t w = xid(window);
    const NativeHandle up = parent(window);
    const bool topLevel = up == 0;
    if (insertAfter == InsertTopMost || insertAfter == InsertNoTopMost) {
        const bool above = insertAfter == InsertTopMost;
        // Child windows have no topmost band; the marker just raises them.
        if (topLevel)
            setKeepAbove(window, above);
        if (above)
            stack(w, XCB_NONE, XCB_STACK_MODE_ABOVE, topLevel);
        return;
    }
    if (insertAfter == InsertTop) {
        stack(w, XCB_NONE, XCB_STACK_MODE_ABOVE, topLevel);
        return;
    }
    if (insertAfter == InsertBottom) {
        if (topLevel)
            setKeepAbove(window, false);
        stack(w, XCB_NONE, XCB_STACK_MODE_BELOW, topLevel);
        return;
    }
    // Directly below a sibling. A window that is no sibling leaves the order as it is.
    const xcb_window_t sibling = xid(insertAfter);
    if (insertAfter == window || !exists(sibling) || parent(insertAfter) != up)
        return;
    if (topLevel) {
        // Below a window outside the topmost band, a topmost window leaves the band.
        const OwnWindow* ownSibling = ownWindow(insertAfter);
        const bool siblingAbove = ownSibling ? bool(ownSibling->widget->windowFlags() & Qt::WindowStaysOnTopHint)
                                             : hasState(sibling, m_ewmh._NET_WM_STATE_ABOVE);
        if (!siblingAbove)
            setKeepAbove(window, false);
    }
    stack(w, sibling, XCB_STACK_MODE_BELOW, topLevel);
}

bool X11WindowSystem::stack(xcb_window_t window, xcb_window_t sibling, xcb_stack_mode_t mode, bool topLevel)
{
    if (topLevel && hasWindowManager()) {
        // The window manager stacks its clients (in their frames): ask it as
        // a pager does, to raise or lower one. Not every window manager places
        // a window next to a given sibling (openbox just raises or lowers it),
        // so that is done with raises and lowers alone: the windows between
        // the window's new place and the nearer end of the stack follow it.
        if (sibling) {
            QVector<xcb_window_t> order = stackingOrder(); // top first
            order.removeAll(window);
            const int index = order.indexOf(sibling);
            if (index < 0)
                return false;
            // Directly above the sibling means directly below the one above it.
            const int boundary = mode == XCB_STACK_MODE_ABOVE ? index : index + 1;
            const QVector<xcb_window_t> above = order.mid(0, boundary);
            const QVector<xcb_window_t> below = order.mid(boundary);
            if (above.size() <= below.size()) {
                xcb_ewmh_request_restack_window(&m_ewmh, m_screen, window, XCB_NONE, XCB_STACK_MODE_ABOVE);
                for (int i = above.size() - 1; i >= 0; --i)
                    xcb_ewmh_request_restack_window(&m_ewmh, m_screen, above.at(i), XCB_NONE, XCB_STACK_MODE_ABOVE);
            } else {
                xcb_ewmh_request_restack_window(&m_ewmh, m_screen, window, XCB_NONE, XCB_STACK_MODE_BELOW);
                for (xcb_window_t w : below)
                    xcb_ewmh_request_restack_window(&m_ewmh, m_screen, w, XCB_NONE, XCB_STACK_MODE_BELOW);
            }
        } else {
            xcb_ewmh_request_restack_window(&m_ewmh, m_screen, window, XCB_NONE, mode);
        }
        xcb_flush(m_connection);
        return true;
    }
    uint32_t values[2];
    uint16_t mask = XCB_CONFIG_WINDOW_STACK_MODE;
    int count = 0;
    if (sibling) {
        mask |= XCB_CONFIG_WINDOW_SIBLING;
        values[count++] = sibling;
    }
    values[count++] = mode;
    return check(xcb_configure_window_checked(m_connection, window, mask, values));
}

void X11WindowSystem::setKeepAbove(NativeHandle window, bool above)
{
    if (OwnWindow* own = ownWindow(window)) {
        // Qt writes _NET_WM_STATE itself whenever it maps the window, so the
        // state goes through Qt's window flags. Only the native window hears
        // of it: a change of the widget's flags would make it anew.
        QWidget* widget = own->widget;
        const Qt::WindowFlags flags = widget->windowFlags();
        if (bool(flags & Qt::WindowStaysOnTopHint) == above)
            return;
        const Qt::WindowFlags changed = above ? flags | Qt::WindowStaysOnTopHint : flags & ~Qt::WindowStaysOnTopHint;
        widget->overrideWindowFlags(changed);
        if (QWindow* handle = widget->windowHandle())
            handle->setFlags(changed);
        xcb_flush(m_connection);
        return;
    }
    const xcb_window_t w = xid(window);
    if (!hasWindowManager() || hasState(w, m_ewmh._NET_WM_STATE_ABOVE) == above)
        return;
    xcb_ewmh_request_change_wm_state(&m_ewmh, m_screen, w, above ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
                                     m_ewmh._NET_WM_STATE_ABOVE, XCB_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(m_connection);
}

void X11WindowSystem::hideAfterThisTurn(NativeHandle handle, OwnWindow& own)
{
    // A window hidden and shown again in one go (to bring it to the top) is
    // never seen hidden where a compositor shows the screen once the calls
    // are done. An X server without one would unmap it at once: its video
    // gone until the next picture, on every move of the page. So the unmap
    // waits for the end of this turn and a show before then cancels it.
    if (own.hidePending)
        return;
    own.hidePending = true;
    QMetaObject::invokeMethod(
        this,
        [this, handle] {
            OwnWindow* pending = ownWindow(handle);
            if (!pending || !pending->hidePending)
                return;
            pending->hidePending = false;
            if (pending->widget) {
                pending->widget->setVisible(false);
                xcb_flush(m_connection);
            }
        },
        Qt::QueuedConnection);
}

bool X11WindowSystem::ownVisible(const OwnWindow& own)
{
    return own.widget && own.widget->isVisible() && !own.hidePending;
}

bool X11WindowSystem::showWindow(NativeHandle window, ShowCommand command)
{
    const xcb_window_t w = xid(window);
    if (!exists(w))
        return false;
    if (OwnWindow* own = ownWindow(window)) {
        const bool wasVisible = ownVisible(*own);
        own->hidePending = false;
        own->widget->setVisible(command != Hide);
        xcb_flush(m_connection);
        return wasVisible;
    }
    const bool wasVisible = isMapped(w);
    // Unmapping a window that a window manager holds withdraws it; mapping it
    // again asks the window manager to take it up.
    check(command == Hide ? xcb_unmap_window_checked(m_connection, w) : xcb_map_window_checked(m_connection, w));
    return wasVisible;
}

// ---- destruction of a window we live in --------------------------------------------------------

bool X11WindowSystem::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(result);
    if (!message || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
        // An error of one of Qt's own requests about a window that has just
        // vanished (ours, destroyed with the window it lived in) is expected.
        // So are, for a moment, those about the graphics context that Qt's
        // painting made for such a window: making it failed with the window.
        const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
        if (m_vanished.contains(error->resource_id)) {
            m_lastVanishedError.start();
            return true;
        }
        return error->error_code == XCB_G_CONTEXT && m_lastVanishedError.isValid()
            && m_lastVanishedError.elapsed() < kVanishedGcMs;
    }
    if (type == XCB_DESTROY_NOTIFY) {
        onDestroyNotify(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == m_root && m_ewmhReady && change->atom == m_ewmh._NET_SUPPORTING_WM_CHECK)
            m_wmKnown = false; // a window manager came or went
    } else if (type == XCB_REPARENT_NOTIFY) {
        // A window manager has let go of a window of ours that goes elsewhere.
        const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (moved->parent == m_root && moved->event == moved->window) {
            for (auto it = m_releasing.cbegin(); it != m_releasing.cend(); ++it) {
                const auto own = m_own.constFind(it.key());
                if (own == m_own.cend() || !own->widget
                    || xcb_window_t(own->widget->internalWinId()) != moved->window)
                    continue;
                // Not from inside Qt's event handling: the move hides and shows widgets.
                const NativeHandle handle = it.key();
                const quint64 serial = it->serial;
                QMetaObject::invokeMethod(
                    this, [this, handle, serial] { finishRelease(handle, serial); }, Qt::QueuedConnection);
                break;
            }
        }
    }
    if (concernsWatched(event)) {
        qCDebug(lcWindow) << "X event" << type << "concerns the watched windows";
        scheduleReport();
    }
    // Property and focus events of a foreign window come only from our
    // watching: Qt selected none there, and must not take a foreign window's
    // focus (its stand-in's) for one of its own.
    if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT || type == XCB_PROPERTY_NOTIFY) {
        const xcb_window_t on = type == XCB_PROPERTY_NOTIFY
            ? reinterpret_cast<const xcb_property_notify_event_t*>(event)->window
            : reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        return on != m_root && m_watchMasks.contains(on);
    }
    return false;
}

// ---- hearing of changes ----------------------------------------------------------------------

void X11WindowSystem::watchWindows(const QVector<NativeHandle>& windows)
{
    if (!m_connection)
        return;
    QVector<xcb_window_t> wanted;
    for (NativeHandle handle : windows) {
        if (ownWindow(handle))
            continue; // Qt selects on ours
        const xcb_window_t w = xid(handle);
        if (w && w != m_root && !wanted.contains(w))
            wanted.append(w);
    }
    std::sort(wanted.begin(), wanted.end());
    if (wanted == m_watched && !m_watchStale)
        return;
    m_watched = wanted;
    rebuildWatch();
}

void X11WindowSystem::rebuildWatch()
{
    m_watchStale = false;
    QHash<xcb_window_t, uint32_t> masks;
    for (xcb_window_t w : qAsConst(m_watched)) {
        if (!exists(w))
            continue;
        masks[w] |= kWatchedMask;
        // A window manager's frame and whatever else holds it: the watched
        // window moves with them without a move of its own. (Our own windows
        // are Qt's, which hears of them itself.)
        xcb_window_t up = xParent(w);
        for (int depth = 0; up && up != m_root && depth < kMaxDepth; ++depth, up = xParent(up))
            if (!isOwn(up))
                masks[up] |= kAncestorMask;
    }
    qCDebug(lcWindow) << "watching" << masks.size() << "windows for" << m_watched.size() << "browser windows";
    const QHash<xcb_window_t, uint32_t> before = m_watchMasks;
    m_watchMasks = masks;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!masks.contains(it.key()))
            selectEvents(it.key());
    for (auto it = masks.cbegin(); it != masks.cend(); ++it)
        if (before.value(it.key()) != it.value())
            selectEvents(it.key());
}

bool X11WindowSystem::selectEvents(xcb_window_t window)
{
    if (!window || window == m_root)
        return false;
    if (isOwn(window))
        return true; // Qt's selection; ours would replace it
    uint32_t mask = m_watchMasks.value(window, 0);
    if (m_foreignWindows.contains(window) || window == m_wmCheckWindow)
        mask |= XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    return check(xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &mask));
}

bool X11WindowSystem::isOwn(xcb_window_t window) const
{
    for (const OwnWindow& own : m_own)
        if (own.widget && xcb_window_t(own.widget->internalWinId()) == window)
            return true;
    return false;
}

bool X11WindowSystem::concernsWatched(const xcb_generic_event_t* event)
{
    if (m_watched.isEmpty())
        return false;
    switch (event->response_type & 0x7f) {
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_REPARENT_NOTIFY:
    case XCB_DESTROY_NOTIFY: {
        // Each of these names first the window it is reported on.
        const xcb_window_t on = reinterpret_cast<const xcb_configure_notify_event_t*>(event)->event;
        if (!m_watchMasks.contains(on))
            return false;
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_REPARENT_NOTIFY || type == XCB_DESTROY_NOTIFY)
            m_watchStale = true; // other ancestors now
        return true;
    }
    case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->window == m_root)
            return m_ewmhReady
                && (change->atom == m_ewmh._NET_ACTIVE_WINDOW || change->atom == m_ewmh._NET_CLIENT_LIST_STACKING);
        return m_watched.contains(change->window)
            && (change->atom == XCB_ATOM_WM_NAME
                || (m_ewmhReady && (change->atom == m_ewmh._NET_WM_NAME || change->atom == m_ewmh._NET_WM_STATE)));
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        const xcb_window_t on = reinterpret_cast<const xcb_focus_in_event_t*>(event)->event;
        return m_watchMasks.contains(on) || isOwn(on);
    }
    default:
        return false;
    }
}

void X11WindowSystem::scheduleReport()
{
    if (m_reportQueued)
        return;
    m_reportQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_reportQueued = false;
            reportChange();
        },
        Qt::QueuedConnection);
}

void X11WindowSystem::rememberVanished(xcb_window_t window)
{
    m_vanished.append(window);
    if (m_vanished.size() > kVanishedKept)
        m_vanished.removeFirst();
}

void X11WindowSystem::onDestroyNotify(xcb_window_t window)
{
    rememberVanished(window);
    if (window == m_wmCheckWindow)
        m_wmKnown = false; // the window manager is gone

    // One of ours that the server destroyed along with the window it was embedded in.
    NativeHandle victim = 0;
    for (auto it = m_own.cbegin(); it != m_own.cend(); ++it)
        if (it->widget && xcb_window_t(it->widget->internalWinId()) == window)
            victim = it.key();
    if (victim) {
        m_releasing.remove(victim);
        rescue(victim);
    }

    // The stand-in of a foreign window that went away.
    if (QPointer<QWindow> stand = m_foreignWindows.take(window)) {
        for (QWindow* child : stand->findChildren<QWindow*>(QString(), Qt::FindDirectChildrenOnly))
            child->setParent(nullptr);
        stand->deleteLater();
    }
}

void X11WindowSystem::rescue(NativeHandle handle)
{
    OwnWindow* own = ownWindow(handle);
    if (!own)
        return;
    QPointer<QWidget> widget = own->widget;
    // Qt still holds the destroyed window: it forgets it, and the widget gets
    // a new one, top-level and not mapped. Forgetting changes the widget's
    // shown/hidden state and Qt maps a new window at once when its widget
    // counts as shown, so that state is kept aside and put back afterwards:
    // the widget is as shown or hidden as it was, and decides itself.
    const Qt::WidgetAttribute kStates[] = {Qt::WA_WState_Visible, Qt::WA_WState_Hidden,
                                           Qt::WA_WState_ExplicitShowHide};
    bool states[3];
    for (int i = 0; i < 3; ++i)
        states[i] = widget->testAttribute(kStates[i]);
    // Native child widgets (the windows video is drawn into) went with it:
    // Qt forgets them first, deepest first, and gives them new windows after
    // their parent has one (they hear of it as a change of their window id).
    QList<QPointer<QWidget>> nativeChildren;
    for (QWidget* child : widget->findChildren<QWidget*>())
        if (!child->isWindow() && child->internalWinId())
            nativeChildren.prepend(child);
    for (const QPointer<QWidget>& child : qAsConst(nativeChildren))
        NativeWindowAccess::forget(child);
    NativeWindowAccess::forget(widget);
    widget->setAttribute(Qt::WA_WState_Visible, false);
    widget->winId();
    for (int i = 0; i < 3; ++i)
        widget->setAttribute(kStates[i], states[i]);
    for (auto it = nativeChildren.crbegin(); it != nativeChildren.crend(); ++it)
        if (*it)
            (*it)->winId();

    // Now the widget hears of it, as it would before the destruction on
    // Windows; a plugin window hides itself here and waits for a new parent.
    NativeMessage message;
    message.window = handle;
    message.message = NativeMessage::Destroy;
    long answer = 0;
    const bool handled = NativeMessage::deliver(widget, message, &answer);
    if (!widget || !widget->isVisible())
        return;
    if (!handled) {
        // Nobody took care of it: its window is gone, so it is hidden.
        widget->hide();
        return;
    }
    // It means to stay shown, now as a top-level window: map it for real.
    widget->setAttribute(Qt::WA_WState_Visible, false);
    widget->setAttribute(Qt::WA_WState_Hidden, true);
    widget->show();
}
