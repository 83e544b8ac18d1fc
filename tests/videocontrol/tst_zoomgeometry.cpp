// The digital zoom's geometry (ZoomGeometry): which regions may be shown,
// where the shown region lies in a sub-window, and the regions the mouse
// makes: a rectangle dragged over the picture, the wheel turned over it.
// The pictures themselves are checked on the screen by tst_videoplayback.

#include "ZoomGeometry.h"

#include <QTest>

namespace {

bool same(const QRectF& a, const QRectF& b)
{
    constexpr double kSlack = 1e-9;
    return qAbs(a.left() - b.left()) < kSlack && qAbs(a.top() - b.top()) < kSlack && qAbs(a.width() - b.width()) < kSlack
        && qAbs(a.height() - b.height()) < kSlack;
}

QByteArray text(const QRectF& r)
{
    return QByteArray::number(r.x(), 'g', 12) + ", " + QByteArray::number(r.y(), 'g', 12) + " "
        + QByteArray::number(r.width(), 'g', 12) + "×" + QByteArray::number(r.height(), 'g', 12);
}

ZoomGeometry zoomedTo(const QRectF& region)
{
    ZoomGeometry zoom;
    if (!zoom.setRegion(region))
        qFatal("the test's region %s is refused", text(region).constData());
    return zoom;
}

constexpr double kSmallest = ZoomGeometry::kMinSide;

} // namespace

class TestZoomGeometry : public QObject
{
    Q_OBJECT

private slots:
    void regionsThePageMayName_data();
    void regionsThePageMayName();
    void shownArea_data();
    void shownArea();
    void pointsOfTheSurface_data();
    void pointsOfTheSurface();
    void draggedRectangle_data();
    void draggedRectangle();
    void wheel_data();
    void wheel();
};

void TestZoomGeometry::regionsThePageMayName_data()
{
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QRectF>("shown");

    const QRectF before(0.25, 0.25, 0.5, 0.5);
    QTest::newRow("the whole picture") << QRectF(0, 0, 1, 1) << true << QRectF(0, 0, 1, 1);
    QTest::newRow("the smallest region") << QRectF(0.5, 0.5, kSmallest, kSmallest) << true
                                         << QRectF(0.5, 0.5, kSmallest, kSmallest);
    QTest::newRow("below the smallest") << QRectF(0, 0, 0.001, 0.5) << false << before;
    QTest::newRow("beyond the right edge") << QRectF(0.9, 0, 0.2, 0.5) << false << before;
    QTest::newRow("above the top edge") << QRectF(0, -0.1, 0.5, 0.5) << false << before;
    // A page's thirds do not add up to 1 exactly: such a region is the last third.
    QTest::newRow("a rounding error past the edge") << QRectF(2.0 / 3, 0, 1.0 / 3 + 1e-12, 1) << true
                                                    << QRectF(2.0 / 3, 0, 1.0 / 3, 1);
}

void TestZoomGeometry::regionsThePageMayName()
{
    QFETCH(QRectF, region);
    QFETCH(bool, accepted);
    QFETCH(QRectF, shown);
    ZoomGeometry zoom = zoomedTo(QRectF(0.25, 0.25, 0.5, 0.5));
    QCOMPARE(zoom.setRegion(region), accepted);
    QVERIFY2(same(zoom.region(), shown), text(zoom.region()));
    QVERIFY(QRectF(0, 0, 1, 1).contains(zoom.region()));
}

void TestZoomGeometry::shownArea_data()
{
    QTest::addColumn<QSizeF>("surface");
    QTest::addColumn<QSizeF>("picture");
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<bool>("keepAspect");
    QTest::addColumn<QRectF>("expected");

    const QRectF whole(0, 0, 1, 1);
    QTest::newRow("4:3 in a wide sub-window, letterboxed")
        << QSizeF(800, 300) << QSizeF(320, 240) << whole << true << QRectF(200, 0, 400, 300);
    QTest::newRow("4:3 in a tall sub-window, letterboxed")
        << QSizeF(300, 800) << QSizeF(320, 240) << whole << true << QRectF(0, 287.5, 300, 225);
    QTest::newRow("filling the sub-window") << QSizeF(800, 300) << QSizeF(320, 240) << whole << false
                                            << QRectF(0, 0, 800, 300);
    // The region's own shape counts, not the picture's: 32×96 pixels of it.
    QTest::newRow("a tall region of the picture")
        << QSizeF(800, 300) << QSizeF(320, 240) << QRectF(0.88, 0.1, 0.1, 0.4) << true << QRectF(350, 0, 100, 300);
    QTest::newRow("no picture yet") << QSizeF(800, 300) << QSizeF(0, 0) << whole << true << QRectF(0, 0, 800, 300);
}

void TestZoomGeometry::shownArea()
{
    QFETCH(QSizeF, surface);
    QFETCH(QSizeF, picture);
    QFETCH(QRectF, region);
    QFETCH(bool, keepAspect);
    QFETCH(QRectF, expected);
    const QRectF area = zoomedTo(region).shownArea(surface, picture, keepAspect);
    QVERIFY2(same(area, expected), text(area));
}

