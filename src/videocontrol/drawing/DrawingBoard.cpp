#include "DrawingBoard.h"

#include "ShapeLayer.h"
#include "VcResult.h"
#include "video_control.h"

#include <QColor>
#include <QDateTime>
#include <QLineF>
#include <QPolygonF>
#include <QRectF>
#include <QRegularExpression>

using VcResult::failure;
using VcResult::ok;

namespace {

const char* const kNames[] = {"rect", "polygon", "line", "point", "text", "grid"};
const char* const kListKeys[] = {"rects", "polygons", "lines", "points", "texts", "grid"};
constexpr int kDefaultMaxCount = 32;
constexpr int kMaxGridSide = 64;
constexpr double kGrab = 8;          // pixels: how near the pointer must be to a corner or a line
constexpr double kMinRectSide = 0.01; // smaller drags are clicks
constexpr qint64 kMoveEventMs = 50;  // moves are reported at most this often

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");
const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kPoints = QStringLiteral("points");
const QString kId = QStringLiteral("id");
const QString kShapeType = QStringLiteral("shapeType");

bool unit(const QJsonValue& v)
{
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() <= 1;
}

double clamp01(double v)
{
    return qBound(0.0, v, 1.0);
}

QJsonObject point(const QPointF& p)
{
    return QJsonObject{{kX, clamp01(p.x())}, {kY, clamp01(p.y())}};
}

QPointF pointOf(const QJsonObject& o)
{
    return QPointF(o.value(kX).toDouble(), o.value(kY).toDouble());
}

// The corners or points of a shape, normalised.
QPolygonF verticesOf(int kind, const QJsonObject& shape)
{
    QPolygonF out;
    if (kind == DrawingBoard::Rect) {
        const QRectF r(pointOf(shape), QSizeF(shape.value(kWidth).toDouble(), shape.value(kHeight).toDouble()));
        out << r.topLeft() << r.topRight() << r.bottomRight() << r.bottomLeft();
    } else if (kind == DrawingBoard::Polygon || kind == DrawingBoard::Line) {
        for (const QJsonValue& p : shape.value(kPoints).toArray())
            out << pointOf(p.toObject());
    } else if (kind == DrawingBoard::Point || kind == DrawingBoard::Text) {
        out << pointOf(shape);
    }
    return out;
}

QPointF toPixels(const QPointF& p, const QSizeF& scale)
{
    return QPointF(p.x() * scale.width(), p.y() * scale.height());
}

double distanceToSegment(const QPointF& p, const QPointF& a, const QPointF& b)
{
    const QPointF ab = b - a;
    const double length2 = QPointF::dotProduct(ab, ab);
    const double t = length2 > 0 ? qBound(0.0, QPointF::dotProduct(p - a, ab) / length2, 1.0) : 0.0;
    return QLineF(p, a + t * ab).length();
}

// The shape moved by `delta`, kept inside the picture.
QJsonObject moved(int kind, QJsonObject shape, QPointF delta)
{
    const QRectF bounds = verticesOf(kind, shape).boundingRect();
    delta.setX(qBound(-bounds.left(), delta.x(), 1 - bounds.right()));
    delta.setY(qBound(-bounds.top(), delta.y(), 1 - bounds.bottom()));
    if (kind == DrawingBoard::Polygon || kind == DrawingBoard::Line) {
        QJsonArray points;
        for (const QJsonValue& p : shape.value(kPoints).toArray())
            points.append(point(pointOf(p.toObject()) + delta));
        shape.insert(kPoints, points);
    } else {
        shape.insert(kX, clamp01(shape.value(kX).toDouble() + delta.x()));
        shape.insert(kY, clamp01(shape.value(kY).toDouble() + delta.y()));
    }
    return shape;
}

QJsonObject rectBetween(const QPointF& a, const QPointF& b)
{
    const QRectF r = QRectF(QPointF(clamp01(a.x()), clamp01(a.y())), QPointF(clamp01(b.x()), clamp01(b.y()))).normalized();
    return QJsonObject{{kX, r.left()}, {kY, r.top()}, {kWidth, r.width()}, {kHeight, r.height()}};
}

} // namespace

int DrawingBoard::kindOf(const QString& name)
{
    for (int k = 0; k < KindCount; ++k)
        if (name == QLatin1String(kNames[k]))
            return k;
    return -1;
}

QString DrawingBoard::nameOf(int kind)
{
    return kind >= 0 && kind < KindCount ? QString::fromLatin1(kNames[kind]) : QString();
}

