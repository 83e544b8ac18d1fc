// Real video in the plugin windows: the service in this process with the
// product's video library, on Xvfb, with pages on real WebSockets, a plain X
// window standing for the browser, and the project's RTSP test camera
// (build/testcamera) sending H.264 and H.265 in solid colours. Pixels are read
// from the X server's root window, files are decoded back, and GStreamer is
// never replaced by anything. Skips only when Xvfb is not installed.

#include "CameraProcess.h"
#include "Colours.h"
#include "ErrorCodes.h"
#include "EventPage.h"
#include "ForeignClient.h"
#include "Screenshot.h"
#include "LivePipelines.h"
#include "LoopbackHttpServer.h"
#include "MediaFiles.h"
#include "SoundServer.h"
#include "WindowControl.h"
#include "WindowControlManager.h"
#include "X11ServiceBench.h"
#include "XServerSession.h"
#include "VcResult.h"
#include "video_control.h"

#include <QApplication>
#include <QWheelEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

#include <gst/gst.h>

#include <functional>
#include <memory>

namespace {

const QColor kPage(0x30, 0x30, 0x30);
// Decoded colours differ a little from the camera's (YUV, compression).
const ColourMatch near{40};

QString describe(const QColor& c)
{
    return c.name();
}

// How many pipelines are alive now; -1 without the tracer.
int livePipelines()
{
    int count = 0;
    const bool bTraced = visitLivePipelines(
        [&count](const GValue* objects) { count = objects ? int(gst_value_list_get_size(objects)) : 0; });
    return bTraced ? count : -1;
}

// The pipeline alive, when it is the only one, with a reference of the
// caller's. Null while there are others (those of earlier streams still being
// ended) or without the tracer.
using PipelineRef = std::unique_ptr<GstElement, void (*)(gpointer)>;
PipelineRef onlyLivePipeline()
{
    PipelineRef pipeline(nullptr, gst_object_unref);
    visitLivePipelines([&pipeline](const GValue* objects) {
        if (!objects || gst_value_list_get_size(objects) != 1)
            return;
        const GstStructure* entry = gst_value_get_structure(gst_value_list_get_value(objects, 0));
        const GValue* object = entry ? gst_structure_get_value(entry, "object") : nullptr;
        if (object && GST_IS_ELEMENT(g_value_get_object(object)))
            pipeline.reset(GST_ELEMENT(gst_object_ref(g_value_get_object(object))));
    });
    return pipeline;
}

// The state the pipeline has settled in; GST_STATE_VOID_PENDING while it changes.
GstState settledState(GstElement* pipeline)
{
    GstState state = GST_STATE_VOID_PENDING;
    return gst_element_get_state(pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_SUCCESS ? state
                                                                                           : GST_STATE_VOID_PENDING;
}

// The pipeline's running time by its own clock, in ms: how long it has
// played since it last started or finished a flushing seek.
qint64 runningTimeMs(GstElement* pipeline)
{
    GstClock* clock = gst_element_get_clock(pipeline);
    if (!clock)
        return -1;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    return qint64(now - gst_element_get_base_time(pipeline)) / qint64(GST_MSECOND);
}

// What a live stream's pipeline carries of its profile, read from its elements.
struct PipelineTiming {
    int sourceLatency = -1;          // rtspsrc's "latency"
    QList<int> jitterBuffers;        // each rtpjitterbuffer's "latency"
    QList<bool> videoSinksSync;      // the picture sinks' "sync"
    QStringList decoderThreads;      // libav decoders' "thread-type"
    QList<qint64> soundBuffers;      // PulseAudio sinks' "buffer-time" (µs)
};

PipelineTiming timingOf(GstElement* pipeline)
{
    static const QSet<QString> kPictureSinks{"ximagesink", "xvimagesink", "glimagesink", "appsink"};
    PipelineTiming t;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(e);
        const QString kind = factory ? QString::fromUtf8(GST_OBJECT_NAME(factory)) : QString();
        guint latency = 0;
        if (kind == "rtspsrc") {
            g_object_get(e, "latency", &latency, nullptr);
            t.sourceLatency = int(latency);
        } else if (kind == "rtpjitterbuffer") {
            g_object_get(e, "latency", &latency, nullptr);
            t.jitterBuffers << int(latency);
        } else if (kPictureSinks.contains(kind)) {
            gboolean sync = TRUE;
            g_object_get(e, "sync", &sync, nullptr);
            t.videoSinksSync << bool(sync);
        } else if (kind == "pulsesink") {
            gint64 buffer = 0;
            g_object_get(e, "buffer-time", &buffer, nullptr);
            t.soundBuffers << buffer;
        } else if (GParamSpec* threadType = kind.startsWith("avdec_")
                       ? g_object_class_find_property(G_OBJECT_GET_CLASS(e), "thread-type") : nullptr) {
            // Video decoders only: libav's sound decoders have no threads to set.
            gchar* threads = nullptr;
            GValue v = G_VALUE_INIT;
            g_value_init(&v, G_PARAM_SPEC_VALUE_TYPE(threadType));
            g_object_get_property(G_OBJECT(e), "thread-type", &v);
            threads = g_strdup_value_contents(&v);
            t.decoderThreads << QString::fromUtf8(threads);
            g_free(threads);
            g_value_unset(&v);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return t;
}

int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The player's sub-window surface that is shown.
QWidget* shownSurface(const QString& uuid)
{
    QWidget* player = WindowControlManager::instance()->findWindow(uuid)->findChild<QWidget*>(uuid);
    for (QWidget* child : player->findChildren<QWidget*>())
        if (QLatin1String(child->metaObject()->className()) == QLatin1String("VideoSurface") && child->isVisible())
            return child;
    return nullptr;
}

} // namespace

class TestVideoPlayback : public QObject
{
    Q_OBJECT

public:
    TestVideoPlayback(XServerSession* server, SoundServer* sound)
        : m_server(server)
        , m_sound(sound)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void fourStreamsInATwoByTwoLayout();
    void snapshotHoldsTheCamerasColour();
    void filesAreNamedAfterTheSubWindowCaptured();
    void recordingPlaysBackWithoutReencoding();
    void digitalZoomByPageMouseAndWheel();
    void shapesOverTheVideoStayOnTheirSpot();
    void shapesDrawnAndChangedWithTheMouse();
    void playbackControlOnAFile();
    void failuresComeAsEventsWithTheirCodes_data();
    void failuresComeAsEventsWithTheirCodes();
    void missingDecoderIsItsOwnError();
    void lostCameraIsReconnected();
    void httpSources_data();
    void httpSources();
    void soundOfOneSubWindowAtATime();
    void closingThePageLeavesNoThread();
    void refusalsAreDocumentedErrors_data();
    void refusalsAreDocumentedErrors();
    void profileAndLatencyReachThePipeline_data();
    void profileAndLatencyReachThePipeline();

private:
    // A page with a plugin window over a browser window of its own; the
    // player's area on the screen.
    QRect openPlayer(EventPage* page, int layout);
    QColor pixel(const QPoint& point);
    QPoint cellCentre(const QRect& area, int layout, int index) const;
    QString writeTestFile(int seconds);
    // A finished HLS presentation of that many seconds under hls/ (its playlist's path). Written by
    // hlssink: hlssink2 of GStreamer 1.22 hangs at the end of the stream now and then.
    QString writeHlsPresentation(int seconds);

    XServerSession* m_server;
    SoundServer* m_sound;
    X11ServiceBench m_bench;
    CameraProcess m_camera;
    CameraProcess m_lockedCamera;
    QTemporaryDir m_files;
};

void TestVideoPlayback::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    QString error;
    QVERIFY2(m_bench.start(m_server, &error), qPrintable(error));
    QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                            {"--size", "320x240", "--no-clock", "--stream", "red=h264,FF0000,none",
                             "--stream", "green=h265,00FF00,none", "--stream", "blue=h264,0000FF,aac",
                             "--stream", "yellow=h265,FFFF00,pcma", "--stream", "bars=h264,smpte,none"}),
             qPrintable(m_camera.error()));
    QVERIFY2(m_lockedCamera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                                  {"--size", "320x240", "--user", "admin", "--password", "secret",
                                   "--stream", "cam=h264,FF0000,none"}),
             qPrintable(m_lockedCamera.error()));
}

