// porthole_bench: the load tool of Porthole. Starts the service as a child
// process, drives it with WebSocket pages the way real pages do, and puts
// its round-trip figures beside those of a bare QtWebSockets echo server
// driven by the very same clients, so the numbers say what the service adds.
// Also reports the service's memory, threads and descriptors with no pages
// and with many idle ones, and the round trips of its HTTP transports (POST
// and image), a new connection per request as that protocol wants it.
// Prints plain-text tables; asserts nothing.

#include "BenchFigures.h"
#include "BenchHost.h"
#include "BenchOptions.h"
#include "BenchReport.h"
#include "ChildService.h"
#include "EchoServer.h"
#include "HttpClientGroup.h"
#include "MachineLoad.h"
#include "PageGroup.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kOpenTimeoutMs = 20000;
constexpr int kRunTimeoutMs = 20000;
constexpr int kCloseTimeoutMs = 10000;
constexpr int kSettleTimeoutMs = 3000;

QElapsedTimer g_clock;

// Progress goes to stderr so that stdout holds only the report.
void progress(const QString& message)
{
    std::fprintf(stderr, "[%5.1f s] %s\n", double(g_clock.elapsed()) / 1000.0, qPrintable(message));
}

QUrl pageUrl(const ChildService& service)
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(service.port()));
}

bool startService(ChildService& service, bool isPorthole, const BenchOptions& options, int* nextPort)
{
    QString error;
    const quint16 port = BenchHost::pickFreePort(nextPort);
    const bool started = port != 0
        && (isPorthole ? service.startPorthole(options.executable, port, &error) : service.startEcho(port, &error))
        && service.waitUntilAccepting(kStartTimeoutMs, &error);
    if (!started)
        std::fprintf(stderr, "porthole_bench: cannot start %s: %s\n", qPrintable(service.label()),
                     qPrintable(port == 0 ? QStringLiteral("no free port") : error));
    else
        progress(QStringLiteral("%1 running, pid %2, 127.0.0.1:%3").arg(service.label()).arg(service.pid()).arg(port));
    return started;
}

// ---- idle pages: memory, threads, descriptors -------------------------------

// Opens `pages` pages, samples, closes them and samples again once the
// server has let go of them.
bool measureIdleRound(ChildService& service, int pages, bool expectSession, IdleRound* round, QString* error)
{
    bool opened = false;
    {
        PageGroup group(pageUrl(service), expectSession);
        opened = group.open(pages, kOpenTimeoutMs, error);
        if (opened) {
            round->openMs = group.openMs();
            round->loaded = service.settledSample(kSettleTimeoutMs);
        }
        if (!group.closeAll(kCloseTimeoutMs) && opened) {
            *error = QStringLiteral("pages did not close within %1 ms").arg(kCloseTimeoutMs);
            opened = false;
        }
    }
    // Connection threads end after their sockets; give them time to go.
    round->afterClose = service.settledSample(kSettleTimeoutMs);
    return opened;
}

IdleFigures measureIdle(ChildService& service, const BenchOptions& options, bool expectSession)
{
    IdleFigures f;
    f.empty = service.settledSample(kSettleTimeoutMs);
    for (int i = 0; i < options.idleRounds && options.idlePages > 0; ++i) {
        progress(QStringLiteral("%1: opening %2 idle pages, round %3").arg(service.label()).arg(options.idlePages).arg(i + 1));
        IdleRound round;
        if (!measureIdleRound(service, options.idlePages, expectSession, &round, &f.error)) {
            f.error = QStringLiteral("%1, idle pages round %2: %3").arg(service.label()).arg(i + 1).arg(f.error);
            break;
        }
        f.rounds.append(round);
    }
    return f;
}

// ---- round trips ------------------------------------------------------------

// One round on one server: opens the pages, warms up, times `requests`
// round trips per page into `run`, and closes the pages again.
void measureRound(ChildService& service, int pages, int requests, int warmup, bool expectSession, ServerRun* run)
{
    PageGroup group(pageUrl(service), expectSession);
    QString error;
    bool ok = group.open(pages, kOpenTimeoutMs, &error) && group.warmUp(warmup, kRunTimeoutMs, &error);
    if (ok) {
        const qint64 cpuBefore = service.cpuTimeUs();
        ok = group.run(requests, kRunTimeoutMs, &run->stats, &error);
        const qint64 cpuAfter = service.cpuTimeUs();
        if (cpuBefore >= 0 && cpuAfter >= 0)
            run->cpuUs += cpuAfter - cpuBefore;
    }
    run->unexpectedReplies += group.unexpectedReplies();
    if (!ok) {
        run->ok = false;
        run->error = error;
    }
    group.closeAll(kCloseTimeoutMs);
    // Let the server finish tearing the pages down before the next round.
    service.settledSample(kSettleTimeoutMs);
}