QString DrawingBoard::listKey(int kind)
{
    return kind >= 0 && kind < KindCount ? QString::fromLatin1(kListKeys[kind]) : QString();
}

DrawingBoard::DrawingBoard(int wndIndex, QObject* parent)
    : QObject(parent)
    , m_nWndIndex(wndIndex)
    , m_pLayer(std::make_shared<ShapeLayer>())
{
}

bool DrawingBoard::readShape(int kind, const QJsonValue& value, QJsonObject* shape, QString* why)
{
    if (!value.isObject()) {
        *why = QStringLiteral("a shape must be an object");
        return false;
    }
    const QJsonObject o = value.toObject();
    const QJsonValue id = o.value(kId);
    if (!id.isUndefined() && !id.isString() && !id.isDouble()) {
        *why = QStringLiteral("\"id\" must be a text or a number");
        return false;
    }
    const QJsonValue colour = o.value(QStringLiteral("color"));
    static const QRegularExpression kColour(QStringLiteral("^[0-9A-Fa-f]{6}$"));
    if (!colour.isUndefined() && !(colour.isString() && kColour.match(colour.toString()).hasMatch())) {
        *why = QStringLiteral("\"color\" must be six hexadecimal digits (RRGGBB)");
        return false;
    }
    const QJsonValue width = o.value(QStringLiteral("lineWidth"));
    if (!width.isUndefined() && !(width.isDouble() && width.toDouble() >= 1 && width.toDouble() <= 20)) {
        *why = QStringLiteral("\"lineWidth\" must be a number from 1 to 20");
        return false;
    }
    switch (kind) {
    case Rect:
        if (!unit(o.value(kX)) || !unit(o.value(kY)) || !unit(o.value(kWidth)) || !unit(o.value(kHeight))
            || o.value(kWidth).toDouble() <= 0 || o.value(kHeight).toDouble() <= 0
            || o.value(kX).toDouble() + o.value(kWidth).toDouble() > 1 + 1e-9
            || o.value(kY).toDouble() + o.value(kHeight).toDouble() > 1 + 1e-9) {
            *why = QStringLiteral("a rectangle needs \"x\", \"y\", \"width\" and \"height\" inside the picture (0…1)");
            return false;
        }
        break;
    case Polygon:
    case Line: {
        const QJsonArray points = o.value(kPoints).toArray();
        const int least = kind == Polygon ? 3 : 2;
        bool good = points.size() >= least && points.size() <= 64;
        for (const QJsonValue& p : points)
            good = good && unit(p.toObject().value(kX)) && unit(p.toObject().value(kY));
        if (!good) {
            *why = QStringLiteral("a %1 needs %2 to 64 \"points\" of \"x\" and \"y\" in 0…1")
                       .arg(nameOf(kind))
                       .arg(least);
            return false;
        }
        break;
    }
    case Point:
    case Text:
        if (!unit(o.value(kX)) || !unit(o.value(kY))) {
            *why = QStringLiteral("\"x\" and \"y\" must lie in 0…1");
            return false;
        }
        if (kind == Text && !o.value(QStringLiteral("text")).isString()) {
            *why = QStringLiteral("a text overlay needs \"text\"");
            return false;
        }
        break;
    case Grid: {
        const int rows = o.value(QStringLiteral("rows")).toInt(-1);
        const int columns = o.value(QStringLiteral("columns")).toInt(-1);
        if (rows < 1 || columns < 1 || rows > kMaxGridSide || columns > kMaxGridSide) {
            *why = QStringLiteral("a grid needs \"rows\" and \"columns\" from 1 to %1").arg(kMaxGridSide);
            return false;
        }
        const QJsonValue cells = o.value(QStringLiteral("cells"));
        if (!cells.isUndefined()) {
            const QJsonArray list = cells.toArray();
            static const QRegularExpression kRow(QStringLiteral("^[01]*$"));
            bool good = cells.isArray() && list.size() == rows;
            for (const QJsonValue& row : list)
                good = good && row.isString() && row.toString().size() == columns && kRow.match(row.toString()).hasMatch();
            if (!good) {
                *why = QStringLiteral("\"cells\" must be \"rows\" texts of \"columns\" characters 0 or 1");
                return false;
            }
        }
        break;
    }
    default:
        *why = QStringLiteral("unknown shape type");
        return false;
    }
    *shape = o;
    return true;
}