void TestVideoPlayback::cleanupTestCase()
{
    m_bench.stop();
    m_camera.stop();
    m_lockedCamera.stop();
}

void TestVideoPlayback::cleanup()
{
    m_bench.cleanup();
}

QRect TestVideoPlayback::openPlayer(EventPage* page, int layout)
{
    const QRect browser(100, 80, 900, 700);
    const QRect area(40, 60, 640, 480);
    if (!m_bench.openPage(page, QStringLiteral("Cameras"), browser, area, kPage)
        || page->call("video.arrangeWindow", {{"layout", layout}}).value("errorCode").toInt(-1) != 0)
        return {};
    return area.translated(browser.topLeft());
}

QColor TestVideoPlayback::pixel(const QPoint& point)
{
    return m_bench.client().grab().pixelColor(point);
}

QPoint TestVideoPlayback::cellCentre(const QRect& area, int layout, int index) const
{
    const int side = layout <= 1 ? 1 : layout <= 4 ? 2 : 3;
    const int w = area.width() / side;
    const int h = area.height() / side;
    return area.topLeft() + QPoint((index % side) * w + w / 2, (index / side) * h + h / 2);
}

QString TestVideoPlayback::writeTestFile(int seconds)
{
    return MediaFiles::clip(m_files.path(), seconds, QSize(320, 240), kBlue);
}

QString TestVideoPlayback::writeHlsPresentation(int seconds)
{
    const QString folder = m_files.filePath(QStringLiteral("hls"));
    const QString playlist = folder + QStringLiteral("/playlist.m3u8");
    if (QFileInfo::exists(playlist))
        return playlist;
    QDir().mkpath(folder);
    const bool bWritten = X11ServiceBench::gstLaunch(
        {"videotestsrc", QStringLiteral("num-buffers=%1").arg(seconds * 25), "pattern=solid-color",
         "foreground-color=0xffffff00", "!", "video/x-raw,width=320,height=240,framerate=25/1", "!", "x264enc",
         "key-int-max=25", "!", "h264parse", "!", "mpegtsmux", "!", "hlssink", "target-duration=2", "max-files=0",
         "playlist-length=0",
         "location=" + folder + "/segment%05d.ts", "playlist-location=" + playlist});
    return bWritten && QFileInfo::exists(playlist) ? playlist : QString();
}

// ---- playing ----------------------------------------------------------------------------------

