// porthole_video_bench: video playback of Porthole against plain
// gst-launch-1.0 pipelines. On an Xvfb of its own, with the project's RTSP
// test camera serving 16 solid-colour streams of 1280x720 H.264 at 25 fps,
// it plays N streams in Porthole (the service as a child process, driven by a
// WebSocket page, its plugin window embedded in a plain X window that stands
// for the browser) and then the same N streams with one gst-launch-1.0 each,
// with the decoder and sink Porthole uses and windows of the same size moved
// onto the same spots. For both it measures the time to the first picture,
// the CPU and memory per stream and the latency from a colour switch at the
// camera to the changed pixel, all read from /proc and from the X server's
// screen. Prints figures; asserts nothing.

#include "CameraProcess.h"
#include "FrameNumbers.h"
#include "ChildService.h"
#include "DisturbedBench.h"
#include "EventWait.h"
#include "GstLaunchPlayers.h"
#include "MachineLoad.h"
#include "ProcStat.h"
#include "VideoBenchOptions.h"
#include "VideoBenchReport.h"
#include "VideoPage.h"
#include "ForeignClient.h"
#include "XServerSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSysInfo>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <functional>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The virtual screen, the browser window and createWnd's rect all use this size.
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;
// kLayout is 16, the layout passed to arrangeWindow; cells are 1280/4 = 320 by 720/4 = 180 pixels.
constexpr int kColumns = 4; // layout 16: 4x4 cells of 320x180
constexpr int kLayout = kColumns * kColumns;
constexpr int kCellWidth = kScreenWidth / kColumns;
constexpr int kCellHeight = kScreenHeight / kColumns;
const QColor kBrowserColour(0x30, 0x30, 0x30);
// Decoded colours differ a little from the camera's (YUV 4:2:0, compression).
constexpr int kColourTolerance = 40;
// kPollMs is the step of the EventWait polls; kSwitchPollUs is the sleep between pixel reads in
// the switch and count loops.
constexpr int kPollMs = 5;
constexpr int kSwitchPollUs = 2000;
constexpr int kSwitchTimeoutMs = 5000;
constexpr int kStartTimeoutMs = 15000;
// The start waits use kShowTimeoutMs + 1000 * n: 36 s for 16 streams.
constexpr int kShowTimeoutMs = 20000; // plus a second per stream
constexpr int kAfterStopMs = 500;
// The idle CPU share of Porthole is measured over this many milliseconds.
constexpr int kIdleCpuWindowMs = 3000;

// Solid colours of the 16 streams: all channels 00, 80 or FF, so any two
// differ by at least 127 in some channel. None is black (an empty cell or
// sink window) or the browser's grey. A switch turns a stream to its inverse
// colour and back; that may be another stream's colour, so every start
// begins from these colours again (resetColours).
const quint32 kStreamColours[kLayout] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,
                                         0xFFFFFF, 0xFF8000, 0x80FF00, 0x0080FF, 0xFF0080, 0x8000FF,
                                         0x00FF80, 0x800000, 0x008000, 0x000080};

// Started in run(); progress lines and the total bench time are measured from it.
QElapsedTimer g_clock;

// Progress goes to stderr so that stdout holds only the report.
void progress(const QString& message)
{
    std::fprintf(stderr, "[%5.1f s] %s\n", double(g_clock.elapsed()) / 1000.0, qPrintable(message));
}

// Milliseconds as a double, so fractions of a millisecond are kept.
double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Each of red, green and blue must lie within kColourTolerance; e.g. pixel 0xE09020 against
// 0xFF8000 differs by 31, 16 and 32, so it counts as near.
bool near(quint32 pixel, quint32 colour)
{
    const auto channel = [](quint32 c, int shift) { return int((c >> shift) & 0xFF); };
    for (int shift : {16, 8, 0})
        if (qAbs(channel(pixel, shift) - channel(colour, shift)) > kColourTolerance)
            return false;
    return true;
}

// Six upper-case hex digits, zero-padded, top byte dropped: 0x00FF00 gives "00FF00", the form the
// camera's --stream and color commands take here.
QString hex(quint32 colour)
{
    return QStringLiteral("%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// Cells run row by row: index 6 is column 2, row 1, so QRect(640, 180, 320, 180).
QRect cellRect(int index)
{
    return QRect((index % kColumns) * kCellWidth, (index / kColumns) * kCellHeight, kCellWidth, kCellHeight);
}

// Listening on port 0 lets the system pick a free local port; the server closes when it goes out
// of scope, and 0 means listen failed.
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// A child of this process by its command name (/proc/PID/stat), 0 when none.
qint64 childNamed(const QByteArray& name)
{
    // The parent pid is compared as text with the parent field of each /proc/PID/stat.
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The command name lies between the first '(' and the last ')', so a name with spaces or
        // parentheses still parses.
        const int open = text.indexOf('(');
        const int close = text.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        // After ") " the fields start with the state, so index 1 is the parent pid.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        // Only a direct child of this process with exactly that name matches; the kernel keeps
        // command names to 15 characters, hence left(15) in setUp.
        if (text.mid(open + 1, close - open - 1) == name && rest.value(1) == self)
            return pid;
    }
    return 0;
}

// ---- the run ------------------------------------------------------------------------------------

class VideoBench
{
public:
    // Only a reference to the options is kept; they must outlive the bench.
    explicit VideoBench(const VideoBenchOptions& options)
        : m_options(options)
    {
    }

    int run();

private:
    bool setUp();
    void tearDown();
    QProcessEnvironment childEnvironment() const;
    QString streamUrl(int stream) const { return m_camera.url(QStringLiteral("s%1").arg(stream)); }
    // Every stream shows its own colour again (before each start, while none plays).
    void resetColours();
    void warmUp();

    SideFigures runPorthole(int streams);
    bool startPorthole(VideoPage& page, int streams, SideFigures* f);
    void stopPorthole(VideoPage& page, int streams, SideFigures* f);
    // Draws 20 shapes over every stream, zooms into each, or corrects each
    // as a fisheye picture into a panorama, as the side asks;
    // all of it away from the cells' centres, where colours are read.
    void applyOverlay(VideoPage& page, int streams, SideFigures* f);
    SideFigures runBaseline(int streams);
    // The latency rows (--profile-rows).
    ProfileRow runProfileRows(int streams);
    // The disturbed rows (--disturbed, DisturbedBench).
    int runDisturbed(MachineLoad& load);
    // Counts the pictures of stream 0 for the count window (FrameNumbers).
    void countPictures(SideFigures* f, const QRect& surface, const std::function<qint64()>& serviceFrames);
    bool startBaseline(GstLaunchPlayers& players, int streams, QVector<int>* slotOfStream, SideFigures* f);
    void stopBaseline(GstLaunchPlayers& players, SideFigures* f);
    // Until no stream's colour shows at those points, then a pause for the camera.
    void waitUntilCleared(int streams, const std::function<QPoint(int)>& centreOf, SideFigures* f);
    // Where a sub-window of that cell is on the screen (gst-launch's windows go there too).
    QRect slotRect(int slot) const { return m_surfaceInCell.translated(cellRect(slot).topLeft()); }
    void learnSurface(xcb_window_t browser, SideFigures* f);
    // The root's children that are mapped.
    QVector<xcb_window_t> mappedTopLevels();

    // The shared second half of both sides, once all streams play: CPU over
    // the window (cpuTimeUs of the side's processes), memory, colour switches.
    void measurePlaying(SideFigures* f, const std::function<qint64()>& cpuTimeUs,
                        const std::function<QVector<qint64>()>& pids,
                        const std::function<void(SideFigures*)>& sampleMemory,
                        const std::function<QPoint(int)>& centreOf,
                        const std::function<QRect(int)>& surfaceOf = {},
                        const std::function<qint64()>& serviceFrames = {});

    const VideoBenchOptions& m_options;
    XServerSession m_xserver;
    std::unique_ptr<ForeignClient> m_screen;
    CameraProcess m_camera;
    qint64 m_xvfbPid = 0;
    qint64 m_cameraPid = 0;
    // Indexed by stream; every color command sent to the camera updates it, so resetColours and
    // all pixel checks compare against what the camera now sends.
    QVector<quint32> m_colours; // what each stream shows now
    QString m_overlay = QStringLiteral("none"); // what Porthole draws over its streams in this side
    QString m_profile;                 // Porthole's play profile in this side
    GstLaunchPlayers::Timing m_timing; // the baseline's settings in this side
    // Passed to the camera as --size; setUp turns it to 640x360 for the latency rows, and
    // countPictures places its blocks by it.
    QSize m_picture{1280, 720};        // the camera's

    VideoRunInfo m_info;
    // The guess is the cell less a 2-pixel margin, 316x176; learnSurface replaces it once it finds
    // a sub-window.
    QRect m_surfaceInCell{2, 2, kCellWidth - 4, kCellHeight - 4}; // until the X tree tells
    bool m_surfaceKnown = false;
    QString m_sink;    // Porthole's, as getEngineSupport says
    QString m_decoder; // Porthole's first H.264 decoder
    QStringList m_notes;
};

// Every child (Porthole, gst-inspect, the gst-launch players, the disturbed bench) gets this
// environment: the bench's own Xvfb display, the xcb platform, no session bus, and
// PORTHOLE_VIDEO_SINK only when the options name a sink, so a value inherited from the shell never
// reaches the children.
QProcessEnvironment VideoBench::childEnvironment() const
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DISPLAY"), m_xserver.display());
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No session bus: nothing waits for one that is not there.
    e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    e.remove(QStringLiteral("PORTHOLE_VIDEO_SINK"));
    if (!m_options.portholeSink.isEmpty())
        e.insert(QStringLiteral("PORTHOLE_VIDEO_SINK"), m_options.portholeSink);
    return e;
}