QJsonObject DrawingBoard::setShapes(int kind, const QJsonObject& args)
{
    const QString key = listKey(kind);
    const QJsonValue value = args.value(key);
    QJsonArray list;
    QString why;
    if (kind == Grid) {
        QJsonObject grid;
        if (!value.isNull() && !value.isUndefined()) {
            if (!readShape(Grid, value, &grid, &why))
                return failure(VcResult::BadArgument, why);
            list.append(grid);
        }
    } else {
        if (!value.isArray())
            return failure(VcResult::BadArgument, QStringLiteral("\"%1\" must be a list of shapes").arg(key));
        for (const QJsonValue& item : value.toArray()) {
            QJsonObject shape;
            if (!readShape(kind, item, &shape, &why))
                return failure(VcResult::BadArgument, why);
            list.append(shape);
        }
    }
    m_lists[kind] = list;
    if (m_strSelectedType == nameOf(kind) && indexOf(kind, m_strSelectedId) < 0)
        m_strSelectedType.clear();
    publish();
    return ok();
}

QJsonObject DrawingBoard::shapes(int kind) const
{
    if (kind == Grid)
        return ok({{listKey(kind), m_lists[Grid].isEmpty() ? QJsonValue() : m_lists[Grid].first()}});
    return ok({{listKey(kind), m_lists[kind]}});
}

QJsonObject DrawingBoard::clear(const QJsonObject& args)
{
    const QString type = args.value(kShapeType).toString(QStringLiteral("all"));
    const int kind = kindOf(type);
    if (kind < 0 && type != QLatin1String("all"))
        return failure(VcResult::BadArgument, QStringLiteral("unknown \"shapeType\": %1").arg(type));
    for (int k = 0; k < KindCount; ++k)
        if (kind < 0 || k == kind)
            m_lists[k] = QJsonArray();
    m_gesture = Gesture::None;
    m_pending = QJsonObject();
    m_strSelectedType.clear();
    publish();
    return ok();
}

QJsonObject DrawingBoard::setDrawStatus(const QJsonObject& args)
{
    const QJsonValue enable = args.value(QStringLiteral("enable"));
    if (!enable.isBool())
        return failure(VcResult::BadArgument, QStringLiteral("\"enable\" must be true or false"));
    const QJsonValue type = args.value(kShapeType);
    if (!type.isUndefined()) {
        const int kind = kindOf(type.toString());
        if (kind < 0 || kind == Text)
            return failure(VcResult::BadArgument,
                           QStringLiteral("\"shapeType\" must be rect, polygon, line, point or grid"));
        m_nDrawKind = kind;
    }
    m_bDrawing = enable.toBool();
    m_gesture = Gesture::None;
    m_pending = QJsonObject();
    publish();
    emit drawModeChanged(m_bDrawing);
    return ok();
}

QJsonObject DrawingBoard::setDrawStyle(const QJsonObject& args)
{
    const int kind = kindOf(args.value(kShapeType).toString(nameOf(m_nDrawKind)));
    if (kind < 0)
        return failure(VcResult::BadArgument, QStringLiteral("unknown \"shapeType\""));
    QJsonObject style = m_style[kind];
    QString why;
    QJsonObject probe{{QStringLiteral("color"), args.value(QStringLiteral("color"))},
                      {QStringLiteral("lineWidth"), args.value(QStringLiteral("lineWidth"))}};
    for (const QString& key : {QStringLiteral("color"), QStringLiteral("lineWidth")})
        if (probe.value(key).isUndefined())
            probe.remove(key);
    // The same rules as for a shape's own keys.
    QJsonObject check = probe;
    check.insert(kX, 0.0);
    check.insert(kY, 0.0);
    QJsonObject ignored;
    if (!readShape(Point, check, &ignored, &why))
        return failure(VcResult::BadArgument, why);
    for (auto it = probe.begin(); it != probe.end(); ++it)
        style.insert(it.key(), it.value());
    const QJsonValue maxCount = args.value(QStringLiteral("maxCount"));
    if (!maxCount.isUndefined()) {
        if (!maxCount.isDouble() || maxCount.toInt(-1) < 1 || maxCount.toInt() > 256)
            return failure(VcResult::BadArgument, QStringLiteral("\"maxCount\" must be a whole number from 1 to 256"));
        style.insert(QStringLiteral("maxCount"), maxCount.toInt());
    }
    m_style[kind] = style;
    return ok();
}

