/*
 * Wraps one xcb connection and the root of the display's first screen. Each request returns a
 * cookie, and its reply is collected through fetch, which owns the reply and throws away any
 * error, so a failed request shows up only as a null reply. createTitled and destroy end with
 * sync, a full round trip, while place only flushes and leaves the waiting to the caller.
 * mappedTopLevels and pixels send every request before reading any reply, so their cost is about
 * one round-trip latency instead of one per window or point. When the connection fails,
 * m_connection stays null and connected() reports false.
 */
#include "XScreen.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// xcb allocates replies and errors with malloc, and they must be released with free.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Takes the reply function of any request type together with its cookie, e.g.
// xcb_get_geometry_reply, so all reply types share one error path.
template <typename R, typename Cookie>
Reply<R> fetch(R* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    R* r = get(c, cookie, &error);
    std::free(error);
    return Reply<R>(r);
}

} // namespace

XScreen::XScreen(const QString& display)
{
    // xcb_connect always returns a connection object, even on failure, and that object must still
    // be disconnected.
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

XScreen::~XScreen()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

xcb_atom_t XScreen::atom(const char* name)
{
    // only_if_exists is 0, so the atom is created if it does not exist yet; a failed request gives
    // XCB_NONE.
    auto r = fetch(xcb_intern_atom_reply, m_connection,
                   xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name));
    return r ? r->atom : XCB_NONE;
}

void XScreen::sync()
{
    // The reply to this cheap request can only arrive after the server has handled every earlier
    // request.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

xcb_window_t XScreen::createTitled(const QString& title, const QRect& rect, quint32 rgb)
{
    xcb_connection_t* c = m_connection;
    const xcb_window_t w = xcb_generate_id(c);
    // The value is used as the raw background pixel, so it shows as that colour on the 24-bit
    // TrueColor screen that pixels() reads.
    const uint32_t values[] = {rgb & 0xFFFFFFu};
    // The 16-bit casts truncate coordinates and sizes outside their range.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, m_root, int16_t(rect.x()), int16_t(rect.y()), uint16_t(rect.width()),
                      uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL, values);
    const QByteArray utf8 = title.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        uint32_t(utf8.size()), utf8.constData());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(utf8.size()),
                        utf8.constData());
    // WM_CLASS holds instance then class, each nul-terminated; sizeof counts the final nul.
    static const char kClass[] = "browser\0Browser";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
    xcb_map_window(c, w);
    // Ensures the window exists and is mapped before its id is handed back and searched for.
    sync();
    return w;
}

void XScreen::destroy(xcb_window_t window)
{
    xcb_destroy_window(m_connection, window);
    sync();
}

QVector<xcb_window_t> XScreen::mappedTopLevels()
{
    QVector<xcb_window_t> out;
    auto tree = fetch(xcb_query_tree_reply, m_connection, xcb_query_tree(m_connection, m_root));
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.push_back(xcb_get_window_attributes(m_connection, children[i]));
    for (int i = 0; i < count; ++i) {
        auto a = fetch(xcb_get_window_attributes_reply, m_connection, cookies[size_t(i)]);
        // A window that is mapped under an unmapped ancestor (IsUnviewable) still counts; only
        // Unmapped is left out.
        if (a && a->map_state != XCB_MAP_STATE_UNMAPPED)
            out.append(children[i]);
    }
    return out;
}

QRect XScreen::screenRect(xcb_window_t window, bool* viewable)
{
    auto attributes = fetch(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, window));
    auto geometry = fetch(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, window));
    // Translating the window's (0,0) to the root gives its absolute origin inside the border,
    // whereas geometry's x and y are relative to the parent.
    auto origin = fetch(xcb_translate_coordinates_reply, m_connection,
                        xcb_translate_coordinates(m_connection, window, m_root, 0, 0));
    *viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

QVector<XScreen::Descendant> XScreen::descendants(xcb_window_t window)
{
    QVector<Descendant> out;
    auto tree = fetch(xcb_query_tree_reply, m_connection, xcb_query_tree(m_connection, window));
    if (!tree)
        return out;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const QVector<xcb_window_t> list(children, children + xcb_query_tree_children_length(tree.get()));
    for (xcb_window_t child : list) {
        Descendant d{child, QRect(), false};
        d.screenRect = screenRect(child, &d.viewable);
        out.append(d);
        // Pre-order: each child comes before its own subtree. Every window costs four round trips,
        // so the cost grows with the size of the tree.
        out += descendants(child);
    }
    return out;
}

void XScreen::place(xcb_window_t window, const QRect& rect, bool resize)
{
    // With resize false, the mask covers only X and Y, and xcb reads just the first two values, in
    // mask-bit order.
    const uint32_t values[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()),
                               uint32_t(rect.height())};
    uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y;
    if (resize)
        mask |= XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    xcb_configure_window(m_connection, window, mask, values);
    xcb_flush(m_connection);
}

QVector<quint32> XScreen::pixels(const QVector<QPoint>& points)
{
    std::vector<xcb_get_image_cookie_t> cookies;
    cookies.reserve(size_t(points.size()));
    for (const QPoint& p : points)
        cookies.push_back(xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(p.x()),
                                        int16_t(p.y()), 1, 1, ~0u));
    QVector<quint32> out;
    out.reserve(points.size());
    for (xcb_get_image_cookie_t cookie : cookies) {
        auto image = fetch(xcb_get_image_reply, m_connection, cookie);
        // A 24-bit TrueColor screen hands out 32 bits per pixel, blue first.
        if (!image || xcb_get_image_data_length(image.get()) < 4) {
            // The marker has a high byte no 0xRRGGBB value has, so it cannot be mistaken for a
            // colour.
            out.append(0xFF000000u);
            continue;
        }
        const uint8_t* d = xcb_get_image_data(image.get());
        // Bytes 0x10, 0x20, 0x30 become 0x302010.
        out.append(quint32(d[2]) << 16 | quint32(d[1]) << 8 | quint32(d[0]));
    }
    return out;
}