// The steps go in order (executables, Xvfb, screen connection, camera, warm-up); the first failure
// returns false and run() then calls tearDown on whatever started.
bool VideoBench::setUp()
{
    for (const QString& path : {m_options.executable, m_options.camera})
        if (!QFileInfo(path).isExecutable()) {
            std::fprintf(stderr, "porthole_video_bench: %s is not an executable; build it or pass --exe/--camera\n",
                         qPrintable(path));
            return false;
        }
    if (!XServerSession::xvfbInstalled()) {
        std::fprintf(stderr, "porthole_video_bench: Xvfb is not installed\n");
        return false;
    }
    if (!m_xserver.start(QSize(kScreenWidth, kScreenHeight))) {
        std::fprintf(stderr, "porthole_video_bench: %s\n", qPrintable(m_xserver.error()));
        return false;
    }
    // Xvfb's pid is found among this process's children; 0 when it is not a direct child.
    m_xvfbPid = childNamed("Xvfb");
    m_screen = std::make_unique<ForeignClient>(m_xserver.display());
    if (!m_screen->connected()) {
        std::fprintf(stderr, "porthole_video_bench: cannot connect to %s\n", qPrintable(m_xserver.display()));
        return false;
    }
    m_info.display = m_xserver.display();
    progress(QStringLiteral("Xvfb on %1, pid %2").arg(m_xserver.display()).arg(m_xvfbPid));

    // The latency rows use the size of a camera's second stream, which is
    // what sub-windows of a grid play; 16 streams of 1280x720 keep the
    // camera's encoders and the players' decoders beyond two cores.
    if (m_options.profileRows)
        m_picture = QSize(640, 360);
    const QString size = QStringLiteral("%1x%2").arg(m_picture.width()).arg(m_picture.height());
    // --numbered is added only for the latency rows, whose picture counting reads the frame number
    // the camera draws; --disturbable only for the disturbed rows.
    QStringList arguments{"--size", size, "--fps", "25", "--no-clock"};
    if (m_options.profileRows)
        arguments << QStringLiteral("--numbered");
    if (m_options.disturbed)
        arguments << QStringLiteral("--disturbable");
    // All 16 streams s0..s15 are always served, however many are played; m_colours starts with
    // each stream's own colour.
    for (int i = 0; i < kLayout; ++i) {
        arguments << QStringLiteral("--stream") << QStringLiteral("s%1=h264,%2,none").arg(i).arg(hex(kStreamColours[i]));
        m_colours.append(kStreamColours[i]);
    }
    if (!m_camera.start(m_options.camera, arguments)) {
        std::fprintf(stderr, "porthole_video_bench: %s\n", qPrintable(m_camera.error()));
        return false;
    }
    // The camera's pid, by its file name cut to the 15 characters a command name keeps.
    m_cameraPid = childNamed(QFileInfo(m_options.camera).fileName().left(15).toLocal8Bit());
    // The successive arg calls fill %1 with the file name, %2 with the port and %3 and %4 with the
    // size and the optional " --numbered".
    m_info.camera = QStringLiteral("%1 --size %3 --fps 25 --no-clock%4 --stream s0..s15=h264,<colour>,none on port %2")
                        .arg(QFileInfo(m_options.camera).fileName())
                        .arg(m_camera.port())
                        .arg(size, m_options.profileRows ? QStringLiteral(" --numbered") : QString());
    progress(QStringLiteral("test camera on port %1, pid %2").arg(m_camera.port()).arg(m_cameraPid));
    warmUp();
    return true;
}

// Reads the plugins both sides load into the page cache, so that neither
// side is the first to fetch them from disk.
void VideoBench::warmUp()
{
    // Each element is inspected once and the output discarded; each inspection may take up to 10
    // s.
    for (const char* element : {"rtspsrc", "rtph264depay", "h264parse", "avdec_h264", "videoconvert", "videoscale",
                                "ximagesink", "xvimagesink", "parsebin", "decodebin", "urisourcebin", "tee", "queue"}) {
        QProcess inspect;
        inspect.setProcessEnvironment(childEnvironment());
        inspect.start(QStringLiteral("gst-inspect-1.0"), {QString::fromLatin1(element)});
        inspect.waitForFinished(10000);
    }
}

