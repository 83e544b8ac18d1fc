// porthole_bench: the load tool of Porthole. Starts the service as a child
// process, drives it with WebSocket pages the way real pages do, and puts
// its round-trip figures beside those of a bare QtWebSockets echo server
// driven by the very same clients, so the numbers say what the service adds.
// Also reports the service's memory, threads and descriptors with no pages
// and with many idle ones. Prints plain-text tables; asserts nothing.

#include "BenchOptions.h"
#include "ChildService.h"
#include "EchoServer.h"
#include "PageGroup.h"
#include "ReportTable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QThread>

#include <cstdio>
#include <sys/resource.h>

#ifndef PORTHOLE_BUILD_TYPE
#define PORTHOLE_BUILD_TYPE "unknown"
#endif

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

// Each connected page costs the bench a socket, and Porthole a socket plus
// the event descriptor of its connection thread; the usual soft limit of
// 1024 would cut the idle-page figures short. The children inherit it.
rlim_t raiseFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

// The next loopback port that can be bound: from *next upwards when a base
// was given, otherwise one the system picks.
quint16 pickFreePort(int* next)
{
    QTcpServer server;
    if (*next == 0)
        return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
    for (; *next <= 65535; ++*next)
        if (server.listen(QHostAddress::LocalHost, quint16(*next)))
            return quint16((*next)++);
    return 0;
}

QUrl pageUrl(const ChildService& service)
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(service.port()));
}

bool startService(ChildService& service, bool isPorthole, const BenchOptions& options, int* nextPort)
{
    QString error;
    const quint16 port = pickFreePort(nextPort);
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

struct IdleFigures {
    ProcessSample empty;
    ProcessSample loaded;
    ProcessSample afterClose;
    qint64 openMs = -1;
    QString error;
};

IdleFigures measureIdle(ChildService& service, int pages, bool expectSession)
{
    IdleFigures f;
    f.empty = service.settledSample(kSettleTimeoutMs);
    if (pages == 0)
        return f;
    progress(QStringLiteral("%1: opening %2 idle pages").arg(service.label()).arg(pages));
    {
        PageGroup group(pageUrl(service), expectSession);
        if (group.open(pages, kOpenTimeoutMs, &f.error)) {
            f.openMs = group.openMs();
            f.loaded = service.settledSample(kSettleTimeoutMs);
        }
        if (!group.closeAll(kCloseTimeoutMs) && f.error.isEmpty())
            f.error = QStringLiteral("pages did not close within %1 ms").arg(kCloseTimeoutMs);
    }
    // Connection threads end after their sockets; give them time to go.
    f.afterClose = service.settledSample(kSettleTimeoutMs);
    return f;
}

// ---- round trips ------------------------------------------------------------

RunResult measureRoundTrips(ChildService& service, int pages, const BenchOptions& options, bool expectSession)
{
    progress(QStringLiteral("%1: %2 page(s) x %3 round trips").arg(service.label()).arg(pages).arg(options.requests));
    RunResult result;
    PageGroup group(pageUrl(service), expectSession);
    if (group.open(pages, kOpenTimeoutMs, &result.error))
        result = group.run(options.requests, options.warmup, kRunTimeoutMs);
    group.closeAll(kCloseTimeoutMs);
    // Let the server finish tearing the pages down before the next run.
    service.settledSample(kSettleTimeoutMs);
    return result;
}

struct LatencyRow {
    int pages = 0;
    RunResult porthole;
    RunResult baseline;
};

// ---- report -----------------------------------------------------------------

QString micros(qint64 ns)
{
    return QString::number(double(ns) / 1000.0, 'f', 0);
}

QString ratio(double a, double b)
{
    return b > 0 ? QString::number(a / b, 'f', 2) + QLatin1Char('x') : QStringLiteral("-");
}

QString mebibytes(qint64 kib)
{
    return kib < 0 ? QStringLiteral("?") : QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

QString cpuModel()
{
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly))
        for (const QByteArray& line : cpuinfo.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown CPU");
}

void printHeader(const BenchOptions& options, const ChildService& porthole, const ChildService& echo, rlim_t fdLimit)
{
    std::printf("Porthole load benchmark\n");
    std::printf("  date       %s\n", qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)));
    std::printf("  machine    %s, %d cores, %s %s, Qt %s, build %s\n", qPrintable(cpuModel()),
                QThread::idealThreadCount(), qPrintable(QSysInfo::kernelType()),
                qPrintable(QSysInfo::kernelVersion()), qVersion(), PORTHOLE_BUILD_TYPE);
    std::printf("  service    %s (pid %lld, 127.0.0.1:%u)\n", qPrintable(options.executable),
                porthole.pid(), porthole.port());
    std::printf("  baseline   bare QWebSocketServer echo, one thread, child process (pid %lld, 127.0.0.1:%u)\n",
                echo.pid(), echo.port());
    std::printf("  clients    QWebSocket pages on the bench's main thread; every page does system.webconnect,\n"
                "             then %d warm-up + %d timed window.getLocalServiceVersion round trips,\n"
                "             one request in flight per page, all pages at once\n",
                options.warmup, options.requests);
    std::printf("  fd limit   %llu (soft, raised to the hard limit; inherited by both servers)\n\n",
                static_cast<unsigned long long>(fdLimit));
}

