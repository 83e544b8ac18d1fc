// Fisheye correction in the plugin windows: the service in this process
// with the product's video library on Xvfb (X11ServiceBench), a page on a
// real WebSocket, and the project's RTSP test camera sending its fisheye
// picture (a ceiling lens's view of four coloured sectors around a white
// middle: tools/testcamera/FisheyePicture.h). Panoramas and PTZ views are
// checked by the pixels of the X root window, where the scene's definition
// says each colour must be; PTZ commands, the mouse, presets, cruises and
// scans by those pixels and by their events (type 4, window.onFisheyePTZInfo).
// Run twice: with the sink the service chooses (the X sink on Xvfb: the CPU
// filter) and with PORTHOLE_VIDEO_SINK=gl (the shader, on Mesa's llvmpipe).

#include "CameraProcess.h"
#include "Colours.h"
#include "ErrorCodes.h"
#include "EventPage.h"
#include "ForeignClient.h"
#include "SoundServer.h"
#include "WindowControl.h"
#include "WindowControlManager.h"
#include "X11ServiceBench.h"
#include "XServerSession.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace {

const QColor kPage(0x30, 0x30, 0x30);
const ColourMatch near{40}; // decoded colours differ a little (YUV, compression, filtering)
constexpr int kPictureMs = 15000;

QString text(const QJsonObject& o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

bool isPtzEvent(const QJsonObject& n, const QString& cause)
{
    return n.value("cmd").toString() == QLatin1String("window.onFisheyePTZInfo")
        && n.value("cause").toString() == cause;
}

// A spot of the corrected picture (fractions of it) and the colour it must show.
struct Spot {
    double x, y;
    QColor colour;
};

} // namespace

Q_DECLARE_METATYPE(QList<Spot>)

class TestFisheye : public QObject
{
    Q_OBJECT

public:
    TestFisheye(XServerSession* server, SoundServer*)
        : m_server(server)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void viewsShowTheSceneWhereItIs_data();
    void viewsShowTheSceneWhereItIs();
    void ptzViewFollowsCommandsAndPresets();
    void mouseDragsAndWheelsThePtzView();
    void quadViewsCruiseAndScan();
    void zoomActsOnTheCorrectedPicture();
    void boxListsComeBackAsSet();
    void refusalsChangeNothing_data();
    void refusalsChangeNothing();

private:
    // A page with a plugin window (one sub-window) playing the fisheye mount; the player's area on the screen.
    QRect openPlaying(EventPage* page);
    QRect openIdle(EventPage* page);
    // Where a spot of the corrected picture (fractions) is on the screen, for
    // a corrected picture of that size letterboxed in the sub-window.
    QPoint at(const QRect& area, const QSize& corrected, double x, double y) const;
    QColor pixel(const QPoint& point) { return m_bench.client().grab().pixelColor(point); }
    // Waits until every spot shows its colour; the first that does not, otherwise.
    QString waitSpots(const QRect& area, const QSize& corrected, const QList<Spot>& spots);
    QWidget* surfaceOf(const QString& uuid) const;

    XServerSession* m_server;
    X11ServiceBench m_bench;
    CameraProcess m_camera;
};

void TestFisheye::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    QString error;
    QVERIFY2(m_bench.start(m_server, &error), qPrintable(error));
    QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                            {"--size", "640x480", "--no-clock", "--stream", "fish=h264,fisheye,none"}),
             qPrintable(m_camera.error()));
}

void TestFisheye::cleanupTestCase()
{
    m_bench.stop();
    m_camera.stop();
}

void TestFisheye::cleanup()
{
    m_bench.cleanup();
}

QRect TestFisheye::openIdle(EventPage* page)
{
    const QRect browser(100, 80, 900, 700);
    const QRect area(40, 60, 640, 480);
    if (!m_bench.openPage(page, QStringLiteral("Fisheye"), browser, area, kPage)
        || page->call("video.arrangeWindow", {{"layout", 1}}).value("errorCode").toInt(-1) != 0)
        return {};
    return area.translated(browser.topLeft());
}

QRect TestFisheye::openPlaying(EventPage* page)
{
    const QRect area = openIdle(page);
    if (!area.isValid() || page->call("video.startPlay", {{"url", m_camera.url("fish")}, {"transport", "tcp"}})
                                   .value("errorCode")
                                   .toInt(-1)
            != 0
        || page->waitStreamEvent("playing", 0).isEmpty())
        return {};
    return area;
}

