// porthole_follow_bench: how closely a plugin window follows its browser
// window on X11, and what a still plugin window costs. On an Xvfb of its own
// (with openbox managing the windows, unless --no-wm), Porthole runs as a
// child process on the xcb platform. A WebSocket page opens a plugin window
// over a plain X window titled with the page's uuid, which stands for the
// browser window; the stand-in is then moved through XCB --moves times
// (every other time moved and resized), and after each move both windows'
// positions are read back from the X server until the plugin window is in its
// new place. Lag: from the browser window seen in its new place to the plugin
// window seen in its new place (and from the move request), p50/p90/max, for
// a plugin window that follows the browser window (a top-level window above
// it) and for one embedded in it (a child window, which X moves itself).
// Then everything stands still and the voluntary context switches of the
// service's GUI thread and of all its threads are counted. Prints figures;
// asserts nothing, and is not known to ctest.

#include "BenchHost.h"
#include "ChildService.h"
#include "EventWait.h"
#include "ForeignClient.h"
#include "ProcStat.h"
#include "ReportTable.h"
#include "XServerSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kTimeoutMs = 10000;
constexpr int kMoveTimeoutMs = 2000;
// Between two reads of the X server while a window is on its way: short
// against the lags measured, long enough not to keep the server busy.
constexpr int kPollUs = 200;
const QSize kScreen(1600, 900);
const QRect kArea(40, 50, 320, 180); // the page's video area in the browser window

// Polls `done` (reading the X server) until it holds or timeoutMs has
// passed; the elapsed time of `clock` when it held, or -1.
qint64 pollUntil(const std::function<bool()>& done, const QElapsedTimer& clock, qint64 deadlineNs)
{
    for (;;) {
        if (done())
            return clock.nsecsElapsed();
        if (clock.nsecsElapsed() > deadlineNs)
            return -1;
        QThread::usleep(kPollUs);
    }
}

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int index = qBound(0, int(p * (values.size() - 1) + 0.5), values.size() - 1);
    return values.at(index);
}

QString ms(double value)
{
    return QString::number(value, 'f', 2);
}

