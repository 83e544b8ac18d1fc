/*
 * Turns the page's JSON mouse reports into the Qt mouse and wheel events a real mouse would give
 * the player, sent to a sub-window's surface or the player widget. deliver checks "type", "x",
 * "y", "button" and "delta". It keeps a move in m_pendingMove instead of sending it, and it
 * flushes that move through applyPendingMove before any other action, so the order holds. apply
 * picks the target, updates m_buttons and m_pGrab, maps the point into the target's coordinates
 * and sends the event at once. m_pGrab and m_buttons carry the pointer grab from one call to the
 * next.
 */
#include "PageInput.h"

#include "JsonArgs.h"
#include "PlayerVideo.h"
#include "StreamPlayer.h"
#include "VcResult.h"
#include "VideoSurface.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cmath>

namespace {

using VcResult::failure;

// The page's actions and the Qt events they stand for ("dblclick" is the
// second press of a double click, as Qt reports it).
struct Action {
    const char* name;
    QEvent::Type type;
};
constexpr Action kActions[] = {
    {"press", QEvent::MouseButtonPress},
    {"move", QEvent::MouseMove},
    {"release", QEvent::MouseButtonRelease},
    {"dblclick", QEvent::MouseButtonDblClick},
    {"wheel", QEvent::Wheel},
};

// The page's button numbers (those of the DOM's MouseEvent.button).
constexpr Qt::MouseButton kButtons[] = {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton};

// Only a JSON number that is finite and within ±MaxCoordinate is taken, so a string "10" or 1e6 is
// refused. On failure *out is left untouched.
bool coordinate(const QJsonValue& value, double* out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::abs(d) > PageInput::MaxCoordinate)
        return false;
    *out = d;
    return true;
}

} // namespace

// Streams are tried in the order streams() lists them, so where surfaces overlap the earlier one
// gets the point. A stream with no surface, or a hidden one, is skipped. With no PlayerVideo or no
// hit, the player widget is the target.
QWidget* PageInput::widgetAt(const QPointF& at) const
{
    if (const PlayerVideo* video = PlayerVideo::of(m_pPlayer)) {
        for (StreamPlayer* stream : video->streams()) {
            VideoSurface* surface = stream->surface();
            if (surface && !surface->isHidden() && QRectF(surface->geometry()).contains(at))
                return surface;
        }
    }
    return m_pPlayer;
}

QJsonObject PageInput::deliver(const QJsonObject& request)
{
    const QString name = request.value(QStringLiteral("type")).toString();
    const Action* action = nullptr;
    // There is no break, but the names are distinct, so at most one entry matches. A missing or
    // non-string "type" reads as empty and leaves action null.
    for (const Action& candidate : kActions)
        if (name == QLatin1String(candidate.name))
            action = &candidate;
    if (!action)
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"type\" is \"press\", \"move\", \"release\", \"dblclick\" or \"wheel\""));
    double x = 0;
    double y = 0;
    if (!coordinate(request.value(QStringLiteral("x")), &x) || !coordinate(request.value(QStringLiteral("y")), &y))
        return failure(VcResult::BadArgument, QStringLiteral("\"x\" and \"y\" are numbers: the point in the player's pixels"));
    // A move names the button held, if any: none is no "button", or -1 (as
    // older pages send it). The buttons a move carries are those pressed and
    // not yet released, as Qt keeps them.
    int buttonNumber = 0;
    // Only a move accepts -1. That value never indexes kButtons, because a move returns before the
    // apply call below.
    const int lowest = action->type == QEvent::MouseMove ? -1 : 0;
    if (!JsonArgs::optionalWholeNumber(request.value(QStringLiteral("button")), lowest, 2, &buttonNumber))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"button\" is 0 (left), 1 (middle) or 2 (right); a move with no button held "
                                      "has none (or -1)"));
    int delta = 0;
    if (action->type == QEvent::Wheel
        && !JsonArgs::wholeNumber(request.value(QStringLiteral("delta")), -MaxWheelDelta, MaxWheelDelta, &delta))
        return failure(VcResult::BadArgument,
                       QStringLiteral("\"delta\" is the wheel's turn in eighths of a degree (120 a notch, positive "
                                      "away from the user), at most %1 either way")
                           .arg(MaxWheelDelta));

    const QPointF at(x, y);
    // A move is answered at once but only stored, and a newer move overwrites it: moves to (10,10)
    // and then (20,20) in one turn send just the (20,20) move.
    if (action->type == QEvent::MouseMove) {
        m_pendingMove = at;
        m_bPendingMove = true;
        return VcResult::ok({{QStringLiteral("type"), name}});
    }
    // The kept move goes first, so the widget sees the pointer at its last reported place before
    // the press, release or wheel.
    applyPendingMove();
    // An absent "button" stays 0 and means the left button. A wheel carries no button of its own.
    apply(action->type, at, action->type == QEvent::Wheel ? Qt::NoButton : kButtons[buttonNumber], delta);
    return VcResult::ok({{QStringLiteral("type"), name}});
}

void PageInput::applyPendingMove()
{
    if (!m_bPendingMove)
        return;
    m_bPendingMove = false;
    apply(QEvent::MouseMove, m_pendingMove, Qt::NoButton, 0);
}

void PageInput::apply(QEvent::Type type, const QPointF& at, Qt::MouseButton button, int delta)
{
    // A press is taken by the widget under the pointer, which keeps the
    // pointer until the last button is up.
    QWidget* target = m_pGrab && m_buttons != Qt::NoButton && type != QEvent::Wheel ? m_pGrab.data() : widgetAt(at);
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // Only the first press of a run sets the grab, so a second button pressed while one is
        // held keeps the first target. A double click counts as a press.
        if (m_buttons == Qt::NoButton || !m_pGrab)
            m_pGrab = target;
        m_buttons |= button;
        break;
    case QEvent::MouseButtonRelease:
        // A release event's buttons already exclude the released button, as Qt reports releases.
        m_buttons &= ~Qt::MouseButtons(button);
        break;
    default:
        break;
    }

    // The point is made local to the target: a surface at (100,50) in the player and a report at
    // (130,70) give local (30,20).
    const QPoint origin = target->mapTo(m_pPlayer, QPoint(0, 0));
    const QPointF local = at - QPointF(origin);
    const QPointF inWindow = local + QPointF(target->mapTo(target->window(), QPoint(0, 0)));
    const QPointF onScreen = local + QPointF(target->mapToGlobal(QPoint(0, 0)));
    if (type == QEvent::Wheel) {
        // Only a vertical angle delta is sent, with no pixel delta; positive means away from the
        // user.
        QWheelEvent wheel(local, onScreen, QPoint(), QPoint(0, delta), m_buttons, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(target, &wheel);
    } else {
        QMouseEvent mouse(type, local, inWindow, onScreen, button, m_buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &mouse);
    }
    // Once no button is held, the grab ends and the next press finds its target by position again.
    if (m_buttons == Qt::NoButton)
        m_pGrab = nullptr;
}