void collectErrors(const QString& what, const ServerRun& run, QStringList* errors)
{
    if (!run.ok)
        errors->append(what + QStringLiteral(": ") + run.error);
    if (run.unexpectedReplies > 0)
        errors->append(QStringLiteral("%1: %2 texts answered no request in flight").arg(what).arg(run.unexpectedReplies));
}

// Reports, once, a server that ended while under load.
void noteIfDead(const ChildService& service, const QString& phase, QStringList* errors)
{
    const QString prefix = service.label() + QStringLiteral(" ended during ");
    if (service.isRunning())
        return;
    for (const QString& e : *errors)
        if (e.startsWith(prefix))
            return;
    errors->append(prefix + phase + QStringLiteral(": ") + service.exitDescription());
    progress(errors->last());
}

// Each page count in rounds that alternate between Porthole and the
// baseline, so that neither server is loaded while the other is measured,
// and so that a slow spell of the machine (or an unlucky placement of
// threads on cores, which on a two-core machine changes a single page's
// figures several-fold) falls on both servers alike.
LatencyRow measurePageCount(ChildService& porthole, ChildService& echo, int pages, const BenchOptions& options)
{
    LatencyRow row;
    row.pages = pages;
    progress(QStringLiteral("%1 page(s): %2 timed round trips per page and server, %3 round(s)")
                 .arg(pages)
                 .arg(options.requests)
                 .arg(options.rounds));
    for (int round = 0; round < options.rounds && row.porthole.ok && row.baseline.ok; ++round) {
        // Spread the requests evenly; the first rounds take the remainder.
        const int requests = options.requests / options.rounds + (round < options.requests % options.rounds ? 1 : 0);
        measureRound(porthole, pages, requests, options.warmup, true, &row.porthole);
        measureRound(echo, pages, requests, options.warmup, false, &row.baseline);
    }
    return row;
}

QList<LatencyRow> measureAllRoundTrips(ChildService& porthole, ChildService& echo, const BenchOptions& options,
                                       QStringList* errors)
{
    QList<LatencyRow> rows;
    for (int pages : options.pageCounts) {
        rows.append(measurePageCount(porthole, echo, pages, options));
        noteIfDead(porthole, QStringLiteral("%1 busy pages").arg(pages), errors);
        noteIfDead(echo, QStringLiteral("%1 busy pages").arg(pages), errors);
        collectErrors(QStringLiteral("Porthole, %1 pages").arg(pages), rows.last().porthole, errors);
        collectErrors(QStringLiteral("baseline, %1 pages").arg(pages), rows.last().baseline, errors);
    }
    return rows;
}

// ---- HTTP round trips ---------------------------------------------------------

// One round of one transport: opens the clients (webconnect), warms up,
// times `requests` requests per client into `row`. The service's connection
// threads are left to end before the next round.
void measureHttpRound(ChildService& service, HttpTransport::Kind kind, int requests, int warmup, HttpRow* row)
{
    QString error;
    {
        HttpClientGroup group(kind, service.port());
        bool ok = group.open(row->clients, kOpenTimeoutMs, &error) && group.warmUp(warmup, kRunTimeoutMs, &error);
        if (ok) {
            const qint64 cpuBefore = service.cpuTimeUs();
            ok = group.run(requests, kRunTimeoutMs, &row->run.stats, &error);
            const qint64 cpuAfter = service.cpuTimeUs();
            if (cpuBefore >= 0 && cpuAfter >= 0)
                row->run.cpuUs += cpuAfter - cpuBefore;
        }
        if (!ok) {
            row->run.ok = false;
            row->run.error = error;
        }
    }
    service.settledSample(kSettleTimeoutMs);
}

// Both transports with one client count, in rounds that alternate between
// them (for the same reason the WebSocket rounds alternate between servers).
// The timed requests are spread evenly over the clients.
QList<HttpRow> measureHttpClientCount(ChildService& porthole, int clients, const BenchOptions& options)
{
    HttpRow post;
    post.transport = HttpTransport::Kind::Post;
    post.clients = clients;
    HttpRow image = post;
    image.transport = HttpTransport::Kind::Image;
    const int perClient = (options.httpRequests + clients - 1) / clients;
    progress(QStringLiteral("HTTP, %1 client(s): %2 timed requests per client and transport, %3 round(s)")
                 .arg(clients)
                 .arg(perClient)
                 .arg(options.rounds));
    for (int round = 0; round < options.rounds && post.run.ok && image.run.ok; ++round) {
        const int requests = perClient / options.rounds + (round < perClient % options.rounds ? 1 : 0);
        measureHttpRound(porthole, HttpTransport::Kind::Post, requests, options.warmup, &post);
        measureHttpRound(porthole, HttpTransport::Kind::Image, requests, options.warmup, &image);
    }
    return {post, image};
}