void TestVideoPlayback::fourStreamsInATwoByTwoLayout()
{
    EventPage page;
    const QRect area = openPlayer(&page, 4);
    QVERIFY(area.isValid());
    const QList<QPair<QString, QColor>> streams{
        {"red", kRed}, {"green", kGreen}, {"blue", kBlue}, {"yellow", kYellow}};
    for (int i = 0; i < streams.size(); ++i) {
        const QJsonObject reply = page.call("video.startPlay", {{"url", m_camera.url(streams[i].first)}, {"wndIndex", i},
                                                                {"transport", "tcp"}});
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
        QVERIFY(!page.waitStreamEvent("connecting", i, 5000).isEmpty());
    }
    for (int i = 0; i < streams.size(); ++i) {
        const QJsonObject playing = page.waitStreamEvent("playing", i);
        QVERIFY2(!playing.isEmpty(), qPrintable(QStringLiteral("no picture in sub-window %1").arg(i)));
        QCOMPARE(playing.value("width").toInt(), 320);
        QCOMPARE(playing.value("uuid").toString(), page.uuid());
    }
    for (int i = 0; i < streams.size(); ++i) {
        const QPoint centre = cellCentre(area, 4, i);
        QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), streams[i].second),
                                  qPrintable(QStringLiteral("sub-window %1 shows %2").arg(i).arg(describe(pixel(centre)))),
                                  10000);
    }
    const QJsonObject info = page.call("video.getPlayInfo", {{"wndIndex", 1}});
    QCOMPARE(info.value("errorCode").toInt(-1), 0);
    QCOMPARE(info.value("state").toString(), QStringLiteral("playing"));
    QVERIFY2(info.value("codec").toString().contains("H.265"), qPrintable(info.value("codec").toString()));
    QCOMPARE(info.value("height").toInt(), 240);
    QVERIFY(VC_IsWindowPlaying(WindowControlManager::instance()->findWindow(page.uuid())->findChild<QWidget*>(page.uuid()), 3));

    // The time of the picture on screen by the camera's clock, from its RTCP
    // sender reports (the first comes a few seconds after the stream starts).
    QJsonObject osd;
    QTRY_VERIFY_WITH_TIMEOUT((osd = page.call("video.getOSDTime", {{"wndIndex", 2}})).value("source") == "rtcp", 15000);
    const qint64 age = QDateTime::currentMSecsSinceEpoch() - qint64(osd.value("time").toDouble());
    QVERIFY2(age > -100 && age < 2000, qPrintable(QString::number(age)));

    // Stopping a sub-window ends its stream and shows the empty cell again.
    QCOMPARE(page.call("video.stop", {{"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!near(pixel(cellCentre(area, 4, 0)), kRed), 15000);
    QCOMPARE(errorCodeOf(page.call("video.getPlayInfo", {{"wndIndex", 0}})), VcResult::NoStream);
    QVERIFY(near(pixel(cellCentre(area, 4, 3)), kYellow));

    // Letterboxed by default (a 4:3 picture in a wide window keeps its
    // shape), filling the window on request, on a stream that plays.
    QCOMPARE(page.call("video.arrangeWindow", {{"layout", 1}}).value("errorCode").toInt(-1), 0);
    page.call("window.setWndGeometry", {{"rect", QJsonObject{{"left", 40}, {"top", 60}, {"width", 800}, {"height", 300}}}});
    page.call("video.startPlay", {{"url", m_camera.url("blue")}, {"wndIndex", 0}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QPoint nearLeftEdge = area.topLeft() + QPoint(20, 150);
    // The new geometry may reach the X server after the first pictures: the
    // letterbox is checked once the picture has the window's new shape.
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(area.topLeft() + QPoint(400, 150)), kBlue) && !near(pixel(nearLeftEdge), kBlue),
                              qPrintable(describe(pixel(nearLeftEdge))), 10000);
    QCOMPARE(page.call("video.setWndRatioMode", {{"mode", "fill"}}).value("mode").toString(), QStringLiteral("fill"));
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(nearLeftEdge), kBlue), 15000);
    // And back.
    QCOMPARE(page.call("video.setWndRatioMode", {{"mode", 0}}).value("mode").toString(), QStringLiteral("keep"));
    QTRY_VERIFY_WITH_TIMEOUT(!near(pixel(nearLeftEdge), kBlue), 15000);
    page.close();
}

void TestVideoPlayback::snapshotHoldsTheCamerasColour()
{
    EventPage page;
    QVERIFY(openPlayer(&page, 1).isValid());
    page.call("video.startPlay", {{"url", m_camera.url("green")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    for (const char* format : {"jpeg", "png", "bmp"}) {
        const QJsonObject reply = page.call("video.capture", {{"format", format}});
        QCOMPARE(reply.value("errorCode").toInt(-1), 0);
        const QString path = reply.value("filepath").toString();
        QVERIFY2(path.startsWith(QDir::homePath() + "/Porthole/"), qPrintable(path));
        QImage image;
        QVERIFY2(image.load(path), qPrintable(path));
        QCOMPARE(image.size(), QSize(320, 240));
        QVERIFY2(near(image.pixelColor(160, 120), kGreen), qPrintable(describe(image.pixelColor(160, 120))));
    }
    // A file name is a name: it cannot lead out of the folder.
    QCOMPARE(errorCodeOf(page.call("video.capture", {{"fileName", "../../escape.jpg"}})), VcResult::BadArgument);
    QCOMPARE(errorCodeOf(page.call("video.capture", {{"format", "gif"}})), VcResult::BadArgument);
    page.close();
}

void TestVideoPlayback::filesAreNamedAfterTheSubWindowCaptured()
{
    EventPage page;
    QVERIFY(openPlayer(&page, 4).isValid());
    QCOMPARE(page.call("video.startPlay", {{"url", m_camera.url("red")}, {"wndIndex", 2}}).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 2).isEmpty());
    page.call("window.setWindowSelected", {{"wndIndex", 2}});

    // Without "wndIndex" the selected sub-window is captured, and the name says so.
    const QJsonObject shot = page.call("video.capture", {});
    QCOMPARE(shot.value("errorCode").toInt(-1), 0);
    QCOMPARE(shot.value("wndIndex").toInt(-1), 2);
    QVERIFY2(shot.value("filepath").toString().endsWith("_2.jpg"), qPrintable(shot.value("filepath").toString()));

    // Captures in a burst: each is a file of its own, none overwritten.
    QStringList paths{shot.value("filepath").toString()};
    for (int i = 0; i < 10; ++i)
        paths << page.call("video.capture", {}).value("filepath").toString();
    QCOMPARE(QSet<QString>(paths.begin(), paths.end()).size(), paths.size());
    for (const QString& path : paths) {
        QVERIFY2(path.endsWith("_2.jpg"), qPrintable(path));
        QImage image;
        QVERIFY2(image.load(path), qPrintable(path));
        QVERIFY(near(image.pixelColor(160, 120), kRed));
    }

    const QJsonObject recording = page.call("video.startSave", {});
    QCOMPARE(recording.value("errorCode").toInt(-1), 0);
    QVERIFY2(recording.value("filepath").toString().endsWith("_2.mp4"), qPrintable(recording.value("filepath").toString()));
    QCOMPARE(page.call("video.stopSave", {}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.waitStreamEvent("recorded", 2).value("filepath").toString(), recording.value("filepath").toString());

    // A capture that fails leaves no empty file behind.
    const QString folder = QFileInfo(paths.first()).absolutePath();
    const int files = QDir(folder).entryList(QDir::Files).size();
    QCOMPARE(page.call("video.capture", {{"wndIndex", 0}}).value("errorCode").toInt(-1), int(VcResult::NoStream));
    page.call("window.setWindowSelected", {{"wndIndex", 3}});
    QCOMPARE(page.call("video.capture", {}).value("errorCode").toInt(-1), int(VcResult::NoStream));
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), files);
    page.close();
}

void TestVideoPlayback::digitalZoomByPageMouseAndWheel()
{
    // Colour bars: seven of them side by side over the top two thirds.
    const QColor green(0, 255, 0), red(255, 0, 0), blue(0, 0, 255);
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    page.call("video.startPlay", {{"url", m_camera.url("bars")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QPoint centre = cellCentre(area, 1, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), green), qPrintable(describe(pixel(centre))), 10000);

    // The page names the region: inside the last bar, which then fills the sub-window.
    const QJsonObject zoomed = page.call(
        "video.enableZoom", {{"rect", QJsonObject{{"x", 0.88}, {"y", 0.1}, {"width", 0.1}, {"height", 0.4}}}});
    QCOMPARE(zoomed.value("errorCode").toInt(-1), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), blue), qPrintable(describe(pixel(centre))), 10000);
    // A tall narrow region, letterboxed: blue from top to bottom, black at the sides.
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(centre + QPoint(0, -200)), blue) && near(pixel(centre + QPoint(0, 200)), blue), 15000);
    // The sides are painted black with the next picture of the new size.
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(area.topLeft() + QPoint(20, 20)), Qt::black), 15000);
    const QJsonObject info = page.call("video.getPlayInfo", {});
    QCOMPARE(info.value("zoomMode").toBool(), true);
    QCOMPARE(info.value("zoom").toObject().value("x").toDouble(), 0.88);
    QCOMPARE(info.value("zoom").toObject().value("width").toDouble(), 0.1);
    QCOMPARE(page.call("video.getPictureSize", {}).value("width").toInt(), 320); // the picture itself is whole

    QCOMPARE(page.call("video.disableZoom", {}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), green), qPrintable(describe(pixel(centre))), 10000);
    for (const QJsonObject& bad : {QJsonObject{{"x", 0.9}, {"y", 0}, {"width", 0.2}, {"height", 0.5}},
                                   QJsonObject{{"x", 0}, {"y", 0}, {"width", 0.001}, {"height", 0.5}},
                                   QJsonObject{{"x", "left"}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}})
        QCOMPARE(errorCodeOf(page.call("video.enableZoom", {{"rect", bad}})), VcResult::BadArgument);

    // The user drags a rectangle over the red bar in zoom mode.
    QWidget* surface = shownSurface(page.uuid());
    QVERIFY(surface);
    QCOMPARE(page.call("video.enableZoom", {}).value("errorCode").toInt(-1), 0);
    const auto at = [surface](double x, double y) {
        return QPoint(int(x * surface->width()), int(y * surface->height()));
    };
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0.74, 0.1));
    QTest::mouseMove(surface, at(0.80, 0.3));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(0.83, 0.5));
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), red), qPrintable(describe(pixel(centre))), 10000);
    const QJsonObject dragged = page.call("video.getPlayInfo", {}).value("zoom").toObject();
    QVERIFY2(qAbs(dragged.value("x").toDouble() - 0.74) < 0.02 && qAbs(dragged.value("width").toDouble() - 0.09) < 0.02,
             qPrintable(QJsonDocument(dragged).toJson(QJsonDocument::Compact)));

    // The wheel zooms closer about the pointer: the point under it stays.
    QWheelEvent wheel(QPointF(at(0.5, 0.5)), QPointF(surface->mapToGlobal(at(0.5, 0.5))), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(surface, &wheel);
    const QJsonObject closer = page.call("video.getPlayInfo", {}).value("zoom").toObject();
    QVERIFY(qAbs(closer.value("width").toDouble() - 0.8 * dragged.value("width").toDouble()) < 1e-6);
    const double before = dragged.value("x").toDouble() + dragged.value("width").toDouble() / 2;
    const double after = closer.value("x").toDouble() + closer.value("width").toDouble() / 2;
    QVERIFY(qAbs(before - after) < 1e-6);
    QTRY_VERIFY2_WITH_TIMEOUT(near(pixel(centre), red), qPrintable(describe(pixel(centre))), 10000);
    page.close();
}

namespace {

// The first point along the row from `from` (up to `span` pixels to the right) of that colour.
int findColour(const std::function<QColor(const QPoint&)>& pixelAt, const QPoint& from, int span, const QColor& colour)
{
    for (int dx = 0; dx <= span; ++dx)
        if (near(pixelAt(from + QPoint(dx, 0)), colour))
            return from.x() + dx;
    return -1;
}

} // namespace