QPoint TestFisheye::at(const QRect& area, const QSize& corrected, double x, double y) const
{
    // The sub-window's surface leaves a border of two pixels; the picture is letterboxed in it.
    const QRectF surface = QRectF(area).adjusted(2, 2, -2, -2);
    const QSizeF fitted = QSizeF(corrected).scaled(surface.size(), Qt::KeepAspectRatio);
    const QPointF topLeft(surface.left() + (surface.width() - fitted.width()) / 2,
                          surface.top() + (surface.height() - fitted.height()) / 2);
    return (topLeft + QPointF(x * fitted.width(), y * fitted.height())).toPoint();
}

QString TestFisheye::waitSpots(const QRect& area, const QSize& corrected, const QList<Spot>& spots)
{
    QString failure;
    QElapsedTimer clock;
    clock.start();
    do {
        failure.clear();
        const QImage screen = m_bench.client().grab();
        for (const Spot& s : spots) {
            const QPoint p = at(area, corrected, s.x, s.y);
            const QColor seen = screen.pixelColor(p);
            if (!near(seen, s.colour)) {
                failure = QStringLiteral("(%1, %2) shows %3, not %4")
                              .arg(s.x)
                              .arg(s.y)
                              .arg(seen.name(), s.colour.name());
                break;
            }
        }
        if (failure.isEmpty())
            return failure;
        QTest::qWait(100);
    } while (clock.elapsed() < kPictureMs);
    return failure;
}

QWidget* TestFisheye::surfaceOf(const QString& uuid) const
{
    QWidget* player = WindowControlManager::instance()->findWindow(uuid)->findChild<QWidget*>(uuid);
    for (QWidget* child : player->findChildren<QWidget*>())
        if (QLatin1String(child->metaObject()->className()) == QLatin1String("VideoSurface") && child->isVisible())
            return child;
    return nullptr;
}

// ---- views ------------------------------------------------------------------------------------

void TestFisheye::viewsShowTheSceneWhereItIs_data()
{
    QTest::addColumn<QString>("placeType");
    QTest::addColumn<QString>("correctionType");
    QTest::addColumn<QJsonObject>("ptz");
    QTest::addColumn<QSize>("corrected");
    QTest::addColumn<QList<Spot>>("spots");
    // The picture as it is: the sectors around the white middle, black corners.
    QTest::newRow("original") << "ceiling" << "original" << QJsonObject() << QSize(640, 480)
                              << QList<Spot>{{0.5, 0.5, kWhite}, {0.5, 0.1, kRed}, {0.8, 0.5, kGreen},
                                             {0.5, 0.9, kBlue}, {0.2, 0.5, kYellow}, {0.02, 0.03, kBlack}};
    // Ceiling panorama: pan 0…360 left to right (red at both ends, then
    // green, blue, yellow), the horizon at the top, straight down (white) at the bottom.
    QTest::newRow("ceiling panorama") << "ceiling" << "panorama" << QJsonObject() << QSize(960, 240)
                                      << QList<Spot>{{0.03, 0.33, kRed}, {0.25, 0.33, kGreen}, {0.5, 0.33, kBlue},
                                                     {0.75, 0.33, kYellow}, {0.97, 0.33, kRed}, {0.5, 0.92, kWhite}};
    // Desk: looking up, pan turns the other way in the picture; up (white) at the top.
    QTest::newRow("desk panorama") << "desk" << "panorama" << QJsonObject() << QSize(960, 240)
                                   << QList<Spot>{{0.03, 0.67, kRed}, {0.25, 0.67, kYellow}, {0.5, 0.67, kBlue},
                                                  {0.75, 0.67, kGreen}, {0.5, 0.08, kWhite}};
    // Double panorama: 0…180 above, 180…360 below.
    QTest::newRow("double panorama") << "ceiling" << "doublePanorama" << QJsonObject() << QSize(480, 480)
                                     << QList<Spot>{{0.05, 0.17, kRed}, {0.5, 0.17, kGreen}, {0.95, 0.17, kBlue},
                                                    {0.5, 0.67, kYellow}, {0.5, 0.47, kWhite}};
    // Wall: pan and tilt from the optical axis (the picture's middle); -90…90
    // across, up to the red sector at the top (where the picture as it is
    // shows black at the sides).
    QTest::newRow("wall panorama") << "wall" << "panorama" << QJsonObject() << QSize(480, 240)
                                   << QList<Spot>{{0.5, 0.5, kWhite}, {0.97, 0.5, kGreen}, {0.03, 0.5, kYellow},
                                                  {0.5, 0.05, kRed}, {0.5, 0.95, kBlue}};
    QTest::newRow("wall ptz right") << "wall" << "ptz" << QJsonObject{{"pan", 60}, {"tilt", 0}, {"zoom", 3}}
                                    << QSize(480, 360) << QList<Spot>{{0.5, 0.5, kGreen}, {0.1, 0.1, kGreen}};
    QTest::newRow("wall ptz up") << "wall" << "ptz" << QJsonObject{{"pan", 0}, {"tilt", 70}, {"zoom", 3}}
                                 << QSize(480, 360) << QList<Spot>{{0.5, 0.5, kRed}};
    // A PTZ view straight down sees the white middle, at the horizon a sector.
    QTest::newRow("ceiling ptz down") << "ceiling" << "ptz" << QJsonObject{{"pan", 0}, {"tilt", 85}, {"zoom", 2}}
                                      << QSize(480, 360) << QList<Spot>{{0.5, 0.5, kWhite}, {0.1, 0.1, kWhite}};
    QTest::newRow("ceiling ptz blue") << "ceiling" << "ptz" << QJsonObject{{"pan", 180}, {"tilt", 20}, {"zoom", 2}}
                                      << QSize(480, 360) << QList<Spot>{{0.5, 0.5, kBlue}, {0.1, 0.9, kBlue}};
}