HttpFigures measureAllHttp(ChildService& porthole, const BenchOptions& options, QStringList* errors)
{
    HttpFigures f;
    if (options.httpRequests == 0)
        return f;
    f.before = porthole.settledSample(kSettleTimeoutMs);
    for (int clients : options.httpClients) {
        f.rows += measureHttpClientCount(porthole, clients, options);
        noteIfDead(porthole, QStringLiteral("%1 HTTP clients").arg(clients), errors);
    }
    f.after = porthole.settledSample(kSettleTimeoutMs);
    for (const HttpRow& row : f.rows) {
        const QString what =
            QStringLiteral("Porthole, HTTP %1, %2 clients").arg(HttpTransport::name(row.transport)).arg(row.clients);
        if (!row.run.ok)
            errors->append(what + QStringLiteral(": ") + row.run.error);
    }
    return f;
}

// ---- the run ----------------------------------------------------------------

RunSetting describeRun(const BenchOptions& options, const ChildService& porthole, const ChildService& echo,
                       rlim_t fdLimit, const MachineLoad& load)
{
    RunSetting s;
    s.executable = options.executable;
    s.portholePid = porthole.pid();
    s.portholePort = porthole.port();
    s.echoPid = echo.pid();
    s.echoPort = echo.port();
    s.warmup = options.warmup;
    s.requests = options.requests;
    s.rounds = options.rounds;
    s.httpRequests = options.httpRequests;
    s.fdLimit = fdLimit;
    s.otherLoad = load.otherShare();
    s.stealLoad = load.stealShare();
    return s;
}

int runBench(const BenchOptions& options)
{
    g_clock.start();
    MachineLoad load;
    load.start();
    // Each connected page costs the bench a socket, and Porthole a socket plus
    // the event descriptor of its connection thread; the usual soft limit of
    // 1024 would cut the idle-page figures short. The children inherit it.
    const rlim_t fdLimit = BenchHost::raiseFileLimit();
    if (!QFileInfo(options.executable).isExecutable()) {
        std::fprintf(stderr, "porthole_bench: %s is not an executable; build it or pass --exe\n",
                     qPrintable(options.executable));
        return 1;
    }
    int nextPort = options.portBase;
    ChildService porthole(QStringLiteral("Porthole"));
    ChildService echo(QStringLiteral("echo baseline"));
    if (!startService(porthole, true, options, &nextPort) || !startService(echo, false, options, &nextPort))
        return 1;

    // Memory first, on a service that has not served any load yet.
    QStringList errors;
    const IdleFigures portholeIdle = measureIdle(porthole, options, true);
    noteIfDead(porthole, QStringLiteral("the idle pages"), &errors);
    const IdleFigures echoIdle = measureIdle(echo, options, false);
    noteIfDead(echo, QStringLiteral("the idle pages"), &errors);
    for (const IdleFigures* f : {&portholeIdle, &echoIdle})
        if (!f->error.isEmpty())
            errors.append(f->error);

    const QList<LatencyRow> rows = measureAllRoundTrips(porthole, echo, options, &errors);
    // Last, so that the WebSocket figures are taken on the same service state as before.
    const HttpFigures http = measureAllHttp(porthole, options, &errors);

    const QString portholeStop = porthole.stop();
    const QString echoStop = echo.stop();
    load.finish();
    progress(QStringLiteral("done"));

    BenchReport::printHeader(describeRun(options, porthole, echo, fdLimit, load));
    BenchReport::printRoundTrips(rows);
    if (!http.rows.isEmpty())
        BenchReport::printHttpRoundTrips(http);
    BenchReport::printIdlePages(portholeIdle, echoIdle, options.idlePages);
    BenchReport::printNotes(porthole.logText(), portholeStop, echoStop, errors);
    std::printf("  total bench time %.1f s\n", double(g_clock.elapsed()) / 1000.0);
    return errors.isEmpty() ? 0 : 1;
}

int runEchoServer(QCoreApplication& app, quint16 port)
{
    EchoServer server;
    if (!server.listen(port)) {
        std::fprintf(stderr, "echo server: cannot listen on 127.0.0.1:%u: %s\n", port,
                     qPrintable(server.errorString()));
        return 1;
    }
    // Ends with the default action of the SIGTERM the bench sends.
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = BenchOptions::parse(app);
    if (options.echoServer)
        return runEchoServer(app, options.echoPort);
    return runBench(options);
}
