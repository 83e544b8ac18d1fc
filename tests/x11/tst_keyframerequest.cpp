// A lost packet in the live profile: the player asks the camera for a key
// frame (RTCP FIR/PLI) and the picture is whole again long before the
// camera's own next key frame. The service in this process with the
// product's video library, on Xvfb, a page on a real WebSocket, and the
// project's RTSP test camera with a key frame only every ten minutes, which
// loses the first packet of the picture that switches its colour: until a
// key frame comes, the decoder has nothing whole to show the new colour
// from. Pixels are read from the X server's root window.

#include "CameraProcess.h"
#include "Colours.h"
#include "EventPage.h"
#include "ForeignClient.h"
#include "X11ServiceBench.h"
#include "XServerSession.h"

#include <QRegularExpression>
#include <QTest>

namespace {

const QColor kPage(0x30, 0x30, 0x30);
const ColourMatch near{40};
// Far beyond any test's wait: a picture mended meanwhile was mended on request.
const char kKeyInterval[] = "600";

} // namespace

class TestKeyFrameRequest : public QObject
{
    Q_OBJECT

public:
    TestKeyFrameRequest(XServerSession* server, SoundServer*)
        : m_server(server)
    {
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void lostPacketIsMendedByAKeyFrame_data();
    void lostPacketIsMendedByAKeyFrame();

private:
    // Whether every one of nine points spread over the area has that colour.
    bool wholeAreaIs(const QRect& area, const QColor& colour, QString* seen);
    // The camera's count of a figure in its "net NAME" report; -1 when it did not answer.
    qint64 cameraFigure(const QString& mount, const QString& figure);

    XServerSession* m_server;
    X11ServiceBench m_bench;
    CameraProcess m_camera;
};

void TestKeyFrameRequest::initTestCase()
{
    if (!XServerSession::xvfbInstalled())
        QSKIP("Xvfb is not installed (scripts/install-e2e-deps.sh installs it)");
    QString error;
    QVERIFY2(m_bench.start(m_server, &error), qPrintable(error));
    QVERIFY2(m_camera.start(QStringLiteral(TESTCAMERA_EXECUTABLE),
                            {"--size", "320x240", "--no-clock", "--key-interval", kKeyInterval, "--stream",
                             "h264=h264,FF0000,none", "--stream", "h265=h265,FF0000,none"}),
             qPrintable(m_camera.error()));
}

void TestKeyFrameRequest::cleanupTestCase()
{
    m_bench.stop();
    m_camera.stop();
}

void TestKeyFrameRequest::cleanup()
{
    m_bench.cleanup();
}

bool TestKeyFrameRequest::wholeAreaIs(const QRect& area, const QColor& colour, QString* seen)
{
    const QImage screen = m_bench.client().grab();
    seen->clear();
    bool all = true;
    for (double fy : {0.1, 0.5, 0.9})
        for (double fx : {0.1, 0.5, 0.9}) {
            const QColor c = screen.pixelColor(area.x() + int(area.width() * fx), area.y() + int(area.height() * fy));
            *seen += c.name() + QLatin1Char(' ');
            all = all && near(c, colour);
        }
    return all;
}

qint64 TestKeyFrameRequest::cameraFigure(const QString& mount, const QString& figure)
{
    if (!m_camera.command(QStringLiteral("net ") + mount))
        return -1;
    const QRegularExpressionMatch m =
        QRegularExpression(QLatin1Char(' ') + figure + QStringLiteral(" (\\d+)")).match(m_camera.answer());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void TestKeyFrameRequest::lostPacketIsMendedByAKeyFrame_data()
{
    QTest::addColumn<QString>("mount");
    QTest::addColumn<QString>("transport");
    QTest::newRow("H.264 over UDP") << "h264" << "udp";
    QTest::newRow("H.264 over TCP") << "h264" << "tcp";
    QTest::newRow("H.265 over UDP") << "h265" << "udp";
}

void TestKeyFrameRequest::lostPacketIsMendedByAKeyFrame()
{
    QFETCH(QString, mount);
    QFETCH(QString, transport);
    // Red, with a key frame (asked for by the camera itself), before the player starts.
    QVERIFY2(m_camera.command(QStringLiteral("color %1 FF0000").arg(mount)), qPrintable(m_camera.error()));

    EventPage page;
    const QRect browser(100, 80, 900, 700);
    const QRect inBrowser(40, 60, 640, 480);
    QVERIFY(m_bench.openPage(&page, QStringLiteral("Cameras"), browser, inBrowser, kPage));
    const QRect area = inBrowser.translated(browser.topLeft());
    const QJsonObject reply = page.call("video.startPlay", {{"url", m_camera.url(mount)}, {"transport", transport}});
    QCOMPARE(reply.value("errorCode").toInt(-1), 0);
    QVERIFY(!page.waitStreamEvent("playing", 0).isEmpty());
    QCOMPARE(page.call("video.getPlayInfo").value("profile").toString(), QStringLiteral("live"));
    QString seen;
    QTRY_VERIFY2_WITH_TIMEOUT(wholeAreaIs(area, kRed, &seen), qPrintable(seen), 15000);

    const qint64 lostBefore = cameraFigure(mount, QStringLiteral("lost"));
    const qint64 requestsBefore = cameraFigure(mount, QStringLiteral("keyframe-requests"));
    QVERIFY2(lostBefore >= 0 && requestsBefore >= 0, qPrintable(m_camera.error()));
    // Blue without a key frame, the first packet of the first blue picture lost.
    QVERIFY2(m_camera.command(QStringLiteral("color %1 0000FF lose").arg(mount)), qPrintable(m_camera.error()));
    QTRY_VERIFY2_WITH_TIMEOUT(wholeAreaIs(area, kBlue, &seen), qPrintable(seen), 10000);
    // The packet was lost, and the key frame that mended the picture was asked for.
    QCOMPARE(cameraFigure(mount, QStringLiteral("lost")), lostBefore + 1);
    QVERIFY(cameraFigure(mount, QStringLiteral("keyframe-requests")) > requestsBefore);
    page.close();
}

int main(int argc, char* argv[])
{
    return X11ServiceBench::main(argc, argv, QSize(1280, 1024), [](XServerSession* server, SoundServer* sound) {
        return std::make_unique<TestKeyFrameRequest>(server, sound);
    });
}

#include "tst_keyframerequest.moc"
