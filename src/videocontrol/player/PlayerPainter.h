#pragma once

// Draws an empty player widget of the product's video library and turns the
// user's clicks into player events. Installed on each player widget at
// VC_Initialize as its event filter (a child object of the widget, so it goes
// with it): paints the sub-window grid of the widget's layout in the colours
// of VC_SetWndColor, the selected sub-window with its own border colour; a
// click selects a sub-window (event type 0), a double-click asks for its full
// screen (event type 1), both with "wndIndex". GUI thread.

#include <QColor>
#include <QList>
#include <QObject>
#include <QRect>

class QWidget;

class PlayerPainter : public QObject
{
    Q_OBJECT

public:
    // Room between neighbouring sub-windows (half of it along the edges), in
    // the background colour.
    static constexpr int Gap = 2;

    explicit PlayerPainter(QWidget* player);

    // A sub-window and where it is drawn.
    struct Cell {
        int index = 0;
        QRect rect;
    };
    // The sub-windows shown in the player's area: all of the layout, or, when
    // some are hidden, the others on a grid of their own.
    static QList<Cell> cells(QWidget* player);
    // Six hexadecimal digits, no prefix; anything else gives the fallback.
    static QColor colorOf(const QString& hex, const QColor& fallback);
    // The colours the player is painted in now (those of VC_SetWndColor, or the defaults).
    struct Palette {
        QColor background, subBackground, border, selectBorder;
    };
    static Palette palette();
    // Width of the frame drawn round a cell (inside its rectangle).
    static int borderWidth(bool bSelected) { return bSelected ? 2 : 1; }

    // Asks a player widget to repaint, from any thread.
    static void repaint(QWidget* player);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paint();
    int cellAt(const QPoint& pos) const;

    QWidget* m_pPlayer;
};