QStringList latencyCells(const RunResult& r)
{
    if (!r.ok)
        return {QStringLiteral("failed"), QString(), QString()};
    return {micros(r.p50Ns), micros(r.p99Ns), QString::number(r.requestsPerSecond, 'f', 0)};
}

void printLatencyTable(const QList<LatencyRow>& rows)
{
    ReportTable table({
        {QString(), QString(), QStringLiteral("Porthole"), QString(), QString(), QStringLiteral("echo baseline"),
         QString(), QString(), QStringLiteral("Porthole/baseline"), QString()},
        {QStringLiteral("pages"), QStringLiteral("timed"), QStringLiteral("p50 us"), QStringLiteral("p99 us"),
         QStringLiteral("req/s"), QStringLiteral("p50 us"), QStringLiteral("p99 us"), QStringLiteral("req/s"),
         QStringLiteral("p50"), QStringLiteral("req/s")},
    });
    for (const LatencyRow& row : rows) {
        const bool both = row.porthole.ok && row.baseline.ok;
        table.addRow(QStringList{QString::number(row.pages), QString::number(row.porthole.requests)}
                     + latencyCells(row.porthole) + latencyCells(row.baseline)
                     + QStringList{both ? ratio(double(row.porthole.p50Ns), double(row.baseline.p50Ns)) : QString(),
                                   both ? ratio(row.porthole.requestsPerSecond, row.baseline.requestsPerSecond)
                                        : QString()});
    }
    std::printf("Round trips of window.getLocalServiceVersion (latency in microseconds)\n%s\n",
                qPrintable(table.toText()));
}

QStringList sampleCells(const QString& name, const ProcessSample& s)
{
    return {name, mebibytes(s.rssKiB), QString::number(s.threads), QString::number(s.fds)};
}

void addIdleRows(ReportTable* table, const QString& server, const IdleFigures& f, int pages)
{
    table->addRow(sampleCells(server + QStringLiteral(", 0 pages"), f.empty));
    if (f.openMs < 0)
        return;
    table->addRow(sampleCells(QStringLiteral("%1, %2 idle pages").arg(server).arg(pages), f.loaded));
    table->addRow(sampleCells(server + QStringLiteral(", after they closed"), f.afterClose));
}

QString perPage(const IdleFigures& f, int pages)
{
    if (f.openMs < 0 || pages == 0)
        return QStringLiteral("not measured") + (f.error.isEmpty() ? QString() : QStringLiteral(" (") + f.error + ')');
    return QStringLiteral("%1 KiB RSS, %2 threads, %3 fds per page; %4 pages opened in %5 ms")
        .arg(double(f.loaded.rssKiB - f.empty.rssKiB) / pages, 0, 'f', 1)
        .arg(double(f.loaded.threads - f.empty.threads) / pages, 0, 'f', 2)
        .arg(double(f.loaded.fds - f.empty.fds) / pages, 0, 'f', 2)
        .arg(pages)
        .arg(f.openMs);
}

