// A page-rendered player of the product's video library: what it tells the
// page it would paint around the videos (event type 13) and the page's mouse
// over it (VC_PageInput), through the VC_ entry points. The player widget is
// never shown, as in the service. Streams come from the project's RTSP test
// camera and are decoded for real (Qt's offscreen platform: the painter sink).

#include "CameraProcess.h"
#include "ErrorCodes.h"
#include "VcResult.h"
#include "video_control.h"

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <limits>
#include <memory>

namespace {

QJsonObject take(QJsonDocument* doc)
{
    if (!doc)
        return QJsonObject();
    const QJsonObject o = doc->object();
    VC_Release(doc);
    return o;
}

using WidgetCall = QJsonDocument* (*)(QWidget*, const QJsonDocument*);

QJsonObject call(WidgetCall function, QWidget* widget, const QJsonObject& args = {})
{
    const QJsonDocument doc(args);
    return take(function(widget, &doc));
}

struct Seen {
    int type;
    QWidget* widget;
    QJsonObject event;
};
QList<Seen> g_events;

void record(int type, QWidget* widget, const QJsonDocument* event)
{
    g_events.append({type, widget, event->object()});
}

QList<QJsonObject> eventsOf(int type, QWidget* widget)
{
    QList<QJsonObject> out;
    for (const Seen& seen : qAsConst(g_events))
        if (seen.type == type && seen.widget == widget)
            out.append(seen.event);
    return out;
}

QRect rectOf(const QJsonObject& o)
{
    return QRect(o.value("x").toInt(), o.value("y").toInt(), o.value("width").toInt(), o.value("height").toInt());
}

QRectF rectFOf(const QJsonObject& o)
{
    return QRectF(o.value("x").toDouble(), o.value("y").toDouble(), o.value("width").toDouble(),
                  o.value("height").toDouble());
}

// The overlay of a view's sub-window, decoded (null when there is none).
QImage overlayOf(const QJsonObject& view, int wndIndex)
{
    const QString url = view.value("windows").toArray().at(wndIndex).toObject().value("overlay").toString();
    const QString prefix = QStringLiteral("data:image/png;base64,");
    if (!url.startsWith(prefix))
        return QImage();
    return QImage::fromData(QByteArray::fromBase64(url.mid(prefix.size()).toLatin1()), "PNG")
        .convertToFormat(QImage::Format_ARGB32);
}

// Within `radius` of the point, a pixel of the colour drawn (nearly) opaque.
bool drawnNear(const QImage& image, const QPoint& at, const QColor& colour, int radius = 3)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint p = at + QPoint(dx, dy);
            if (!image.rect().contains(p))
                continue;
            const QColor c = image.pixelColor(p);
            if (c.alpha() >= 200 && std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                && std::abs(c.blue() - colour.blue()) < 40)
                return true;
        }
    return false;
}

bool clearAround(const QImage& image, const QPoint& at, int radius = 3)
{
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if (image.rect().contains(at + QPoint(dx, dy)) && image.pixelColor(at + QPoint(dx, dy)).alpha() != 0)
                return false;
    return true;
}

// The page element of the tests: 960 × 540, one sub-window's surface is
// 954 × 534 at 3, 3 (inside the cell's border); the camera's 4:3 picture
// fills 712 × 534 of it, from 121 across.
constexpr int kPageWidth = 960;
constexpr int kPageHeight = 540;
const QRect kPicture(3 + 121, 3, 712, 534);

// A point of the picture (0…1) in the player's pixels, and in the surface's (the overlay's).
QPoint inPlayer(double x, double y, const QRectF& zoom = QRectF(0, 0, 1, 1))
{
    return QPoint(qRound(kPicture.x() + (x - zoom.x()) / zoom.width() * kPicture.width()),
                  qRound(kPicture.y() + (y - zoom.y()) / zoom.height() * kPicture.height()));
}
QPoint inSurface(double x, double y, const QRectF& zoom = QRectF(0, 0, 1, 1))
{
    return inPlayer(x, y, zoom) - QPoint(3, 3);
}

} // namespace

