#include "ZoomGeometry.h"

#include <QtGlobal>

#include <cmath>

namespace {

// Each notch of the wheel shows this much of the region's width and height.
constexpr double kWheelFactor = 0.8;

} // namespace

bool ZoomGeometry::setRegion(const QRectF& region)
{
    // Regions computed by the page (thirds, say) may miss the picture's edge by a rounding error.
    constexpr double kSlack = 1e-9;
    if (!(region.width() >= kMinSide - kSlack && region.height() >= kMinSide - kSlack && region.left() >= -kSlack
          && region.top() >= -kSlack && region.right() <= 1 + kSlack && region.bottom() <= 1 + kSlack))
        return false;
    m_region = region.intersected(QRectF(0, 0, 1, 1));
    return true;
}

QRectF ZoomGeometry::shownArea(const QSizeF& surface, const QSizeF& picture, bool bKeepAspect) const
{
    const QSizeF shown(picture.width() * m_region.width(), picture.height() * m_region.height());
    if (!bKeepAspect || shown.width() <= 0 || shown.height() <= 0)
        return QRectF(QPointF(0, 0), surface);
    return fitted(shown, surface);
}

QPointF ZoomGeometry::pictureAt(const QRectF& shown, const QPointF& at) const
{
    if (shown.isEmpty())
        return QPointF(-1, -1);
    return QPointF(m_region.left() + (at.x() - shown.left()) / shown.width() * m_region.width(),
                   m_region.top() + (at.y() - shown.top()) / shown.height() * m_region.height());
}

QSizeF ZoomGeometry::pictureScale(const QRectF& shown) const
{
    return QSizeF(shown.width() / m_region.width(), shown.height() / m_region.height());
}

std::optional<QRectF> ZoomGeometry::regionOfArea(const QRectF& shown, const QRectF& area) const
{
    const QRectF part = area.intersected(shown);
    if (part.isEmpty())
        return std::nullopt;
    // From the surface to the shown region, then to the whole picture.
    const double x = (part.left() - shown.left()) / shown.width();
    const double y = (part.top() - shown.top()) / shown.height();
    return keptInside(QRectF(m_region.left() + x * m_region.width(), m_region.top() + y * m_region.height(),
                             qMax(kMinSide, part.width() / shown.width() * m_region.width()),
                             qMax(kMinSide, part.height() / shown.height() * m_region.height())));
}

std::optional<QRectF> ZoomGeometry::regionAbout(const QRectF& shown, const QPointF& at, int steps) const
{
    if (shown.isEmpty())
        return std::nullopt;
    const double fx = qBound(0.0, (at.x() - shown.left()) / shown.width(), 1.0);
    const double fy = qBound(0.0, (at.y() - shown.top()) / shown.height(), 1.0);
    const double px = m_region.left() + fx * m_region.width();
    const double py = m_region.top() + fy * m_region.height();
    const double factor = std::pow(kWheelFactor, steps);
    const double width = qBound(kMinSide, m_region.width() * factor, 1.0);
    const double height = qBound(kMinSide, m_region.height() * factor, 1.0);
    return keptInside(QRectF(px - fx * width, py - fy * height, width, height));
}

QRectF ZoomGeometry::fitted(const QSizeF& picture, const QSizeF& area)
{
    const QSizeF size = picture.scaled(area, Qt::KeepAspectRatio);
    return QRectF(QPointF((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size);
}

QRectF ZoomGeometry::keptInside(QRectF region)
{
    region.moveLeft(qBound(0.0, region.left(), 1 - region.width()));
    region.moveTop(qBound(0.0, region.top(), 1 - region.height()));
    return region;
}