// The camera stops first, then the X connection is dropped before Xvfb is stopped.
void VideoBench::tearDown()
{
    m_camera.stop();
    m_screen.reset();
    m_xserver.stop();
}

// A color command goes only to streams whose colour has moved; when it fails the failure is noted,
// yet m_colours is still set to the own colour.
void VideoBench::resetColours()
{
    for (int i = 0; i < kLayout; ++i)
        if (m_colours[i] != kStreamColours[i]) {
            if (!m_camera.command(QStringLiteral("color s%1 %2").arg(i).arg(hex(kStreamColours[i]))))
                m_notes << QStringLiteral("camera: ") + m_camera.error();
            m_colours[i] = kStreamColours[i];
        }
}

// The sub-window's place within its cell, from the windows below the
// browser window once a stream plays: the most common size near a cell's.
QVector<xcb_window_t> VideoBench::mappedTopLevels()
{
    // Only direct children of the root that are viewable; startBaseline compares these lists to
    // spot new gst-launch windows.
    QVector<xcb_window_t> mapped;
    for (xcb_window_t w : m_screen->childrenOf(m_screen->root()))
        if (m_screen->viewable(w))
            mapped << w;
    return mapped;
}

// Finds where Porthole's sub-window sits inside its cell, from the windows under the browser
// window.
void VideoBench::learnSurface(xcb_window_t browser, SideFigures* f)
{
    QHash<QPair<int, int>, int> sizes;
    QHash<QPair<int, int>, QRect> example;
    // Every window below the browser's.
    QVector<xcb_window_t> below = m_screen->childrenOf(browser);
    // The list grows while it is walked, so every descendant is visited breadth-first; an index
    // loop is needed because of the appends.
    for (int i = 0; i < below.size(); ++i)
        below += m_screen->childrenOf(below[i]);
    for (xcb_window_t w : qAsConst(below)) {
        const QRect r = m_screen->screenRect(w);
        // Kept are viewable windows between three quarters of a cell and a whole cell: 240 to 320
        // wide and 135 to 180 high.
        if (!m_screen->viewable(w) || r.width() < kCellWidth * 3 / 4 || r.width() > kCellWidth || r.height() < kCellHeight * 3 / 4
            || r.height() > kCellHeight)
            continue;
        const QPair<int, int> key(r.width(), r.height());
        ++sizes[key];
        example.insert(key, r);
    }
    int best = 0;
    QRect found;
    // The most frequent size wins and a tie goes to the narrower; best starts at 0, so the first
    // size seen is always taken first.
    for (auto it = sizes.constBegin(); it != sizes.constEnd(); ++it)
        if (it.value() > best || (it.value() == best && it.key().first < found.width())) {
            best = it.value();
            found = example.value(it.key());
        }
    // Without a candidate m_surfaceInCell keeps its previous value and m_surfaceKnown stays as it
    // was.
    if (found.isEmpty()) {
        f->problems << QStringLiteral("no sub-window found in the X tree; the baseline assumes %1x%2")
                           .arg(m_surfaceInCell.width())
                           .arg(m_surfaceInCell.height());
        return;
    }
    // The position is made relative to its cell: a window at (322, 182) of 316x176 lies in column
    // 1, row 1 and gives (2, 2, 316, 176).
    const int column = found.x() / kCellWidth;
    const int row = found.y() / kCellHeight;
    m_surfaceInCell = QRect(found.x() - column * kCellWidth, found.y() - row * kCellHeight, found.width(),
                            found.height());
    m_surfaceKnown = true;
}

// One start of all n streams in Porthole: startPlay for each, sent back to
// back, then until every stream has shown its colour and said "playing".
void VideoBench::applyOverlay(VideoPage& page, int n, SideFigures* f)
{
    // With the overlay "none" nothing is sent; otherwise each of the n streams gets its overlay,
    // and a nonzero error code (or -1 when the reply has none) is recorded per stream.
    for (int i = 0; i < n && m_overlay != QLatin1String("none"); ++i) {
        QJsonObject reply;
        if (m_overlay == QLatin1String("zoom")) {
            reply = page.call(QStringLiteral("video.enableZoom"),
                              {{"wndIndex", i}, {"rect", QJsonObject{{"x", 0.25}, {"y", 0.25}, {"width", 0.5}, {"height", 0.5}}}});
        } else if (m_overlay == QLatin1String("fisheye")) {
            // The picture as a fisheye lens's, corrected into a 360° panorama on the CPU.
            reply = page.call(QStringLiteral("video.setCorrectionType"), {{"wndIndex", i}, {"correctionType", "panorama"}});
        } else {
            // Ten rectangles and ten polygons along the edges of the picture.
            QJsonArray rects;
            QJsonArray polygons;
            for (int k = 0; k < 10; ++k) {
                // Ten columns from x = 0.02 to 0.875 in steps of 0.095; rectangles span y 0.02 to
                // 0.14 and the triangles y 0.8 to 0.95, both far from the centre at 0.5 where
                // colours are read.
                const double x = 0.02 + k * 0.095;
                rects.append(QJsonObject{{"x", x}, {"y", 0.02}, {"width", 0.08}, {"height", 0.12}, {"color", "00FF00"}});
                polygons.append(QJsonObject{{"points", QJsonArray{QJsonObject{{"x", x}, {"y", 0.95}},
                                                                  QJsonObject{{"x", x + 0.04}, {"y", 0.8}},
                                                                  QJsonObject{{"x", x + 0.08}, {"y", 0.95}}}},
                                            {"color", "FF00FF"}});
            }
            reply = page.call(QStringLiteral("video.setRectInfo"), {{"wndIndex", i}, {"rects", rects}});
            // The polygons are sent only when the rectangles were accepted.
            if (reply.value("errorCode").toInt(-1) == 0)
                reply = page.call(QStringLiteral("video.setPolygonInfo"), {{"wndIndex", i}, {"polygons", polygons}});
        }
        if (reply.value("errorCode").toInt(-1) != 0)
            f->problems << QStringLiteral("%1 on stream %2 answered %3").arg(m_overlay).arg(i).arg(reply.value("errorCode").toInt(-1));
    }
}