QJsonObject DrawingBoard::choose(const QJsonObject& args)
{
    const int kind = kindOf(args.value(kShapeType).toString());
    const QString id = args.value(kId).toVariant().toString();
    const int index = kind < 0 ? -1 : indexOf(kind, id);
    if (index < 0)
        return failure(VcResult::BadArgument, QStringLiteral("no such shape"));
    m_strSelectedType = nameOf(kind);
    m_strSelectedId = id;
    publish();
    raise(VC_EVENT_DRAW, {{QStringLiteral("event"), QStringLiteral("selected")}, {kShapeType, m_strSelectedType},
                          {kId, id}, {QStringLiteral("shape"), m_lists[kind].at(index)}});
    return ok();
}

QJsonObject DrawingBoard::setEventsEnabled(const QJsonObject& args)
{
    const QJsonValue enable = args.value(QStringLiteral("enable"));
    if (!enable.isBool())
        return failure(VcResult::BadArgument, QStringLiteral("\"enable\" must be true or false"));
    m_bEvents = enable.toBool();
    return ok();
}

QString DrawingBoard::idOf(int kind, int index) const
{
    const QJsonValue id = m_lists[kind].at(index).toObject().value(kId);
    return id.isUndefined() ? QString::number(index) : id.toVariant().toString();
}

int DrawingBoard::indexOf(int kind, const QString& id) const
{
    for (int i = 0; i < m_lists[kind].size(); ++i)
        if (idOf(kind, i) == id)
            return i;
    return -1;
}

QString DrawingBoard::nextId(int kind) const
{
    int next = m_lists[kind].size();
    while (indexOf(kind, QString::number(next)) >= 0)
        ++next;
    return QString::number(next);
}

void DrawingBoard::publish()
{
    QJsonArray all;
    for (int k = 0; k < KindCount; ++k) {
        for (int i = 0; i < m_lists[k].size(); ++i) {
            QJsonObject shape = m_lists[k].at(i).toObject();
            shape.insert(kShapeType, nameOf(k));
            shape.insert(kId, idOf(k, i));
            all.append(shape);
        }
    }
    if (!m_pending.isEmpty())
        all.append(m_pending);
    m_pLayer->setShapes(all, m_strSelectedType, m_strSelectedId);
    emit shapesChanged();
}

void DrawingBoard::raise(int type, const QJsonObject& event)
{
    if (!m_bEvents)
        return;
    QJsonObject full = event;
    full.insert(QStringLiteral("wndIndex"), m_nWndIndex);
    emit this->event(type, full);
}

void DrawingBoard::finish(int kind, QJsonObject drawn)
{
    m_pending = QJsonObject();
    m_gesture = Gesture::None;
    const int maxCount = m_style[kind].value(QStringLiteral("maxCount")).toInt(kDefaultMaxCount);
    if (kind != Grid && m_lists[kind].size() >= maxCount) {
        publish();
        return; // as many as the page allows: the drawing is dropped
    }
    QJsonObject shape = std::move(drawn);
    shape.remove(kShapeType);
    if (kind != Grid) {
        shape.insert(kId, nextId(kind));
        m_lists[kind].append(shape);
    } else {
        m_lists[Grid] = QJsonArray{shape};
    }
    publish();
    QJsonObject event = shape;
    event.insert(kShapeType, nameOf(kind));
    raise(VC_EVENT_DRAW_ENDED, event);
}

bool DrawingBoard::hit(const QPointF& at, const QSizeF& scale)
{
    const QPointF p = toPixels(at, scale);
    // Corners and points first, then the shapes themselves, the newest on top.
    for (int k = KindCount - 1; k >= 0; --k) {
        if (k == Grid)
            continue;
        for (int i = m_lists[k].size() - 1; i >= 0; --i) {
            const QPolygonF vertices = verticesOf(k, m_lists[k].at(i).toObject());
            for (int v = 0; v < vertices.size(); ++v) {
                if (QLineF(p, toPixels(vertices.at(v), scale)).length() <= kGrab) {
                    m_nTargetKind = k;
                    m_nTargetIndex = i;
                    m_nTargetVertex = (k == Point || k == Text) ? -1 : v;
                    return true;
                }
            }
            bool inside = false;
            if (k == Rect || k == Polygon)
                inside = vertices.containsPoint(at, Qt::OddEvenFill);
            for (int v = 0; !inside && v + 1 < vertices.size() + (k == Line ? 0 : 1) && vertices.size() > 1; ++v)
                inside = distanceToSegment(p, toPixels(vertices.at(v), scale),
                                           toPixels(vertices.at((v + 1) % vertices.size()), scale))
                    <= kGrab;
            if (inside) {
                m_nTargetKind = k;
                m_nTargetIndex = i;
                m_nTargetVertex = -1;
                return true;
            }
        }
    }
    return false;
}

