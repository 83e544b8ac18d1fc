#pragma once

// Per-player state of the product's video library: the layout of each player
// widget (its sub-windows), which are hidden, which is selected. (Which play
// is the PlayerVideo's to say: it holds the streams.) Thread-safe: the service queries sub-windows from the thread on
// which an event was raised.

#include <QHash>
#include <QJsonValue>
#include <QMutex>
#include <QSet>

class QWidget;

class PlayerRegistry
{
public:
    static constexpr int MaxSubWindows = 64;

    struct Player {
        QList<int> rows;        // cells per row of the layout grid
        int count = 1;          // sub-windows in the layout
        int selected = 0;       // index of the selected sub-window
        QSet<int> hidden;
    };

    // Layout from a JSON array of rows (each an array of cells) or from a
    // number n of sub-windows: the smallest square grid holding n. Anything else,
    // or an empty layout, gives one sub-window. Sub-windows past the new count
    // lose their hidden mark.
    void setLayout(QWidget* widget, const QJsonValue& layout);

    Player player(QWidget* widget) const;
    QList<QWidget*> widgets() const;
    void forget(QWidget* widget);

    // Cells per row of a near-square grid of count sub-windows.
    static QList<int> gridFor(int count);

    int count(QWidget* widget) const;
    // Returns the index actually selected: out-of-range indices are refused (-1).
    int select(QWidget* widget, int index);
    // Index a call applies to: "wndIndex" when valid, else the selected one.
    int targetIndex(QWidget* widget, const QJsonValue& wndIndex) const;


    void setHidden(QWidget* widget, int index, bool hidden);
    bool isHidden(QWidget* widget, int index) const;

private:
    mutable QMutex m_mutex;
    QHash<QWidget*, Player> m_players;
};
