#pragma once

// What is drawn over the pictures of one sub-window: a snapshot of its shapes
// (normalised to the picture, see DrawingBoard) that the GUI thread replaces
// and a streaming thread turns into an overlay composition — rendered once
// per change and picture size (as strips of the areas where something is
// drawn), then blended by GStreamer onto each picture in place (or handed to a sink that composes it itself). No picture is
// copied for it. Thread-safe.

#include <QJsonArray>
#include <QMutex>
#include <QRectF>
#include <QSize>
#include <QString>

typedef struct _GstVideoOverlayComposition GstVideoOverlayComposition;

class QPainter;

class ShapeLayer
{
public:
    ShapeLayer() = default;
    ~ShapeLayer();
    ShapeLayer(const ShapeLayer&) = delete;
    ShapeLayer& operator=(const ShapeLayer&) = delete;

    // GUI thread: the shapes to draw (objects with "shapeType"), and which
    // one is selected ("shapeType" and "id"; empty when none).
    void setShapes(const QJsonArray& shapes, const QString& selectedType = QString(),
                   const QString& selectedId = QString());
    QJsonArray shapes() const;
    // The selected shape's "shapeType" and "id" (empty when none).
    QString selectedType() const;
    QString selectedId() const;
    // The region of the picture that the pictures given to composition()
    // show (the digital zoom's; the whole picture by default).
    void setView(const QRectF& region);

    // Streaming thread: the composition for pictures of that size (a
    // reference of the caller's), or null when there is nothing to draw.
    GstVideoOverlayComposition* composition(const QSize& picture);

    // Draws the shapes onto a painter whose device is `size` pixels.
    static void paint(QPainter& painter, const QSize& size, const QJsonArray& shapes, const QString& selectedType,
                      const QString& selectedId);

private:
    mutable QMutex m_mutex;
    QJsonArray m_shapes;
    QString m_selectedType;
    QString m_selectedId;
    QRectF m_view{0, 0, 1, 1};
    quint64 m_nVersion = 1;
    // The composition made last, for the version and size it was made for.
    GstVideoOverlayComposition* m_pComposition = nullptr;
    quint64 m_nCompositionVersion = 0;
    QSize m_compositionSize;
};