void DrawingBoard::paintCell(const QPointF& at)
{
    if (m_lists[Grid].isEmpty() || at.x() < 0 || at.y() < 0 || at.x() >= 1 || at.y() >= 1)
        return;
    QJsonObject grid = m_lists[Grid].first().toObject();
    const int rows = grid.value(QStringLiteral("rows")).toInt();
    const int columns = grid.value(QStringLiteral("columns")).toInt();
    QJsonArray cells = grid.value(QStringLiteral("cells")).toArray();
    while (cells.size() < rows)
        cells.append(QString(columns, QLatin1Char('0')));
    const int r = int(at.y() * rows);
    const int c = int(at.x() * columns);
    QString row = cells.at(r).toString();
    row[c] = m_bCellValue ? QLatin1Char('1') : QLatin1Char('0');
    cells[r] = row;
    grid.insert(QStringLiteral("cells"), cells);
    m_lists[Grid] = QJsonArray{grid};
}

bool DrawingBoard::follow(const QPointF& at)
{
    switch (m_gesture) {
    case Gesture::Rect: {
        const QJsonObject rect = rectBetween(m_start, at);
        for (auto it = rect.begin(); it != rect.end(); ++it)
            m_pending.insert(it.key(), it.value());
        break;
    }
    case Gesture::Path: {
        QJsonArray points = m_pending.value(kPoints).toArray();
        points[points.size() - 1] = point(at);
        m_pending.insert(kPoints, points);
        break;
    }
    case Gesture::Move: {
        QJsonArray& list = m_lists[m_nTargetKind];
        list[m_nTargetIndex] = moved(m_nTargetKind, list.at(m_nTargetIndex).toObject(), at - m_last);
        m_last = at;
        break;
    }
    case Gesture::Vertex: {
        QJsonArray& list = m_lists[m_nTargetKind];
        QJsonObject shape = list.at(m_nTargetIndex).toObject();
        if (m_nTargetKind == Rect) {
            // The opposite corner stays.
            const QPolygonF corners = verticesOf(Rect, shape);
            const QJsonObject rect = rectBetween(corners.at((m_nTargetVertex + 2) % 4), at);
            for (auto it = rect.begin(); it != rect.end(); ++it)
                shape.insert(it.key(), it.value());
        } else {
            QJsonArray points = shape.value(kPoints).toArray();
            points[m_nTargetVertex] = point(at);
            shape.insert(kPoints, points);
        }
        list[m_nTargetIndex] = shape;
        break;
    }
    case Gesture::Cells:
        paintCell(at);
        break;
    case Gesture::None:
        return false;
    }
    return true;
}