struct Page {
    QWebSocket socket;
    QString uuid;
    xcb_window_t browser = 0;
    xcb_window_t plugin = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString defaultExecutable =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../porthole"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("How closely Porthole's plugin windows follow their browser window on X11."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("exe"), QStringLiteral("Porthole executable (default %1).").arg(defaultExecutable),
         QStringLiteral("path"), defaultExecutable},
        {QStringLiteral("moves"), QStringLiteral("Moves of the browser window per mode (default 1000)."),
         QStringLiteral("n"), QStringLiteral("1000")},
        {QStringLiteral("seconds"), QStringLiteral("Seconds counted with everything still (default 5)."),
         QStringLiteral("n"), QStringLiteral("5")},
        {QStringLiteral("no-wm"), QStringLiteral("No window manager on the X server.")},
    });
    parser.process(app);
    const int moves = qMax(1, parser.value(QStringLiteral("moves")).toInt());
    const int seconds = qMax(1, parser.value(QStringLiteral("seconds")).toInt());
    const bool windowManager = !parser.isSet(QStringLiteral("no-wm"));

    if (!XServerSession::xvfbInstalled()) {
        std::fprintf(stderr, "porthole_follow_bench: Xvfb is not installed\n");
        return 1;
    }
    XServerSession xserver;
    if (!xserver.start(kScreen) || (windowManager && !xserver.startWindowManager())) {
        std::fprintf(stderr, "porthole_follow_bench: %s\n", qPrintable(xserver.error()));
        return 1;
    }
    ForeignClient screen(xserver.display());
    if (!screen.connected()) {
        std::fprintf(stderr, "porthole_follow_bench: cannot connect to %s\n", qPrintable(xserver.display()));
        return 1;
    }

    ChildService service(QStringLiteral("Porthole"));
    service.setEnvironmentValue(QStringLiteral("DISPLAY"), xserver.display());
    service.setEnvironmentValue(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // No session bus: nothing waits for one that is not there.
    service.setEnvironmentValue(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    int nextPort = 0;
    const quint16 port = BenchHost::pickFreePort(&nextPort);
    QString error;
    if (port == 0 || !service.startPorthole(parser.value(QStringLiteral("exe")), port, &error)
        || !service.waitUntilAccepting(kTimeoutMs, &error)) {
        std::fprintf(stderr, "porthole_follow_bench: cannot start Porthole: %s\n",
                     qPrintable(port == 0 ? QStringLiteral("no free port") : error));
        return 1;
    }
    EventWait::pause(1000); // start-up work is over by then

    // Two pages: one whose plugin window follows its browser window, one
    // whose plugin window is embedded in it.
    Page pages[2];
    const char* const kModes[2] = {"following", "embedded"};
    for (int i = 0; i < 2; ++i) {
        Page& page = pages[i];
        page.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        EventWait::until([&page] { return page.socket.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs);
        page.uuid = EventWait::replyTo(page.socket, {{QStringLiteral("cmd"), QStringLiteral("system.webconnect")}})
                        .value(QStringLiteral("uuid"))
                        .toString();
        if (page.uuid.isEmpty()) {
            std::fprintf(stderr, "porthole_follow_bench: the page got no uuid\n");
            return 1;
        }
        page.browser = screen.createTitled(QStringLiteral("Follow bench %1").arg(page.uuid),
                                           QRect(100 + 200 * i, 100 + 100 * i, 800, 600), QColor(0x30, 0x30, 0x30));
        EventWait::until([&] { return screen.viewable(page.browser); }, kTimeoutMs);
        const QSet<xcb_window_t> before = [&] {
            const QVector<xcb_window_t> all = screen.childrenOf(screen.root()) + screen.clientStacking();
            return QSet<xcb_window_t>(all.cbegin(), all.cend());
        }();
        const QJsonObject reply = EventWait::replyTo(page.socket, {{QStringLiteral("cmd"), QStringLiteral("window.createWnd")},
                                                    {QStringLiteral("sequence"), QStringLiteral("1")},
                                                    {QStringLiteral("uuid"), page.uuid},
                                                    {QStringLiteral("className"), QStringLiteral("Chrome")},
                                                    {QStringLiteral("embed"), i == 1},
                                                    {QStringLiteral("rect"), QJsonObject{{"left", kArea.x()},
                                                                                         {"top", kArea.y()},
                                                                                         {"width", kArea.width()},
                                                                                         {"height", kArea.height()}}}});
        if (reply.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
            std::fprintf(stderr, "porthole_follow_bench: createWnd answered %s\n",
                         QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
            return 1;
        }
        // The plugin window: the browser window's child, or the new top-level window of that size.
        EventWait::until(
            [&] {
                QVector<xcb_window_t> candidates = screen.childrenOf(page.browser);
                if (i == 0)
                    candidates = screen.childrenOf(screen.root()) + screen.clientStacking();
                for (xcb_window_t w : candidates)
                    if (!before.contains(w) && w != page.browser && screen.viewable(w)
                        && screen.screenRect(w).size() == kArea.size())
                        page.plugin = w;
                return page.plugin != 0;
            },
            kTimeoutMs);
        if (!page.plugin) {
            std::fprintf(stderr, "porthole_follow_bench: the %s plugin window did not show\n", kModes[i]);
            return 1;
        }
    }

    ReportTable lags({{QStringLiteral("mode"), QStringLiteral("moves"), QStringLiteral("missed"),
                       QStringLiteral("lag p50 ms"), QStringLiteral("p90 ms"), QStringLiteral("max ms"),
                       QStringLiteral("request→in place p50 ms"), QStringLiteral("p90 ms")}});
    for (int i = 0; i < 2; ++i) {
        Page& page = pages[i];
        QVector<double> lag;
        QVector<double> total;
        int missed = 0;
        QRect previous = screen.screenRect(page.browser);
        for (int n = 0; n < moves; ++n) {
            // Places over the whole screen, never the same twice in a row;
            // every other move resizes the browser window as well.
            const QRect target(50 + (n * 97) % 600, 40 + (n * 61) % 200, 800 + (n % 2) * (40 + (n * 13) % 80),
                               600 + (n % 2) * ((n * 7) % 60));
            QElapsedTimer clock;
            clock.start();
            if (n % 2)
                screen.setGeometry(page.browser, target);
            else
                screen.move(page.browser, target.topLeft());
            const qint64 deadline = qint64(kMoveTimeoutMs) * 1000000;
            // In its new place: moved (a window manager keeps it in a frame,
            // so where exactly is its business) and, when resized, of the new size.
            const qint64 browserAt = pollUntil(
                [&] {
                    const QRect now = screen.screenRect(page.browser);
                    return now.topLeft() != previous.topLeft() && (n % 2 == 0 || now.size() == target.size());
                },
                clock, deadline);
            // The browser window stays there now: only the plugin window is read again.
            const QPoint wanted = screen.screenRect(page.browser).topLeft() + kArea.topLeft();
            const qint64 pluginAt = browserAt < 0
                ? -1
                : pollUntil([&] { return screen.screenRect(page.plugin).topLeft() == wanted; }, clock, deadline);
            previous = screen.screenRect(page.browser);
            if (pluginAt < 0) {
                ++missed;
                continue;
            }
            lag.append((pluginAt - browserAt) / 1e6);
            total.append(pluginAt / 1e6);
        }
        lags.addRow({QString::fromLatin1(kModes[i]), QString::number(moves), QString::number(missed),
                     ms(percentile(lag, 0.5)), ms(percentile(lag, 0.9)), ms(percentile(lag, 1.0)),
                     ms(percentile(total, 0.5)), ms(percentile(total, 0.9))});
    }

    // Still: a moment for settling after the last move, then nothing moves.
    EventWait::pause(1500);
    ReportTable still({{QStringLiteral("state"), QStringLiteral("GUI thread wakeups/s"),
                        QStringLiteral("all threads wakeups/s"), QStringLiteral("threads")}});
    const qint64 guiBefore = ProcStat::threadVoluntarySwitches(service.pid(), service.pid());
    const qint64 allBefore = ProcStat::voluntarySwitches(service.pid());
    EventWait::pause(seconds * 1000);
    const qint64 guiAfter = ProcStat::threadVoluntarySwitches(service.pid(), service.pid());
    const qint64 allAfter = ProcStat::voluntarySwitches(service.pid());
    still.addRow({QStringLiteral("two plugin windows open, nothing moving"),
                  QString::number(double(guiAfter - guiBefore) / seconds, 'f', 1),
                  QString::number(double(allAfter - allBefore) / seconds, 'f', 1),
                  QString::number(ProcStat::threads(service.pid()))});

    std::printf("Porthole window follow — %s\n", qPrintable(BenchHost::machineText()));
    std::printf("Xvfb %dx%d, %s; %d moves per mode (every other one a resize too), "
                "positions read back from the X server\n\n%s\n",
                kScreen.width(), kScreen.height(), windowManager ? "openbox" : "no window manager", moves,
                qPrintable(lags.toText()));
    std::printf("voluntary context switches over %d s\n\n%s\n", seconds, qPrintable(still.toText()));
    for (Page& page : pages)
        page.socket.close();
    EventWait::pause(300);
    std::printf("service %s\n", qPrintable(service.stop()));
    return 0;
}