// One start of all n streams in Porthole: startPlay for each, sent back to back without waiting
// for replies, then a wait until every stream has shown its colour and said "playing" or failed.
bool VideoBench::startPorthole(VideoPage& page, int n, SideFigures* f)
{
    resetColours();
    // Notifications of an earlier start are dropped, so its playing or error events are not
    // counted again.
    page.forgetNotifications();
    QVector<Clock::time_point> sentAt(n);
    QStringList sequences;
    for (int i = 0; i < n; ++i) {
        sentAt[i] = Clock::now();
        sequences << page.send(QStringLiteral("video.startPlay"),
                               {{"url", streamUrl(i)}, {"wndIndex", i}, {"transport", "tcp"}, {"profile", m_profile}});
    }
    QVector<double> pixelMs(n, -1);
    QVector<double> eventMs(n, -1);
    QVector<bool> failed(n, false);
    // Each poll reads the centres of the streams still waiting, stamps the first time each shows
    // its colour, and picks up playing and error events; a stream is done when it failed or has
    // both times. The wait lasts at most 20 s plus 1 s per stream.
    const bool allShown = EventWait::every(
        [&] {
            QVector<int> waiting;
            QVector<QPoint> points;
            for (int i = 0; i < n; ++i)
                if (pixelMs[i] < 0 && !failed[i]) {
                    waiting << i;
                    points << cellRect(i).center();
                }
            const QVector<quint32> seen = m_screen->pixels(points);
            const Clock::time_point now = Clock::now();
            for (int j = 0; j < waiting.size(); ++j)
                if (near(seen[j], m_colours[waiting[j]]))
                    pixelMs[waiting[j]] = msBetween(sentAt[waiting[j]], now);
            bool done = true;
            for (int i = 0; i < n; ++i) {
                VideoPage::Notification note;
                // The event time is the notification's own arrival time, not the time of this
                // poll.
                if (eventMs[i] < 0 && page.streamEvent(QStringLiteral("playing"), i, &note))
                    eventMs[i] = msBetween(sentAt[i], note.at);
                if (!failed[i] && page.streamEvent(QStringLiteral("error"), i, &note)) {
                    failed[i] = true;
                    f->problems << QStringLiteral("stream %1: error event %2")
                                       .arg(i)
                                       .arg(QString::fromUtf8(QJsonDocument(note.object).toJson(QJsonDocument::Compact)));
                }
                done = done && (failed[i] || (pixelMs[i] >= 0 && eventMs[i] >= 0));
            }
            return done;
        },
        kPollMs, kShowTimeoutMs + 1000 * n);
    // Replies are taken only after the wait: a startPlay error shortens the wait only through its
    // error event.
    for (int i = 0; i < n; ++i) {
        const QJsonObject reply = page.takeReply(sequences[i]);
        if (reply.value("errorCode").toInt(-1) != 0)
            f->problems << QStringLiteral("startPlay of stream %1 answered %2")
                               .arg(i)
                               .arg(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }
    // The first start's times are also kept alone; each start appends n values, so start r's times
    // are at mid(r * n), as the progress lines read them.
    if (f->firstPixelMs.isEmpty())
        f->firstRoundPixelMs = pixelMs;
    f->firstPixelMs += pixelMs;
    f->firstEventMs += eventMs;
    // Streams that never showed their colour keep -1 in the figures.
    if (!allShown)
        f->problems << QStringLiteral("not every stream showed its colour within %1 s").arg(kShowTimeoutMs / 1000 + n);
    return allShown;
}

// video.stop for each stream, then until no cell shows a stream's colour
// any more and the camera has seen the sessions go.
void VideoBench::stopPorthole(VideoPage& page, int n, SideFigures* f)
{
    // Each video.stop waits for its reply before the next is sent.
    for (int i = 0; i < n; ++i) {
        const QJsonObject reply = page.call(QStringLiteral("video.stop"), {{"wndIndex", i}});
        if (reply.value("errorCode").toInt(-1) != 0)
            f->problems << QStringLiteral("video.stop of stream %1 answered %2").arg(i).arg(reply.value("errorCode").toInt(-1));
    }
    waitUntilCleared(n, [](int i) { return cellRect(i).center(); }, f);
}

// Polls up to 5 s until no point shows its stream's current colour, then always pauses
// kAfterStopMs.
void VideoBench::waitUntilCleared(int n, const std::function<QPoint(int)>& centreOf, SideFigures* f)
{
    QVector<QPoint> points;
    for (int i = 0; i < n; ++i)
        points << centreOf(i);
    const bool cleared = EventWait::every(
        [&] {
            const QVector<quint32> seen = m_screen->pixels(points);
            for (int i = 0; i < n; ++i)
                if (near(seen[i], m_colours[i]))
                    return false;
            return true;
        },
        kPollMs, 5000);
    if (!cleared)
        f->problems << QStringLiteral("a stream's colour stayed on the screen after it was stopped");
    EventWait::pause(kAfterStopMs);
}

SideFigures VideoBench::runPorthole(int n)
{
    SideFigures f;
    f.streams = n;
    resetColours();
    ChildService service(QStringLiteral("Porthole"));
    const QProcessEnvironment environment = childEnvironment();
    // The child gets the bench's environment key by key.
    for (const QString& key : environment.keys())
        service.setEnvironmentValue(key, environment.value(key));
    QString error;
    const quint16 port = freePort();
    if (port == 0 || !service.startPorthole(m_options.executable, port, &error)
        || !service.waitUntilAccepting(kStartTimeoutMs, &error)) {
        f.problems << (port == 0 ? QStringLiteral("no free port") : error);
        return f;
    }
    progress(QStringLiteral("Porthole, %1 stream(s): running, pid %2, 127.0.0.1:%3").arg(n).arg(service.pid()).arg(port));

    VideoPage page;
    xcb_window_t browser = 0;
    const auto finish = [&] {
        page.close();
        const QString how = service.stop();
        // Any other way of ending (a signal, a kill, a nonzero code) is recorded as a problem.
        if (!how.startsWith(QLatin1String("quit on SIGTERM with code 0")))
            f.problems << QStringLiteral("Porthole ") + how;
        if (browser)
            m_screen->destroy(browser);
        // Let the camera see the sessions go before the next side starts.
        EventWait::pause(kAfterStopMs);
    };
    if (!page.open(port, 10000, &error)) {
        f.problems << error;
        finish();
        return f;
    }
    browser = m_screen->createTitled(QStringLiteral("Cameras ") + page.uuid(),
                                     QRect(0, 0, kScreenWidth, kScreenHeight), kBrowserColour);
    const QJsonObject created = page.call(
        QStringLiteral("window.createWnd"),
        {{"rect", QJsonObject{{"left", 0}, {"top", 0}, {"width", kScreenWidth}, {"height", kScreenHeight}}},
         {"className", "Chrome"},
         {"embed", true}});
    const QJsonObject arranged = page.call(QStringLiteral("video.arrangeWindow"), {{"layout", kLayout}});
    if (created.value("errorCode").toInt(-1) != 0 || arranged.value("errorCode").toInt(-1) != 0) {
        f.problems << QStringLiteral("createWnd answered %1, arrangeWindow %2")
                          .arg(created.value("errorCode").toInt(-1))
                          .arg(arranged.value("errorCode").toInt(-1));
        finish();
        return f;
    }
    const QJsonObject support = page.call(QStringLiteral("video.getEngineSupport"), {});
    m_sink = support.value("videoSink").toString();
    // For an H.264 entry the first decoder element is taken; with several H.264 entries the last
    // one wins.
    for (const QJsonValue& codec : support.value("decoders").toArray())
        if (codec.toObject().value("codec").toString() == QLatin1String("H.264"))
            m_decoder = codec.toObject().value("decoders").toArray().first().toObject().value("element").toString();
    if (m_sink.isEmpty() || m_decoder.isEmpty()) {
        f.problems << QStringLiteral("getEngineSupport named no sink or no H.264 decoder");
        finish();
        return f;
    }

    // Idle: the plugin window up, GStreamer initialised, nothing playing.
    service.settledSample(3000);
    EventWait::pause(500);
    const qint64 pid = service.pid();
    f.idleRssKiB = ProcStat::rssKiB(pid);
    f.idlePssKiB = ProcStat::pssKiB(pid);
    f.idleThreads = ProcStat::threads(pid);
    const qint64 idleCpu0 = ProcStat::cpuTimeUs(pid);
    const Clock::time_point idleStart = Clock::now();
    EventWait::pause(kIdleCpuWindowMs);
    const qint64 idleCpu1 = ProcStat::cpuTimeUs(pid);
    // CPU microseconds over wall milliseconds times 1000: e.g. 30000 µs over 3000 ms is 0.01 of a
    // core.
    if (idleCpu0 >= 0 && idleCpu1 >= 0)
        f.idleCoreShare = double(idleCpu1 - idleCpu0) / (msBetween(idleStart, Clock::now()) * 1000.0);

    // The first start is the service's first playback (plugins still to be
    // loaded); CPU, memory and colour switches are measured on it. The later
    // starts each follow a video.stop of every stream.
    bool shown = startPorthole(page, n, &f);
    // Called after the first start, when the sub-windows exist; the baseline later places its
    // windows by what is learnt here.
    learnSurface(browser, &f);
    applyOverlay(page, n, &f);
    progress(QStringLiteral("Porthole, %1 stream(s), start 1: first pictures in, median %2 ms")
                 .arg(n)
                 .arg(VideoBenchReport::percentile(f.firstPixelMs, 0.5), 0, 'f', 0));
    f.ran = true;
    // Captures the pid by value; used for the playing figures and for the memory after the last
    // start.
    const auto sampleMemory = [pid](qint64* rss, qint64* pss) {
        *rss = ProcStat::rssKiB(pid);
        *pss = ProcStat::pssKiB(pid);
    };
    measurePlaying(
        &f, [pid] { return ProcStat::cpuTimeUs(pid); }, [pid] { return QVector<qint64>{pid}; },
        [pid, sampleMemory](SideFigures* s) {
            sampleMemory(&s->playRssKiB, &s->playPssKiB);
            s->threads = ProcStat::threads(pid);
        },
        [](int i) { return cellRect(i).center(); }, [this](int i) { return slotRect(i); },
        [&page] {
            const QJsonObject info = page.call(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}});
            return info.value("errorCode").toInt(-1) == 0 ? qint64(info.value("frames").toDouble()) : qint64(-1);
        });
    // Further starts run only while the previous start showed every stream; memory is sampled
    // once, after the settle time that follows the last start.
    for (int round = 1; round < m_options.starts && shown; ++round) {
        stopPorthole(page, n, &f);
        shown = startPorthole(page, n, &f);
        progress(QStringLiteral("Porthole, %1 stream(s), start %2: first pictures in, median %3 ms")
                     .arg(n)
                     .arg(round + 1)
                     .arg(VideoBenchReport::percentile(f.firstPixelMs.mid(round * n), 0.5), 0, 'f', 0));
        if (round + 1 == m_options.starts) {
            EventWait::pause(m_options.settleMs);
            sampleMemory(&f.restartedRssKiB, &f.restartedPssKiB);
        }
    }
    // A service that died while playing is recorded before finish() stops it.
    if (!service.isRunning())
        f.problems << QStringLiteral("Porthole ") + service.exitDescription() + QStringLiteral(" while playing");
    finish();
    return f;
}

