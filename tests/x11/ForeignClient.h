#pragma once

// Another client of the test's X server, with a connection of its own: it
// makes the plain X windows that stand for browser windows, panels and their
// children, changes and destroys them as their owner would, and reads back
// what the server holds (tree, geometry, shapes, states, focus, pixels), so
// that a test checks the backend against the server, not against itself.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPair>
#include <QRect>
#include <QRegion>
#include <QString>
#include <QHash>
#include <QVector>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

class ForeignClient
{
public:
    explicit ForeignClient(const QString& display);
    ~ForeignClient();
    ForeignClient(const ForeignClient&) = delete;
    ForeignClient& operator=(const ForeignClient&) = delete;

    bool connected() const { return m_connection != nullptr; }
    xcb_window_t root() const { return m_root; }

    struct Options {
        QString title;                    // _NET_WM_NAME (UTF-8), when not empty
        QByteArray latin1Title;           // WM_NAME (STRING), when not empty
        QByteArray instance;              // WM_CLASS instance part
        QByteArray className;             // WM_CLASS class part (both set when this is not empty)
        QRect rect{0, 0, 200, 150};       // in the parent (screen for a top-level window)
        xcb_window_t parent = 0;          // 0: the root
        int border = 0;
        QColor color = Qt::white;         // the server paints the background itself
        bool dock = false;                // _NET_WM_WINDOW_TYPE_DOCK
        bool map = true;
    };
    xcb_window_t create(const Options& options);
    // A top-level window with a title, mapped.
    xcb_window_t createTitled(const QString& title, const QRect& rect, const QColor& color = Qt::white);
    void destroy(xcb_window_t window);
    void destroyAll();
    void map(xcb_window_t window);
    void unmap(xcb_window_t window);
    void move(xcb_window_t window, const QPoint& position);
    // Moves and resizes it.
    void setGeometry(xcb_window_t window, const QRect& rect);
    void raise(xcb_window_t window);
    void setTitle(xcb_window_t window, const QString& title);

    // Read back from the server.
    xcb_window_t parentOf(xcb_window_t window);
    QVector<xcb_window_t> childrenOf(xcb_window_t window); // bottom first
    QRect screenRect(xcb_window_t window);                 // inside the border
    bool exists(xcb_window_t window);
    bool viewable(xcb_window_t window);
    bool shaped(xcb_window_t window, bool input);
    QRegion shape(xcb_window_t window, bool input);
    bool hasState(xcb_window_t window, const char* state);
    xcb_window_t inputFocus();
    xcb_window_t activeWindow();
    QVector<xcb_window_t> clientStacking(); // the window manager's list, bottom first
    // The first client window of the window manager whose title contains the text (0: none).
    xcb_window_t findTitled(const QString& text);
    QString title(xcb_window_t window);
    QImage grab();                          // the whole screen
    // The screen's pixels at those points as 0xRRGGBB (0xFF000000 where a
    // point could not be read); one request each, all sent before the first
    // answer is read: cheap enough to poll every few milliseconds.
    QVector<quint32> pixels(const QVector<QPoint>& points);

    xcb_atom_t atom(const char* name);
    void sync();
    // Hears of the window's unmapping from now on (this client's StructureNotify on it).
    void watchUnmaps(xcb_window_t window);
    // How often a watched window was unmapped since its watch began, all
    // requests sent so far carried out.
    int unmapsOf(xcb_window_t window);

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_ewmh_connection_t m_ewmh = {};
    bool m_ewmhReady = false;
    QVector<xcb_window_t> m_windows;
    QHash<xcb_window_t, int> m_unmaps;
};
