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

    explicit PageView(QWidget* player);

    // The instance of a page-rendered player widget, or null.
    static PageView* of(QWidget* player);
    // Something a page-rendered player shows may have changed; any thread
    // (nothing for other players).
    static void changed(QWidget* player);

    // VC_SetPageSize: {"width", "height"} of the page's element.
    QJsonObject setSize(const QJsonObject& request);
    // VC_PageInput: the page's mouse over the player.
    QJsonObject input(const QJsonObject& request) { return m_input.deliver(request); }

    // The view as it is now (the document of event type 13).
    QJsonObject view();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void schedule();
    void report();
    // The overlay of a sub-window's shapes, as a PNG data URL ("" when nothing is drawn).
    QString overlay(int index, const QRect& surface);

    QWidget* m_pPlayer;
    PageInput m_input;
    std::atomic<bool> m_bScheduled{false};
    QJsonObject m_last;
    // The overlay made last per sub-window, and what it was made from.
    struct Overlay {
        QByteArray source;
        QString url;
    };
    QHash<int, Overlay> m_overlays;
};