void TestZoomGeometry::pointsOfTheSurface_data()
{
    QTest::addColumn<QRectF>("shown");
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<QPointF>("expected");
    QTest::addColumn<QSizeF>("scale");

    const QRectF letterboxed(200, 0, 400, 300);
    const QRectF whole(0, 0, 1, 1);
    QTest::newRow("the shown area's top left") << letterboxed << whole << QPointF(200, 0) << QPointF(0, 0)
                                               << QSizeF(400, 300);
    QTest::newRow("the shown area's bottom right") << letterboxed << whole << QPointF(600, 300) << QPointF(1, 1)
                                                   << QSizeF(400, 300);
    QTest::newRow("on the letterbox bar, left of the picture")
        << letterboxed << whole << QPointF(100, 150) << QPointF(-0.25, 0.5) << QSizeF(400, 300);
    // A quarter of the picture fills the sub-window: the whole would be twice its size.
    QTest::newRow("inside a zoomed region") << QRectF(0, 0, 400, 300) << QRectF(0.5, 0.5, 0.5, 0.5) << QPointF(200, 150)
                                            << QPointF(0.75, 0.75) << QSizeF(800, 600);
    QTest::newRow("nothing shown") << QRectF() << whole << QPointF(10, 10) << QPointF(-1, -1) << QSizeF(0, 0);
}

void TestZoomGeometry::pointsOfTheSurface()
{
    QFETCH(QRectF, shown);
    QFETCH(QRectF, region);
    QFETCH(QPointF, at);
    QFETCH(QPointF, expected);
    QFETCH(QSizeF, scale);
    const ZoomGeometry zoom = zoomedTo(region);
    QCOMPARE(zoom.pictureAt(shown, at), expected);
    QCOMPARE(zoom.pictureScale(shown), scale);
}

void TestZoomGeometry::draggedRectangle_data()
{
    QTest::addColumn<QRectF>("shown");
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QRectF>("expected");

    const QRectF plain(0, 0, 400, 300);
    const QRectF letterboxed(200, 0, 400, 300);
    const QRectF whole(0, 0, 1, 1);
    QTest::newRow("over the whole picture") << plain << whole << QRectF(100, 75, 200, 150) << true
                                            << QRectF(0.25, 0.25, 0.5, 0.5);
    QTest::newRow("over a zoomed region") << plain << QRectF(0.5, 0, 0.5, 0.5) << QRectF(0, 0, 200, 150) << true
                                          << QRectF(0.5, 0, 0.25, 0.25);
    QTest::newRow("partly over the letterbox bar") << letterboxed << whole << QRectF(100, 0, 200, 300) << true
                                                   << QRectF(0, 0, 0.25, 1);
    QTest::newRow("a click in the corner: the smallest region, inside the picture")
        << plain << whole << QRectF(399, 299, 1, 1) << true << QRectF(1 - kSmallest, 1 - kSmallest, kSmallest, kSmallest);
    QTest::newRow("over the letterbox bar only") << letterboxed << whole << QRectF(0, 0, 150, 300) << false << QRectF();
}

void TestZoomGeometry::draggedRectangle()
{
    QFETCH(QRectF, shown);
    QFETCH(QRectF, region);
    QFETCH(QRectF, area);
    QFETCH(bool, found);
    QFETCH(QRectF, expected);
    const std::optional<QRectF> next = zoomedTo(region).regionOfArea(shown, area);
    QCOMPARE(next.has_value(), found);
    if (next) {
        QVERIFY2(same(*next, expected), text(*next));
        QVERIFY(ZoomGeometry().setRegion(*next));
    }
}

void TestZoomGeometry::wheel_data()
{
    QTest::addColumn<QRectF>("shown");
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QRectF>("expected");

    const QRectF plain(0, 0, 400, 300);
    const QRectF whole(0, 0, 1, 1);
    QTest::newRow("a notch closer at the centre") << plain << whole << QPointF(200, 150) << 1 << true
                                                  << QRectF(0.1, 0.1, 0.8, 0.8);
    QTest::newRow("a notch closer at a corner: the corner stays") << plain << whole << QPointF(0, 0) << 1 << true
                                                                  << QRectF(0, 0, 0.8, 0.8);
    QTest::newRow("away from the whole picture: still the whole") << plain << whole << QPointF(200, 150) << -1 << true
                                                                  << whole;
    QTest::newRow("far closer: the smallest region") << plain << whole << QPointF(200, 150) << 40 << true
                                                     << QRectF(0.5 - kSmallest / 2, 0.5 - kSmallest / 2, kSmallest, kSmallest);
    // 0.2 / 0.8^5 = 0.6103515625 wide about 0.9 would reach past the right edge.
    QTest::newRow("away near an edge: back inside the picture")
        << plain << QRectF(0.8, 0.8, 0.2, 0.2) << QPointF(200, 150) << -5 << true
        << QRectF(1 - 0.6103515625, 1 - 0.6103515625, 0.6103515625, 0.6103515625);
    QTest::newRow("over the letterbox bar: the picture's edge stays")
        << QRectF(200, 0, 400, 300) << whole << QPointF(0, 150) << 1 << true << QRectF(0, 0.1, 0.8, 0.8);
    QTest::newRow("nothing shown") << QRectF() << whole << QPointF(0, 0) << 1 << false << QRectF();
}

void TestZoomGeometry::wheel()
{
    QFETCH(QRectF, shown);
    QFETCH(QRectF, region);
    QFETCH(QPointF, at);
    QFETCH(int, steps);
    QFETCH(bool, found);
    QFETCH(QRectF, expected);
    const std::optional<QRectF> next = zoomedTo(region).regionAbout(shown, at, steps);
    QCOMPARE(next.has_value(), found);
    if (next) {
        QVERIFY2(same(*next, expected), text(*next));
        QVERIFY(ZoomGeometry().setRegion(*next));
    }
}

QTEST_APPLESS_MAIN(TestZoomGeometry)
#include "tst_zoomgeometry.moc"
