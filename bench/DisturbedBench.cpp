#include "DisturbedBench.h"

#include "CameraProcess.h"
#include "ChildService.h"
#include "EventWait.h"
#include "ForeignClient.h"
#include "VideoBenchReport.h"
#include "VideoPage.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTolerance = 40;
constexpr int kShowTimeoutMs = 15000;
constexpr int kSettleMs = 1500;       // a condition set, before the window
constexpr int kSwitchTimeoutMs = 3000;
constexpr int kStallAtMs = 3000;      // into the window (a third of a shorter one)
constexpr int kStallMs = 500;
constexpr int kFramesPollMs = 20;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool near(quint32 pixel, quint32 colour)
{
    for (int shift : {16, 8, 0})
        if (qAbs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > kTolerance)
            return false;
    return true;
}

QString hex(quint32 colour)
{
    return QStringLiteral("%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

} // namespace

DisturbedBench::DisturbedBench(const Setup& setup)
    : m_setup(setup)
{
}

QString DisturbedBench::conditionCommand(const QString& condition, const QString& mount)
{
    if (condition == QLatin1String("jitter"))
        return QStringLiteral("net %1 delay 20 10").arg(mount);
    if (condition == QLatin1String("loss"))
        return QStringLiteral("net %1 loss 1").arg(mount);
    return QString(); // clean; the stall comes inside the window
}

qint64 DisturbedBench::cameraFigure(DisturbedRow* row, const QString& figure)
{
    if (!m_setup.camera->command(QStringLiteral("net ") + m_setup.mount)) {
        row->problems << QStringLiteral("camera: ") + m_setup.camera->error();
        return -1;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QLatin1Char(' ') + figure + QStringLiteral(" (\\d+)")).match(m_setup.camera->answer());
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

QList<DisturbedRow> DisturbedBench::run()
{
    QList<DisturbedRow> rows;
    ChildService service(QStringLiteral("Porthole"));
    for (const QString& key : m_setup.environment.keys())
        service.setEnvironmentValue(key, m_setup.environment.value(key));
    QString error;
    const quint16 port = freePort();
    DisturbedRow failed;
    failed.condition = QStringLiteral("(start)");
    if (port == 0 || !service.startPorthole(m_setup.executable, port, &error)
        || !service.waitUntilAccepting(kShowTimeoutMs, &error)) {
        failed.problems << (port == 0 ? QStringLiteral("no free port") : error);
        return {failed};
    }
    VideoPage page;
    if (!page.open(port, 10000, &error)) {
        failed.problems << error;
        service.stop();
        return {failed};
    }
    const xcb_window_t browser =
        m_setup.screen->createTitled(QStringLiteral("Cameras ") + page.uuid(), m_setup.screenRect, QColor(0x30, 0x30, 0x30));
    const QRect r = m_setup.screenRect;
    page.call(QStringLiteral("window.createWnd"),
              {{"rect", QJsonObject{{"left", r.x()}, {"top", r.y()}, {"width", r.width()}, {"height", r.height()}}},
               {"className", "Chrome"},
               {"embed", true}});
    page.call(QStringLiteral("video.arrangeWindow"), {{"layout", 1}});
    const QPoint centre = r.center();
    const QString url = m_setup.camera->url(m_setup.mount);

    for (const QString& transport : m_setup.transports)
        for (const QString& profile : m_setup.profiles) {
            double cleanMedian = -1;
            for (const QString& condition : m_setup.conditions) {
                DisturbedRow row;
                row.profile = profile;
                row.transport = transport;
                row.condition = condition;
                std::fprintf(stderr, "disturbed: %s over %s, %s\n", qPrintable(profile), qPrintable(transport),
                             qPrintable(condition));
                m_setup.camera->command(QStringLiteral("net %1 clear").arg(m_setup.mount));
                const QJsonObject reply = page.call(QStringLiteral("video.startPlay"),
                                                    {{"url", url}, {"wndIndex", 0}, {"transport", transport}, {"profile", profile}});
                if (reply.value("errorCode").toInt(-1) != 0) {
                    row.problems << QStringLiteral("startPlay answered %1").arg(reply.value("errorCode").toInt(-1));
                    rows << row;
                    continue;
                }
                if (!EventWait::every([&] { return near(m_setup.screen->pixels({centre}).value(0), m_setup.colour); }, 5,
                               kShowTimeoutMs)) {
                    row.problems << QStringLiteral("the stream's colour did not show");
                } else {
                    const QString command = conditionCommand(condition, m_setup.mount);
                    if (!command.isEmpty() && !m_setup.camera->command(command))
                        row.problems << QStringLiteral("camera: ") + m_setup.camera->error();
                    EventWait::pause(kSettleMs);
                    measure(page, &row, cleanMedian);
                    if (condition == QLatin1String("clean"))
                        cleanMedian = VideoBenchReport::percentile(row.switchMs, 0.5);
                }
                m_setup.camera->command(QStringLiteral("net %1 clear").arg(m_setup.mount));
                page.call(QStringLiteral("video.stop"), {{"wndIndex", 0}});
                EventWait::every([&] { return !near(m_setup.screen->pixels({centre}).value(0), m_setup.colour); }, 5, 5000);
                EventWait::pause(500);
                rows << row;
            }
        }
    page.close();
    const QString how = service.stop();
    if (!how.startsWith(QLatin1String("quit on SIGTERM with code 0")) && !rows.isEmpty())
        rows.last().problems << QStringLiteral("Porthole ") + how;
    m_setup.screen->destroy(browser);
    return rows;
}

void DisturbedBench::measure(VideoPage& page, DisturbedRow* row, double cleanMedianMs)
{
    const QPoint centre = m_setup.screenRect.center();
    const auto frames = [&page]() { return qint64(page.call(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}}).value("frames").toDouble(-1)); };
    const qint64 sent0 = cameraFigure(row, QStringLiteral("pictures"));
    const qint64 requests0 = cameraFigure(row, QStringLiteral("keyframe-requests"));
    const qint64 shown0 = frames();
    const Clock::time_point start = Clock::now();

    // Pictures shown: the count polled; the longest time it stood still.
    QString infoSequence;
    qint64 lastFrames = shown0;
    Clock::time_point lastNewPicture = start;
    Clock::time_point lastPoll = start;
    double longestGap = 0;
    // Colour switches, one at a time.
    bool pending = false;
    Clock::time_point sentAt;
    Clock::time_point nextSwitch = start + std::chrono::milliseconds(300);
    quint32 target = 0;
    int switches = 0;
    QVector<QPair<double, double>> timed; // (sent, ms after start; latency)
    // The stall.
    const bool stall = row->condition == QLatin1String("stall");
    bool stalled = false;
    Clock::time_point stallEnd;

    EventWait::every(
        [&] {
            const Clock::time_point now = Clock::now();
            if (msBetween(start, now) >= m_setup.windowS * 1000.0 && !pending)
                return true;
            if (!infoSequence.isEmpty()) {
                const QJsonObject reply = page.takeReply(infoSequence);
                if (!reply.isEmpty()) {
                    infoSequence.clear();
                    const qint64 n = qint64(reply.value("frames").toDouble(-1));
                    if (n > lastFrames) {
                        longestGap = std::max(longestGap, msBetween(lastNewPicture, now));
                        lastFrames = n;
                        lastNewPicture = now;
                    }
                }
            } else if (msBetween(lastPoll, now) >= kFramesPollMs) {
                lastPoll = now;
                infoSequence = page.send(QStringLiteral("video.getPlayInfo"), {{"wndIndex", 0}});
            }
            if (stall && !stalled && msBetween(start, now) >= std::min(kStallAtMs, m_setup.windowS * 1000 / 3)) {
                stalled = true;
                if (!m_setup.camera->command(QStringLiteral("net %1 stall %2").arg(m_setup.mount).arg(kStallMs)))
                    row->problems << QStringLiteral("camera: ") + m_setup.camera->error();
                stallEnd = Clock::now() + std::chrono::milliseconds(kStallMs);
                // The first switch after the stall comes as it ends.
                if (!pending)
                    nextSwitch = stallEnd;
            }
            if (pending) {
                if (near(m_setup.screen->pixels({centre}).value(0), target)) {
                    pending = false;
                    m_setup.colour = target;
                    const double latency = msBetween(sentAt, Clock::now());
                    row->switchMs << latency;
                    timed << qMakePair(msBetween(start, sentAt), latency);
                    nextSwitch = Clock::now() + std::chrono::milliseconds(250 + (switches * 37) % 160);
                    if (stalled && Clock::now() < stallEnd)
                        nextSwitch = stallEnd;
                } else if (msBetween(sentAt, now) > kSwitchTimeoutMs) {
                    pending = false;
                    ++row->switchTimeouts;
                    nextSwitch = now;
                }
            } else if (now >= nextSwitch && msBetween(start, now) < m_setup.windowS * 1000.0) {
                target = ~m_setup.colour & 0xFFFFFFu;
                sentAt = Clock::now();
                if (!m_setup.camera->command(QStringLiteral("color %1 %2").arg(m_setup.mount, hex(target)))) {
                    row->problems << QStringLiteral("camera: ") + m_setup.camera->error();
                    return true;
                }
                pending = true;
                ++switches;
            }
            return false;
        },
        2, m_setup.windowS * 1000 + kSwitchTimeoutMs + 1000);
    // A colour the camera was switched to stays its colour, seen or not.
    if (pending)
        m_setup.colour = target;
    longestGap = std::max(longestGap, msBetween(lastNewPicture, Clock::now()));

    const qint64 shown1 = frames();
    const qint64 sent1 = cameraFigure(row, QStringLiteral("pictures"));
    const qint64 requests1 = cameraFigure(row, QStringLiteral("keyframe-requests"));
    if (requests0 >= 0 && requests1 >= 0)
        row->keyFrameRequests = requests1 - requests0;
    if (sent0 >= 0 && sent1 >= 0)
        row->picturesSent = sent1 - sent0;
    if (shown0 >= 0 && shown1 >= 0)
        row->picturesShown = shown1 - shown0;
    row->longestGapMs = longestGap;
    if (stall && stalled && cleanMedianMs > 0) {
        const double stallEndMs = msBetween(start, stallEnd);
        const double floorMs = std::max(cleanMedianMs * 1.25, cleanMedianMs + 20);
        for (const auto& t : qAsConst(timed))
            if (t.first >= stallEndMs - 1 && t.second <= floorMs) {
                row->recoveryMs = std::max(0.0, t.first - stallEndMs);
                break;
            }
        if (row->recoveryMs < 0)
            row->problems << QStringLiteral("no switch after the stall came at the clean pace (%1 ms)").arg(floorMs, 0, 'f', 0);
    }
}

