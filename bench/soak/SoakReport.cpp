#include "SoakReport.h"

#include "BenchHost.h"
#include "ReportTable.h"
#include "SoakChecks.h"
#include "SoakOptions.h"

#include <QDateTime>

#include <cstdio>

namespace {

QString mib(qint64 kib)
{
    return kib < 0 ? QStringLiteral("?") : QString::number(double(kib) / 1024.0, 'f', 1);
}

QString perSecond(qint64 count, qint64 ms)
{
    return ms > 0 ? QString::number(double(count) * 1000.0 / double(ms), 'f', 0) : QStringLiteral("-");
}

QString change(qint64 before, qint64 after)
{
    return QStringLiteral("%1 -> %2").arg(before).arg(after);
}

QString rssChange(qint64 before, qint64 after)
{
    return mib(before) + QStringLiteral(" -> ") + mib(after);
}

void printHeader(const SoakOptions& o, const SoakReport::Setting& s)
{
    std::printf("Porthole soak\n");
    std::printf(
        "  date       %s\n", qPrintable(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm t"))));
    std::printf("  machine    %s\n", qPrintable(BenchHost::machineText()));
    if (s.otherLoad >= 0)
        std::printf("  beside     other processes took %.1f%% of all CPU time during the run, the hypervisor %.1f%%\n",
            100 * s.otherLoad, 100 * s.stealLoad);
    std::printf("  service    %s (pid %lld, 127.0.0.1:%u, descriptor limit %llu)\n", qPrintable(o.service), s.pid,
        s.port, s.fdLimit);
    std::printf("  waves      %d waves of %d WebSocket connections open together; each: system.webconnect,\n"
                "             one window.getLocalServiceVersion, close\n",
        o.waves, o.waveSize);
    std::printf("  mixed      %d WebSocket pages x %d requests, %d in flight per page; %d POST pages and %d\n"
                "             image pages (%d packages a request), one request at a time and a held long poll\n"
                "             each; commands in turn: window.getLocalServiceVersion, window.showWnd (no\n"
                "             plugin window), video.getDownloadStatus (no such job), video.deleteDownloadFile\n",
        o.pages, o.requests, o.window, o.postPages, o.imagePages, o.imagePackages);
    std::printf("  idle       after every wave and phase, /proc is polled every 50 ms for up to %d ms until\n"
                "             threads and descriptors are back at the baseline; VmRSS is read then\n",
        o.settleMs);
    if (o.rssBoundMiB >= 0)
        std::printf("  memory     VmRSS of the idle service at most the baseline + %d MiB\n", o.rssBoundMiB);
    else
        std::printf("  memory     VmRSS of the idle service at most the baseline + %d MiB + %d KiB for every\n"
                    "             connection that was open at once (most of what a connection costs stays\n"
                    "             with the process for the next ones)\n",
            SoakOptions::kRssMarginMiB, SoakOptions::kRssPerConnectionKiB);
    std::printf("  run time   %.1f s\n\n", double(s.runMs) / 1000.0);
}

void printWaves(const SoakResults& r)
{
    if (r.waves.isEmpty())
        return;
    ReportTable table({{QStringLiteral("wave"), QStringLiteral("answered"), QStringLiteral("conn/s"),
        QStringLiteral("idle after ms"), QStringLiteral("threads"), QStringLiteral("fds"), QStringLiteral("VmRSS MiB"),
        QStringLiteral("above baseline")}});
    table.addRow({QStringLiteral("baseline"), QString(), QString(), QString(), QString::number(r.baseline.threads),
        QString::number(r.baseline.fds), mib(r.baseline.rssKiB), QString()});
    for (const WaveFigures& w : r.waves)
        table.addRow({QString::number(w.wave), QStringLiteral("%1/%2").arg(w.completed).arg(w.connections),
            perSecond(w.connections, w.ms), QString::number(w.idle.waitedMs), QString::number(w.idle.sample.threads),
            QString::number(w.idle.sample.fds), mib(w.idle.sample.rssKiB),
            mib(w.idle.sample.rssKiB - r.baseline.rssKiB)});
    std::printf("Waves of WebSocket connections (conn/s: connections over the time from the first connect to the\n"
                "last close; the service read once idle)\n%s\n",
        qPrintable(table.toText()));
}

void printPhases(const SoakOptions& o, const SoakResults& r)
{
    ReportTable table({{QStringLiteral("phase"), QStringLiteral("requests"), QStringLiteral("per s"),
        QStringLiteral("lost"), QStringLiteral("crossed"), QStringLiteral("wrong"), QStringLiteral("threads"),
        QStringLiteral("fds"), QStringLiteral("VmRSS MiB")}});
    const ProcessSample& base = r.baseline;
    if (!r.waves.isEmpty()) {
        qint64 connections = 0;
        qint64 completed = 0;
        qint64 unexpected = 0;
        qint64 ms = 0;
        for (const WaveFigures& w : r.waves) {
            connections += w.connections;
            completed += w.completed;
            unexpected += w.unexpected;
            ms += w.ms;
        }
        const ProcessSample& after = r.waves.last().idle.sample;
        table.addRow({QStringLiteral("waves: %1 x %2 connections").arg(r.waves.size()).arg(o.waveSize),
            QString::number(connections), perSecond(connections, ms) + QStringLiteral(" conn"),
            QString::number(connections - completed), QString::number(unexpected), QStringLiteral("0"),
            change(base.threads, after.threads), change(base.fds, after.fds), rssChange(base.rssKiB, after.rssKiB)});
    }
    const MixedFigures& m = r.mixed;
    const ProcessSample& before = r.mixedBefore;
    const ProcessSample& after = m.idle.sample;
    bool first = true;
    for (const TransportFigures* t : {&m.webSocket, &m.post, &m.image}) {
        if (t->pages == 0)
            continue;
        QStringList row{QStringLiteral("mixed: %1, %2 pages").arg(t->name).arg(t->pages), QString::number(t->sent),
            perSecond(t->answered, t->ms), QString::number(t->lost), QString::number(t->crossed),
            QString::number(t->wrong + t->repeated)};
        if (first)
            row += QStringList{change(before.threads, after.threads), change(before.fds, after.fds),
                rssChange(before.rssKiB, after.rssKiB)};
        table.addRow(row);
        first = false;
    }
    if (m.post.pages + m.image.pages > 0)
        table.addRow({QStringLiteral("mixed: long polls"), QString::number(m.post.polls + m.image.polls), QString(),
            QString::number(m.post.pollsLost + m.image.pollsLost), QString(),
            QString::number(m.post.pollsWrong + m.image.pollsWrong)});
    table.addRow({QStringLiteral("mixed: highest while loaded"), QString(), QString(), QString(), QString(), QString(),
        QString::number(m.peak.threads), QString::number(m.peak.fds), mib(m.peak.rssKiB)});
    std::printf("Phases (per s: answered requests, or connections, over the time the phase took; lost: no reply;\n"
                "crossed: a reply that reached another page or request; wrong: not the reply of its command, or\n"
                "a second one; threads, fds, VmRSS: before -> after, the service idle both times)\n%s",
        qPrintable(table.toText()));
    std::printf("  HTTP connections in the mixed load: POST %lld, image %lld (packages and polls included)\n\n",
        m.post.exchanges, m.image.exchanges);
}

void printNotes(const SoakResults& r)
{
    int lines = 0;
    const QStringList unusual = ChildService::unusualLogLines(r.log, &lines);
    std::printf("Notes\n");
    std::printf("  at start: %d threads, %d fds, %s MiB; Porthole %s\n", r.started.threads, r.started.fds,
        qPrintable(mib(r.started.rssKiB)), qPrintable(r.stopDescription));
    std::printf("  Porthole output: %d lines, %d distinct non-routine\n", lines, int(unusual.size()));
    for (const QString& line : unusual)
        std::printf("    %s\n", qPrintable(line));
    std::printf("\n");
}

} // namespace

namespace SoakReport {

void print(const SoakOptions& options, const Setting& setting, const SoakResults& results, const SoakChecks& checks)
{
    printHeader(options, setting);
    printWaves(results);
    printPhases(options, results);
    printNotes(results);
    std::printf("Checks\n%s", qPrintable(checks.toText()));
}

} // namespace SoakReport
