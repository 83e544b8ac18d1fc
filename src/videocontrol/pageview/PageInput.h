#pragma once

// The page's mouse over a page-rendered player: each action the page reports
// ({"type", "x", "y", "button", "delta"}, in the player's pixels) becomes the
// Qt mouse or wheel event the native window system would have given the
// player, sent to the widget under the point (a sub-window's surface, else
// the player widget) in its own coordinates. What is not taken there goes on
// to the parents as Qt hands it on, and the widget that took a press keeps
// the moves and the release until the last button is up, as with a real
// mouse. So selection, full screen requests, shapes, zoom and fisheye drags
// behave as they do natively. GUI thread.
//
// A move is kept, not applied: a page may report moves far faster than
// anything follows them, so only the newest one is applied, when the owner
// says (applyPendingMove, once a turn of the event loop) or before the next
// press, release, double click or wheel, which keeps the order. A move with
// no button held (hover) is a move like any other: the player's draw mode
// makes its rubber band follow it.

#include <QEvent>
#include <QJsonObject>
#include <QPointF>
#include <QPointer>
#include <QWidget>

class PageInput
{
public:
    // The largest distance from the player, either way, of a point the page reports.
    static constexpr double MaxCoordinate = 1e5;
    // The largest turn of the wheel in one report, in eighths of a degree (a notch is 120).
    static constexpr int MaxWheelDelta = 120 * 100;

    explicit PageInput(QWidget* player)
        : m_pPlayer(player)
    {
    }

    // Answers a result object (VcResult): BadArgument for a report it cannot
    // read. A move that is read is answered at once and kept (see above).
    QJsonObject deliver(const QJsonObject& request);
    bool hasPendingMove() const { return m_bPendingMove; }
    // Applies the move kept last, if any.
    void applyPendingMove();

private:
    // The surface of a sub-window under a point of the player, else the player widget.
    QWidget* widgetAt(const QPointF& at) const;
    // The Qt event of an action of the page, sent to the widget it concerns.
    void apply(QEvent::Type type, const QPointF& at, Qt::MouseButton button, int delta);

    QWidget* m_pPlayer;
    QPointer<QWidget> m_pGrab;        // the widget that took the press, until the last button is up
    Qt::MouseButtons m_buttons = Qt::NoButton;
    bool m_bPendingMove = false;
    QPointF m_pendingMove;
};