void DisturbedBench::print(const QList<DisturbedRow>& rows, const Setup& setup)
{
    std::printf("\nDisturbed network: one stream (%s), %d s per row; camera commands: jitter = \"net NAME delay 20 10\", "
                "loss = \"net NAME loss 1\", stall = \"net NAME stall %d\" %d s into the row\n",
                qPrintable(setup.mount), setup.windowS, kStallMs, kStallAtMs / 1000);
    std::printf("  %-7s %-4s %-7s %9s %9s %6s %6s %7s %8s %7s %9s %11s\n", "profile", "net", "cond.", "lat. p50",
                "lat. p90", "sw.", "lost", "sent", "shown", "kf req.", "gap max", "recovery");
    const auto ms = [](double v) { return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', 0); };
    for (const DisturbedRow& row : rows) {
        std::printf("  %-7s %-4s %-7s %9s %9s %6d %6d %7s %8s %7s %9s %11s\n", qPrintable(row.profile), qPrintable(row.transport),
                    qPrintable(row.condition), qPrintable(ms(VideoBenchReport::percentile(row.switchMs, 0.5))),
                    qPrintable(ms(VideoBenchReport::percentile(row.switchMs, 0.9))), int(row.switchMs.size()),
                    row.switchTimeouts, qPrintable(row.picturesSent < 0 ? QStringLiteral("-") : QString::number(row.picturesSent)),
                    qPrintable(row.picturesShown < 0 ? QStringLiteral("-") : QString::number(row.picturesShown)),
                    qPrintable(row.keyFrameRequests < 0 ? QStringLiteral("-") : QString::number(row.keyFrameRequests)),
                    qPrintable(ms(row.longestGapMs)), qPrintable(ms(row.recoveryMs)));
    }
    std::printf("  (latency: colour switch at the camera to the pixel, ms; sw./lost: switches seen / not seen within %d s; "
                "sent/shown: pictures in the row's window; kf req.: key-frame requests (RTCP PLI/FIR) the camera received; gap max: longest time without a new picture, polled every "
                "%d ms; recovery: from the stall's end to the first switch shown within 1.25x the clean median)\n",
                kSwitchTimeoutMs / 1000, kFramesPollMs);
    for (const DisturbedRow& row : rows)
        for (const QString& problem : row.problems)
            std::printf("  note: %s %s %s: %s\n", qPrintable(row.profile), qPrintable(row.transport),
                        qPrintable(row.condition), qPrintable(problem));
}