void DrawingBoard::pointer(VideoSurface::Pointer kind, const QPointF& at, Qt::MouseButton button, const QSizeF& scale)
{
    // Clicks over the picture, and moves while drawing, go to the page.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    static const char* const kActions[] = {"press", "move", "release", "doubleClick"};
    if (kind != VideoSurface::Pointer::Move || (m_bDrawing && now - m_nLastMoveEvent >= kMoveEventMs)) {
        if (kind == VideoSurface::Pointer::Move)
            m_nLastMoveEvent = now;
        raise(VC_EVENT_MOUSE, {{QStringLiteral("action"), QLatin1String(kActions[int(kind)])},
                               {QStringLiteral("button"), button == Qt::RightButton ? QStringLiteral("right")
                                                              : button == Qt::LeftButton ? QStringLiteral("left")
                                                                                         : QStringLiteral("none")},
                               {kX, at.x()},
                               {kY, at.y()}});
    }
    if (!m_bDrawing || (button != Qt::LeftButton && button != Qt::NoButton))
        return;
    const QJsonObject style = m_style[m_nDrawKind];
    const auto styled = [&style](QJsonObject shape) {
        for (auto it = style.begin(); it != style.end(); ++it)
            if (it.key() != QLatin1String("maxCount"))
                shape.insert(it.key(), it.value());
        return shape;
    };

    switch (kind) {
    case VideoSurface::Pointer::Press:
        if (m_gesture == Gesture::Path) {
            // The point that followed the pointer stays where the click is; a new one follows.
            QJsonArray points = m_pending.value(kPoints).toArray();
            points[points.size() - 1] = point(at);
            points.append(point(at));
            m_pending.insert(kPoints, points);
            publish();
            return;
        }
        m_start = m_last = at;
        if (m_nDrawKind != Grid && hit(at, scale)) {
            m_gesture = m_nTargetVertex >= 0 ? Gesture::Vertex : Gesture::Move;
            m_strSelectedType = nameOf(m_nTargetKind);
            m_strSelectedId = idOf(m_nTargetKind, m_nTargetIndex);
            publish();
            raise(VC_EVENT_DRAW, {{QStringLiteral("event"), QStringLiteral("selected")}, {kShapeType, m_strSelectedType},
                                  {kId, m_strSelectedId}, {QStringLiteral("shape"), m_lists[m_nTargetKind].at(m_nTargetIndex)}});
            return;
        }
        switch (m_nDrawKind) {
        case Rect:
            m_gesture = Gesture::Rect;
            m_pending = styled(rectBetween(at, at));
            m_pending.insert(kShapeType, nameOf(Rect));
            break;
        case Polygon:
        case Line:
            m_gesture = Gesture::Path;
            m_pending = styled({{kPoints, QJsonArray{point(at), point(at)}}});
            m_pending.insert(kShapeType, nameOf(m_nDrawKind));
            m_pending.insert(QStringLiteral("closed"), false); // shown open until finished
            break;
        case Point:
            finish(Point, styled(point(at)));
            return;
        case Grid: {
            if (m_lists[Grid].isEmpty())
                return; // the page sets up the grid first (setGridInfo)
            const QJsonObject grid = m_lists[Grid].first().toObject();
            const int rows = grid.value(QStringLiteral("rows")).toInt();
            const int columns = grid.value(QStringLiteral("columns")).toInt();
            const QString row = grid.value(QStringLiteral("cells")).toArray().at(int(clamp01(at.y()) * rows)).toString();
            const int column = qMin(columns - 1, int(clamp01(at.x()) * columns));
            m_bCellValue = !(column < row.size() && row.at(column) == QLatin1Char('1'));
            m_gesture = Gesture::Cells;
            paintCell(at);
            break;
        }
        default:
            return;
        }
        publish();
        return;

    case VideoSurface::Pointer::Move:
        if (follow(at))
            publish();
        return;

    case VideoSurface::Pointer::Release:
        // Where the button goes up counts, whether or not a move reported it.
        if (m_gesture != Gesture::Path)
            follow(at);
        switch (m_gesture) {
        case Gesture::Rect:
            if (m_pending.value(kWidth).toDouble() >= kMinRectSide && m_pending.value(kHeight).toDouble() >= kMinRectSide) {
                finish(Rect, m_pending);
            } else {
                m_pending = QJsonObject();
                m_gesture = Gesture::None;
                publish();
            }
            return;
        case Gesture::Move:
        case Gesture::Vertex:
            m_gesture = Gesture::None;
            if (at != m_start)
                raise(VC_EVENT_DRAW_EX, {{QStringLiteral("event"), QStringLiteral("changed")},
                                         {kShapeType, nameOf(m_nTargetKind)},
                                         {kId, idOf(m_nTargetKind, m_nTargetIndex)},
                                         {QStringLiteral("shape"), m_lists[m_nTargetKind].at(m_nTargetIndex)}});
            return;
        case Gesture::Cells:
            finish(Grid, m_lists[Grid].first().toObject());
            return;
        default:
            return;
        }

    case VideoSurface::Pointer::DoubleClick:
        if (m_gesture != Gesture::Path)
            return;
        {
            // The double click's own press added a point where the last one is: drop it.
            QJsonArray points = m_pending.value(kPoints).toArray();
            while (points.size() > 1
                   && QLineF(toPixels(pointOf(points.last().toObject()), scale),
                             toPixels(pointOf(points.at(points.size() - 2).toObject()), scale))
                           .length()
                       <= kGrab)
                points.removeLast();
            const int kindDrawn = kindOf(m_pending.value(kShapeType).toString());
            if (points.size() < (kindDrawn == Polygon ? 3 : 2)) {
                m_pending.insert(kPoints, points);
                publish();
                return; // not enough points yet: go on
            }
            QJsonObject shape = m_pending;
            shape.insert(kPoints, points);
            shape.remove(QStringLiteral("closed"));
            finish(kindDrawn, shape);
        }
        return;
    }
}
