#pragma once

// The shapes of one sub-window — rectangles, polygons, lines, points, texts
// and one grid of cells (motion-detection areas) — in coordinates normalised
// to the picture (0…1), so that they stay on the same spot of the picture
// whatever the window, the layout or the zoom. The page sets and reads them;
// in draw mode the user draws and edits them with the mouse:
//
// - a rectangle by dragging; a polygon or a line by clicking its points and
//   finishing with a double click; a point by a click;
// - the grid by dragging over cells, which take the opposite of the first
//   cell's state;
// - a shape or a corner is dragged to change it.
//
// Events (through the `event` signal, raised by the player as library
// events): 2 when a shape is finished, 7 when one is selected, 8 when one was
// changed by the mouse, 5 for clicks (and moves while drawing) over the
// picture. The shapes are drawn over the video by the sub-window's
// ShapeLayer. GUI thread.

#include "VideoSurface.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <memory>

class ShapeLayer;

class DrawingBoard final : public QObject
{
    Q_OBJECT

public:
    enum Kind { Rect, Polygon, Line, Point, Text, Grid, KindCount };

    // "rect", "polygon", "line", "point", "text", "grid"; -1 for another name.
    static int kindOf(const QString& name);
    static QString nameOf(int kind);
    // The key of the page's list of shapes of a kind ("rects", … "grid").
    static QString listKey(int kind);

    explicit DrawingBoard(int wndIndex, QObject* parent = nullptr);

    std::shared_ptr<ShapeLayer> layer() const { return m_pLayer; }
    bool drawing() const { return m_bDrawing; }

    // The page's commands; each answers a result object (VcResult).
    QJsonObject setShapes(int kind, const QJsonObject& args);
    QJsonObject shapes(int kind) const;
    // "shapeType": a kind or "all" (also the default).
    QJsonObject clear(const QJsonObject& args);
    // "enable" (boolean), "shapeType" (the kind the mouse draws).
    QJsonObject setDrawStatus(const QJsonObject& args);
    // "shapeType", "color" (RRGGBB), "lineWidth", "maxCount" for shapes drawn from now on.
    QJsonObject setDrawStyle(const QJsonObject& args);
    // "shapeType" and "id": selects a shape (as a click on it would).
    QJsonObject choose(const QJsonObject& args);
    // "enable": whether drawing events are raised (they are by default).
    QJsonObject setEventsEnabled(const QJsonObject& args);

    // A mouse action over the picture; `scale` is the picture's size on the screen.
    void pointer(VideoSurface::Pointer kind, const QPointF& at, Qt::MouseButton button, const QSizeF& scale);

signals:
    void drawModeChanged(bool bOn);
    // The shapes drawn, the one being drawn or the selection changed.
    void shapesChanged();
    void event(int type, const QJsonObject& event);

private:
    enum class Gesture { None, Rect, Path, Move, Vertex, Cells };

    // Validates and normalises one shape the page gave; false with the reason.
    static bool readShape(int kind, const QJsonValue& value, QJsonObject* shape, QString* why);
    QString idOf(int kind, int index) const;
    int indexOf(int kind, const QString& id) const;
    QString nextId(int kind) const;
    // Pushes the shapes (and the one being drawn) to the layer.
    void publish();
    void raise(int type, const QJsonObject& event);
    void finish(int kind, QJsonObject shape); // by value: it may be the pending shape
    bool hit(const QPointF& at, const QSizeF& scale);
    void paintCell(const QPointF& at);
    // The gesture under way follows the pointer; false when there is none.
    bool follow(const QPointF& at);

    const int m_nWndIndex;
    std::shared_ptr<ShapeLayer> m_pLayer;
    QJsonArray m_lists[KindCount];   // per kind; for Grid at most one object
    bool m_bDrawing = false;
    bool m_bEvents = true;
    int m_nDrawKind = Rect;
    QJsonObject m_style[KindCount];  // "color", "lineWidth", "maxCount"
    // The gesture under way.
    Gesture m_gesture = Gesture::None;
    QJsonObject m_pending;           // the shape being drawn
    QPointF m_start;
    QPointF m_last;
    int m_nTargetKind = -1;          // the shape being moved or changed
    int m_nTargetIndex = -1;
    int m_nTargetVertex = -1;
    bool m_bCellValue = true;
    QString m_strSelectedType;
    QString m_strSelectedId;
    qint64 m_nLastMoveEvent = 0;
};
