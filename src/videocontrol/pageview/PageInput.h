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

#include <QJsonObject>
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

    // Answers a result object (VcResult): BadArgument for a report it cannot read.
    QJsonObject deliver(const QJsonObject& request);

private:
    // The surface of a sub-window under a point of the player, else the player widget.
    QWidget* widgetAt(const QPointF& at) const;

    QWidget* m_pPlayer;
    QPointer<QWidget> m_pGrab;        // the widget that took the press, until the last button is up
    Qt::MouseButtons m_buttons = Qt::NoButton;
};