class TestPageView : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;
    CameraProcess m_camera;

    // A page-rendered player of that layout at the test's page size.
    std::unique_ptr<QWidget> pagePlayer(const QJsonValue& layout = 1)
    {
        auto widget = std::make_unique<QWidget>();
        take(VC_Initialize(widget.get()));
        if (errorCodeOf(call(VC_SetPageRender, widget.get(), {{"render", "page"}})) != 0
            || errorCodeOf(call(VC_SetPageSize, widget.get(), {{"width", kPageWidth}, {"height", kPageHeight}})) != 0
            || errorCodeOf(call(VC_SetLayout, widget.get(), {{"layout", layout}})) != 0)
            return nullptr;
        return widget;
    }

    // The newest view raised for the player once one satisfies the condition.
    QJsonObject viewWhen(QWidget* widget, const std::function<bool(const QJsonObject&)>& condition)
    {
        const auto newest = [widget] {
            const QList<QJsonObject> views = eventsOf(VC_EVENT_PAGE_VIEW, widget);
            return views.isEmpty() ? QJsonObject() : views.last();
        };
        QTest::qWaitFor([&] { return !newest().isEmpty() && condition(newest()); }, 10000);
        return newest();
    }

    // Plays the test camera's red picture in the player's sub-window and waits for its first picture.
    // Plays the camera's mount in the sub-window and, as the page would once
    // its delivery shows the first picture, reports it shown: the player then
    // says "playing".
    bool playRed(QWidget* widget, int wndIndex = 0, const QString& mount = QStringLiteral("red"))
    {
        if (errorCodeOf(call(VC_Play, widget, {{"wndIndex", wndIndex}, {"url", m_camera.url(mount)}})) != 0)
            return false;
        QString session;
        const bool offered = QTest::qWaitFor(
            [&] {
                for (const QJsonObject& e : eventsOf(VC_EVENT_DELIVERY, widget))
                    if (e.value("type") == "offer" && e.value("wndIndex").toInt() == wndIndex)
                        session = e.value("session").toString();
                return !session.isEmpty();
            },
            20000);
        if (!offered || errorCodeOf(call(VC_DeliveryReport, widget,
                                         {{"wndIndex", wndIndex}, {"session", session}, {"state", "shown"}})) != 0)
            return false;
        return QTest::qWaitFor(
            [&] {
                for (const QJsonObject& e : eventsOf(VC_EVENT_NET_STREAM, widget))
                    if (e.value("event") == "playing" && e.value("wndIndex").toInt() == wndIndex)
                        return true;
                return false;
            },
            20000);
    }

    QJsonObject input(QWidget* widget, const QString& type, const QPoint& at, int button = 0)
    {
        return call(VC_PageInput, widget, {{"type", type}, {"x", at.x()}, {"y", at.y()}, {"button", button}});
    }

    // A left-button drag through a few moves.
    void drag(QWidget* widget, const QPoint& from, const QPoint& to)
    {
        QCOMPARE(errorCodeOf(input(widget, "press", from)), VcResult::Ok);
        for (int step = 1; step <= 4; ++step)
            QCOMPARE(errorCodeOf(input(widget, "move", from + (to - from) * step / 4)), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget, "release", to)), VcResult::Ok);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + "/config").toUtf8());
        take(VC_Initialize(nullptr));
        for (int type = 0; type < VC_EVENT_TYPE_COUNT; ++type)
            VC_InstallEventCallback(VC_EventType(type), record);
        QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                                {"--size", "320x240", "--no-clock", "--stream", "red=h264,FF0000,none", "--stream",
                                 "fish=h264,fisheye,none"}),
                 qPrintable(m_camera.error()));
    }

    void cleanupTestCase() { m_camera.stop(); }

    void init()
    {
        g_events.clear();
        VC_SetWndColor(QString(), QString(), QString(), QString());
    }

    // ---- the cells ----------------------------------------------------------------------------

    void cellsLieWhereThePlayerPutsThem_data()
    {
        QTest::addColumn<QJsonObject>("size");
        QTest::addColumn<QJsonValue>("layout");
        QTest::addColumn<int>("hidden");
        QTest::addColumn<QList<QRect>>("cells");
        const QJsonObject page{{"width", 960}, {"height", 540}};
        const QList<QRect> twoByTwo{{3, 3, 474, 264}, {483, 3, 474, 264}, {3, 273, 474, 264}, {483, 273, 474, 264}};
        QTest::newRow("two by two") << page << QJsonValue(4) << -1 << twoByTwo;
        QTest::newRow("the page's fractions of a pixel round")
            << QJsonObject{{"width", 959.6}, {"height", 540.4}} << QJsonValue(4) << -1 << twoByTwo;
        QTest::newRow("one") << QJsonObject{{"width", 640}, {"height", 360}} << QJsonValue(1) << -1
                             << QList<QRect>{{3, 3, 634, 354}};
        QTest::newRow("uneven rows")
            << QJsonObject{{"width", 900}, {"height", 600}}
            << QJsonValue(QJsonDocument::fromJson("[[{}],[{},{},{}]]").array()) << -1
            << QList<QRect>{{3, 3, 894, 294}, {3, 303, 294, 294}, {303, 303, 294, 294}, {603, 303, 294, 294}};
        // The others on a grid of their own, as the native player shows them.
        QTest::newRow("one hidden") << page << QJsonValue(4) << 1
                                    << QList<QRect>{{3, 3, 474, 264}, {}, {483, 3, 474, 264}, {3, 273, 954, 264}};
    }

    void cellsLieWhereThePlayerPutsThem()
    {
        QFETCH(QJsonObject, size);
        QFETCH(QJsonValue, layout);
        QFETCH(int, hidden);
        QFETCH(QList<QRect>, cells);
        auto widget = std::make_unique<QWidget>();
        take(VC_Initialize(widget.get()));
        QCOMPARE(errorCodeOf(call(VC_SetPageRender, widget.get(), {{"render", "page"}})), VcResult::Ok);
        const QJsonObject sized = call(VC_SetPageSize, widget.get(), size);
        QCOMPARE(errorCodeOf(sized), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SetLayout, widget.get(), {{"layout", layout}})), VcResult::Ok);
        if (hidden >= 0)
            VC_HideWindow(widget.get(), hidden);

        const QJsonObject view = viewWhen(widget.get(), [&](const QJsonObject& v) {
            return v.value("cells").toArray().size() == cells.size()
                && v.value("cells").toArray().at(qMax(hidden, 0)).toObject().value("hidden").toBool() == (hidden >= 0);
        });
        QCOMPARE(view.value("width").toInt(), sized.value("width").toInt());
        QCOMPARE(view.value("height").toInt(), sized.value("height").toInt());
        QCOMPARE(widget->size(), QSize(sized.value("width").toInt(), sized.value("height").toInt()));
        QCOMPARE(view.value("selected").toInt(), 0);
        const QJsonArray got = view.value("cells").toArray();
        QCOMPARE(got.size(), cells.size());
        for (int i = 0; i < cells.size(); ++i) {
            const QJsonObject cell = got.at(i).toObject();
            QCOMPARE(cell.value("wndIndex").toInt(), i);
            QCOMPARE(cell.value("hidden").toBool(), i == hidden);
            if (i == hidden)
                continue;
            QCOMPARE(rectOf(cell), cells.at(i));
            // The border is drawn in the two pixels round the surface.
            const QJsonObject frame = cell.value("frame").toObject();
            QCOMPARE(rectOf(frame), cells.at(i).adjusted(-2, -2, 2, 2));
            QCOMPARE(frame.value("border").toInt(), i == 0 ? 2 : 1);
        }
        QCOMPARE(view.value("windows").toArray().size(), cells.size());
        QCOMPARE(view.value("colors").toObject().value("selectBorder").toString(), QStringLiteral("FFCC00"));
    }

    // ---- the page's mouse ---------------------------------------------------------------------

    void pageMouseSelectsAndAsksForFullScreen()
    {
        const auto widget = pagePlayer(4);
        QVERIFY(widget);
        // A press in the fourth cell selects it.
        QCOMPARE(errorCodeOf(input(widget.get(), "press", QPoint(720, 405))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(720, 405))), VcResult::Ok);
        QCOMPARE(eventsOf(VC_EVENT_WINDOW_SELECTED, widget.get()).size(), 1);
        QCOMPARE(eventsOf(VC_EVENT_WINDOW_SELECTED, widget.get()).last().value("wndIndex").toInt(), 3);
        QJsonObject view = viewWhen(widget.get(), [](const QJsonObject& v) { return v.value("selected").toInt() == 3; });
        QCOMPARE(view.value("cells").toArray().at(3).toObject().value("frame").toObject().value("border").toInt(), 2);
        QCOMPARE(view.value("cells").toArray().at(0).toObject().value("frame").toObject().value("border").toInt(), 1);

        // A double click on the second asks for its full screen.
        QCOMPARE(errorCodeOf(input(widget.get(), "press", QPoint(720, 135))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(720, 135))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "dblclick", QPoint(720, 135))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(720, 135))), VcResult::Ok);
        QCOMPARE(eventsOf(VC_EVENT_FULLSCREEN_TOGGLE, widget.get()).size(), 1);
        QCOMPARE(eventsOf(VC_EVENT_FULLSCREEN_TOGGLE, widget.get()).last().value("wndIndex").toInt(), 1);
        view = viewWhen(widget.get(), [](const QJsonObject& v) { return v.value("selected").toInt() == 1; });
        QCOMPARE(view.value("selected").toInt(), 1);
        // The right button and the gap between the cells select nothing.
        QCOMPARE(errorCodeOf(input(widget.get(), "press", QPoint(240, 405), 2)), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(240, 405), 2)), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "press", QPoint(480, 270))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(480, 270))), VcResult::Ok);
        QCOMPARE(eventsOf(VC_EVENT_WINDOW_SELECTED, widget.get()).size(), 2);
    }

    // ---- shapes ----------------------------------------------------------------------------------

    void overlayHoldsTheShapesWhereThePictureShowsThem_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QJsonObject>("shapes");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QList<QPointF>>("drawn");  // points of the picture (0…1) on the shape's lines
        QTest::addColumn<QList<QPointF>>("clear");  // and points where nothing is drawn
        QTest::addColumn<QPointF>("tinted");        // a point the shape's fill tints, if any (-1: none)
        QTest::newRow("rectangle")
            << "rect"
            << QJsonObject{{"rects", QJsonArray{QJsonObject{{"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5},
                                                            {"color", "00FF00"}}}}}
            << QColor(0, 255, 0) << QList<QPointF>{{0.25, 0.5}, {0.75, 0.5}, {0.5, 0.25}, {0.5, 0.75}}
            << QList<QPointF>{{0.5, 0.5}, {0.1, 0.1}, {0.9, 0.9}} << QPointF(-1, -1);
        QTest::newRow("polygon")
            << "polygon"
            << QJsonObject{{"polygons",
                            QJsonArray{QJsonObject{{"points", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.1}},
                                                                         QJsonObject{{"x", 0.9}, {"y", 0.1}},
                                                                         QJsonObject{{"x", 0.5}, {"y", 0.9}}}},
                                                   {"color", "0000FF"}}}}}
            << QColor(0, 0, 255) << QList<QPointF>{{0.5, 0.1}, {0.1, 0.1}} << QList<QPointF>{{0.1, 0.8}, {0.9, 0.8}}
            << QPointF(0.5, 0.4);
    }

    void overlayHoldsTheShapesWhereThePictureShowsThem()
    {
        QFETCH(QString, kind);
        QFETCH(QJsonObject, shapes);
        QFETCH(QColor, colour);
        QFETCH(QList<QPointF>, drawn);
        QFETCH(QList<QPointF>, clear);
        QFETCH(QPointF, tinted);
        const auto widget = pagePlayer(1);
        QVERIFY(widget);
        // Shapes are drawn over pictures: none without a stream.
        QCOMPARE(errorCodeOf(call(kind == "rect" ? VC_SetRectInfo : VC_SetPolygonInfo, widget.get(), shapes)), VcResult::Ok);
        QJsonObject view = viewWhen(widget.get(), [](const QJsonObject& v) { return v.value("cells").toArray().size() == 1; });
        QCOMPARE(view.value("windows").toArray().at(0).toObject().value("overlay").toString(), QString());

        QVERIFY(playRed(widget.get()));
        view = viewWhen(widget.get(), [](const QJsonObject& v) { return !overlayOf(v, 0).isNull(); });
        const QImage overlay = overlayOf(view, 0);
        QCOMPARE(overlay.size(), QSize(954, 534));
        for (const QPointF& p : drawn)
            QVERIFY2(drawnNear(overlay, inSurface(p.x(), p.y()), colour), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        for (const QPointF& p : clear)
            QVERIFY2(clearAround(overlay, inSurface(p.x(), p.y())), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
        // Left and right of the picture (the bars the kept aspect leaves) nothing is drawn.
        QVERIFY(clearAround(overlay, QPoint(60, 267)));
        QVERIFY(clearAround(overlay, QPoint(954 - 60, 267)));
        if (tinted.x() >= 0) {
            const QColor c = overlay.pixelColor(inSurface(tinted.x(), tinted.y()));
            QVERIFY2(c.alpha() > 20 && c.alpha() < 120, qPrintable(QString::number(c.alpha())));
            QVERIFY(std::abs(c.blue() - colour.blue()) < 40 && std::abs(c.red() - colour.red()) < 40);
        }

        // Cleared, the overlay goes.
        QCOMPARE(errorCodeOf(call(VC_ClearShapeByType, widget.get(), {{"shapeType", "all"}})), VcResult::Ok);
        viewWhen(widget.get(), [](const QJsonObject& v) { return overlayOf(v, 0).isNull(); });
        QVERIFY(overlayOf(eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).last(), 0).isNull());
    }

    void shapesDrawnWithThePageMouse()
    {
        const auto widget = pagePlayer(1);
        QVERIFY(widget);
        QVERIFY(playRed(widget.get()));
        QCOMPARE(errorCodeOf(call(VC_SetDrawStatus, widget.get(), {{"enable", true}, {"shapeType", "rect"}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SetDrawShapeInfo, widget.get(), {{"shapeType", "rect"}, {"color", "FF00FF"}})), VcResult::Ok);
        viewWhen(widget.get(), [](const QJsonObject& v) {
            return v.value("windows").toArray().at(0).toObject().value("mouse") == "draw";
        });

        // While the button is down the rectangle follows the pointer, in the overlay too.
        const QColor magenta(255, 0, 255);
        QCOMPARE(errorCodeOf(input(widget.get(), "press", inPlayer(0.25, 0.25))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "move", inPlayer(0.5, 0.5))), VcResult::Ok);
        QImage overlay = overlayOf(viewWhen(widget.get(), [&](const QJsonObject& v) {
            const QImage o = overlayOf(v, 0);
            return !o.isNull() && drawnNear(o, inSurface(0.5, 0.375), magenta);
        }), 0);
        QVERIFY(drawnNear(overlay, inSurface(0.5, 0.375), magenta));
        QCOMPARE(eventsOf(VC_EVENT_DRAW_ENDED, widget.get()).size(), 0);
        QCOMPARE(errorCodeOf(input(widget.get(), "move", inPlayer(0.75, 0.75))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", inPlayer(0.75, 0.75))), VcResult::Ok);

        QCOMPARE(eventsOf(VC_EVENT_DRAW_ENDED, widget.get()).size(), 1);
        const QJsonObject drawn = eventsOf(VC_EVENT_DRAW_ENDED, widget.get()).last();
        QCOMPARE(drawn.value("shapeType").toString(), QStringLiteral("rect"));
        QVERIFY(std::abs(drawn.value("x").toDouble() - 0.25) < 0.01);
        QVERIFY(std::abs(drawn.value("width").toDouble() - 0.5) < 0.01);
        QCOMPARE(call(VC_GetRectInfo, widget.get()).value("rects").toArray().size(), 1);
        overlay = overlayOf(viewWhen(widget.get(), [&](const QJsonObject& v) {
            const QImage o = overlayOf(v, 0);
            return !o.isNull() && drawnNear(o, inSurface(0.5, 0.75), magenta);
        }), 0);
        QVERIFY(drawnNear(overlay, inSurface(0.75, 0.5), magenta));
        QVERIFY(clearAround(overlay, inSurface(0.5, 0.5)));

        // The shape dragged by its edge moves (changed, event 8), and the overlay with it.
        drag(widget.get(), inPlayer(0.25, 0.5), inPlayer(0.15, 0.5));
        QCOMPARE(eventsOf(VC_EVENT_DRAW_EX, widget.get()).size(), 1);
        QCOMPARE(eventsOf(VC_EVENT_DRAW_EX, widget.get()).last().value("event").toString(), QStringLiteral("changed"));
        overlay = overlayOf(viewWhen(widget.get(), [&](const QJsonObject& v) {
            const QImage o = overlayOf(v, 0);
            return !o.isNull() && drawnNear(o, inSurface(0.15, 0.5), magenta);
        }), 0);
        QVERIFY(clearAround(overlay, inSurface(0.25, 0.6)));
    }

    // ---- digital zoom ----------------------------------------------------------------------------

    void zoomShowsInThePageView()
    {
        const auto widget = pagePlayer(1);
        QVERIFY(widget);
        QVERIFY(playRed(widget.get()));
        const auto zoomOf = [](const QJsonObject& v) {
            return rectFOf(v.value("windows").toArray().at(0).toObject().value("zoom").toObject());
        };
        QCOMPARE(zoomOf(viewWhen(widget.get(), [](const QJsonObject&) { return true; })), QRectF(0, 0, 1, 1));

        // A region the page names; the shapes' overlay is zoomed with the picture.
        QCOMPARE(errorCodeOf(call(VC_SetRectInfo, widget.get(),
                                  {{"rects", QJsonArray{QJsonObject{{"x", 0.25}, {"y", 0.25}, {"width", 0.5},
                                                                    {"height", 0.5}, {"color", "00FF00"}}}}})),
                 VcResult::Ok);
        const QRectF quarter(0, 0, 0.5, 0.5);
        QCOMPARE(errorCodeOf(call(VC_EnableEZoom, widget.get(),
                                  {{"rect", QJsonObject{{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}}})),
                 VcResult::Ok);
        QJsonObject view = viewWhen(widget.get(), [&](const QJsonObject& v) { return zoomOf(v) == quarter; });
        QCOMPARE(view.value("windows").toArray().at(0).toObject().value("mouse").toString(), QStringLiteral("zoom"));
        const QImage overlay = overlayOf(view, 0);
        QVERIFY(drawnNear(overlay, inSurface(0.25, 0.4, quarter), QColor(0, 255, 0)));
        QVERIFY(clearAround(overlay, inSurface(0.1, 0.4, quarter)));

        // The page's mouse: a rectangle dragged over the left half of the
        // region shown, then a notch of the wheel closer.
        QCOMPARE(errorCodeOf(take(VC_DisableEZoom(widget.get()))), VcResult::Ok);
        viewWhen(widget.get(), [&](const QJsonObject& v) { return zoomOf(v) == QRectF(0, 0, 1, 1); });
        QCOMPARE(errorCodeOf(call(VC_EnableEZoom, widget.get())), VcResult::Ok);
        drag(widget.get(), inPlayer(0, 0), inPlayer(0.5, 1));
        view = viewWhen(widget.get(), [&](const QJsonObject& v) { return zoomOf(v).width() < 0.9; });
        const QRectF dragged = zoomOf(view);
        QVERIFY2(std::abs(dragged.width() - 0.5) < 0.02 && dragged.x() < 0.02,
                 qPrintable(QJsonDocument(view.value("windows").toArray()).toJson(QJsonDocument::Compact).left(300)));
        QCOMPARE(errorCodeOf(call(VC_PageInput, widget.get(),
                                  {{"type", "wheel"}, {"x", 480}, {"y", 270}, {"delta", 120}})),
                 VcResult::Ok);
        view = viewWhen(widget.get(), [&](const QJsonObject& v) { return zoomOf(v).width() < dragged.width() - 0.01; });
        QVERIFY(zoomOf(view).width() < dragged.width());
    }

    // ---- fisheye ----------------------------------------------------------------------------------

    void fisheyeViewsDraggedWithThePageMouse()
    {
        const auto widget = pagePlayer(1);
        QVERIFY(widget);
        QVERIFY(playRed(widget.get(), 0, QStringLiteral("fish")));
        QCOMPARE(errorCodeOf(call(VC_SetCorrectionType, widget.get(), {{"correctionType", "ptz"}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_FishEyePTZ, widget.get(), {{"pan", 225}, {"tilt", 30}, {"zoom", 1}})),
                 VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_StartFishListener, widget.get())), VcResult::Ok);
        viewWhen(widget.get(), [](const QJsonObject& v) {
            return v.value("windows").toArray().at(0).toObject().value("mouse") == "fisheye";
        });
        const auto moves = [&] {
            QList<QJsonObject> out;
            for (const QJsonObject& e : eventsOf(VC_EVENT_FISHEYE_PTZ, widget.get()))
                if (e.value("cause") == "mouse")
                    out.append(e);
            return out;
        };
        QCOMPARE(moves().size(), 0);

        // Dragged to the left, the view turns right; the wheel zooms it closer.
        drag(widget.get(), QPoint(600, 270), QPoint(360, 270));
        QTRY_VERIFY(!moves().isEmpty());
        const double pan = moves().last().value("pan").toDouble();
        QVERIFY2(pan > 230 && pan < 270, qPrintable(QString::number(pan)));
        QCOMPARE(moves().last().value("tilt").toDouble(), 30.0);
        const int before = moves().size();
        QCOMPARE(errorCodeOf(call(VC_PageInput, widget.get(), {{"type", "wheel"}, {"x", 480}, {"y", 270}, {"delta", 240}})),
                 VcResult::Ok);
        QTRY_VERIFY(moves().size() > before);
        QVERIFY(moves().last().value("zoom").toDouble() > 1);
    }

    // ---- refusals ----------------------------------------------------------------------------------

    void garbageIsRefused_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QJsonObject>("args");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const QJsonObject press{{"type", "press"}, {"x", 10}, {"y", 10}};
        const auto with = [](QJsonObject o, const QString& key, const QJsonValue& value) {
            if (value.isUndefined())
                o.remove(key);
            else
                o.insert(key, value);
            return o;
        };
        QTest::newRow("no type") << "input" << with(press, "type", QJsonValue::Undefined);
        QTest::newRow("unknown type") << "input" << with(press, "type", "click");
        QTest::newRow("type of another kind") << "input" << with(press, "type", 1);
        QTest::newRow("no x") << "input" << with(press, "x", QJsonValue::Undefined);
        QTest::newRow("y as text") << "input" << with(press, "y", "10");
        QTest::newRow("x not a number") << "input" << with(press, "x", nan);
        QTest::newRow("y infinite") << "input" << with(press, "y", inf);
        QTest::newRow("x huge") << "input" << with(press, "x", 1e12);
        QTest::newRow("button 3") << "input" << with(press, "button", 3);
        QTest::newRow("button negative") << "input" << with(press, "button", -1);
        QTest::newRow("button fraction") << "input" << with(press, "button", 0.5);
        QTest::newRow("wheel without delta") << "input" << with(press, "type", "wheel");
        QTest::newRow("wheel delta huge") << "input" << with(with(press, "type", "wheel"), "delta", 1e9);
        QTest::newRow("wheel delta not a number") << "input" << with(with(press, "type", "wheel"), "delta", nan);
        QTest::newRow("empty") << "input" << QJsonObject();
        QTest::newRow("size missing") << "size" << QJsonObject{{"width", 640}};
        QTest::newRow("size zero") << "size" << QJsonObject{{"width", 0}, {"height", 480}};
        QTest::newRow("size negative") << "size" << QJsonObject{{"width", 640}, {"height", -480}};
        QTest::newRow("size huge") << "size" << QJsonObject{{"width", 1e9}, {"height", 480}};
        QTest::newRow("size not a number") << "size" << QJsonObject{{"width", nan}, {"height", 480}};
        QTest::newRow("size as text") << "size" << QJsonObject{{"width", "640"}, {"height", "480"}};
    }

    void garbageIsRefused()
    {
        QFETCH(QString, function);
        QFETCH(QJsonObject, args);
        const auto widget = pagePlayer(4);
        QVERIFY(widget);
        const WidgetCall f = function == "input" ? VC_PageInput : VC_SetPageSize;
        QCOMPARE(errorCodeOf(call(f, widget.get(), args)), VcResult::BadArgument);
        // No document at all, or one that is not an object.
        QCOMPARE(errorCodeOf(take(f(widget.get(), nullptr))), VcResult::BadArgument);
        const QJsonDocument array(QJsonArray{1, 2});
        QCOMPARE(errorCodeOf(take(f(widget.get(), &array))), VcResult::BadArgument);
        // Nothing happened, and the player still takes the mouse at its size.
        QCOMPARE(widget->size(), QSize(kPageWidth, kPageHeight));
        QCOMPARE(eventsOf(VC_EVENT_WINDOW_SELECTED, widget.get()).size(), 0);
        QCOMPARE(errorCodeOf(input(widget.get(), "press", QPoint(720, 405))), VcResult::Ok);
        QCOMPARE(errorCodeOf(input(widget.get(), "release", QPoint(720, 405))), VcResult::Ok);
        QCOMPARE(eventsOf(VC_EVENT_WINDOW_SELECTED, widget.get()).size(), 1);
    }

    void nativePlayersAreRefused()
    {
        QWidget native;
        take(VC_Initialize(&native));
        const QJsonObject size{{"width", 640}, {"height", 480}};
        const QJsonObject press{{"type", "press"}, {"x", 10}, {"y", 10}};
        QCOMPARE(errorCodeOf(call(VC_SetPageSize, &native, size)), VcResult::NotPageRendered);
        QCOMPARE(errorCodeOf(call(VC_PageInput, &native, press)), VcResult::NotPageRendered);
        // A player set back to native rendering as well, and it tells the page nothing.
        QWidget back;
        take(VC_Initialize(&back));
        QCOMPARE(errorCodeOf(call(VC_SetPageRender, &back, {{"render", "page"}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SetPageRender, &back, {{"render", "native"}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SetPageSize, &back, size)), VcResult::NotPageRendered);
        QCOMPARE(errorCodeOf(call(VC_PageInput, &back, press)), VcResult::NotPageRendered);
        call(VC_SetLayout, &native, {{"layout", 4}});
        call(VC_SetLayout, &back, {{"layout", 4}});
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(eventsOf(VC_EVENT_PAGE_VIEW, &native).size(), 0);
        QCOMPARE(eventsOf(VC_EVENT_PAGE_VIEW, &back).size(), 0);
        // A widget the library has not initialised is no player at all.
        QWidget stranger;
        QCOMPARE(errorCodeOf(call(VC_PageInput, &stranger, press)), VcResult::NotAvailable);
    }

    // ---- coalescing ----------------------------------------------------------------------------------

    void changesOfOneTurnMakeOneEvent()
    {
        const auto widget = pagePlayer(4);
        QVERIFY(widget);
        viewWhen(widget.get(), [](const QJsonObject& v) { return v.value("cells").toArray().size() == 4; });
        g_events.clear();

        // Everything the view shows changes in one turn of the event loop.
        QCOMPARE(errorCodeOf(call(VC_SetLayout, widget.get(), {{"layout", 9}})), VcResult::Ok);
        VC_HideWindow(widget.get(), 2);
        QCOMPARE(errorCodeOf(call(VC_SelectPlayWindow, widget.get(), {{"wndIndex", 4}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SetPageSize, widget.get(), {{"width", 800}, {"height", 600}})), VcResult::Ok);
        VC_SetWndColor("101010", "202020", "303030", "ABCDEF");
        QCOMPARE(errorCodeOf(call(VC_SetRectInfo, widget.get(),
                                  {{"wndIndex", 4}, {"rects", QJsonArray{QJsonObject{{"x", 0.1}, {"y", 0.1}, {"width", 0.2},
                                                                                   {"height", 0.2}}}}})),
                 VcResult::Ok);
        QCOMPARE(eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).size(), 0);
        QTRY_COMPARE(eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).size(), 1);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).size(), 1);

        const QJsonObject view = eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).first();
        QCOMPARE(view.value("width").toInt(), 800);
        QCOMPARE(view.value("height").toInt(), 600);
        QCOMPARE(view.value("selected").toInt(), 4);
        QCOMPARE(view.value("cells").toArray().size(), 9);
        QVERIFY(view.value("cells").toArray().at(2).toObject().value("hidden").toBool());
        QCOMPARE(view.value("colors").toObject(),
                 (QJsonObject{{"background", "101010"}, {"subBackground", "202020"}, {"border", "303030"},
                              {"selectBorder", "ABCDEF"}}));

        // What changes nothing the page sees raises nothing.
        QCOMPARE(errorCodeOf(call(VC_SetPageSize, widget.get(), {{"width", 800}, {"height", 600}})), VcResult::Ok);
        QCOMPARE(errorCodeOf(call(VC_SelectPlayWindow, widget.get(), {{"wndIndex", 4}})), VcResult::Ok);
        for (int turn = 0; turn < 5; ++turn)
            QCoreApplication::processEvents();
        QCOMPARE(eventsOf(VC_EVENT_PAGE_VIEW, widget.get()).size(), 1);
    }
};

QTEST_MAIN(TestPageView)
#include "tst_pageview.moc"