// One start of all n streams as gst-launch-1.0 processes, spawned back to
// back. Each new top-level window goes to the next free sub-window spot as
// soon as it is seen; which stream it shows is told by its colour.
bool VideoBench::startBaseline(GstLaunchPlayers& players, int n, QVector<int>* slotOfStream, SideFigures* f)
{
    resetColours();
    // Windows already mapped, such as the browser window, are never taken for a player's window.
    QSet<xcb_window_t> known;
    for (xcb_window_t w : mappedTopLevels())
        known.insert(w);
    for (int i = 0; i < n; ++i) {
        QString error;
        if (!players.start(i,
                           GstLaunchPlayers::pipeline(streamUrl(i), m_timing, m_decoder, m_sink,
                                                      m_surfaceInCell.size(),
                                                      m_options.baselineChain == QLatin1String("autoplug")),
                           &error)) {
            f->problems << error;
            return false;
        }
    }
    // With ximagesink the windows are only moved; other sinks also get the slot's size.
    const bool resize = m_sink != QLatin1String("ximagesink");
    QVector<xcb_window_t> slotWindow;
    QVector<int> streamOfSlot;
    slotOfStream->fill(-1, n);
    QVector<double> pixelMs(n, -1);
    const bool allShown = EventWait::every(
        [&] {
            for (xcb_window_t w : mappedTopLevels())
                if (!known.contains(w)) {
                    known.insert(w);
                    // At most 16 slots are filled; further new windows are remembered as known but
                    // not placed.
                    if (slotWindow.size() < kLayout) {
                        if (resize)
                            m_screen->setGeometry(w, slotRect(slotWindow.size()));
                        else
                            m_screen->move(w, slotRect(slotWindow.size()).topLeft());
                        slotWindow << w;
                        streamOfSlot << -1;
                    }
                }
            QVector<int> waiting;
            QVector<QPoint> points;
            for (int s = 0; s < slotWindow.size(); ++s)
                if (streamOfSlot[s] < 0) {
                    waiting << s;
                    points << slotRect(s).center();
                }
            const QVector<quint32> seen = m_screen->pixels(points);
            const Clock::time_point now = Clock::now();
            // The colour in a slot tells its stream: the first unassigned stream whose colour
            // matches takes the slot. Colours are reset just before, and differ by at least 127 in
            // some channel against a tolerance of 40, so no pixel is near two of them.
            for (int j = 0; j < waiting.size(); ++j)
                for (int k = 0; k < n; ++k)
                    if ((*slotOfStream)[k] < 0 && near(seen[j], m_colours[k])) {
                        (*slotOfStream)[k] = waiting[j];
                        streamOfSlot[waiting[j]] = k;
                        // Time from this player's spawn to its colour on the screen.
                        pixelMs[k] = msBetween(players.players()[size_t(k)]->spawnedAt, now);
                        break;
                    }
            // Done once every stream has a slot.
            return !slotOfStream->contains(-1);
        },
        kPollMs, kShowTimeoutMs + 1000 * n);
    for (int k = 0; k < n; ++k) {
        const GstLaunchPlayers::Player& p = *players.players()[size_t(k)];
        // -1 for a player whose pipeline never reported that it started.
        f->pipelineStartMs << (p.pipelineStarted ? msBetween(p.spawnedAt, p.pipelineAt) : -1.0);
    }
    if (f->firstPixelMs.isEmpty())
        f->firstRoundPixelMs = pixelMs;
    f->firstPixelMs += pixelMs;
    f->problems << players.ended();
    if (!allShown)
        f->problems << QStringLiteral("not every stream showed its colour within %1 s (%2 windows seen)")
                           .arg(kShowTimeoutMs / 1000 + n)
                           .arg(slotWindow.size());
    return allShown;
}

