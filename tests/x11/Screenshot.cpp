#include "Screenshot.h"

#include <QDir>

#include <cstdlib>

bool Screenshot::matches(const QPoint& point, const QColor& color) const
{
    if (!m_image.valid(point))
        return false;
    const QRgb pixel = m_image.pixel(point);
    return std::abs(qRed(pixel) - color.red()) <= Tolerance && std::abs(qGreen(pixel) - color.green()) <= Tolerance
        && std::abs(qBlue(pixel) - color.blue()) <= Tolerance;
}

QRect Screenshot::boxOf(const QColor& color) const
{
    int left = m_image.width(), top = m_image.height(), right = -1, bottom = -1;
    for (int y = 0; y < m_image.height(); ++y)
        for (int x = 0; x < m_image.width(); ++x)
            if (matches(QPoint(x, y), color)) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

int Screenshot::count(const QColor& color, const QRect& area) const
{
    const QRect inside = area.intersected(m_image.rect());
    int n = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            n += matches(QPoint(x, y), color) ? 1 : 0;
    return n;
}

bool Screenshot::filled(const QRect& area, const QColor& color) const
{
    return !area.isEmpty() && m_image.rect().contains(area) && count(color, area) == area.width() * area.height();
}

QString Screenshot::save(const QString& folder, const QString& name) const
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    m_image.save(path, "PNG");
    return path;
}