void TestFisheye::viewsShowTheSceneWhereItIs()
{
    QFETCH(QString, placeType);
    QFETCH(QString, correctionType);
    QFETCH(QJsonObject, ptz);
    QFETCH(QSize, corrected);
    QFETCH(QList<Spot>, spots);
    EventPage page;
    const QRect area = openPlaying(&page);
    QVERIFY(area.isValid());
    QJsonObject reply = page.call("video.setPlaceType", {{"placeType", placeType}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    reply = page.call("video.setCorrectionType", {{"correctionType", correctionType}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("correctionType").toString(), correctionType);
    if (!ptz.isEmpty())
        QCOMPARE(page.call("video.fishEyePTZ", ptz).value("errorCode").toInt(-1), 0);
    const QString failure = waitSpots(area, corrected, spots);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    const QJsonObject fisheye = page.call("video.getPlayInfo", {}).value("fisheye").toObject();
    QCOMPARE(fisheye.value("correctionType").toString(), correctionType);
    QCOMPARE(fisheye.value("placeType").toString(), placeType);
    const bool corrects = correctionType != QLatin1String("original");
    QCOMPARE(fisheye.value("applied").toBool(), corrects);
    // The GL sink corrects on the GPU, the others on the CPU.
    const bool gl
        = page.call("video.getEngineSupport", {}).value("videoSink").toString() == QLatin1String("glimagesink");
    QCOMPARE(fisheye.value("renderer").toString(),
             !corrects ? QStringLiteral("none") : gl ? QStringLiteral("gpu") : QStringLiteral("cpu"));
    if (corrects)
        QCOMPARE(QSize(fisheye.value("width").toInt(), fisheye.value("height").toInt()), corrected);
    // The decoded picture itself is whole.
    QCOMPARE(page.call("video.getPictureSize", {}).value("width").toInt(), 640);
    page.close();
}

// ---- PTZ --------------------------------------------------------------------------------------

void TestFisheye::ptzViewFollowsCommandsAndPresets()
{
    EventPage page;
    const QRect area = openPlaying(&page);
    QVERIFY(area.isValid());
    const QSize view(480, 360);
    QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "ptz"}}).value("errorCode").toInt(-1), 0);

    // Events are off until the page listens.
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 90}, {"tilt", 30}, {"zoom", 2}}).value("errorCode").toInt(-1), 0);
    QString failure = waitSpots(area, view, {{0.5, 0.5, kGreen}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "command"); }, 500).isEmpty());

    QCOMPARE(page.call("video.startFishListener", {}).value("listening").toBool(), true);
    // Relative: pan +90 from 90.
    QJsonObject reply = page.call("video.fishEyePTZ", {{"pan", 90}, {"relative", true}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("ptz").toObject().value("pan").toDouble(), 180.0);
    QJsonObject event = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "command"); }, 5000);
    QVERIFY(!event.isEmpty());
    QCOMPARE(event.value("pan").toDouble(), 180.0);
    QCOMPARE(event.value("tilt").toDouble(), 30.0);
    QCOMPARE(event.value("zoom").toDouble(), 2.0);
    QCOMPARE(event.value("wndIndex").toInt(-1), 0);
    QCOMPARE(event.value("subView").toInt(-1), 0);
    QCOMPARE(event.value("uuid").toString(), page.uuid());
    failure = waitSpots(area, view, {{0.5, 0.5, kBlue}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Relative pan wraps around.
    reply = page.call("video.fishEyePTZ", {{"pan", 200}, {"relative", true}});
    QCOMPARE(reply.value("ptz").toObject().value("pan").toDouble(), 20.0);
    failure = waitSpots(area, view, {{0.5, 0.5, kRed}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A preset keeps the view's place; recalling it goes back there.
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 180}}).value("errorCode").toInt(-1), 0);
    reply = page.call("video.fishEyeSetPreset", {{"presetIndex", 3}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("pan").toDouble(), 180.0);
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 270}}).value("errorCode").toInt(-1), 0);
    failure = waitSpots(area, view, {{0.5, 0.5, kYellow}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    page.forgetNotifications();
    reply = page.call("video.fishEyeGetPreset", {{"presetIndex", 3}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("pan").toDouble(), 180.0);
    event = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "preset"); }, 5000);
    QCOMPARE(event.value("pan").toDouble(), 180.0);
    failure = waitSpots(area, view, {{0.5, 0.5, kBlue}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QJsonArray presets = page.call("video.fishEyeGetPreset", {}).value("presets").toArray();
    QCOMPARE(presets.size(), 1);
    QCOMPARE(presets.at(0).toObject().value("presetIndex").toInt(), 3);

    // Zoom steps of 1.25; a zoom that cannot go further answers 10 and stays.
    QCOMPARE(page.call("video.fishEyeZoomIn", {}).value("ptz").toObject().value("zoom").toDouble(), 2.5);
    QCOMPARE(page.call("video.fishEyeZoomOut", {}).value("ptz").toObject().value("zoom").toDouble(), 2.0);
    QCOMPARE(page.call("video.fishEyePTZ", {{"zoom", 8}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.fishEyeZoomIn", {})), VcResult::NotPossible);
    const QJsonArray views = page.call("video.fishEyeGetPreset", {}).value("views").toArray();
    QCOMPARE(views.at(0).toObject().value("zoom").toDouble(), 8.0);

    // Aimed at the blue/yellow edge (pan 225) at zoom 1: blue left of the middle, yellow right.
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 225}, {"tilt", 30}, {"zoom", 1}}).value("errorCode").toInt(-1), 0);
    failure = waitSpots(area, view, {{0.4, 0.5, kBlue}, {0.6, 0.5, kYellow}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The listener off: no more events; the original view: PTZ commands answer 22.
    QCOMPARE(page.call("video.stopFishListener", {}).value("listening").toBool(true), false);
    page.forgetNotifications();
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 10}}).value("errorCode").toInt(-1), 0);
    QVERIFY(page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "command"); }, 500).isEmpty());
    QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "original"}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.fishEyePTZ", {{"pan", 10}})), VcResult::NoFisheyePtz);
    failure = waitSpots(area, QSize(640, 480), {{0.5, 0.5, kWhite}, {0.5, 0.1, kRed}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    page.close();
}

void TestFisheye::mouseDragsAndWheelsThePtzView()
{
    EventPage page;
    const QRect area = openPlaying(&page);
    QVERIFY(area.isValid());
    const QSize view(480, 360);
    QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "ptz"}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.fishEyePTZ", {{"pan", 225}, {"tilt", 30}, {"zoom", 1}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.startFishListener", {}).value("errorCode").toInt(-1), 0);
    QString failure = waitSpots(area, view, {{0.4, 0.5, kBlue}, {0.6, 0.5, kYellow}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Dragging a quarter of the view to the left turns it right by a quarter of its 90°.
    QWidget* surface = surfaceOf(page.uuid());
    QVERIFY(surface);
    const auto point = [surface](double x, double y) {
        return QPoint(int(x * surface->width()), int(y * surface->height()));
    };
    QTest::mousePress(surface, Qt::LeftButton, {}, point(0.6, 0.5));
    QTest::mouseMove(surface, point(0.35, 0.5));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, point(0.35, 0.5));
    const QJsonObject moved = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "mouse"); }, 5000);
    QVERIFY(!moved.isEmpty());
    QVERIFY2(qAbs(moved.value("pan").toDouble() - 247.5) < 1.0, qPrintable(text(moved)));
    QCOMPARE(moved.value("tilt").toDouble(), 30.0);
    failure = waitSpots(area, view, {{0.4, 0.5, kYellow}, {0.15, 0.5, kBlue}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // The wheel zooms closer, one step a notch.
    page.forgetNotifications();
    QWheelEvent wheel(QPointF(point(0.5, 0.5)), QPointF(surface->mapToGlobal(point(0.5, 0.5))), QPoint(),
                      QPoint(0, 240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &wheel);
    const QJsonObject zoomed = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "mouse"); }, 5000);
    QVERIFY2(qAbs(zoomed.value("zoom").toDouble() - 1.5625) < 1e-9, qPrintable(text(zoomed)));

    // Outside fisheye PTZ views the mouse moves nothing.
    QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "panorama"}}).value("errorCode").toInt(-1), 0);
    page.forgetNotifications();
    QTest::mousePress(surface, Qt::LeftButton, {}, point(0.6, 0.5));
    QTest::mouseMove(surface, point(0.3, 0.5));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, point(0.3, 0.5));
    QVERIFY(page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "mouse"); }, 500).isEmpty());
    page.close();
}

