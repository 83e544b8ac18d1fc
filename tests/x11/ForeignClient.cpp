#include "ForeignClient.h"

#include <QRegion>

#include <xcb/shape.h>
#include <xcb/xcb_icccm.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

template <typename R, typename Cookie>
Reply<R> fetch(R* (*get)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c, Cookie cookie)
{
    xcb_generic_error_t* error = nullptr;
    R* r = get(c, cookie, &error);
    std::free(error);
    return Reply<R>(r);
}

} // namespace

ForeignClient::ForeignClient(const QString& display)
{
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    m_connection = c;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(c, &m_ewmh);
    m_ewmhReady = cookies && xcb_ewmh_init_atoms_replies(&m_ewmh, cookies, nullptr);
}

ForeignClient::~ForeignClient()
{
    if (!m_connection)
        return;
    destroyAll();
    if (m_ewmhReady)
        xcb_ewmh_connection_wipe(&m_ewmh);
    xcb_disconnect(m_connection);
}

xcb_atom_t ForeignClient::atom(const char* name)
{
    auto r = fetch(xcb_intern_atom_reply, m_connection,
                   xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name));
    return r ? r->atom : XCB_NONE;
}

void ForeignClient::sync()
{
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

void ForeignClient::watchUnmaps(xcb_window_t window)
{
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, &mask);
    m_unmaps.insert(window, 0);
    sync();
}

int ForeignClient::unmapsOf(xcb_window_t window)
{
    sync();
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY) {
            const auto* unmap = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
            auto it = m_unmaps.find(unmap->window);
            if (it != m_unmaps.end())
                ++it.value();
        }
        std::free(event);
    }
    return m_unmaps.value(window);
}

xcb_window_t ForeignClient::create(const Options& options)
{
    xcb_connection_t* c = m_connection;
    const xcb_window_t w = xcb_generate_id(c);
    const QRgb rgb = options.color.rgb();
    const uint32_t values[] = {uint32_t(rgb & 0xFFFFFF)};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, options.parent ? options.parent : m_root, int16_t(options.rect.x()),
                      int16_t(options.rect.y()), uint16_t(options.rect.width()), uint16_t(options.rect.height()),
                      uint16_t(options.border), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL,
                      values);
    if (!options.title.isEmpty())
        setTitle(w, options.title);
    if (!options.latin1Title.isEmpty())
        xcb_icccm_set_wm_name(c, w, XCB_ATOM_STRING, 8, uint32_t(options.latin1Title.size()), options.latin1Title.constData());
    if (!options.className.isEmpty()) {
        const QByteArray both = options.instance + '\0' + options.className + '\0';
        xcb_icccm_set_wm_class(c, w, uint32_t(both.size()), both.constData());
    }
    if (options.dock && m_ewmhReady) {
        xcb_atom_t type = m_ewmh._NET_WM_WINDOW_TYPE_DOCK;
        xcb_ewmh_set_wm_window_type(&m_ewmh, w, 1, &type);
    }
    if (!options.parent) {
        // Where it asks to be: a window manager honours a position the user chose.
        xcb_size_hints_t hints = {};
        xcb_icccm_size_hints_set_position(&hints, 1, options.rect.x(), options.rect.y());
        xcb_icccm_size_hints_set_size(&hints, 1, options.rect.width(), options.rect.height());
        xcb_icccm_set_wm_normal_hints(c, w, &hints);
    }
    if (options.map)
        xcb_map_window(c, w);
    m_windows.append(w);
    sync();
    return w;
}

xcb_window_t ForeignClient::createTitled(const QString& title, const QRect& rect, const QColor& color)
{
    Options options;
    options.title = title;
    options.rect = rect;
    options.color = color;
    options.instance = "browser";
    options.className = "Browser";
    return create(options);
}

void ForeignClient::destroy(xcb_window_t window)
{
    xcb_destroy_window(m_connection, window);
    m_windows.removeAll(window);
    sync();
}

void ForeignClient::destroyAll()
{
    for (xcb_window_t w : qAsConst(m_windows))
        xcb_destroy_window(m_connection, w);
    m_windows.clear();
    sync();
}

void ForeignClient::map(xcb_window_t window)
{
    xcb_map_window(m_connection, window);
    sync();
}

void ForeignClient::unmap(xcb_window_t window)
{
    xcb_unmap_window(m_connection, window);
    sync();
}

void ForeignClient::move(xcb_window_t window, const QPoint& position)
{
    const uint32_t values[] = {uint32_t(position.x()), uint32_t(position.y())};
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    sync();
}

void ForeignClient::setGeometry(xcb_window_t window, const QRect& rect)
{
    const uint32_t values[] = {uint32_t(rect.x()), uint32_t(rect.y()), uint32_t(rect.width()), uint32_t(rect.height())};
    xcb_configure_window(m_connection, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    sync();
}

void ForeignClient::raise(xcb_window_t window)
{
    const uint32_t values[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, values);
    sync();
}

void ForeignClient::setTitle(xcb_window_t window, const QString& title)
{
    const QByteArray utf8 = title.toUtf8();
    if (m_ewmhReady)
        xcb_ewmh_set_wm_name(&m_ewmh, window, uint32_t(utf8.size()), utf8.constData());
    sync();
}

xcb_window_t ForeignClient::parentOf(xcb_window_t window)
{
    auto tree = fetch(xcb_query_tree_reply, m_connection, xcb_query_tree(m_connection, window));
    return tree ? tree->parent : 0;
}

QVector<xcb_window_t> ForeignClient::childrenOf(xcb_window_t window)
{
    auto tree = fetch(xcb_query_tree_reply, m_connection, xcb_query_tree(m_connection, window));
    if (!tree)
        return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.get());
    return QVector<xcb_window_t>(first, first + xcb_query_tree_children_length(tree.get()));
}