void TestVideoPlayback::shapesOverTheVideoStayOnTheirSpot()
{
    const QColor green(0, 255, 0);
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    page.call("video.startPlay", {{"url", m_camera.url("red")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QPoint centre = cellCentre(area, 1, 0);
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(centre), kRed), 10000);

    const QJsonArray rects{QJsonObject{{"id", "door"}, {"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5},
                                       {"color", "00FF00"}, {"lineWidth", 6}}};
    QCOMPARE(page.call("video.setRectInfo", {{"rects", rects}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.getRectInfo", {}).value("rects").toArray(), rects); // exactly what was set
    const QJsonArray texts{QJsonObject{{"x", 0.05}, {"y", 0.95}, {"text", "Gate 1"}, {"color", "FFFFFF"}}};
    QCOMPARE(page.call("video.setTextOverlay", {{"texts", texts}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.getTextOverlay", {}).value("texts").toArray(), texts);

    // The outline a quarter in from the left, over the red picture; red inside.
    const auto grabbed = [this] {
        const QImage screen = m_bench.client().grab();
        return [screen](const QPoint& p) { return screen.pixelColor(p); };
    };
    QTRY_VERIFY_WITH_TIMEOUT(findColour(grabbed(), QPoint(area.x() + area.width() / 4 - 12, centre.y()), 24, green) > 0, 10000);
    QVERIFY(near(pixel(centre), kRed));

    // Four sub-windows: the stream's cell is a quarter of the area, the shape a quarter into it.
    QCOMPARE(page.call("video.arrangeWindow", {{"layout", 4}}).value("errorCode").toInt(-1), 0);
    const QPoint quarter = cellCentre(area, 4, 0);
    QTRY_VERIFY_WITH_TIMEOUT(findColour(grabbed(), QPoint(area.x() + area.width() / 8 - 12, quarter.y()), 24, green) > 0, 10000);
    QVERIFY(near(pixel(quarter), kRed));

    // Cleared, the picture is whole again; bad shapes change nothing.
    const QJsonArray outside{QJsonObject{{"x", 0.8}, {"y", 0.1}, {"width", 0.5}, {"height", 0.1}}};
    QCOMPARE(errorCodeOf(page.call("video.setRectInfo", {{"rects", outside}})), VcResult::BadArgument);
    QCOMPARE(errorCodeOf(page.call("video.setPolygonInfo", {{"polygons", QJsonArray{QJsonObject{{"points", QJsonArray{}}}}}})), VcResult::BadArgument);
    QCOMPARE(page.call("video.getRectInfo", {}).value("rects").toArray(), rects);
    QCOMPARE(page.call("video.clearShapeByType", {{"shapeType", "rect"}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(findColour(grabbed(), QPoint(area.x() + area.width() / 8 - 12, quarter.y()), 24, green) < 0, 10000);
    QCOMPARE(page.call("video.getTextOverlay", {}).value("texts").toArray(), texts); // only rectangles went

    // Zoomed into the top left quarter, the shape keeps its spot of the
    // picture: its left edge, a quarter across the picture, is halfway across the window.
    QCOMPARE(page.call("video.arrangeWindow", {{"layout", 1}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.setRectInfo", {{"rects", rects}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.enableZoom", {{"rect", QJsonObject{{"x", 0}, {"y", 0}, {"width", 0.5}, {"height", 0.5}}}})
                 .value("errorCode").toInt(-1), 0);
    const int lowerQuarter = area.y() + area.height() * 85 / 100; // below the unzoomed shape
    QTRY_VERIFY_WITH_TIMEOUT(findColour(grabbed(), QPoint(area.x() + area.width() / 2 - 16, lowerQuarter), 32, green) > 0, 10000);
    QVERIFY(findColour(grabbed(), QPoint(area.x() + area.width() / 4 - 16, lowerQuarter), 32, green) < 0);
    page.close();
}

void TestVideoPlayback::shapesDrawnAndChangedWithTheMouse()
{
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    page.call("video.startPlay", {{"url", m_camera.url("red")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QWidget* surface = shownSurface(page.uuid());
    QVERIFY(surface);
    const auto at = [surface](double x, double y) {
        return QPoint(qRound(x * surface->width()), qRound(y * surface->height()));
    };
    const auto drawEvent = [&page](const QString& cmd) {
        return page.waitFor([cmd](const QJsonObject& n) { return n.value("cmd").toString() == cmd; }, 5000);
    };

    // A rectangle, dragged.
    QCOMPARE(page.call("video.setDrawStatus", {{"enable", true}, {"shapeType", "rect"}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.setDrawShapeInfo", {{"shapeType", "rect"}, {"color", "0000FF"}}).value("errorCode").toInt(-1), 0);
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0.1, 0.2));
    QTest::mouseMove(surface, at(0.3, 0.4));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(0.5, 0.6));
    const QJsonObject ended = drawEvent("video.onDrawCallback");
    QCOMPARE(ended.value("type").toString(), QStringLiteral("ended"));
    const QJsonObject rect = ended.value("shapeInfo").toObject();
    QCOMPARE(rect.value("shapeType").toString(), QStringLiteral("rect"));
    QVERIFY2(qAbs(rect.value("x").toDouble() - 0.1) < 0.01 && qAbs(rect.value("width").toDouble() - 0.4) < 0.01,
             qPrintable(QJsonDocument(rect).toJson(QJsonDocument::Compact)));
    QCOMPARE(rect.value("color").toString(), QStringLiteral("0000FF"));
    const QJsonObject mouse = drawEvent("window.onMouseEvent").value("mouseInfo").toObject();
    QCOMPARE(mouse.value("action").toString(), QStringLiteral("press"));
    QVERIFY(qAbs(mouse.value("x").toDouble() - 0.1) < 0.01);
    // What the user drew is what the page reads.
    const QJsonArray drawn = page.call("video.getRectInfo", {}).value("rects").toArray();
    QCOMPARE(drawn.size(), 1);
    QCOMPARE(drawn.first().toObject().value("id"), rect.value("id"));
    // Its top edge crosses the picture a fifth of the way down.
    const auto blueAround = [&](const QPoint& p) {
        const QImage screen = m_bench.client().grab();
        for (int dy = -8; dy <= 8; ++dy)
            if (near(screen.pixelColor(p + QPoint(0, dy)), kBlue))
                return true;
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(blueAround(area.topLeft() + QPoint(2, 2) + at(0.3, 0.2)), 10000);
    QVERIFY(!blueAround(area.topLeft() + QPoint(2, 2) + at(0.3, 0.45))); // outline only

    // Dragged by its inside, it moves: selected, then changed.
    page.forgetNotifications();
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0.12, 0.3));
    QTest::mouseMove(surface, at(0.22, 0.35));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(0.32, 0.4));
    const QJsonObject selected = drawEvent("video.onDrawEvent");
    QCOMPARE(selected.value("event").toString(), QStringLiteral("selected"));
    const QJsonObject changed = drawEvent("video.onDrawEvent");
    QCOMPARE(changed.value("event").toString(), QStringLiteral("changed"));
    const QJsonObject movedRect = page.call("video.getRectInfo", {}).value("rects").toArray().first().toObject();
    QVERIFY2(qAbs(movedRect.value("x").toDouble() - 0.3) < 0.01 && qAbs(movedRect.value("y").toDouble() - 0.3) < 0.01,
             qPrintable(QJsonDocument(movedRect).toJson(QJsonDocument::Compact)));

    // A polygon: clicks, then a double click.
    QCOMPARE(page.call("video.setDrawStatus", {{"enable", true}, {"shapeType", "polygon"}}).value("errorCode").toInt(-1), 0);
    page.forgetNotifications();
    for (const QPoint& p : {at(0.6, 0.1), at(0.9, 0.1), at(0.9, 0.4)}) {
        QTest::mouseMove(surface, p);
        QTest::mouseClick(surface, Qt::LeftButton, {}, p);
    }
    QTest::mouseDClick(surface, Qt::LeftButton, {}, at(0.9, 0.4));
    const QJsonObject polygon = drawEvent("video.onDrawCallback").value("shapeInfo").toObject();
    QCOMPARE(polygon.value("shapeType").toString(), QStringLiteral("polygon"));
    QCOMPARE(polygon.value("points").toArray().size(), 3);
    QCOMPARE(page.call("video.getPolygonInfo", {}).value("polygons").toArray().size(), 1);

    // A motion grid: cells toggled by dragging over them.
    QCOMPARE(page.call("video.setGridInfo", {{"grid", QJsonObject{{"rows", 4}, {"columns", 4}}}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.setDrawStatus", {{"enable", true}, {"shapeType", "grid"}}).value("errorCode").toInt(-1), 0);
    page.forgetNotifications();
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0.1, 0.9));
    QTest::mouseMove(surface, at(0.4, 0.9));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(0.4, 0.9));
    QCOMPARE(drawEvent("video.onDrawCallback").value("shapeInfo").toObject().value("shapeType").toString(), QStringLiteral("grid"));
    const QJsonArray cells = page.call("video.getGridInfo", {}).value("grid").toObject().value("cells").toArray();
    QCOMPARE(cells.size(), 4);
    QCOMPARE(cells.at(3).toString(), QStringLiteral("1100"));
    QCOMPARE(cells.at(0).toString(), QStringLiteral("0000"));

    // Off: the mouse selects sub-windows again and draws nothing.
    QCOMPARE(page.call("video.setDrawStatus", {{"enable", false}}).value("errorCode").toInt(-1), 0);
    QTest::mousePress(surface, Qt::LeftButton, {}, at(0.6, 0.6));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, at(0.8, 0.8));
    QCOMPARE(page.call("video.getRectInfo", {}).value("rects").toArray().size(), 1);
    page.close();
}

void TestVideoPlayback::recordingPlaysBackWithoutReencoding()
{
    EventPage page;
    QVERIFY(openPlayer(&page, 1).isValid());
    page.call("video.startPlay", {{"url", m_camera.url("blue")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    // The recording is measured by the camera's clock: the capture times of
    // the pictures shown when it starts and when it stops (from the camera's
    // RTCP sender reports, the first of which comes a few seconds in). A
    // loaded machine that falls behind the camera and catches up again
    // records more than the wall-clock time between the two, and shows it.
    const auto cameraTimeShown = [&page] {
        const QJsonObject osd = page.call("video.getOSDTime", {});
        return osd.value("source") == "rtcp" ? qint64(osd.value("time").toDouble()) : qint64(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(cameraTimeShown() >= 0, 15000);
    const QJsonObject started = page.call("video.startSave", {});
    const qint64 startedAt = cameraTimeShown();
    QCOMPARE(started.value("errorCode").toInt(-1), 0);
    const QString path = started.value("filepath").toString();
    QVERIFY(path.endsWith(".mp4"));
    QCOMPARE(errorCodeOf(page.call("video.startSave", {})), VcResult::WrongState); // recording already
    QTest::qWait(4000);
    QCOMPARE(page.call("video.stopSave", {}).value("errorCode").toInt(-1), 0);
    const qint64 span = cameraTimeShown() - startedAt;
    QCOMPARE(page.waitStreamEvent("recorded", 0).value("filepath").toString(), path);
    QVERIFY(QFileInfo(path).size() > 1000);

    // It plays in Porthole itself: H.264 as the camera sent it, about four seconds.
    page.call("video.startPlay", {{"url", QUrl::fromLocalFile(path).toString()}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QJsonObject info = page.call("video.getPlayInfo", {});
    QVERIFY2(info.value("codec").toString().contains("H.264"), qPrintable(info.value("codec").toString()));
    // It starts at a key frame (one a second) and ends with the last picture
    // before the stop; what was between the tee and the screen when it
    // started and stopped makes a little more or less: -1.5 s to +1 s.
    const double duration = info.value("duration").toDouble();
    QVERIFY2(duration >= span - 1500 && duration <= span + 1000,
             qPrintable(QStringLiteral("%1 ms recorded while the camera's pictures shown spanned %2 ms").arg(duration).arg(span)));
    QCOMPARE(info.value("live").toBool(), false);

    // Matroska takes G.711 sound along: H.265 and A-law, as the camera sent them.
    page.call("video.startPlay", {{"url", m_camera.url("yellow")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    // A recording takes the streams known when it starts: wait for the sound's.
    QTRY_VERIFY(!page.call("video.getPlayInfo").value("audioCodec").toString().isEmpty());
    const QJsonObject mkv = page.call("video.startSave", {{"format", "mkv"}});
    QCOMPARE(mkv.value("errorCode").toInt(-1), 0);
    QCOMPARE(mkv.value("audio").toBool(), true);
    QTest::qWait(3000);
    QCOMPARE(page.call("video.stopSave").value("errorCode").toInt(-1), 0);
    const QString mkvPath = page.waitStreamEvent("recorded", 0).value("filepath").toString();
    QVERIFY(mkvPath.endsWith(".mkv"));
    page.call("video.startPlay", {{"url", QUrl::fromLocalFile(mkvPath).toString()}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QJsonObject mkvInfo = page.call("video.getPlayInfo");
    QVERIFY2(mkvInfo.value("codec").toString().contains("H.265"), qPrintable(mkvInfo.value("codec").toString()));
    QVERIFY2(mkvInfo.value("audioCodec").toString().contains("A-law", Qt::CaseInsensitive),
             qPrintable(mkvInfo.value("audioCodec").toString()));

    // A recording into a full disk fails as an event; the live view goes on.
    page.call("video.startPlay", {{"url", m_camera.url("red")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    const QString folder = QFileInfo(path).absolutePath();
    QVERIFY(QFile::link("/dev/full", folder + "/full.mp4"));
    QCOMPARE(page.call("video.startSave", {{"fileName", "full.mp4"}}).value("errorCode").toInt(-1), 0);
    const QJsonObject failed = page.waitStreamEvent("recordError", 0);
    QCOMPARE(errorCodeOf(failed), VcResult::RecordError);
    QTest::qWait(500);
    const QJsonObject after = page.call("video.getPlayInfo", {});
    QCOMPARE(after.value("state").toString(), QStringLiteral("playing"));
    QCOMPARE(after.value("recording").toBool(), false);
    page.close();
}

void TestVideoPlayback::playbackControlOnAFile()
{
    const QString clip = writeTestFile(10);
    QVERIFY(!clip.isEmpty());
    EventPage page;
    QVERIFY(openPlayer(&page, 4).isValid());
    page.call("video.startPlay", {{"url", QUrl::fromLocalFile(clip).toString()}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    // The file's pipeline, to follow its state and its clock.
    PipelineRef pipeline(nullptr, gst_object_unref);
    QTRY_VERIFY_WITH_TIMEOUT((pipeline = onlyLivePipeline()) != nullptr, 15000);
    const auto position = [&] { return page.call("video.getPlayInfo", {}).value("position").toDouble(); };
    QCOMPARE(page.call("video.getOSDTime").value("source").toString(), QStringLiteral("position"));

    // Paused, the file stays where it is while a camera in the next
    // sub-window shows a second of pictures.
    page.call("video.startPlay", {{"url", m_camera.url("red")}, {"wndIndex", 1}});
    QVERIFY(!page.waitStreamEvent("playing", 1).isEmpty());
    const auto cameraFrames = [&] { return page.call("video.getPlayInfo", {{"wndIndex", 1}}).value("frames").toDouble(); };
    QCOMPARE(page.call("video.pause", {}).value("errorCode").toInt(-1), 0);
    QTRY_COMPARE_WITH_TIMEOUT(settledState(pipeline.get()), GST_STATE_PAUSED, 10000);
    const double paused = position();
    const double framesAtPause = cameraFrames();
    QTRY_VERIFY_WITH_TIMEOUT(cameraFrames() >= framesAtPause + 25, 15000);
    QVERIFY2(qAbs(position() - paused) < 50, qPrintable(QStringLiteral("%1 ms, paused at %2").arg(position()).arg(paused)));
    QCOMPARE(page.call("video.stop", {{"wndIndex", 1}}).value("errorCode").toInt(-1), 0);

    // One frame forward (40 ms at 25 frames per second).
    QCOMPARE(page.call("video.frame", {}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(position() > paused + 20, 3000);

    QCOMPARE(page.call("video.setTrsPlayBackParam", {{"position", 6}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(position() - 6000) < 200, 3000);
    QCOMPARE(page.call("video.resume", {}).value("errorCode").toInt(-1), 0);

    QCOMPARE(page.call("video.fast", {}).value("rate").toDouble(), 2.0);
    QCOMPARE(page.call("video.fast", {}).value("rate").toDouble(), 4.0);
    QCOMPARE(page.call("video.slow", {}).value("rate").toDouble(), 2.0);
    const QJsonObject atRateChange = page.call("video.getPlayInfo", {});
    QCOMPARE(atRateChange.value("rate").toDouble(), 2.0);
    // Twice as fast as the pipeline's own clock. Its running time starts
    // again once the rate's seek has been carried out, and it runs only
    // while the pipeline plays, however long a loaded machine takes.
    QTRY_VERIFY_WITH_TIMEOUT(settledState(pipeline.get()) == GST_STATE_PLAYING
                                 && position() > atRateChange.value("position").toDouble(),
                             10000);
    const auto sample = [&] { // (running time, position), the position asked for between two readings of the clock
        const qint64 before = runningTimeMs(pipeline.get());
        const double at = position();
        return qMakePair((before + runningTimeMs(pipeline.get())) / 2, at);
    };
    const QPair<qint64, double> from = sample();
    QTRY_VERIFY_WITH_TIMEOUT(runningTimeMs(pipeline.get()) >= from.first + 1000, 10000);
    const QPair<qint64, double> to = sample();
    const double speed = (to.second - from.second) / double(to.first - from.first);
    QVERIFY2(speed > 1.6 && speed < 2.4,
             qPrintable(QStringLiteral("%1 ms of the file in %2 ms of the pipeline's clock")
                            .arg(to.second - from.second)
                            .arg(to.first - from.first)));
    pipeline.reset();

    // Backwards where the demuxer allows it; otherwise the documented refusal.
    const QJsonObject reverse = page.call("video.reversePlay", {});
    QVERIFY2(errorCodeOf(reverse) == VcResult::Ok || errorCodeOf(reverse) == VcResult::NotPossible,
             qPrintable(QJsonDocument(reverse).toJson()));

    // The end of the file is an event.
    page.call("video.startPlay", {{"url", QUrl::fromLocalFile(writeTestFile(2)).toString()}});
    QVERIFY(!page.waitStreamEvent("eos", 0).isEmpty());

    // A live camera cannot step or seek.
    page.call("video.startPlay", {{"url", m_camera.url("red")}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QCOMPARE(errorCodeOf(page.call("video.frame", {})), VcResult::NotPossible);
    QCOMPARE(errorCodeOf(page.call("video.setTrsPlayBackParam", {{"position", 3}})), VcResult::NotPossible);
    page.close();
}

// ---- failures ---------------------------------------------------------------------------------

void TestVideoPlayback::failuresComeAsEventsWithTheirCodes_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<VcResult::Code>("code");
    QTest::newRow("unknown host") << QStringLiteral("rtsp://camera.invalid/stream") << QJsonObject() << VcResult::Unreachable;
    QTest::newRow("refused port") << QStringLiteral("rtsp://127.0.0.1:%1/x").arg(X11ServiceBench::closedPort()) << QJsonObject() << VcResult::Refused;
    QTest::newRow("wrong password") << QString() << QJsonObject{{"username", "admin"}, {"password", "pw-9f3e7a"}} << VcResult::Unauthorized;
    QTest::newRow("no password") << QString() << QJsonObject() << VcResult::Unauthorized;
    QTest::newRow("no such file") << QStringLiteral("file:///nonexistent/clip.mp4") << QJsonObject() << VcResult::NotFound;
}

void TestVideoPlayback::failuresComeAsEventsWithTheirCodes()
{
    QFETCH(QString, url);
    QFETCH(QJsonObject, extra);
    QFETCH(VcResult::Code, code);
    if (url.isEmpty())
        url = m_lockedCamera.url("cam");
    EventPage page;
    QVERIFY(openPlayer(&page, 1).isValid());
    page.call("video.setReconnectInfo", {{"enable", false}});
    QJsonObject args = extra;
    args.insert("url", url);
    QElapsedTimer replyTime;
    replyTime.start();
    QCOMPARE(page.call("video.startPlay", args).value("errorCode").toInt(-1), 0);
    QVERIFY(replyTime.elapsed() < 2000); // nothing waits on the network
    const QJsonObject error = page.waitStreamEvent("error", 0, 30000);
    QVERIFY2(!error.isEmpty(), "no error event");
    QVERIFY2(errorCodeOf(error) == code, qPrintable(QJsonDocument(error).toJson()));
    QVERIFY(!error.value("message").toString().isEmpty());
    // Credentials appear in no event and no log line.
    QVERIFY(!QJsonDocument(error).toJson().contains("pw-9f3e7a"));
    QVERIFY(X11ServiceBench::logged(url)); // the log does speak of the stream
    QVERIFY(!X11ServiceBench::logged(QStringLiteral("pw-9f3e7a")));

    // The sub-window is free again, and other pages are served all along.
    QTRY_COMPARE(errorCodeOf(page.call("video.getPlayInfo", {})), VcResult::NoStream);
    EventPage other;
    QVERIFY(other.open(m_bench.port()));
    QCOMPARE(other.call("window.getLocalServiceVersion").value("errorCode").toInt(-1), 0);
    page.close();
}

void TestVideoPlayback::missingDecoderIsItsOwnError()
{
    // A machine without an H.265 decoder: the decoders leave the registry's choice.
    QList<QPair<GstPluginFeature*, guint>> lowered;
    GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
    GstCaps* h265 = gst_caps_from_string("video/x-h265");
    GList* able = gst_element_factory_list_filter(decoders, h265, GST_PAD_SINK, FALSE);
    for (GList* it = able; it; it = it->next) {
        auto* feature = GST_PLUGIN_FEATURE(it->data);
        lowered.append({GST_PLUGIN_FEATURE(gst_object_ref(feature)), gst_plugin_feature_get_rank(feature)});
        gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(able);
    gst_plugin_feature_list_free(decoders);
    gst_caps_unref(h265);
    QVERIFY(!lowered.isEmpty());

    EventPage page;
    QVERIFY(openPlayer(&page, 1).isValid());
    page.call("video.startPlay", {{"url", m_camera.url("green")}});
    const QJsonObject error = page.waitStreamEvent("error", 0, 30000);
    for (const auto& feature : lowered) {
        gst_plugin_feature_set_rank(feature.first, feature.second);
        gst_object_unref(feature.first);
    }
    QCOMPARE(errorCodeOf(error), VcResult::UnsupportedCodec);
    // The message names what is missing ("missing H.265 (Main Profile) decoder").
    const QString message = error.value("message").toString();
    QVERIFY2(message.startsWith("missing ") && message.contains("H.265"), qPrintable(message));
    page.close();
}

void TestVideoPlayback::lostCameraIsReconnected()
{
    CameraProcess camera;
    QVERIFY2(camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE), {"--size", "320x240", "--stream", "cam=h264,00FF00,none"}),
             qPrintable(camera.error()));
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    QCOMPARE(page.call("video.setReconnectInfo", {{"intervalMs", 500}}).value("errorCode").toInt(-1), 0);
    page.call("video.startPlay", {{"url", camera.url("cam")}, {"transport", "tcp"}});
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());

    QVERIFY2(camera.command("drop"), qPrintable(camera.error()));
    const QJsonObject lost = page.waitStreamEvent("disconnected", 0, 15000);
    QVERIFY2(!lost.isEmpty(), "no disconnected event");
    QVERIFY(errorCodeOf(lost) != VcResult::Ok);
    // Attempts meet the absent camera: each failed one is followed by the next.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const QJsonObject reconnecting = page.waitStreamEvent("reconnecting", 0, 15000);
        QVERIFY2(reconnecting.value("attempt").toInt() == attempt, qPrintable(QJsonDocument(reconnecting).toJson()));
    }
    QVERIFY2(camera.command("restore"), qPrintable(camera.error()));
    const QJsonObject back = page.waitStreamEvent("playing", 0, 20000);
    QVERIFY2(!back.isEmpty(), "not playing again");
    QCOMPARE(back.value("reconnected").toBool(), true);
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(cellCentre(area, 1, 0)), kGreen), 10000);
    page.close();
}

void TestVideoPlayback::httpSources_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("credentials");
    QTest::addColumn<VcResult::Code>("errorCode"); // Ok: it plays
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("live");
    const QJsonObject admin{{"username", "admin"}, {"password", "secret"}};
    QTest::newRow("MJPEG camera") << "/mjpeg/00FF00" << QJsonObject() << VcResult::Ok << kGreen << true;
    QTest::newRow("MJPEG camera, basic authentication") << "/secure/mjpeg/FF0000" << admin << VcResult::Ok << kRed << true;
    QTest::newRow("MJPEG camera, wrong password")
        << "/secure/mjpeg/FF0000" << QJsonObject{{"username", "admin"}, {"password", "wrong"}} << VcResult::Unauthorized << QColor() << true;
    QTest::newRow("MP4 file") << "/files/clip-10s.mp4" << QJsonObject() << VcResult::Ok << kBlue << false;
    QTest::newRow("HLS presentation") << "/files/hls/playlist.m3u8" << QJsonObject() << VcResult::Ok << kYellow << false;
    QTest::newRow("no such file") << "/files/none.mp4" << QJsonObject() << VcResult::NotFound << QColor() << false;
}

void TestVideoPlayback::httpSources()
{
    QFETCH(QString, path);
    QFETCH(QJsonObject, credentials);
    QFETCH(VcResult::Code, errorCode);
    QFETCH(QColor, colour);
    QFETCH(bool, live);
    QVERIFY(!writeTestFile(10).isEmpty());
    QVERIFY(!writeHlsPresentation(10).isEmpty());
    LoopbackHttpServer http;
    http.setMediaFolder(m_files.path());
    QVERIFY(http.listen());
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    page.call("video.setReconnectInfo", {{"enable", false}});
    QJsonObject args = credentials;
    args.insert("url", http.url(path));
    QCOMPARE(page.call("video.startPlay", args).value("errorCode").toInt(-1), 0);
    if (errorCode != VcResult::Ok) {
        const QJsonObject error = page.waitStreamEvent("error", 0);
        QVERIFY2(errorCodeOf(error) == errorCode, qPrintable(QJsonDocument(error).toJson()));
        page.close();
        return;
    }
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(cellCentre(area, 1, 0)), colour), 10000);
    const QJsonObject info = page.call("video.getPlayInfo");
    QCOMPARE(info.value("live").toBool(), live);
    QVERIFY(!QJsonDocument(info).toJson().contains("secret"));
    QVERIFY(X11ServiceBench::logged(args.value("url").toString())); // the log does speak of the stream
    QVERIFY(!X11ServiceBench::logged(QStringLiteral("secret")));
    if (!live) {
        QVERIFY2(qAbs(info.value("duration").toDouble() - 10000) < 500, qPrintable(QString::number(info.value("duration").toDouble())));
        QCOMPARE(page.call("video.setTrsPlayBackParam", {{"position", 7}}).value("errorCode").toInt(-1), 0);
        QTRY_VERIFY_WITH_TIMEOUT(page.call("video.getPlayInfo").value("position").toDouble() >= 7000, 5000);
    }
    page.close();
}

void TestVideoPlayback::soundOfOneSubWindowAtATime()
{
    if (!m_sound->running())
        QSKIP("PulseAudio is not installed (scripts/install-deps.sh installs it)");
    constexpr int kQuiet = 300;
    constexpr int kLoud = 3000;
    EventPage page;
    QVERIFY(openPlayer(&page, 4).isValid());
    const QList<QPair<QString, int>> streams{{"blue", 0}, {"yellow", 1}, {"red", 2}}; // AAC, G.711 A-law, none
    for (const auto& stream : streams)
        page.call("video.startPlay", {{"url", m_camera.url(stream.first)}, {"wndIndex", stream.second}});
    for (const auto& stream : streams)
        QVERIFY(!page.waitStreamEvent("playing", stream.second).isEmpty());
    QVERIFY2(m_sound->peak(600) < kQuiet, "sound before any was opened");

    QCOMPARE(page.call("video.openSound", {{"wndIndex", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(400) > kLoud, 10000);
    QCOMPARE(errorCodeOf(page.call("video.openSound", {{"wndIndex", 2}})), VcResult::NoAudioTrack); // no sound track
    QCOMPARE(page.call("video.setVolume", {{"wndIndex", 0}, {"volume", 0}}).value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(400) < kQuiet, 10000);
    QCOMPARE(page.call("video.setVolume", {{"wndIndex", 0}, {"volume", 100}}).value("volume").toInt(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(400) > kLoud, 10000);

    // One sub-window is heard at a time: opening another closes the first.
    QCOMPARE(page.call("video.openSound", {{"wndIndex", 1}}).value("errorCode").toInt(-1), 0);
    QCOMPARE(page.call("video.getPlayInfo", {{"wndIndex", 0}}).value("sound").toBool(), false);
    const QJsonObject heard = page.call("video.getPlayInfo", {{"wndIndex", 1}});
    QCOMPARE(heard.value("sound").toBool(), true);
    QVERIFY2(heard.value("audioCodec").toString().contains("A-law", Qt::CaseInsensitive), qPrintable(heard.value("audioCodec").toString()));
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(400) > kLoud, 10000);

    QCOMPARE(page.call("video.closeSound").value("errorCode").toInt(-1), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_sound->peak(400) < kQuiet, 10000);
    page.close();
}

void TestVideoPlayback::closingThePageLeavesNoThread()
{
    // Once GStreamer has played something, its lasting threads (the system
    // clock) exist; every other thread belongs to a stream.
    {
        EventPage warmUp;
        QVERIFY(openPlayer(&warmUp, 1).isValid());
        warmUp.call("video.startPlay", {{"url", m_camera.url("red")}});
        QVERIFY(!warmUp.waitStreamEvent("playing", 0).isEmpty());
        warmUp.close();
    }
    int before = threadCount();
    for (int settled = 0; settled < 6; ++settled) { // until nothing ends any more
        QTest::qWait(500);
        settled = threadCount() < before ? 0 : settled;
        before = qMin(before, threadCount());
    }
    QString uuid;
    {
        EventPage page;
        QVERIFY(openPlayer(&page, 4).isValid());
        uuid = page.uuid();
        for (int i = 0; i < 4; ++i)
            page.call("video.startPlay", {{"url", m_camera.url(i % 2 ? "green" : "blue")}, {"wndIndex", i}});
        for (int i = 0; i < 4; ++i)
            QVERIFY(!page.waitStreamEvent("playing", i).isEmpty());
        QVERIFY(threadCount() > before + 8);
        QVERIFY2(livePipelines() >= 4, qPrintable(QString::number(livePipelines())));
        // The page goes while the streams run and send their events.
        page.close();
    }
    QTRY_VERIFY_WITH_TIMEOUT(!WindowControlManager::instance()->findWindow(uuid), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(threadCount() <= before, qPrintable(QString::number(threadCount())), 15000);
    // And no pipeline of any earlier stream is left either.
    QCOMPARE(livePipelines() >= 0, true);
    QTRY_COMPARE_WITH_TIMEOUT(livePipelines(), 0, 10000);
}

// ---- refusals ---------------------------------------------------------------------------------

void TestVideoPlayback::refusalsAreDocumentedErrors_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<VcResult::Code>("code");
    QTest::newRow("not implemented") << "video.SRPTZ" << QJsonObject{{"type", 1}} << VcResult::NotSupported;
    QTest::newRow("no url") << "video.startPlay" << QJsonObject() << VcResult::BadArgument;
    QTest::newRow("url not text") << "video.startPlay" << QJsonObject{{"url", 5}} << VcResult::BadArgument;
    QTest::newRow("unknown scheme") << "video.startPlay" << QJsonObject{{"url", "gopher://x/y"}} << VcResult::BadUrl;
    QTest::newRow("unknown transport") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"transport", "sctp"}} << VcResult::BadArgument;
    QTest::newRow("index out of range") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"wndIndex", 4}} << VcResult::WindowOutOfRange;
    QTest::newRow("index not whole") << "video.stop" << QJsonObject{{"wndIndex", 1.5}} << VcResult::WindowOutOfRange;
    QTest::newRow("nothing plays") << "video.pause" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("nothing to capture") << "video.capture" << QJsonObject() << VcResult::NoStream;
    QTest::newRow("unknown layout") << "video.arrangeWindow" << QJsonObject{{"layout", 65}} << VcResult::BadArgument;
    QTest::newRow("unknown ratio mode") << "video.setWndRatioMode" << QJsonObject{{"mode", "stretch"}} << VcResult::BadArgument;
    QTest::newRow("volume, nothing plays") << "video.setVolume" << QJsonObject{{"volume", 50}} << VcResult::NoStream;
    QTest::newRow("reconnect interval") << "video.setReconnectInfo" << QJsonObject{{"intervalMs", "soon"}} << VcResult::BadArgument;
    QTest::newRow("unknown profile") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"profile", "fast"}} << VcResult::BadArgument;
    QTest::newRow("profile not text") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"profile", 1}} << VcResult::BadArgument;
    QTest::newRow("live profile for a file") << "video.startPlay" << QJsonObject{{"url", "file:///tmp/x.mp4"}, {"profile", "live"}} << VcResult::BadArgument;
    QTest::newRow("latency negative") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"latency", -1}} << VcResult::BadArgument;
    QTest::newRow("latency not whole") << "video.startPlay" << QJsonObject{{"url", "rtsp://x/y"}, {"profile", "smooth"}, {"latency", 12.5}} << VcResult::BadArgument;
}

void TestVideoPlayback::refusalsAreDocumentedErrors()
{
    QFETCH(QString, cmd);
    QFETCH(QJsonObject, args);
    QFETCH(VcResult::Code, code);
    EventPage page;
    QVERIFY(openPlayer(&page, 4).isValid());
    const QJsonObject reply = page.call(cmd, args);
    QCOMPARE(errorCodeOf(reply), code);
    QVERIFY(!reply.value("errorMessage").toString().isEmpty());
    // Nothing changed: still four idle sub-windows.
    QWidget* player = WindowControlManager::instance()->findWindow(page.uuid())->findChild<QWidget*>(page.uuid());
    QCOMPARE(VC_WindowCount(player), 4);
    for (int i = 0; i < 4; ++i)
        QVERIFY(!VC_IsWindowPlaying(player, i));
    page.close();
}

// ---- timing profiles --------------------------------------------------------------------------

void TestVideoPlayback::profileAndLatencyReachThePipeline_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QString>("profile");
    QTest::addColumn<int>("latency");
    QTest::addColumn<bool>("sinkWaits");    // the picture sink shows pictures at their time
    QTest::addColumn<bool>("sliceThreads"); // the decoder is told to decode without frame delay
    QTest::addColumn<qint64>("soundBufferUs"); // the sound sink's buffer (PulseAudio's default: 200 ms)
    QTest::newRow("default") << QJsonObject() << "live" << 0 << false << true << qint64(60000);
    QTest::newRow("live") << QJsonObject{{"profile", "live"}} << "live" << 0 << false << true << qint64(60000);
    QTest::newRow("smooth") << QJsonObject{{"profile", "smooth"}} << "smooth" << 200 << true << false << qint64(200000);
    QTest::newRow("latency over live") << QJsonObject{{"profile", "live"}, {"latency", 120}} << "live" << 120 << false << true << qint64(60000);
    QTest::newRow("latency over smooth") << QJsonObject{{"profile", "smooth"}, {"latency", 40}} << "smooth" << 40 << true << false << qint64(200000);
    QTest::newRow("latency alone") << QJsonObject{{"latency", 300}} << "live" << 300 << false << true << qint64(60000);
}

void TestVideoPlayback::profileAndLatencyReachThePipeline()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QString, profile);
    QFETCH(int, latency);
    QFETCH(bool, sinkWaits);
    QFETCH(bool, sliceThreads);
    QFETCH(qint64, soundBufferUs);
    EventPage page;
    const QRect area = openPlayer(&page, 1);
    QVERIFY(area.isValid());
    // Earlier streams' pipelines end first: the one left is this stream's.
    QTRY_COMPARE_WITH_TIMEOUT(livePipelines(), 0, 15000);
    settings.insert("url", m_camera.url("blue")); // H.264 and AAC
    settings.insert("transport", "tcp");
    QCOMPARE(page.call("video.startPlay", settings).value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(near(pixel(cellCentre(area, 1, 0)), kBlue), 10000);
    QCOMPARE(page.call("video.openSound").value("errorCode").toInt(-1), 0);

    const QJsonObject info = page.call("video.getPlayInfo");
    QCOMPARE(info.value("profile").toString(), profile);
    QCOMPARE(info.value("latency").toInt(-1), latency);

    PipelineRef pipeline(nullptr, gst_object_unref);
    QTRY_VERIFY_WITH_TIMEOUT((pipeline = onlyLivePipeline()) != nullptr, 15000);
    const PipelineTiming t = timingOf(pipeline.get());
    QCOMPARE(t.sourceLatency, latency);
    QVERIFY(!t.jitterBuffers.isEmpty());
    for (int jitterBuffer : t.jitterBuffers)
        QCOMPARE(jitterBuffer, latency);
    QCOMPARE(t.videoSinksSync, QList<bool>{sinkWaits});
    QVERIFY2(!t.decoderThreads.isEmpty(), "no libav decoder");
    for (const QString& threads : t.decoderThreads)
        QVERIFY2(threads.contains("slice", Qt::CaseInsensitive) == sliceThreads, qPrintable(threads));
    if (m_sound->running()) {
        QList<qint64> soundBuffers;
        QTRY_VERIFY_WITH_TIMEOUT(!(soundBuffers = timingOf(pipeline.get()).soundBuffers).isEmpty(), 10000);
        QCOMPARE(soundBuffers, QList<qint64>{soundBufferUs});
    }
    page.close();
}

int main(int argc, char* argv[])
{
    return X11ServiceBench::main(argc, argv, QSize(1280, 1024), [](XServerSession* server, SoundServer* sound) {
        return std::make_unique<TestVideoPlayback>(server, sound);
    });
}

#include "tst_videoplayback.moc"
