#include "ShapeLayer.h"

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <gst/video/video-overlay-composition.h>
#include <gst/video/video.h>

namespace {

QColor colourOf(const QJsonObject& shape, const QColor& fallback = QColor(0xff, 0xcc, 0x00))
{
    const QColor c(QLatin1Char('#') + shape.value(QStringLiteral("color")).toString());
    return c.isValid() ? c : fallback;
}

QPointF pointOf(const QJsonObject& o, const QSize& size)
{
    return QPointF(o.value(QStringLiteral("x")).toDouble() * size.width(),
                   o.value(QStringLiteral("y")).toDouble() * size.height());
}

QPolygonF pointsOf(const QJsonObject& shape, const QSize& size)
{
    QPolygonF points;
    for (const QJsonValue& p : shape.value(QStringLiteral("points")).toArray())
        points << pointOf(p.toObject(), size);
    return points;
}

void handles(QPainter& painter, const QPolygonF& points)
{
    painter.save();
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::white);
    for (const QPointF& p : points)
        painter.drawRect(QRectF(p - QPointF(3, 3), QSizeF(6, 6)));
    painter.restore();
}

} // namespace

ShapeLayer::~ShapeLayer()
{
    if (m_pComposition)
        gst_video_overlay_composition_unref(m_pComposition);
}

void ShapeLayer::setShapes(const QJsonArray& shapes, const QString& selectedType, const QString& selectedId)
{
    QMutexLocker lock(&m_mutex);
    m_shapes = shapes;
    m_selectedType = selectedType;
    m_selectedId = selectedId;
    ++m_nVersion;
}

void ShapeLayer::setView(const QRectF& region)
{
    QMutexLocker lock(&m_mutex);
    if (region == m_view)
        return;
    m_view = region;
    ++m_nVersion;
}

QJsonArray ShapeLayer::shapes() const
{
    QMutexLocker lock(&m_mutex);
    return m_shapes;
}

QString ShapeLayer::selectedType() const
{
    QMutexLocker lock(&m_mutex);
    return m_selectedType;
}

QString ShapeLayer::selectedId() const
{
    QMutexLocker lock(&m_mutex);
    return m_selectedId;
}

GstVideoOverlayComposition* ShapeLayer::composition(const QSize& picture)
{
    QMutexLocker lock(&m_mutex);
    if (m_shapes.isEmpty() || picture.isEmpty())
        return nullptr;
    if (m_nCompositionVersion == m_nVersion && m_compositionSize == picture)
        return m_pComposition ? gst_video_overlay_composition_ref(m_pComposition) : nullptr;

    // One picture-sized layer, premultiplied BGRA in memory (ARGB32 words).
    QImage image(picture, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The pictures show the view's part of the whole: draw the whole, as
        // large as that makes it, moved so that the view's corner is at 0, 0.
        QPainter painter(&image);
        const QSize whole(qRound(picture.width() / m_view.width()), qRound(picture.height() / m_view.height()));
        painter.translate(-m_view.x() * whole.width(), -m_view.y() * whole.height());
        paint(painter, whole, m_shapes, m_selectedType, m_selectedId);
    }
    // Only where something is drawn is blended: the layer goes as strips of
    // tiles that hold drawing, so twenty shapes along the edges cost little
    // more than their own area, not the whole picture's.
    constexpr int kTile = 32;
    GstVideoOverlayComposition* composition = nullptr;
    for (int y = 0; y < picture.height(); y += kTile) {
        const int rows = qMin(kTile, picture.height() - y);
        int runStart = -1;
        for (int x = 0; x < picture.width() + kTile; x += kTile) {
            bool drawn = false;
            if (x < picture.width()) {
                const int columns = qMin(kTile, picture.width() - x);
                for (int r = 0; r < rows && !drawn; ++r) {
                    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y + r)) + x;
                    for (int c = 0; c < columns && !drawn; ++c)
                        drawn = qAlpha(line[c]) != 0;
                }
            }
            if (drawn && runStart < 0)
                runStart = x;
            if (drawn || runStart < 0)
                continue;
            // A run of drawn tiles ends here: one rectangle for it.
            const QRect area(runStart, y, qMin(x, picture.width()) - runStart, rows);
            runStart = -1;
            const QImage part = image.copy(area);
            GstBuffer* buffer = gst_buffer_new_memdup(part.constBits(), gsize(part.sizeInBytes()));
            gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB,
                                      guint(area.width()), guint(area.height()));
            GstVideoOverlayRectangle* rectangle =
                gst_video_overlay_rectangle_new_raw(buffer, area.x(), area.y(), guint(area.width()), guint(area.height()),
                                                    GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
            gst_buffer_unref(buffer);
            if (composition)
                gst_video_overlay_composition_add_rectangle(composition, rectangle);
            else
                composition = gst_video_overlay_composition_new(rectangle);
            gst_video_overlay_rectangle_unref(rectangle);
        }
    }
    if (m_pComposition)
        gst_video_overlay_composition_unref(m_pComposition);
    m_pComposition = composition;
    m_nCompositionVersion = m_nVersion;
    m_compositionSize = picture;
    return m_pComposition ? gst_video_overlay_composition_ref(m_pComposition) : nullptr;
}