void VideoBench::stopBaseline(GstLaunchPlayers& players, SideFigures* f)
{
    // A stop that did not end with ", 0 killed" is recorded as it was described.
    const QString how = players.stop();
    if (!how.contains(QLatin1String(", 0 killed")))
        f->problems << how;
}

// The gst-launch side of the same figures: one GstLaunchPlayers per start, windows placed on the
// sub-window spots, measured through measurePlaying like Porthole.
SideFigures VideoBench::runBaseline(int n)
{
    SideFigures f;
    f.streams = n;
    // Nothing runs before the players: all of their processes is theirs.
    f.idleRssKiB = f.idlePssKiB = 0;
    f.idleThreads = 0;
    resetColours();
    const xcb_window_t browser =
        m_screen->createTitled(QStringLiteral("gst-launch baseline"), QRect(0, 0, kScreenWidth, kScreenHeight),
                               kBrowserColour);
    // Held by pointer because later starts replace the players; the lambdas capture the pointer by
    // reference and so always read the current players.
    auto players = std::make_unique<GstLaunchPlayers>(childEnvironment());
    QVector<int> slotOfStream;
    bool shown = startBaseline(*players, n, &slotOfStream, &f);
    progress(QStringLiteral("gst-launch, %1 stream(s), start 1: first pictures in, median %2 ms")
                 .arg(n)
                 .arg(VideoBenchReport::percentile(f.firstPixelMs, 0.5), 0, 'f', 0));
    f.ran = true;
    // Through the pointer: the later starts replace the players.
    const auto sampleMemory = [&players](qint64* rss, qint64* pss) {
        *rss = players->rssKiB();
        *pss = players->pssKiB();
    };
    measurePlaying(
        &f, [&players] { return players->cpuTimeUs(); }, [&players] { return players->pids(); },
        [&](SideFigures* s) {
            sampleMemory(&s->playRssKiB, &s->playPssKiB);
            s->threads = players->threads();
        },
        [&](int k) { return slotOfStream.value(k, -1) >= 0 ? slotRect(slotOfStream[k]).center() : QPoint(-1, -1); },
        [&](int k) { return slotOfStream.value(k, -1) >= 0 ? slotRect(slotOfStream[k]) : QRect(); });
    f.problems << players->ended();
    for (int round = 1; round < m_options.starts && shown; ++round) {
        stopBaseline(*players, &f);
        // qMax(0, ...) sends a stream without a slot to slot 0's centre.
        waitUntilCleared(n, [&](int k) { return slotRect(qMax(0, slotOfStream.value(k, 0))).center(); }, &f);
        players = std::make_unique<GstLaunchPlayers>(childEnvironment());
        shown = startBaseline(*players, n, &slotOfStream, &f);
        progress(QStringLiteral("gst-launch, %1 stream(s), start %2: first pictures in, median %3 ms")
                     .arg(n)
                     .arg(round + 1)
                     .arg(VideoBenchReport::percentile(f.firstPixelMs.mid(round * n), 0.5), 0, 'f', 0));
        if (round + 1 == m_options.starts) {
            EventWait::pause(m_options.settleMs);
            sampleMemory(&f.restartedRssKiB, &f.restartedPssKiB);
        }
    }
    stopBaseline(*players, &f);
    m_screen->destroy(browser);
    EventWait::pause(kAfterStopMs);
    return f;
}

// Reads stream 0's frame number from the screen for countS seconds and counts the pictures shown,
// skipped and the longest stall; sent pictures come from the camera and frames from the service
// when given.
void VideoBench::countPictures(SideFigures* f, const QRect& surface, const std::function<qint64()>& serviceFrames)
{
    // The blocks' centres on the screen: the picture letterboxed into the surface.
    const int width = m_picture.width();
    const int height = m_picture.height();
    // Letterboxing: 640x360 into 316x176 gives scale min(0.494, 0.489) = 0.489, a 312.9-wide
    // picture offset 1.6 pixels to the right.
    const double scale = qMin(surface.width() / double(width), surface.height() / double(height));
    const QPointF origin(surface.x() + (surface.width() - width * scale) / 2,
                         surface.y() + (surface.height() - height * scale) / 2);
    QVector<QPoint> points;
    for (int bit = 0; bit < FrameNumbers::kBits; ++bit) {
        const FrameNumbers::Block b = FrameNumbers::block(width, height, bit);
        points << (origin + QPointF(b.x + b.side / 2.0, b.y + b.side / 2.0) * scale).toPoint();
    }
    // The camera's count comes from the last word of its answer to "frames s0"; -1 when the
    // command fails.
    const auto sentNow = [this]() -> qint64 {
        if (!m_camera.command(QStringLiteral("frames s0")))
            return -1;
        return m_camera.answer().section(QLatin1Char(' '), -1).toLongLong();
    };
    const qint64 service0 = serviceFrames ? serviceFrames() : -1;
    const qint64 sent0 = sentNow();
    // A number counts once two readings in a row agree (a picture shown for
    // less than a poll's time is not counted as shown). A number behind the
    // last one (a window repainted without its picture, a misreading) is
    // not a picture: noted, and the count goes on from the last good one.
    int last = -1;
    int previousReading = -1;
    qint64 shown = 0;
    qint64 skipped = 0;
    int strange = 0;
    Clock::time_point changedAt;
    double longest = 0;
    const Clock::time_point start = Clock::now();
    while (msBetween(start, Clock::now()) < m_options.countS * 1000.0) {
        const Clock::time_point readAt = Clock::now();
        const QVector<quint32> seen = m_screen->pixels(points);
        int number = 0;
        for (quint32 pixel : seen) {
            // Each block reads as 1 when the mean of its channels is above 128; bits are shifted
            // in from the first block, so it is the most significant.
            const int luma = (int((pixel >> 16) & 0xFF) + int((pixel >> 8) & 0xFF) + int(pixel & 0xFF)) / 3;
            number = number << 1 | (luma > 128 ? 1 : 0);
        }
        const bool bStable = number == previousReading;
        previousReading = number;
        if (bStable && number != last) {
            // Numbers are taken modulo 256: last 250 and number 3 give ahead 9, so 8 pictures were
            // skipped; 128 or more counts as a number behind. The first accepted number always
            // counts as ahead 1.
            const int ahead = last < 0 ? 1 : (number - last + 256) % 256;
            if (ahead >= 128) {
                ++strange;
            } else {
                if (last >= 0) {
                    skipped += ahead - 1;
                    // A stall is the time between two accepted numbers.
                    longest = qMax(longest, msBetween(changedAt, readAt));
                }
                ++shown;
                last = number;
                changedAt = readAt;
            }
        }
        ::usleep(kSwitchPollUs);
    }
    if (strange > 0)
        f->problems << QStringLiteral("stream 0 showed %1 time(s) a number behind the last one (a picture lost and "
                                      "repainted, or a misreading)").arg(strange);
    // The stretch from the last change to the end of the window counts as a stall too.
    longest = qMax(longest, msBetween(changedAt, Clock::now()));
    const qint64 sent1 = sentNow();
    const qint64 service1 = serviceFrames ? serviceFrames() : -1;
    f->picturesShown = shown;
    f->picturesSkipped = skipped;
    f->longestStallMs = longest;
    // Without both camera counts the camera's error is recorded and picturesSent stays untouched.
    if (sent0 >= 0 && sent1 >= 0)
        f->picturesSent = sent1 - sent0;
    else
        f->problems << QStringLiteral("camera: ") + m_camera.error();
    if (service0 >= 0 && service1 >= 0)
        f->serviceFrames = service1 - service0;
}

