#pragma once

// What a page-rendered player would paint around and over its videos, told
// to the page (event type 13), and the page's mouse handed to the player.
//
// The player widget of such a player is never shown: the page draws the grid
// itself. It still lays out its cells, surfaces and shapes, at the page's
// size (setSize), so the view is read from the same objects that place and
// paint them natively: PlayerPainter's cells and colours, PlayerVideo's
// surfaces, each sub-window's digital zoom and its shapes painted by
// ShapeLayer::paint into a transparent image.
//
// Whatever may change the view says so through changed() (from any
// thread); the view is then made once in the next turn of the GUI thread's
// event loop and raised only when it differs from the one raised last, so
// many changes in one turn make one event. A child object of the player
// widget, made when the player is set to page rendering; GUI thread.
//
// An overlay costs in proportion to its pixels, and the page may make its
// element as large as MaxSide either way: the image is painted at most
// MaxOverlayPixels large (the cell's aspect, scaled down; the page stretches
// it over the cell), and PNG-encoded on a thread of its own, one image at a
// time. A view whose overlay is being encoded is raised when it is (with
// the newest overlay made, should the shapes have changed again meanwhile),
// so that the page gets shapes, zoom and cells together. Each sub-window has
// at most one encoding under way, of the newest shapes when it started.

#include "PageInput.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>

class QWidget;

class PageView final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageView)

public:
    // The largest page element, either way, in pixels.
    static constexpr int MaxSide = 16384;
    // The most pixels of an overlay image: a cell larger than this (a 1920 ×
    // 1080 one is not) gets an image scaled down to it.
    static constexpr qint64 MaxOverlayPixels = 2 * 1024 * 1024;

    explicit PageView(QWidget* player);

    // The instance of a page-rendered player widget, or null.
    static PageView* of(QWidget* player);
    // Something a page-rendered player shows may have changed; any thread
    // (nothing for other players).
    static void changed(QWidget* player);

    // VC_SetPageSize: {"width", "height"} of the page's element.
    QJsonObject setSize(const QJsonObject& request);
    // VC_PageInput: the page's mouse over the player. A move is applied in
    // the next turn of the event loop, or before the next other input: a run
    // of moves in one turn is applied as its last (each still answered).
    QJsonObject input(const QJsonObject& request);

    // The view as it is now (the document of event type 13).
    QJsonObject view();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    void report();
    // The overlay of a sub-window's shapes, as a PNG data URL ("" when
    // nothing is drawn); the one made last while a newer one is encoded.
    QString overlay(int index, const QRect& surface);
    // GUI thread: an overlay made from `source` is encoded.
    void overlayEncoded(int index, const QByteArray& source, const QString& url);

    QWidget* m_pPlayer;
    PageInput m_input;
    std::atomic<bool> m_bScheduled{false};
    bool m_bMoveScheduled = false;
    // While a view is made: an overlay of it is being encoded. Since the last
    // view was raised: an overlay was encoded.
    bool m_bOverlayAwaited = false;
    bool m_bOverlayMade = false;
    QJsonObject m_last;
    // The overlay made last per sub-window, what it was made from, and what
    // the one being encoded is made from (empty while none is).
    struct Overlay {
        QByteArray source;
        QString url;
        QByteArray encoding;
    };
    QHash<int, Overlay> m_overlays;
};
