// The fisheye correction's geometry (FisheyeView) and its filter
// (FisheyeFilter) on real GStreamer pipelines: the test camera's fisheye
// picture (tools/testcamera/FisheyePicture) pushed through the filter in
// several formats, the corrected pictures read back from an appsink.

#include "Colours.h"
#include "FisheyeFilter.h"
#include "FisheyePicture.h"
#include "FisheyeView.h"

#include <QTest>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <cmath>

Q_DECLARE_METATYPE(FisheyeView::Mount)
Q_DECLARE_METATYPE(FisheyeView::Kind)

namespace {

using Mount = FisheyeView::Mount;
using Kind = FisheyeView::Kind;

double dot(const FisheyeView::Direction& a, const FisheyeView::Direction& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double degrees(double radians)
{
    return radians * 180 / 3.14159265358979323846;
}

// A pipeline: the fisheye picture (640×480) in `format` → filter → RGB appsink.
class FilterPipeline
{
public:
    explicit FilterPipeline(const char* format)
    {
        m_pipeline = gst_pipeline_new(nullptr);
        m_src = gst_element_factory_make("appsrc", nullptr);
        GstElement* before = gst_element_factory_make("videoconvert", nullptr);
        GstElement* formatFilter = gst_element_factory_make("capsfilter", nullptr);
        m_filter = FisheyeFilter::create();
        GstElement* after = gst_element_factory_make("videoconvert", nullptr);
        m_sink = gst_element_factory_make("appsink", nullptr);
        GstCaps* in = gst_caps_from_string("video/x-raw,format=I420,width=640,height=480,framerate=25/1,"
                                           "pixel-aspect-ratio=1/1");
        g_object_set(m_src, "caps", in, "format", GST_FORMAT_TIME, nullptr);
        gst_caps_unref(in);
        GstCaps* middle = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format, nullptr);
        g_object_set(formatFilter, "caps", middle, nullptr);
        gst_caps_unref(middle);
        GstCaps* out = gst_caps_from_string("video/x-raw,format=RGBx");
        g_object_set(m_sink, "caps", out, "sync", FALSE, nullptr);
        gst_caps_unref(out);
        gst_bin_add_many(GST_BIN(m_pipeline), m_src, before, formatFilter, m_filter, after, m_sink, nullptr);
        m_linked = gst_element_link_many(m_src, before, formatFilter, m_filter, after, m_sink, nullptr);
        m_picture = FisheyePicture::render(640, 480);
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
    }
    ~FilterPipeline()
    {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
        gst_buffer_unref(m_picture);
    }
    bool linked() const { return m_linked; }
    GstElement* filter() const { return m_filter; }

    // Pushes one picture and answers the corrected one (RGB), or a null image.
    QImage next()
    {
        GstBuffer* buffer = gst_buffer_copy(m_picture);
        GST_BUFFER_PTS(buffer) = m_pts;
        GST_BUFFER_DURATION(buffer) = GST_SECOND / 25;
        m_pts += GST_SECOND / 25;
        if (gst_app_src_push_buffer(GST_APP_SRC(m_src), buffer) != GST_FLOW_OK)
            return {};
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 30 * GST_SECOND);
        if (!sample)
            return {};
        GstVideoInfo info;
        GstMapInfo map;
        QImage image;
        GstBuffer* out = gst_sample_get_buffer(sample);
        if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_buffer_map(out, &map, GST_MAP_READ)) {
            image = QImage(map.data, GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                           GST_VIDEO_INFO_PLANE_STRIDE(&info, 0), QImage::Format_RGBX8888)
                        .copy();
            gst_buffer_unmap(out, &map);
        }
        gst_sample_unref(sample);
        return image;
    }

private:
    GstElement* m_pipeline = nullptr;
    GstElement* m_src = nullptr;
    GstElement* m_filter = nullptr;
    GstElement* m_sink = nullptr;
    GstBuffer* m_picture = nullptr;
    GstClockTime m_pts = 0;
    bool m_linked = false;
};

const ColourMatch near{40};

} // namespace

