#include "PlayerRegistry.h"

#include <QJsonArray>
#include <QMutexLocker>
#include <QWidget>

#include <cmath>

namespace {
constexpr int kMaxSubWindows = PlayerRegistry::MaxSubWindows;
}

QList<int> PlayerRegistry::gridFor(int count)
{
    const int columns = int(std::ceil(std::sqrt(double(count))));
    QList<int> rows;
    for (int left = count; left > 0; left -= columns)
        rows.append(qMin(columns, left));
    return rows;
}

void PlayerRegistry::setLayout(QWidget* widget, const QJsonValue& layout)
{
    QList<int> rows;
    if (layout.isArray()) {
        int total = 0;
        for (const QJsonValue& row : layout.toArray()) {
            const int cells = row.isArray() ? row.toArray().size() : 0;
            if (cells > 0 && total + cells <= kMaxSubWindows) {
                rows.append(cells);
                total += cells;
            }
        }
    } else if (layout.isDouble()) {
        const double n = layout.toDouble();
        if (n >= 1 && n <= kMaxSubWindows) {
            const int side = int(std::ceil(std::sqrt(std::floor(n))));
            for (int r = 0; r < side; ++r)
                rows.append(side);
        }
    }
    if (rows.isEmpty())
        rows = {1};

    QMutexLocker lock(&m_mutex);
    Player& p = m_players[widget];
    p.rows = rows;
    p.count = 0;
    for (int cells : rows)
        p.count += cells;
    if (p.selected >= p.count)
        p.selected = 0;
    for (auto it = p.hidden.begin(); it != p.hidden.end();)
        it = (*it >= p.count) ? p.hidden.erase(it) : std::next(it);
}

PlayerRegistry::Player PlayerRegistry::player(QWidget* widget) const
{
    QMutexLocker lock(&m_mutex);
    return m_players.value(widget);
}

QList<QWidget*> PlayerRegistry::widgets() const
{
    QMutexLocker lock(&m_mutex);
    return m_players.keys();
}

void PlayerRegistry::enrol(QWidget* widget)
{
    bool bWatch = false;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_pageOf.contains(widget))
            m_pageOf.insert(widget, QString());
        if (!m_watched.contains(widget)) {
            m_watched.insert(widget);
            bWatch = true;
        }
    }
    setPage(widget, widget->objectName());
    if (!bWatch)
        return;
    // The service names its player widget after the page only once
    // VC_Initialize has returned.
    QObject::connect(widget, &QObject::objectNameChanged, widget,
                     [this, widget](const QString& name) { setPage(widget, name); });
    // A player widget that goes away without VC_DestroyedWnd leaves no state behind.
    QObject::connect(widget, &QObject::destroyed, [this, widget] {
        forget(widget);
        QMutexLocker lock(&m_mutex);
        m_watched.remove(widget);
    });
}

void PlayerRegistry::setPage(QWidget* widget, const QString& page)
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_pageOf.find(widget);
    if (it == m_pageOf.end())
        return; // forgotten: renaming does not bring it back
    if (m_playerOf.value(*it) == widget)
        m_playerOf.remove(*it);
    *it = page;
    if (!page.isEmpty())
        m_playerOf.insert(page, widget);
}

void PlayerRegistry::forget(QWidget* widget)
{
    QMutexLocker lock(&m_mutex);
    m_players.remove(widget);
    const QString page = m_pageOf.take(widget);
    if (m_playerOf.value(page) == widget)
        m_playerOf.remove(page);
}

QWidget* PlayerRegistry::playerOfPage(const QString& page) const
{
    if (page.isEmpty())
        return nullptr;
    QMutexLocker lock(&m_mutex);
    return m_playerOf.value(page);
}

int PlayerRegistry::count(QWidget* widget) const
{
    QMutexLocker lock(&m_mutex);
    return m_players.value(widget).count;
}

int PlayerRegistry::select(QWidget* widget, int index)
{
    QMutexLocker lock(&m_mutex);
    Player& p = m_players[widget];
    if (index < 0 || index >= p.count)
        return -1;
    p.selected = index;
    return index;
}

void PlayerRegistry::setHidden(QWidget* widget, int index, bool hidden)
{
    QMutexLocker lock(&m_mutex);
    Player& p = m_players[widget];
    if (index < 0 || index >= p.count)
        return;
    if (hidden)
        p.hidden.insert(index);
    else
        p.hidden.remove(index);
}

bool PlayerRegistry::isHidden(QWidget* widget, int index) const
{
    QMutexLocker lock(&m_mutex);
    return m_players.value(widget).hidden.contains(index);
}

void PlayerRegistry::setPageRender(QWidget* widget, bool bPage, DeliveryKind delivery, const PageCodecs& codecs)
{
    QMutexLocker lock(&m_mutex);
    Player& player = m_players[widget];
    player.pageRendered = bPage;
    player.delivery = delivery;
    player.codecs = codecs;
}

void PlayerRegistry::setDelivery(QWidget* widget, DeliveryKind delivery, const PageCodecs* codecs)
{
    QMutexLocker lock(&m_mutex);
    m_players[widget].delivery = delivery;
    if (codecs)
        m_players[widget].codecs = *codecs;
}