// The measurements once all streams play, the same for both sides: CPU over durationS seconds,
// optional per-thread CPU, memory, optional picture counting, then the colour switches.
void VideoBench::measurePlaying(SideFigures* f, const std::function<qint64()>& cpuTimeUs,
                                const std::function<QVector<qint64>()>& pids,
                                const std::function<void(SideFigures*)>& sampleMemory,
                                const std::function<QPoint(int)>& centreOf,
                                const std::function<QRect(int)>& surfaceOf,
                                const std::function<qint64()>& serviceFrames)
{
    // The settle pause keeps the start-up work out of the CPU window.
    EventWait::pause(m_options.settleMs);

    // CPU: the side's processes, the X server and the camera over the same window.
    const Clock::time_point start = Clock::now();
    const qint64 cpu0 = cpuTimeUs();
    const qint64 x0 = ProcStat::cpuTimeUs(m_xvfbPid);
    const qint64 camera0 = ProcStat::cpuTimeUs(m_cameraPid);
    QHash<qint64, ProcStat::ThreadCpu> threads0;
    if (m_options.threadCpu)
        for (qint64 pid : pids())
            threads0.insert(ProcStat::threadCpu(pid));
    EventWait::pause(m_options.durationS * 1000);
    const qint64 cpu1 = cpuTimeUs();
    const qint64 x1 = ProcStat::cpuTimeUs(m_xvfbPid);
    const qint64 camera1 = ProcStat::cpuTimeUs(m_cameraPid);
    const double wallUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    // Shares are fractions of a core: CPU microseconds over wall microseconds, so 1.5 is one and a
    // half cores; a reading below zero leaves that share unset.
    if (cpu0 >= 0 && cpu1 >= 0)
        f->cpuCoreShare = double(cpu1 - cpu0) / wallUs;
    if (x0 >= 0 && x1 >= 0)
        f->xServerCoreShare = double(x1 - x0) / wallUs;
    if (camera0 >= 0 && camera1 >= 0)
        f->cameraCoreShare = double(camera1 - camera0) / wallUs;
    if (m_options.threadCpu) {
        // Threads that ended inside the window are missing here; new ones count from zero.
        QHash<QString, qint64> byName;
        for (qint64 pid : pids()) {
            const QHash<qint64, ProcStat::ThreadCpu> now = ProcStat::threadCpu(pid);
            for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
                QString name = it.value().name;
                // Digits become '#' so threads that differ only by their numbers, such as queue3
                // and queue4, add up under one name.
                for (QChar& c : name)
                    if (c.isDigit())
                        c = QLatin1Char('#');
                byName[name] += it.value().us - threads0.value(it.key()).us;
            }
        }
        // Only names that used CPU in the window are listed, the busiest first.
        for (auto it = byName.constBegin(); it != byName.constEnd(); ++it)
            if (it.value() > 0)
                f->threadShares << qMakePair(it.key(), double(it.value()) / wallUs);
        std::sort(f->threadShares.begin(), f->threadShares.end(),
                  [](const QPair<QString, double>& a, const QPair<QString, double>& b) { return a.second > b.second; });
    }
    sampleMemory(f);
    // Counting needs the latency rows and a valid surface for stream 0; Porthole passes its frames
    // callback, the baseline none.
    if (m_options.profileRows && surfaceOf && surfaceOf(0).isValid())
        countPictures(f, surfaceOf(0), serviceFrames);

    // Colour switches, the streams in turn; the pauses between them vary so
    // that the switches fall on different moments of the 40 ms frame period.
    for (int r = 0; r < m_options.switches; ++r) {
        // Streams take turns: switch r goes to stream r modulo the stream count.
        const int k = r % f->streams;
        const QPoint point = centreOf(k);
        if (point.x() < 0) {
            ++f->switchTimeouts;
            continue;
        }
        // Pauses range over 250 to 409 ms: r = 5 gives 250 + 185 % 160 = 275 ms.
        EventWait::pause(250 + (r * 37) % 160);
        // Toggles between the stream's own colour and its inverse: 0xFF8000 goes to 0x007FFF and
        // back.
        const quint32 target = m_colours[k] == kStreamColours[k] ? (~kStreamColours[k] & 0xFFFFFFu) : kStreamColours[k];
        const Clock::time_point sent = Clock::now();
        if (!m_camera.command(QStringLiteral("color s%1 %2").arg(k).arg(hex(target)))) {
            f->problems << QStringLiteral("camera: ") + m_camera.error();
            break;
        }
        // Set before the wait, so later checks and resetColours know the camera now sends the
        // target.
        m_colours[k] = target;
        bool seen = false;
        // Polls stream k's point every 2 ms for up to 5 s; latency counts from just before the
        // command.
        while (!seen && msBetween(sent, Clock::now()) < kSwitchTimeoutMs) {
            seen = near(m_screen->pixels({point}).value(0), target);
            if (!seen)
                ::usleep(kSwitchPollUs);
        }
        if (seen)
            f->switchMs << msBetween(sent, Clock::now());
        else
            ++f->switchTimeouts;
    }
}

// One latency row: Porthole live, then gst-launch with the floor and live timings, then Porthole
// smooth and gst-launch smooth.
ProfileRow VideoBench::runProfileRows(int n)
{
    ProfileRow row;
    row.streams = n;
    // Porthole first: it names the sink and decoder the gst-launch sides use.
    m_profile = QStringLiteral("live");
    row.portholeLive = runPorthole(n);
    // Porthole must run first, since its sink and decoder are what the gst-launch sides use.
    if (m_sink.isEmpty() || m_decoder.isEmpty()) {
        row.floor.problems << QStringLiteral("no gst-launch sides: Porthole did not name its sink and decoder");
        return row;
    }
    m_timing = GstLaunchPlayers::timingOf(QStringLiteral("floor"));
    row.floor = runBaseline(n);
    m_timing = GstLaunchPlayers::timingOf(QStringLiteral("live"));
    row.gstLive = runBaseline(n);
    m_profile = QStringLiteral("smooth");
    row.portholeSmooth = runPorthole(n);
    m_timing = GstLaunchPlayers::timingOf(QStringLiteral("smooth"));
    row.gstSmooth = runBaseline(n);
    return row;
}

