#pragma once

// Per-player state of the product's video library: the layout of each player
// widget (its sub-windows), which are hidden, which is selected, and the page
// each initialised player widget belongs to. (Which play is the PlayerVideo's
// to say: it holds the streams.)
//
// Thread-safe. This library raises its events on the GUI thread, so the
// service's sub-window queries come from there; the contract lets them come
// from the thread that raised the event, and the lock keeps that safe.

#include "DeliveryPlan.h"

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
        bool pageRendered = false;  // pictures go into the page, not into native windows
        DeliveryKind delivery = DeliveryKind::WebRtc; // the page's delivery for new streams
        PageCodecs codecs;                             // what the page's browser decodes
    };

    // Layout from a JSON array of rows (each an array of cells) or from a
    // number n of sub-windows: the smallest square grid holding n. Anything else,
    // or an empty layout, gives one sub-window. Sub-windows past the new count
    // lose their hidden mark.
    void setLayout(QWidget* widget, const QJsonValue& layout);

    Player player(QWidget* widget) const;
    QList<QWidget*> widgets() const;

    // Keeps an initialised player widget with its page: the widget's object
    // name, which the service sets to the page's uuid after VC_Initialize and
    // is followed as it changes. A widget that is destroyed is forgotten.
    // GUI thread.
    void enrol(QWidget* widget);
    // Drops the widget's state and its page.
    void forget(QWidget* widget);
    // The player widget of a page, or null (also once it has been forgotten).
    QWidget* playerOfPage(const QString& page) const;

    // Cells per row of a near-square grid of count sub-windows.
    static QList<int> gridFor(int count);

    int count(QWidget* widget) const;
    // Returns the index actually selected: out-of-range indices are refused (-1).
    int select(QWidget* widget, int index);

    // Page rendering: set once, before the first stream, by VC_SetPageRender.
    void setPageRender(QWidget* widget, bool bPage, DeliveryKind delivery, const PageCodecs& codecs);
    // The page's delivery for new streams, and (when given) what its browser decodes.
    void setDelivery(QWidget* widget, DeliveryKind delivery, const PageCodecs* codecs = nullptr);

    void setHidden(QWidget* widget, int index, bool hidden);
    bool isHidden(QWidget* widget, int index) const;

private:
    void setPage(QWidget* widget, const QString& page);

    mutable QMutex m_mutex;
    QHash<QWidget*, Player> m_players;
    // Enrolled widgets and their pages, both ways.
    QHash<QWidget*, QString> m_pageOf;
    QHash<QString, QWidget*> m_playerOf;
    // Widgets whose name and end are watched: once per widget, however often
    // it is initialised.
    QSet<QWidget*> m_watched;
};
