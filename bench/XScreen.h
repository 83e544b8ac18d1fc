#pragma once

// The bench's own client of the X server: it makes the plain window that
// stands for the browser, finds and places the windows other clients make
// (the video sinks of gst-launch-1.0), and reads pixels of the screen one by
// one, cheaply enough to poll them every few milliseconds.

#include <QPoint>
#include <QRect>
#include <QString>
#include <QVector>

#include <xcb/xcb.h>

class XScreen
{
public:
    explicit XScreen(const QString& display);
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool connected() const { return m_connection != nullptr; }
    xcb_window_t root() const { return m_root; }

    // A mapped top-level window with that title (_NET_WM_NAME and WM_NAME),
    // painted in that colour by the server itself.
    xcb_window_t createTitled(const QString& title, const QRect& rect, quint32 rgb);
    void destroy(xcb_window_t window);

    // The root's children that are mapped, bottom first.
    QVector<xcb_window_t> mappedTopLevels();
    struct Descendant {
        xcb_window_t window;
        QRect screenRect; // inside the border
        bool viewable;
    };
    // Every window below that one, depth first.
    QVector<Descendant> descendants(xcb_window_t window);
    // Moves the window's top-left corner there; resizes it too when `resize`.
    void place(xcb_window_t window, const QRect& rect, bool resize);

    // The screen's pixels at those points as 0xRRGGBB (0xFF000000 where a
    // point could not be read); one request each, all sent before the first
    // answer is read.
    QVector<quint32> pixels(const QVector<QPoint>& points);

    // Round trip: everything sent so far has been handled by the server.
    void sync();

private:
    xcb_atom_t atom(const char* name);
    QRect screenRect(xcb_window_t window, bool* viewable);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
};
