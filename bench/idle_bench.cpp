// porthole_idle_bench: how often the service wakes up while it has nothing to
// do. Starts Porthole as a child process (a temporary copy, on Qt's offscreen
// platform, as the load tool does) and counts the voluntary context switches
// of all its threads — each one a sleep that a thread woke from — over a few
// seconds in each state: no page; one WebSocket page connected; that page
// with a player rendered in the page (offscreen no plugin window can be laid
// over a browser; a still plugin window on X11 is measured by
// porthole_follow_bench); the page gone again. Prints wakeups per second; asserts
// nothing, and is not known to ctest.

#include "BenchHost.h"
#include "ChildService.h"
#include "EventWait.h"
#include "ProcStat.h"
#include "ReportTable.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <cstdio>

namespace {

constexpr int kTimeoutMs = 10000;

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString defaultExecutable =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../porthole"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("How often the idle Porthole service wakes up."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("exe"), QStringLiteral("Porthole executable (default %1).").arg(defaultExecutable),
         QStringLiteral("path"), defaultExecutable},
        {QStringLiteral("seconds"), QStringLiteral("Seconds counted in each state (default 3)."),
         QStringLiteral("n"), QStringLiteral("3")},
    });
    parser.process(app);
    const int seconds = qMax(1, parser.value(QStringLiteral("seconds")).toInt());

    ChildService service(QStringLiteral("Porthole"));
    int nextPort = 0;
    const quint16 port = BenchHost::pickFreePort(&nextPort);
    QString error;
    if (port == 0 || !service.startPorthole(parser.value(QStringLiteral("exe")), port, &error)
        || !service.waitUntilAccepting(kTimeoutMs, &error)) {
        std::fprintf(stderr, "porthole_idle_bench: cannot start Porthole: %s\n",
                     qPrintable(port == 0 ? QStringLiteral("no free port") : error));
        return 1;
    }
    // Start-up work (GStreamer's warm-up thread among it) is over by then.
    EventWait::pause(1000);

    ReportTable table({{QStringLiteral("state"), QStringLiteral("wakeups/s"), QStringLiteral("threads")}});
    const auto measure = [&](const QString& state) {
        const qint64 before = ProcStat::voluntarySwitches(service.pid());
        EventWait::pause(seconds * 1000);
        const qint64 after = ProcStat::voluntarySwitches(service.pid());
        table.addRow({state, QString::number(double(after - before) / seconds, 'f', 1),
                      QString::number(ProcStat::threads(service.pid()))});
    };

    measure(QStringLiteral("no page"));

    QWebSocket page;
    page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
    EventWait::until([&page] { return page.state() == QAbstractSocket::ConnectedState; }, kTimeoutMs);
    const QString uuid = EventWait::replyTo(page, {{QStringLiteral("cmd"), QStringLiteral("system.webconnect")}})
                             .value(QStringLiteral("uuid"))
                             .toString();
    if (uuid.isEmpty()) {
        std::fprintf(stderr, "porthole_idle_bench: the page got no uuid\n");
        return 1;
    }
    measure(QStringLiteral("one page, no window"));

    // Offscreen no window can be laid over a browser (a native one is
    // refused with 5002): the player is rendered in the page. A still plugin
    // window on X11 is measured by porthole_follow_bench.
    const QJsonObject created = EventWait::replyTo(
        page, {{QStringLiteral("cmd"), QStringLiteral("window.createWnd")},
               {QStringLiteral("sequence"), QStringLiteral("1")},
               {QStringLiteral("uuid"), uuid},
               {QStringLiteral("render"), QStringLiteral("page")},
               {QStringLiteral("rect"), QJsonObject{{QStringLiteral("left"), 0},
                                                    {QStringLiteral("top"), 0},
                                                    {QStringLiteral("width"), 640},
                                                    {QStringLiteral("height"), 360}}}});
    if (created.value(QStringLiteral("errorCode")).toInt(-1) != 0) {
        std::fprintf(stderr, "porthole_idle_bench: createWnd failed: %s\n",
                     QJsonDocument(created).toJson(QJsonDocument::Compact).constData());
        return 1;
    }
    measure(QStringLiteral("one page with a player in the page"));

    page.close();
    EventWait::until([&page] { return page.state() == QAbstractSocket::UnconnectedState; }, kTimeoutMs);
    EventWait::pause(500); // the page's thread ends, its window goes
    measure(QStringLiteral("page gone"));

    std::printf("Porthole idle wakeups — %s\n", qPrintable(BenchHost::machineText()));
    std::printf("voluntary context switches of all its threads, %d s per state\n\n%s\n", seconds,
                qPrintable(table.toText()));
    std::printf("service %s\n", qPrintable(service.stop()));
    return 0;
}
