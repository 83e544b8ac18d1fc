// porthole_window_probe: where the X server has a window, for a bench written
// in another language (bench/scroll_bench.mjs). It does not poll: it listens
// for ConfigureNotify, MapNotify and UnmapNotify on the window and on each of
// its ancestors (a window manager's frame moves instead of the window itself)
// and reads the window's place back from the server whenever one of them
// changed.
//
// Reads commands from stdin, one a line:
//   find CLASS                  lists the viewable windows whose WM_CLASS
//                               (instance or class) is CLASS
//   watch WINDOW                follows WINDOW (decimal id; 0: none)
// and writes to stdout, one a line:
//   READY                       once connected to $DISPLAY
//   F WINDOW X Y W H            a window found (root coordinates), then
//   E                           the end of the list
//   W                           a watch command taken: what follows is about
//                               its window
//   P NS X Y W H V              the window's place on the root window and
//                               whether it is viewable (1, else 0: it or an
//                               ancestor is unmapped) at the start of a watch
//                               and whenever that changes; NS is
//                               CLOCK_MONOTONIC in nanoseconds, taken when the
//                               event that told of the change was read (node's
//                               process.hrtime uses that clock)
//   U NS                        the window was unmapped, and
//   M NS                        mapped (also when the other follows before
//                               the place is read back)
// Ends with stdin.

#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

long long monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
    bool viewable = false;
    bool valid = false;
    bool operator!=(const Place& o) const
    {
        return valid != o.valid || x != o.x || y != o.y || width != o.width || height != o.height
            || viewable != o.viewable;
    }
};

class Probe {
public:
    explicit Probe(xcb_connection_t* c)
        : m_c(c)
        , m_root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root)
    {
    }

    Place placeOf(xcb_window_t w) const
    {
        Place place;
        auto geometry = own(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, w), nullptr));
        auto origin = own(xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, w, m_root, 0, 0), nullptr));
        auto attributes = own(xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr));
        if (!geometry || !origin || !attributes)
            return place;
        place = {origin->dst_x, origin->dst_y, geometry->width, geometry->height,
                 attributes->map_state == XCB_MAP_STATE_VIEWABLE, true};
        return place;
    }

    void find(const std::string& wanted)
    {
        std::vector<xcb_window_t> pending {m_root};
        while (!pending.empty()) {
            const xcb_window_t w = pending.back();
            pending.pop_back();
            auto tree = own(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, w), nullptr));
            if (!tree)
                continue;
            const xcb_window_t* children = xcb_query_tree_children(tree.get());
            pending.insert(pending.end(), children, children + xcb_query_tree_children_length(tree.get()));
            if (w == m_root || !hasClass(w, wanted))
                continue;
            auto attributes = own(xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, w), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            const Place p = placeOf(w);
            if (p.valid)
                std::printf("F %u %d %d %d %d\n", w, p.x, p.y, p.width, p.height);
        }
        std::printf("E\n");
    }

    void watch(xcb_window_t w)
    {
        // Events of the windows watched before stay selected: harmless, the
        // place is read back from the window now watched.
        m_window = w;
        m_last = Place();
        std::printf("W\n");
        if (!w)
            return;
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        for (xcb_window_t at = w; at && at != m_root;) {
            xcb_change_window_attributes(m_c, at, XCB_CW_EVENT_MASK, &mask);
            auto tree = own(xcb_query_tree_reply(m_c, xcb_query_tree(m_c, at), nullptr));
            at = tree ? tree->parent : 0;
        }
        report(monotonicNs());
    }

    // A change of the window or an ancestor: its place, if it moved.
    void report(long long ns)
    {
        if (!m_window)
            return;
        const Place now = placeOf(m_window);
        if (now != m_last) {
            m_last = now;
            std::printf("P %lld %d %d %d %d %d\n", ns, now.x, now.y, now.width, now.height, now.viewable ? 1 : 0);
        }
    }

    xcb_window_t window() const { return m_window; }

private:
    bool hasClass(xcb_window_t w, const std::string& wanted) const
    {
        auto property = own(xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
        if (!property)
            return false;
        const char* value = static_cast<const char*>(xcb_get_property_value(property.get()));
        const int length = xcb_get_property_value_length(property.get());
        // Two strings, each ended by a NUL: the instance, then the class.
        for (int at = 0; at < length;) {
            const std::string part(value + at, strnlen(value + at, size_t(length - at)));
            if (part == wanted)
                return true;
            at += int(part.size()) + 1;
        }
        return false;
    }

    xcb_connection_t* m_c;
    xcb_window_t m_root;
    xcb_window_t m_window = 0;
    Place m_last;
};

} // namespace

int main()
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "no X server at DISPLAY=%s\n", display ? display : "");
        return 1;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Probe probe(c);
    std::printf("READY\n");

    std::string pending;
    bool changed = false;
    for (;;) {
        xcb_flush(c);
        // Reading a place back may have queued events meanwhile: those do not
        // wake poll, so look at the queue again before sleeping.
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
        if (::poll(fds, 2, changed ? 0 : -1) < 0 && errno != EINTR)
            return 1;
        changed = false;
        long long ns = 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if (!changed)
                ns = monotonicNs();
            switch (event->response_type & 0x7f) {
            case XCB_UNMAP_NOTIFY:
                if (reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window == probe.window())
                    std::printf("U %lld\n", monotonicNs());
                changed = true;
                break;
            case XCB_MAP_NOTIFY:
                if (reinterpret_cast<xcb_map_notify_event_t*>(event)->window == probe.window())
                    std::printf("M %lld\n", monotonicNs());
                changed = true;
                break;
            case XCB_CONFIGURE_NOTIFY:
            case XCB_REPARENT_NOTIFY:
                changed = true;
                break;
            default:
                break;
            }
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            return 1;
        if (changed)
            probe.report(ns);
        if (!(fds[0].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            return 0;
        pending.append(buffer, size_t(n));
        for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            if (line.compare(0, 5, "find ") == 0)
                probe.find(line.substr(5));
            else if (line.compare(0, 6, "watch ") == 0)
                probe.watch(xcb_window_t(std::strtoul(line.c_str() + 6, nullptr, 10)));
            else if (!line.empty())
                std::fprintf(stderr, "not understood: %s\n", line.c_str());
        }
    }
}
