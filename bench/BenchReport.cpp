#include "BenchReport.h"

#include "BenchHost.h"
#include "ReportTable.h"

#include <QDateTime>

#include <cstdio>

namespace {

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

QStringList roundTripCells(const ServerRun& run)
{
    if (!run.ok)
        return {QStringLiteral("failed"), QString(), QString(), QString()};
    const RoundTripStats& s = run.stats;
    if (s.requests() == 0)
        return {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    return {micros(s.percentileNs(0.50)), micros(s.percentileNs(0.99)), QString::number(s.requestsPerSecond(), 'f', 0),
            QString::number(run.cpuUsPerRequest(), 'f', 1)};
}

QString sampleText(const ProcessSample& s)
{
    return QStringLiteral("%1, %2 threads, %3 fds").arg(mebibytes(s.rssKiB)).arg(s.threads).arg(s.fds);
}

QStringList sampleCells(const QString& name, const ProcessSample& s)
{
    return {name, mebibytes(s.rssKiB), QString::number(s.threads), QString::number(s.fds)};
}

void addIdleRows(ReportTable* table, const QString& server, const IdleFigures& f, int pages)
{
    table->addRow(sampleCells(server + QStringLiteral(", 0 pages"), f.empty));
    for (int i = 0; i < f.rounds.size(); ++i) {
        const QString round = f.rounds.size() > 1 ? QStringLiteral(" (round %1)").arg(i + 1) : QString();
        table->addRow(sampleCells(QStringLiteral("%1, %2 idle pages%3").arg(server).arg(pages).arg(round),
                                  f.rounds[i].loaded));
        table->addRow(sampleCells(QStringLiteral("%1, after they closed%2").arg(server, round),
                                  f.rounds[i].afterClose));
    }
}

// What one idle page costs the server, from the first round.
QString perPage(const IdleFigures& f, int pages)
{
    if (f.rounds.isEmpty() || pages == 0)
        return QStringLiteral("not measured") + (f.error.isEmpty() ? QString() : QStringLiteral(" (") + f.error + ')');
    const IdleRound& first = f.rounds.first();
    QStringList openTimes;
    for (const IdleRound& round : f.rounds)
        openTimes.append(QString::number(round.openMs));
    return QStringLiteral("%1 KiB RSS, %2 threads, %3 fds per page; %4 pages opened in %5 ms")
        .arg(double(first.loaded.rssKiB - f.empty.rssKiB) / pages, 0, 'f', 1)
        .arg(double(first.loaded.threads - f.empty.threads) / pages, 0, 'f', 2)
        .arg(double(first.loaded.fds - f.empty.fds) / pages, 0, 'f', 2)
        .arg(pages)
        .arg(openTimes.join(QStringLiteral(" / ")));
}

} // namespace

namespace BenchReport {

void printHeader(const RunSetting& s)
{
    const QString date = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm t"));
    std::printf("Porthole load benchmark\n");
    std::printf("  date       %s\n", qPrintable(date));
    std::printf("  machine    %s\n", qPrintable(BenchHost::machineText()));
    if (s.otherLoad >= 0)
        std::printf("  beside     other processes took %.1f%% of all CPU time during the run, the hypervisor\n"
                    "             %.1f%% (steal); more than a few percent skews the figures\n",
                    100 * s.otherLoad, 100 * s.stealLoad);
    std::printf("  service    %s (pid %lld, 127.0.0.1:%u)\n", qPrintable(s.executable), s.portholePid,
                s.portholePort);
    std::printf("  baseline   bare QWebSocketServer echo, one thread, child process (pid %lld, 127.0.0.1:%u)\n",
                s.echoPid, s.echoPort);
    std::printf("  clients    QWebSocket pages on the bench's main thread, all at once, one request in flight\n"
                "             each; per page and server %d timed window.getLocalServiceVersion round trips\n"
                "             in %d rounds that alternate between the servers; every round opens its pages\n"
                "             (system.webconnect) and starts with %d untimed round trips per page\n",
                s.requests, s.rounds, s.warmup);
    if (s.httpRequests > 0)
        std::printf("  HTTP       QTcpSocket clients on the bench's main thread, all at once, each doing its\n"
                    "             requests one after the other, each on a new connection; per transport and\n"
                    "             client count %d timed window.getLocalServiceVersion requests spread over\n"
                    "             the clients, in %d rounds that alternate POST and image; every round opens\n"
                    "             its clients (system.webconnect by POST) and starts with %d untimed requests\n"
                    "             per client\n",
                    s.httpRequests, s.rounds, s.warmup);
    std::printf("  fd limit   %llu (soft, raised to the hard limit; inherited by both servers)\n\n", s.fdLimit);
}

void printRoundTrips(const QList<LatencyRow>& rows)
{
    const QStringList measures{QStringLiteral("p50 us"), QStringLiteral("p99 us"), QStringLiteral("req/s"),
                               QStringLiteral("CPU us/req")};
    ReportTable table({
        {QString(), QString(), QStringLiteral("Porthole"), QString(), QString(), QString(),
         QStringLiteral("echo baseline"), QString(), QString(), QString(), QStringLiteral("Porthole/baseline"),
         QString()},
        QStringList{QStringLiteral("pages"), QStringLiteral("timed")} + measures + measures
            + QStringList{QStringLiteral("p50"), QStringLiteral("req/s")},
    });
    for (const LatencyRow& row : rows) {
        const RoundTripStats& p = row.porthole.stats;
        const RoundTripStats& b = row.baseline.stats;
        const bool both = row.porthole.ok && row.baseline.ok;
        table.addRow(QStringList{QString::number(row.pages), QString::number(p.requests())}
                     + roundTripCells(row.porthole) + roundTripCells(row.baseline)
                     + QStringList{both ? ratio(double(p.percentileNs(0.50)), double(b.percentileNs(0.50))) : QString(),
                                   both ? ratio(p.requestsPerSecond(), b.requestsPerSecond()) : QString()});
    }
    std::printf("Round trips of window.getLocalServiceVersion (latency in microseconds, over all rounds;\n"
                "req/s: timed round trips over the time they took; CPU: the server process's user+system\n"
                "time over the timed round trips, per round trip)\n%s\n",
                qPrintable(table.toText()));
}

void printHttpRoundTrips(const HttpFigures& http)
{
    ReportTable table({
        {QString(), QString(), QString(), QStringLiteral("Porthole")},
        {QStringLiteral("transport"), QStringLiteral("clients"), QStringLiteral("timed"), QStringLiteral("p50 us"),
         QStringLiteral("p99 us"), QStringLiteral("req/s"), QStringLiteral("CPU us/req")},
    });
    for (const HttpRow& row : http.rows)
        table.addRow(QStringList{HttpTransport::name(row.transport), QString::number(row.clients),
                                 QString::number(row.run.stats.requests())}
                     + roundTripCells(row.run));
    std::printf("HTTP requests of window.getLocalServiceVersion, each on a new connection (latency in\n"
                "microseconds from the connect to the last byte of the response, over all rounds; timed:\n"
                "verified replies; a request without one ends the run; req/s: verified replies over the\n"
                "time the timed runs took; CPU: Porthole's user+system time per timed request)\n%s",
                qPrintable(table.toText()));
    std::printf("  Porthole before the HTTP requests: %s; after: %s\n\n", qPrintable(sampleText(http.before)),
                qPrintable(sampleText(http.after)));
}

void printIdlePages(const IdleFigures& porthole, const IdleFigures& baseline, int pages)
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

void printNotes(const QString& portholeLog, const QString& portholeStop, const QString& echoStop,
                const QStringList& errors)
{
    int lines = 0;
    const QStringList unusual = ChildService::unusualLogLines(portholeLog, &lines);
    std::printf("Notes\n");
    std::printf("  Porthole %s; echo baseline %s\n", qPrintable(portholeStop), qPrintable(echoStop));
    std::printf("  Porthole output: %d lines, %d distinct non-routine\n", lines, int(unusual.size()));
    for (const QString& line : unusual)
        std::printf("    %s\n", qPrintable(line));
    for (const QString& error : errors)
        std::printf("  error: %s\n", qPrintable(error));
}

} // namespace BenchReport