// Hands the screen, camera and stream s0 to DisturbedBench, then stops everything and prints its
// rows with the machine's other load.
int VideoBench::runDisturbed(MachineLoad& load)
{
    DisturbedBench::Setup setup;
    setup.executable = m_options.executable;
    setup.environment = childEnvironment();
    setup.screen = m_screen.get();
    setup.camera = &m_camera;
    setup.mount = QStringLiteral("s0");
    // Stream 0's colour as it is now, for DisturbedBench to look for.
    setup.colour = m_colours[0];
    setup.screenRect = QRect(0, 0, kScreenWidth, kScreenHeight);
    setup.windowS = m_options.countS;
    const QList<DisturbedRow> rows = DisturbedBench(setup).run();
    tearDown();
    load.finish();
    progress(QStringLiteral("done"));
    std::printf("porthole_video_bench --disturbed, %s; other processes %.0f %% of the CPU\n",
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), load.otherShare() * 100);
    DisturbedBench::print(rows, setup);
    std::printf("  total bench time %.1f s\n", double(g_clock.elapsed()) / 1000.0);
    return 0;
}

// Three modes: the disturbed rows, the latency rows per stream count, or the default rows per
// stream count and overlay; each tears down, stops the load meter and prints to stdout.
int VideoBench::run()
{
    g_clock.start();
    MachineLoad load;
    load.start();
    if (!setUp()) {
        tearDown();
        return 1;
    }
    // The options' profile is used by both sides unless the latency rows set their own.
    m_profile = m_options.profile;
    m_timing = GstLaunchPlayers::timingOf(m_options.profile);
    if (m_options.disturbed)
        return runDisturbed(load);
    if (m_options.profileRows) {
        QList<ProfileRow> profileRows;
        for (int n : m_options.streamCounts)
            profileRows << runProfileRows(n);
        tearDown();
        load.finish();
        progress(QStringLiteral("done"));
        m_info.date = QDateTime::currentDateTime().toString(Qt::ISODate);
        m_info.portholeSink = m_sink.isEmpty() ? QStringLiteral("-") : m_sink;
        m_info.decoder = m_decoder.isEmpty() ? QStringLiteral("-") : m_decoder;
        m_info.surface = m_surfaceInCell;
        // One example command per timing, for stream s0, built with the fixed chain.
        for (const char* timing : {"floor", "live", "smooth"})
            m_info.baselineExample += QStringLiteral("\n    %1: gst-launch-1.0 ").arg(QLatin1String(timing))
                + GstLaunchPlayers::pipeline(QStringLiteral("rtsp://127.0.0.1:%1/s0").arg(m_camera.port()),
                                             GstLaunchPlayers::timingOf(QLatin1String(timing)), m_decoder, m_sink,
                                             m_surfaceInCell.size(), false)
                      .join(QLatin1Char(' '));
        m_info.switches = m_options.switches;
        m_info.otherShare = load.otherShare();
        m_info.stealShare = load.stealShare();
        VideoBenchReport::printProfileRows(m_info, profileRows, m_options.countS);
        std::printf("  total bench time %.1f s\n", double(g_clock.elapsed()) / 1000.0);
        return 0;
    }
    QList<CountRow> rows;
    for (int n : m_options.streamCounts) {
      for (const QString& overlay : m_options.overlays) {
        CountRow row;
        row.streams = n;
        row.overlay = overlay;
        m_overlay = overlay;
        row.porthole = runPorthole(n);
        // The baseline draws nothing: once per stream count.
        if (m_options.baseline && overlay == m_options.overlays.first()) {
            if (m_sink.isEmpty() || m_decoder.isEmpty())
                row.baseline.problems << QStringLiteral("no baseline: Porthole did not name its sink and decoder");
            else
                row.baseline = runBaseline(n);
        }
        rows << row;
      }
    }
    tearDown();
    load.finish();
    progress(QStringLiteral("done"));

    m_info.date = QDateTime::currentDateTime().toString(Qt::ISODate);
    QString cpuModel;
    // The CPU model is taken from the first "model name" line.
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name")) {
                cpuModel = QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
                break;
            }
    m_info.machine = QStringLiteral("%1 x %2, Linux %3").arg(QThread::idealThreadCount()).arg(cpuModel, QSysInfo::kernelVersion());
    QProcess version;
    version.start(QStringLiteral("gst-launch-1.0"), {QStringLiteral("--version")});
    version.waitForFinished(5000);
    QString gstVersion;
    // The last line starting with "GStreamer " gives the version.
    for (const QString& line : QString::fromUtf8(version.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("GStreamer ")))
            gstVersion = line.trimmed();
    m_info.versions = QStringLiteral("Qt %1, %2, Porthole %3 build").arg(QString::fromLatin1(qVersion()), gstVersion,
                                                                          QStringLiteral(PORTHOLE_BUILD_TYPE));
    m_info.portholeSink = m_sink.isEmpty() ? QStringLiteral("-") : m_sink;
    m_info.decoder = m_decoder.isEmpty() ? QStringLiteral("-") : m_decoder;
    m_info.surface = m_surfaceInCell;
    m_info.baselineExample = GstLaunchPlayers::pipeline(QStringLiteral("rtsp://127.0.0.1:%1/s0").arg(m_camera.port()),
                                                        m_timing, m_decoder, m_sink, m_surfaceInCell.size(),
                                                        m_options.baselineChain == QLatin1String("autoplug"))
                                 .join(QLatin1Char(' '));
    m_info.starts = m_options.starts;
    m_info.durationS = m_options.durationS;
    m_info.switches = m_options.switches;
    m_info.otherShare = load.otherShare();
    m_info.stealShare = load.stealShare();
    // The report notes when the sub-window size is still the guess.
    if (!m_surfaceKnown)
        m_notes << QStringLiteral("the sub-window size was not found in the X tree: assumed %1x%2")
                       .arg(m_surfaceInCell.width())
                       .arg(m_surfaceInCell.height());

    VideoBenchReport::printHeader(m_info);
    VideoBenchReport::printFigures(rows);
    VideoBenchReport::printLoad(rows);
    if (m_options.threadCpu)
        VideoBenchReport::printThreads(rows);
    VideoBenchReport::printNotes(rows, m_notes);
    std::printf("  total bench time %.1f s\n", double(g_clock.elapsed()) / 1000.0);
    return 0;
}

} // namespace

// The exit code is run()'s: 1 when setup fails, 0 otherwise.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const VideoBenchOptions options = VideoBenchOptions::parse(app);
    VideoBench bench(options);
    return bench.run();
}