QRect ForeignClient::screenRect(xcb_window_t window)
{
    auto geometry = fetch(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, window));
    auto origin = fetch(xcb_translate_coordinates_reply, m_connection,
                        xcb_translate_coordinates(m_connection, window, m_root, 0, 0));
    if (!geometry || !origin)
        return QRect();
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

bool ForeignClient::exists(xcb_window_t window)
{
    return bool(fetch(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, window)));
}

bool ForeignClient::viewable(xcb_window_t window)
{
    auto a = fetch(xcb_get_window_attributes_reply, m_connection, xcb_get_window_attributes(m_connection, window));
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool ForeignClient::shaped(xcb_window_t window, bool input)
{
    if (!input) {
        auto extents = fetch(xcb_shape_query_extents_reply, m_connection, xcb_shape_query_extents(m_connection, window));
        return extents && extents->bounding_shaped;
    }
    // The input shape of an unshaped window is its whole rectangle.
    QRect whole;
    if (auto g = fetch(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, window)))
        whole = QRect(0, 0, g->width, g->height);
    return shape(window, true) != QRegion(whole);
}

QRegion ForeignClient::shape(xcb_window_t window, bool input)
{
    auto r = fetch(xcb_shape_get_rectangles_reply, m_connection,
                   xcb_shape_get_rectangles(m_connection, window, input ? XCB_SHAPE_SK_INPUT : XCB_SHAPE_SK_BOUNDING));
    QRegion out;
    if (!r)
        return out;
    const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(r.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r.get()); ++i)
        out += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    return out;
}

bool ForeignClient::hasState(xcb_window_t window, const char* state)
{
    const xcb_atom_t wanted = atom(state);
    xcb_ewmh_get_atoms_reply_t states;
    if (!m_ewmhReady || !xcb_ewmh_get_wm_state_reply(&m_ewmh, xcb_ewmh_get_wm_state(&m_ewmh, window), &states, nullptr))
        return false;
    bool found = false;
    for (uint32_t i = 0; i < states.atoms_len; ++i)
        found = found || states.atoms[i] == wanted;
    xcb_ewmh_get_atoms_reply_wipe(&states);
    return found;
}

xcb_window_t ForeignClient::inputFocus()
{
    auto r = fetch(xcb_get_input_focus_reply, m_connection, xcb_get_input_focus(m_connection));
    return r ? r->focus : 0;
}

xcb_window_t ForeignClient::activeWindow()
{
    xcb_window_t active = 0;
    if (!m_ewmhReady || !xcb_ewmh_get_active_window_reply(&m_ewmh, xcb_ewmh_get_active_window(&m_ewmh, 0), &active, nullptr))
        return 0;
    return active;
}

QVector<xcb_window_t> ForeignClient::clientStacking()
{
    xcb_ewmh_get_windows_reply_t list;
    if (!m_ewmhReady
        || !xcb_ewmh_get_client_list_stacking_reply(&m_ewmh, xcb_ewmh_get_client_list_stacking(&m_ewmh, 0), &list,
                                                    nullptr))
        return {};
    QVector<xcb_window_t> out(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return out;
}

QString ForeignClient::title(xcb_window_t window)
{
    xcb_ewmh_get_utf8_strings_reply_t name;
    if (!m_ewmhReady || !xcb_ewmh_get_wm_name_reply(&m_ewmh, xcb_ewmh_get_wm_name(&m_ewmh, window), &name, nullptr))
        return QString();
    const QString text = QString::fromUtf8(name.strings, int(name.strings_len));
    xcb_ewmh_get_utf8_strings_reply_wipe(&name);
    return text;
}

xcb_window_t ForeignClient::findTitled(const QString& text)
{
    for (xcb_window_t w : clientStacking())
        if (title(w).contains(text))
            return w;
    return 0;
}

QImage ForeignClient::grab()
{
    auto g = fetch(xcb_get_geometry_reply, m_connection, xcb_get_geometry(m_connection, m_root));
    if (!g)
        return QImage();
    auto image = fetch(xcb_get_image_reply, m_connection,
                       xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, 0, 0, g->width, g->height,
                                     ~0u));
    if (!image || xcb_get_image_data_length(image.get()) < int(g->width) * g->height * 4)
        return QImage();
    // A 24-bit TrueColor screen hands out 32 bits per pixel, blue first: RGB32.
    const QImage view(xcb_get_image_data(image.get()), g->width, g->height, int(g->width) * 4, QImage::Format_RGB32);
    return view.copy();
}

QVector<quint32> ForeignClient::pixels(const QVector<QPoint>& points)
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
            out.append(0xFF000000u);
            continue;
        }
        const uint8_t* d = xcb_get_image_data(image.get());
        out.append(quint32(d[2]) << 16 | quint32(d[1]) << 8 | quint32(d[0]));
    }
    return out;
}