void printIdleTable(const IdleFigures& porthole, const IdleFigures& baseline, int pages)
{
    ReportTable table({{QStringLiteral("server process"), QStringLiteral("VmRSS"), QStringLiteral("threads"),
                        QStringLiteral("fds")}});
    addIdleRows(&table, QStringLiteral("Porthole"), porthole, pages);
    addIdleRows(&table, QStringLiteral("echo baseline"), baseline, pages);
    std::printf("Server processes with idle pages (each page connected and answered webconnect)\n%s",
                qPrintable(table.toText()));
    std::printf("  Porthole:      %s\n", qPrintable(perPage(porthole, pages)));
    std::printf("  echo baseline: %s\n\n", qPrintable(perPage(baseline, pages)));
}

// Porthole logs a few routine lines per connection; anything else in its
// output is worth a look after a load run.
QStringList unusualLogLines(const QString& log, int* lineCount)
{
    static const QRegularExpression routine(
        QStringLiteral("^(add valid path:.*|server start (begin|end)|\\d+)$"));
    QMap<QString, int> unusual;
    *lineCount = 0;
    for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        ++*lineCount;
        if (!routine.match(line).hasMatch())
            ++unusual[line.left(160)];
    }
    QStringList out;
    for (auto it = unusual.cbegin(); it != unusual.cend() && out.size() < 8; ++it)
        out.append(QStringLiteral("%1x  %2").arg(it.value()).arg(it.key()));
    return out;
}

void printProcessNotes(ChildService& porthole, const QString& portholeStop, const QString& echoStop,
                       const QStringList& errors)
{
    int lines = 0;
    const QStringList unusual = unusualLogLines(porthole.logText(), &lines);
    std::printf("Notes\n");
    std::printf("  Porthole %s; echo baseline %s\n", qPrintable(portholeStop), qPrintable(echoStop));
    std::printf("  Porthole output: %d lines, %d distinct non-routine\n", lines, int(unusual.size()));
    for (const QString& line : unusual)
        std::printf("    %s\n", qPrintable(line));
    for (const QString& error : errors)
        std::printf("  error: %s\n", qPrintable(error));
}

void collectErrors(const QString& what, const RunResult& r, QStringList* errors)
{
    if (!r.ok)
        errors->append(what + QStringLiteral(": ") + r.error);
    else if (r.unexpectedReplies > 0)
        errors->append(QStringLiteral("%1: %2 replies matched no request in flight").arg(what).arg(r.unexpectedReplies));
}

// ---- the run ----------------------------------------------------------------

int runBench(const BenchOptions& options)
{
    g_clock.start();
    const rlim_t fdLimit = raiseFileLimit();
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
    const IdleFigures portholeIdle = measureIdle(porthole, options.idlePages, true);
    const IdleFigures echoIdle = measureIdle(echo, options.idlePages, false);

    QList<LatencyRow> rows;
    QStringList errors;
    for (int pages : options.pageCounts) {
        LatencyRow row;
        row.pages = pages;
        row.porthole = measureRoundTrips(porthole, pages, options, true);
        row.baseline = measureRoundTrips(echo, pages, options, false);
        collectErrors(QStringLiteral("Porthole, %1 pages").arg(pages), row.porthole, &errors);
        collectErrors(QStringLiteral("baseline, %1 pages").arg(pages), row.baseline, &errors);
        rows.append(row);
    }
    for (const IdleFigures* f : {&portholeIdle, &echoIdle})
        if (!f->error.isEmpty())
            errors.append(QStringLiteral("idle pages: ") + f->error);

    const QString portholeStop = porthole.stop();
    const QString echoStop = echo.stop();
    progress(QStringLiteral("done"));

    printHeader(options, porthole, echo, fdLimit);
    printLatencyTable(rows);
    printIdleTable(portholeIdle, echoIdle, options.idlePages);
    printProcessNotes(porthole, portholeStop, echoStop, errors);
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