void TestFisheye::quadViewsCruiseAndScan()
{
    EventPage page;
    const QRect area = openPlaying(&page);
    QVERIFY(area.isValid());
    const QSize view(480, 360);
    QJsonObject reply = page.call("video.arrangeFECWindow", {{"layout", 4}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("correctionType").toString(), QStringLiteral("quadPtz"));
    // The four views start at pan 0, 90, 180, 270, 45° down.
    QString failure = waitSpots(area, view, {{0.25, 0.25, kRed}, {0.75, 0.25, kGreen}, {0.25, 0.75, kBlue},
                                             {0.75, 0.75, kYellow}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(page.call("video.fishEyePTZ", {{"subView", 3}, {"pan", 90}}).value("errorCode").toInt(-1), 0);
    failure = waitSpots(area, view, {{0.75, 0.75, kGreen}, {0.25, 0.25, kRed}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A cruise through two presets on the first view: both come, over and over.
    QCOMPARE(page.call("video.fishEyeSetPreset", {{"presetIndex", 1}, {"pan", 0}, {"tilt", 30}, {"zoom", 2}})
                 .value("errorCode")
                 .toInt(-1),
             0);
    QCOMPARE(page.call("video.fishEyeSetPreset", {{"presetIndex", 2}, {"pan", 180}, {"tilt", 30}, {"zoom", 2}})
                 .value("errorCode")
                 .toInt(-1),
             0);
    QCOMPARE(page.call("video.startFishListener", {}).value("errorCode").toInt(-1), 0);
    reply = page.call("video.startFECCruise", {{"subView", 0}, {"presets", QJsonArray{1, 2}}, {"dwellMs", 500}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    for (double pan : {0.0, 180.0, 0.0}) {
        const QJsonObject step = page.waitFor(
            [pan](const QJsonObject& n) { return isPtzEvent(n, "cruise") && n.value("pan").toDouble() == pan; }, 10000);
        QVERIFY2(!step.isEmpty(), qPrintable(QString::number(pan)));
        QCOMPARE(step.value("subView").toInt(-1), 0);
    }
    QCOMPARE(page.call("video.getPlayInfo", {}).value("fisheye").toObject().value("cruise").toInt(-1), 0);
    QCOMPARE(page.call("video.stopFECCruise", {}).value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.stopFECCruise", {})), VcResult::WrongState);
    QVERIFY(page.call("video.getPlayInfo", {}).value("fisheye").toObject().value("cruise").isNull());

    // A scan turns the second view on and on at its speed.
    reply = page.call("video.startFECScan", {{"subView", 1}, {"speed", 90}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    page.forgetNotifications();
    const QJsonObject first = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "scan"); }, 5000);
    QVERIFY(!first.isEmpty());
    QCOMPARE(first.value("subView").toInt(-1), 1);
    const double start = first.value("pan").toDouble();
    QJsonObject later;
    QElapsedTimer clock;
    clock.start();
    // At 90°/s the view reaches the blue sector and beyond within seconds.
    while (clock.elapsed() < 10000) {
        later = page.waitFor([](const QJsonObject& n) { return isPtzEvent(n, "scan"); }, 5000);
        if (later.isEmpty() || std::fmod(later.value("pan").toDouble() - start + 360, 360) > 60)
            break;
    }
    QVERIFY(!later.isEmpty());
    QVERIFY2(std::fmod(later.value("pan").toDouble() - start + 360, 360) > 60, qPrintable(text(later)));
    QCOMPARE(page.call("video.stopFECScan", {}).value("errorCode").toInt(-1), 0);
    QCOMPARE(errorCodeOf(page.call("video.stopFECScan", {})), VcResult::WrongState);
    // Stopped: the view stays where the scan left it.
    const double stopped =
        page.call("video.fishEyeGetPreset", {}).value("views").toArray().at(1).toObject().value("pan").toDouble();
    QTest::qWait(400);
    QCOMPARE(page.call("video.fishEyeGetPreset", {}).value("views").toArray().at(1).toObject().value("pan").toDouble(),
             stopped);

    // Moving a view by hand ends the cruise or scan that moves it, and only that one.
    QCOMPARE(page.call("video.startFECCruise", {{"subView", 0}, {"dwellMs", 60000}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.startFECScan", {{"subView", 1}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.fishEyeZoomIn", {{"subView", 0}}).value("errorCode").toInt(-1), 0);
    QJsonObject fisheye = page.call("video.getPlayInfo", {}).value("fisheye").toObject();
    QVERIFY2(fisheye.value("cruise").isNull() && fisheye.value("scan").toInt(-1) == 1, qPrintable(text(fisheye)));
    QCOMPARE(page.call("video.fishEyePTZ", {{"subView", 1}, {"tilt", 10}}).value("errorCode").toInt(-1), 0);
    fisheye = page.call("video.getPlayInfo", {}).value("fisheye").toObject();
    QVERIFY2(fisheye.value("scan").isNull(), qPrintable(text(fisheye)));
    QCOMPARE(errorCodeOf(page.call("video.stopFECScan", {})), VcResult::WrongState);
    page.close();
}

void TestFisheye::zoomActsOnTheCorrectedPicture()
{
    EventPage page;
    const QRect area = openPlaying(&page);
    QVERIFY(area.isValid());
    QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "panorama"}}).value("errorCode").toInt(-1), 0);
    QString failure = waitSpots(area, QSize(960, 240), {{0.5, 0.5, kBlue}, {0.25, 0.33, kGreen}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A region of the panorama (pan 72°…108°, the green sector) fills the sub-window.
    QJsonObject reply = page.call("video.enableZoom",
                                  {{"rect", QJsonObject{{"x", 0.2}, {"y", 0.1}, {"width", 0.1}, {"height", 0.4}}}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    // The region's shape: 96×96 pixels of the panorama.
    failure = waitSpots(area, QSize(96, 96), {{0.5, 0.5, kGreen}, {0.1, 0.1, kGreen}, {0.9, 0.9, kGreen}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // A rectangle dragged over the shown panorama is a region of the panorama.
    QCOMPARE(page.call("video.disableZoom", {}).value("errorCode").toInt(-1), 0);
    failure = waitSpots(area, QSize(960, 240), {{0.5, 0.5, kBlue}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(page.call("video.enableZoom", {}).value("errorCode").toInt(-1), 0);
    QWidget* surface = surfaceOf(page.uuid());
    QVERIFY(surface);
    const QPoint origin = surface->mapToGlobal(QPoint(0, 0));
    const auto onPanorama = [this, &area, surface, origin](double x, double y) {
        // Screen point of the panorama's spot, into the surface's own pixels.
        return surface->mapFromGlobal(origin + (at(area, QSize(960, 240), x, y) - (area.topLeft() + QPoint(2, 2))));
    };
    QTest::mousePress(surface, Qt::LeftButton, {}, onPanorama(0.7, 0.3));
    QTest::mouseMove(surface, onPanorama(0.75, 0.5));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, onPanorama(0.8, 0.7));
    const QJsonObject zoom = page.call("video.getPlayInfo", {}).value("zoom").toObject();
    QVERIFY2(qAbs(zoom.value("x").toDouble() - 0.7) < 0.02 && qAbs(zoom.value("y").toDouble() - 0.3) < 0.02
                 && qAbs(zoom.value("height").toDouble() - 0.4) < 0.03,
             qPrintable(text(zoom)));
    failure = waitSpots(area, QSize(96, 96), {{0.5, 0.5, kYellow}});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    page.close();
}

void TestFisheye::boxListsComeBackAsSet()
{
    EventPage page;
    QVERIFY(openIdle(&page).isValid());
    QCOMPARE(page.call("video.arrangeWindow", {{"layout", 4}}).value("errorCode").toInt(-1), 0);
    const QJsonArray boxes{QJsonObject{{"x", 0.1}, {"y", 0.2}, {"width", 0.3}, {"height", 0.4}, {"id", "door"}},
                           QJsonObject{{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"color", "FF0000"}}};
    QJsonObject reply = page.call("video.setFishBoxListInfo", {{"wndIndex", 2}, {"boxList", boxes}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QCOMPARE(reply.value("count").toInt(), 2);
    QCOMPARE(page.call("video.getFishBoxListInfo", {{"wndIndex", 2}}).value("boxList").toArray(), boxes);
    QCOMPARE(page.call("video.getFishBoxListInfo", {{"wndIndex", 1}}).value("boxList").toArray(), QJsonArray());
    QCOMPARE(page.call("video.clearAllWndFishBoxInfo", {}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.getFishBoxListInfo", {{"wndIndex", 2}}).value("boxList").toArray(), QJsonArray());
    page.close();
}

// ---- refusals ---------------------------------------------------------------------------------

void TestFisheye::refusalsChangeNothing_data()
{
    QTest::addColumn<bool>("ptzView"); // a PTZ view is shown before the call
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<VcResult::Code>("code");
    QTest::newRow("unknown view") << false << "video.setCorrectionType" << QJsonObject{{"correctionType", "fish"}} << VcResult::BadArgument;
    QTest::newRow("view as number") << false << "video.setCorrectionType" << QJsonObject{{"correctionType", 2}} << VcResult::BadArgument;
    QTest::newRow("no such sub-window") << false << "video.setCorrectionType"
                                        << QJsonObject{{"correctionType", "ptz"}, {"wndIndex", 3}} << VcResult::WindowOutOfRange;
    QTest::newRow("unknown mount") << false << "video.setPlaceType" << QJsonObject{{"placeType", "floor"}} << VcResult::BadArgument;
    QTest::newRow("arrange 2") << false << "video.arrangeFECWindow" << QJsonObject{{"layout", 2}} << VcResult::BadArgument;
    QTest::newRow("radius 0") << false << "video.setFishWndProperty" << QJsonObject{{"radius", 0}} << VcResult::BadArgument;
    QTest::newRow("centre as text") << false << "video.setFishWndProperty" << QJsonObject{{"centreX", "a"}} << VcResult::BadArgument;
    QTest::newRow("no property") << false << "video.setFishWndProperty" << QJsonObject() << VcResult::BadArgument;
    QTest::newRow("ptz without a ptz view") << false << "video.fishEyePTZ" << QJsonObject{{"pan", 10}} << VcResult::NoFisheyePtz;
    QTest::newRow("zoom without a ptz view") << false << "video.fishEyeZoomIn" << QJsonObject() << VcResult::NoFisheyePtz;
    QTest::newRow("cruise without a ptz view") << false << "video.startFECCruise" << QJsonObject() << VcResult::NoFisheyePtz;
    QTest::newRow("stop no cruise") << false << "video.stopFECCruise" << QJsonObject() << VcResult::WrongState;
    QTest::newRow("stop no scan") << false << "video.stopFECScan" << QJsonObject() << VcResult::WrongState;
    QTest::newRow("preset 0") << false << "video.fishEyeSetPreset"
                              << QJsonObject{{"presetIndex", 0}, {"pan", 1}, {"tilt", 1}, {"zoom", 1}} << VcResult::BadArgument;
    QTest::newRow("preset part") << false << "video.fishEyeSetPreset" << QJsonObject{{"presetIndex", 1}, {"pan", 1}}
                                 << VcResult::BadArgument;
    QTest::newRow("unknown preset") << true << "video.fishEyeGetPreset" << QJsonObject{{"presetIndex", 5}} << VcResult::NoPreset;
    QTest::newRow("box outside") << false << "video.setFishBoxListInfo"
                                 << QJsonObject{{"boxList", QJsonArray{QJsonObject{
                                                    {"x", 0.9}, {"y", 0}, {"width", 0.2}, {"height", 0.1}}}}}
                                 << VcResult::BadArgument;
    QTest::newRow("boxes not a list") << false << "video.setFishBoxListInfo" << QJsonObject{{"boxList", "all"}} << VcResult::BadArgument;
    QTest::newRow("pan past 360") << true << "video.fishEyePTZ" << QJsonObject{{"pan", 400}} << VcResult::BadArgument;
    QTest::newRow("tilt past 90") << true << "video.fishEyePTZ" << QJsonObject{{"tilt", 95}} << VcResult::BadArgument;
    QTest::newRow("zoom past 8") << true << "video.fishEyePTZ" << QJsonObject{{"zoom", 9}} << VcResult::BadArgument;
    QTest::newRow("no position") << true << "video.fishEyePTZ" << QJsonObject{{"relative", true}} << VcResult::BadArgument;
    QTest::newRow("relative as text") << true << "video.fishEyePTZ" << QJsonObject{{"pan", 1}, {"relative", "yes"}}
                                      << VcResult::BadArgument;
    QTest::newRow("second view of one") << true << "video.fishEyePTZ" << QJsonObject{{"subView", 1}, {"pan", 1}} << VcResult::BadArgument;
    QTest::newRow("zoom step 1") << true << "video.fishEyeZoomIn" << QJsonObject{{"step", 1}} << VcResult::BadArgument;
    QTest::newRow("scan speed 0") << true << "video.startFECScan" << QJsonObject{{"speed", 0}} << VcResult::BadArgument;
    QTest::newRow("cruise short dwell") << true << "video.startFECCruise" << QJsonObject{{"dwellMs", 10}} << VcResult::BadArgument;
    QTest::newRow("cruise no presets") << true << "video.startFECCruise" << QJsonObject() << VcResult::NoPreset;
    QTest::newRow("cruise unknown preset") << true << "video.startFECCruise" << QJsonObject{{"presets", QJsonArray{7}}}
                                           << VcResult::NoPreset;
}

void TestFisheye::refusalsChangeNothing()
{
    QFETCH(bool, ptzView);
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, args);
    QFETCH(VcResult::Code, code);
    EventPage page;
    QVERIFY(openIdle(&page).isValid());
    if (ptzView)
        QCOMPARE(page.call("video.setCorrectionType", {{"correctionType", "ptz"}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.startFishListener", {}).value("errorCode").toInt(-1), 0);
    QJsonObject before = page.call("video.fishEyeGetPreset", {});
    const QJsonArray boxesBefore = page.call("video.getFishBoxListInfo", {}).value("boxList").toArray();
    page.forgetNotifications();
    const QJsonObject reply = page.call(cmd, args);
    QCOMPARE(errorCodeOf(reply), code);
    QVERIFY(!reply.value("errorMessage").toString().isEmpty());
    // Nothing changed: the view, its positions, the presets, the boxes; no event.
    QJsonObject after = page.call("video.fishEyeGetPreset", {});
    for (QJsonObject* o : {&before, &after})
        for (const char* key : {"sequence", "uuid"})
            o->remove(QLatin1String(key));
    QCOMPARE(text(after), text(before));
    QCOMPARE(page.call("video.getFishBoxListInfo", {}).value("boxList").toArray(), boxesBefore);
    const auto anyPtzEvent = [](const QJsonObject& n) { return n.value("cmd") == "window.onFisheyePTZInfo"; };
    QVERIFY(page.waitFor(anyPtzEvent, 300).isEmpty());
    page.close();
}

int main(int argc, char* argv[])
{
    return X11ServiceBench::main(argc, argv, QSize(1280, 1024), [](XServerSession* server, SoundServer* sound) {
        return std::make_unique<TestFisheye>(server, sound);
    });
}

#include "tst_fisheye.moc"