class TestFisheyeView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); }

    void knownDirectionsLandOnKnownPoints_data()
    {
        QTest::addColumn<Mount>("mount");
        QTest::addColumn<double>("pan");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<QPointF>("expected"); // in the 640×480 picture: centre 320, 240, radius 240
        QTest::newRow("ceiling down") << Mount::Ceiling << 0.0 << 90.0 << QPointF(320, 240);
        QTest::newRow("ceiling horizon, pan 0: top") << Mount::Ceiling << 0.0 << 0.0 << QPointF(320, 0);
        QTest::newRow("ceiling horizon, pan 90: right") << Mount::Ceiling << 90.0 << 0.0 << QPointF(560, 240);
        QTest::newRow("ceiling 45° down, pan 180: below") << Mount::Ceiling << 180.0 << 45.0 << QPointF(320, 360);
        QTest::newRow("desk horizon, pan 90: left") << Mount::Desk << 90.0 << 0.0 << QPointF(80, 240);
        QTest::newRow("desk up") << Mount::Desk << 123.0 << 90.0 << QPointF(320, 240);
        QTest::newRow("wall axis") << Mount::Wall << 0.0 << 0.0 << QPointF(320, 240);
        QTest::newRow("wall right") << Mount::Wall << 90.0 << 0.0 << QPointF(560, 240);
        QTest::newRow("wall up 45°") << Mount::Wall << 0.0 << 45.0 << QPointF(320, 120);
    }
    void knownDirectionsLandOnKnownPoints()
    {
        QFETCH(Mount, mount);
        QFETCH(double, pan);
        QFETCH(double, tilt);
        QFETCH(QPointF, expected);
        FisheyeView view;
        view.mount = mount;
        QPointF at;
        QVERIFY(view.project(view.lookAt(pan, tilt), 640, 480, &at));
        QVERIFY2(qAbs(at.x() - expected.x()) < 1e-6 && qAbs(at.y() - expected.y()) < 1e-6,
                 qPrintable(QStringLiteral("%1, %2").arg(at.x()).arg(at.y())));
    }

    // A direction projected into the picture and back is the same direction,
    // for any circle and field of view.
    void projectionAndBackAgree_data()
    {
        QTest::addColumn<double>("centreX");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("fieldOfView");
        QTest::newRow("inscribed 180°") << 0.5 << 0.5 << 180.0;
        QTest::newRow("off centre, small, 200°") << 0.45 << 0.4 << 200.0;
        QTest::newRow("large, 120°") << 0.5 << 0.7 << 120.0;
    }
    void projectionAndBackAgree()
    {
        QFETCH(double, centreX);
        QFETCH(double, radius);
        QFETCH(double, fieldOfView);
        FisheyeView view;
        view.centreX = centreX;
        view.radius = radius;
        view.fieldOfView = fieldOfView;
        int checked = 0;
        for (double pan = 0; pan < 360; pan += 17)
            for (double tilt = 0; tilt <= 90; tilt += 9) {
                const FisheyeView::Direction d = view.lookAt(pan, tilt);
                QPointF at;
                if (!view.project(d, 1280, 720, &at))
                    continue; // outside the lens's field or the picture
                ++checked;
                QVERIFY2(dot(view.unproject(at, 1280, 720), d) > 1 - 1e-9, qPrintable(QString::number(pan)));
            }
        QVERIFY(checked > 50);
        // Beyond half the field of view nothing is seen.
        QPointF at;
        const double beyond = 90 - fieldOfView / 2 - 5; // tilt below the lens's edge (ceiling)
        if (beyond > 0)
            QVERIFY(!view.project(view.lookAt(0, -beyond), 1280, 720, &at));
    }

    // A PTZ view looks where its pan and tilt say, with 90°/zoom across.
    void ptzViewLooksAtItsPanAndTilt_data()
    {
        QTest::addColumn<Mount>("mount");
        QTest::addColumn<double>("pan");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<double>("zoom");
        QTest::newRow("ceiling") << Mount::Ceiling << 30.0 << 40.0 << 1.0;
        QTest::newRow("ceiling zoomed") << Mount::Ceiling << 300.0 << 10.0 << 3.0;
        QTest::newRow("desk") << Mount::Desk << 200.0 << 20.0 << 2.0;
        QTest::newRow("wall") << Mount::Wall << -40.0 << 25.0 << 1.5;
    }
    void ptzViewLooksAtItsPanAndTilt()
    {
        QFETCH(Mount, mount);
        QFETCH(double, pan);
        QFETCH(double, tilt);
        QFETCH(double, zoom);
        FisheyeView view;
        view.mount = mount;
        view.kind = Kind::Ptz;
        view.ptz[0] = {pan, tilt, zoom};
        const QSize out = view.outputSize(640, 480);
        const FisheyeView::Direction centre = view.directionAt(out.width() / 2.0, out.height() / 2.0, out);
        QVERIFY(dot(centre, view.lookAt(pan, tilt)) > 1 - 1e-9);
        const FisheyeView::Direction left = view.directionAt(0, out.height() / 2.0, out);
        const FisheyeView::Direction right = view.directionAt(out.width(), out.height() / 2.0, out);
        QVERIFY(qAbs(degrees(std::acos(dot(left, right))) - 90 / zoom) < 1e-6);
        // Pan grows to the right of the view: a bit more pan is right of the centre.
        const FisheyeView::Direction more = view.lookAt(pan + 1, tilt);
        QVERIFY(dot(more, right) > dot(more, left));
    }

    void outputSizes_data()
    {
        QTest::addColumn<Mount>("mount");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        QTest::newRow("original") << Mount::Ceiling << Kind::Original << QSize(640, 480) << QSize(640, 480);
        QTest::newRow("panorama") << Mount::Ceiling << Kind::Panorama << QSize(640, 480) << QSize(960, 240);
        QTest::newRow("wall panorama") << Mount::Wall << Kind::Panorama << QSize(640, 480) << QSize(480, 240);
        QTest::newRow("double panorama") << Mount::Desk << Kind::DoublePanorama << QSize(640, 480) << QSize(480, 480);
        QTest::newRow("ptz") << Mount::Ceiling << Kind::Ptz << QSize(640, 480) << QSize(480, 360);
        QTest::newRow("quad") << Mount::Wall << Kind::QuadPtz << QSize(640, 480) << QSize(480, 360);
        QTest::newRow("4K capped") << Mount::Ceiling << Kind::Panorama << QSize(3840, 2160) << QSize(2160, 540);
    }
    void outputSizes()
    {
        QFETCH(Mount, mount);
        QFETCH(Kind, kind);
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        FisheyeView view;
        view.mount = mount;
        view.kind = kind;
        QCOMPARE(view.outputSize(in.width(), in.height()), out);
    }

    // The filter on a real pipeline: the panorama of the ceiling picture has
    // the sectors side by side (red at the ends, green, blue, yellow) above
    // the white of the centre, in every format it corrects.
    void filterCorrectsEveryFormat_data()
    {
        QTest::addColumn<QString>("format");
        for (const char* format : {"I420", "NV12", "Y444", "BGRx", "RGBA", "YUY2", "GRAY8"})
            QTest::newRow(format) << QString::fromLatin1(format);
    }
    void filterCorrectsEveryFormat()
    {
        QFETCH(QString, format);
        FilterPipeline pipeline(format.toLatin1().constData());
        QVERIFY(pipeline.linked());
        FisheyeView view;
        view.kind = Kind::Panorama;
        FisheyeFilter::setView(pipeline.filter(), view);
        const QImage picture = pipeline.next();
        QCOMPARE(picture.size(), QSize(960, 240));
        QVERIFY(FisheyeFilter::status(pipeline.filter()).correcting);
        const bool grey = format == QLatin1String("GRAY8");
        const int row = 240 / 3; // tilt 30°
        const QList<QPair<int, QRgb>> expected{
            {10, 0xFF0000}, {240, 0x00FF00}, {480, 0x0000FF}, {720, 0xFFFF00}, {950, 0xFF0000}};
        for (const auto& e : expected) {
            const QColor seen = picture.pixelColor(e.first, row);
            const QRgb want = grey ? qRgb(qGray(e.second), qGray(e.second), qGray(e.second)) : e.second;
            QVERIFY2(near(seen, want), qPrintable(QStringLiteral("x %1: %2").arg(e.first).arg(seen.name())));
        }
        QVERIFY(near(picture.pixelColor(480, 230), 0xFFFFFF)); // tilt 86°: the white middle
    }

    // The original view passes pictures through; changing the view on a
    // running pipeline renegotiates its size; a PTZ move keeps the size and
    // turns the view.
    void viewChangesOnARunningPipeline()
    {
        FilterPipeline pipeline("I420");
        QVERIFY(pipeline.linked());
        QImage picture = pipeline.next();
        QCOMPARE(picture.size(), QSize(640, 480));
        QVERIFY(!FisheyeFilter::status(pipeline.filter()).correcting);
        QVERIFY(near(picture.pixelColor(320, 40), 0xFF0000)); // the picture as it is: red at the top

        FisheyeView view;
        view.kind = Kind::Ptz;
        view.ptz[0] = {90, 30, 2}; // into the green sector
        FisheyeFilter::setView(pipeline.filter(), view);
        picture = pipeline.next();
        QCOMPARE(picture.size(), QSize(480, 360));
        QVERIFY2(near(picture.pixelColor(240, 180), 0x00FF00), qPrintable(picture.pixelColor(240, 180).name()));

        view.ptz[0] = {180, 30, 2}; // same size: the table is made here and swapped in
        FisheyeFilter::setView(pipeline.filter(), view);
        picture = pipeline.next();
        QCOMPARE(picture.size(), QSize(480, 360));
        QVERIFY2(near(picture.pixelColor(240, 180), 0x0000FF), qPrintable(picture.pixelColor(240, 180).name()));
        // Aimed at the blue/yellow edge (pan 225): blue left of the centre, yellow right of it.
        view.ptz[0] = {225, 30, 1};
        FisheyeFilter::setView(pipeline.filter(), view);
        picture = pipeline.next();
        QVERIFY(near(picture.pixelColor(200, 180), 0x0000FF));
        QVERIFY(near(picture.pixelColor(280, 180), 0xFFFF00));

        view.kind = Kind::Original;
        FisheyeFilter::setView(pipeline.filter(), view);
        picture = pipeline.next();
        QCOMPARE(picture.size(), QSize(640, 480));
        QVERIFY(!FisheyeFilter::status(pipeline.filter()).correcting);
    }
};

QTEST_GUILESS_MAIN(TestFisheyeView)
#include "tst_fisheyeview.moc"