void ShapeLayer::paint(QPainter& painter, const QSize& size, const QJsonArray& shapes, const QString& selectedType,
                       const QString& selectedId)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // Lines keep their width on the screen roughly whatever the picture's size.
    const double unit = qMax(1.0, size.height() / 480.0);
    for (const QJsonValue& value : shapes) {
        const QJsonObject shape = value.toObject();
        const QString type = shape.value(QStringLiteral("shapeType")).toString();
        const QColor colour = colourOf(shape);
        const bool selected = type == selectedType && shape.value(QStringLiteral("id")).toVariant().toString() == selectedId
            && !selectedId.isEmpty();
        const double width = qBound(1.0, shape.value(QStringLiteral("lineWidth")).toDouble(2), 20.0) * unit;
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        if (type == QLatin1String("rect")) {
            const QRectF r(pointOf(shape, size),
                           QSizeF(shape.value(QStringLiteral("width")).toDouble() * size.width(),
                                  shape.value(QStringLiteral("height")).toDouble() * size.height()));
            painter.drawRect(r);
            if (selected)
                handles(painter, QPolygonF({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}));
        } else if (type == QLatin1String("polygon") || type == QLatin1String("line")) {
            const QPolygonF points = pointsOf(shape, size);
            if (type == QLatin1String("polygon") && shape.value(QStringLiteral("closed")).toBool(true)) {
                QColor fill = colour;
                fill.setAlpha(60);
                painter.setBrush(fill);
                painter.drawPolygon(points);
            } else {
                painter.drawPolyline(points);
            }
            if (selected)
                handles(painter, points);
        } else if (type == QLatin1String("point")) {
            painter.setBrush(colour);
            const QPointF p = pointOf(shape, size);
            painter.drawEllipse(p, 3 * unit, 3 * unit);
            if (selected)
                handles(painter, QPolygonF({p}));
        } else if (type == QLatin1String("text")) {
            QFont font = painter.font();
            font.setPixelSize(int(qBound(6.0, shape.value(QStringLiteral("size")).toDouble(0.05), 0.5) * size.height()));
            painter.setFont(font);
            painter.drawText(pointOf(shape, size), shape.value(QStringLiteral("text")).toString());
        } else if (type == QLatin1String("grid")) {
            const int rows = shape.value(QStringLiteral("rows")).toInt();
            const int columns = shape.value(QStringLiteral("columns")).toInt();
            if (rows <= 0 || columns <= 0)
                continue;
            const QJsonArray cells = shape.value(QStringLiteral("cells")).toArray();
            QColor fill = colour;
            fill.setAlpha(90);
            const double w = double(size.width()) / columns;
            const double h = double(size.height()) / rows;
            painter.setPen(QPen(colour, unit));
            for (int r = 0; r < rows; ++r) {
                const QString row = cells.at(r).toString();
                for (int c = 0; c < columns; ++c) {
                    const QRectF cell(c * w, r * h, w, h);
                    if (c < row.size() && row.at(c) == QLatin1Char('1'))
                        painter.fillRect(cell, fill);
                }
            }
            for (int c = 0; c <= columns; ++c)
                painter.drawLine(QPointF(c * w, 0), QPointF(c * w, size.height()));
            for (int r = 0; r <= rows; ++r)
                painter.drawLine(QPointF(0, r * h), QPointF(size.width(), r * h));
        }
    }
}
