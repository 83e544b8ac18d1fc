#include "PlayerPainter.h"

#include "PageView.h"
#include "VideoControlLibrary.h"

#include <QEvent>
#include <QJsonObject>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QWidget>

namespace {

// Colours of a player before the service has set any.
const QColor kBackground(0x34, 0x34, 0x34);
const QColor kSubBackground(0x34, 0x34, 0x34);
const QColor kBorder(0x17, 0x1C, 0x20);
const QColor kSelectBorder(0xFF, 0xCC, 0x00);

// Cells of a grid with the given cells per row, over the area.
QList<QRect> gridRects(const QRect& area, const QList<int>& rows)
{
    QList<QRect> rects;
    const int nRows = rows.size();
    for (int r = 0; r < nRows; ++r) {
        const int y0 = area.top() + r * area.height() / nRows;
        const int y1 = area.top() + (r + 1) * area.height() / nRows;
        const int nCells = rows.at(r);
        for (int c = 0; c < nCells; ++c) {
            const int x0 = area.left() + c * area.width() / nCells;
            const int x1 = area.left() + (c + 1) * area.width() / nCells;
            rects.append(QRect(x0, y0, x1 - x0, y1 - y0));
        }
    }
    return rects;
}

} // namespace

PlayerPainter::PlayerPainter(QWidget* player)
    : QObject(player)
    , m_pPlayer(player)
{
    player->installEventFilter(this);
    player->update();
}

QColor PlayerPainter::colorOf(const QString& hex, const QColor& fallback)
{
    static const QRegularExpression kSixDigits(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    return kSixDigits.match(hex).hasMatch() ? QColor(QLatin1Char('#') + hex) : fallback;
}

QList<PlayerPainter::Cell> PlayerPainter::cells(QWidget* player)
{
    const PlayerRegistry::Player state = VideoControlLibrary::instance().players().player(player);
    QList<int> shown;
    for (int i = 0; i < state.count; ++i)
        if (!state.hidden.contains(i))
            shown.append(i);
    const bool bWholeLayout = shown.size() == state.count && !state.rows.isEmpty();
    const QList<int> rows = bWholeLayout ? state.rows : PlayerRegistry::gridFor(shown.size());

    QList<Cell> out;
    const int nHalf = Gap / 2;
    const QList<QRect> rects = gridRects(player->rect(), rows);
    for (int i = 0; i < rects.size() && i < shown.size(); ++i) {
        Cell cell;
        cell.index = shown.at(i);
        cell.rect = rects.at(i).adjusted(nHalf, nHalf, -nHalf, -nHalf);
        out.append(cell);
    }
    return out;
}

void PlayerPainter::repaint(QWidget* player)
{
    if (!player)
        return;
    QMetaObject::invokeMethod(player, "update", Qt::QueuedConnection);
    // A page-rendered player paints in the page.
    PageView::changed(player);
}

int PlayerPainter::cellAt(const QPoint& pos) const
{
    for (const Cell& cell : cells(m_pPlayer))
        if (cell.rect.contains(pos))
            return cell.index;
    return -1;
}

PlayerPainter::Palette PlayerPainter::palette()
{
    const QStringList colors = VideoControlLibrary::instance().colors();
    return {colorOf(colors.value(0), kBackground), colorOf(colors.value(1), kSubBackground),
            colorOf(colors.value(2), kBorder), colorOf(colors.value(3), kSelectBorder)};
}

void PlayerPainter::paint()
{
    const Palette colors = palette();
    const int nSelected = VideoControlLibrary::instance().players().player(m_pPlayer).selected;

    QPainter painter(m_pPlayer);
    painter.fillRect(m_pPlayer->rect(), colors.background);
    for (const Cell& cell : cells(m_pPlayer)) {
        const bool bSelected = cell.index == nSelected;
        const int nBorder = borderWidth(bSelected);
        painter.fillRect(cell.rect, bSelected ? colors.selectBorder : colors.border);
        painter.fillRect(cell.rect.adjusted(nBorder, nBorder, -nBorder, -nBorder), colors.subBackground);
    }
}

bool PlayerPainter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pPlayer)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        paint();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const int nIndex = cellAt(mouse->pos());
        if (nIndex < 0)
            return false;
        VideoControlLibrary& library = VideoControlLibrary::instance();
        const QJsonObject args{{QStringLiteral("wndIndex"), nIndex}};
        // A press selects; a double-click selects too (when its press did not
        // reach us) and then asks for the sub-window's full screen.
        const bool bPress = event->type() == QEvent::MouseButtonPress;
        if (bPress || library.players().player(m_pPlayer).selected != nIndex) {
            library.players().select(m_pPlayer, nIndex);
            m_pPlayer->update();
            PageView::changed(m_pPlayer);
            library.events().raise(VC_EVENT_WINDOW_SELECTED, m_pPlayer, args);
        }
        if (!bPress)
            library.events().raise(VC_EVENT_FULLSCREEN_TOGGLE, m_pPlayer, args);
        return true;
    }
    default:
        return false;
    }
}
