#include "VideoBenchReport.h"

#include "ReportTable.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

const QString kNone = QStringLiteral("-");

QString number(double value, int decimals)
{
    return value < 0 ? kNone : QString::number(value, 'f', decimals);
}

QString ratio(double porthole, double baseline)
{
    if (porthole < 0 || baseline <= 0)
        return kNone;
    return QString::number(porthole / baseline, 'f', 2) + QStringLiteral("x");
}

QVector<double> measured(const QVector<double>& values)
{
    QVector<double> out;
    for (double v : values)
        if (v >= 0)
            out.append(v);
    return out;
}

double worst(const QVector<double>& values)
{
    const QVector<double> m = measured(values);
    return m.isEmpty() ? -1 : *std::max_element(m.begin(), m.end());
}

// CPU in percent of one core, per stream.
double cpuPerStream(const SideFigures& f)
{
    return f.ran && f.cpuCoreShare >= 0 && f.streams > 0 ? f.cpuCoreShare * 100.0 / f.streams : -1;
}

double memoryPerStreamMiB(const SideFigures& f, qint64 idleKiB, qint64 playKiB)
{
    if (!f.ran || idleKiB < 0 || playKiB < 0 || f.streams <= 0)
        return -1;
    return double(playKiB - idleKiB) / 1024.0 / f.streams;
}

// "measured/expected" when some streams gave no figure.
QString countNote(const QVector<double>& values)
{
    const int got = measured(values).size();
    return got == values.size() ? QString() : QStringLiteral(" (%1/%2)").arg(got).arg(values.size());
}

void addFigure(ReportTable* table, const QString& name, double porthole, double baseline, int decimals,
               const QString& portholeNote = QString(), const QString& baselineNote = QString())
{
    table->addRow({QStringLiteral("  ") + name, number(porthole, decimals) + portholeNote,
                   number(baseline, decimals) + baselineNote, ratio(porthole, baseline)});
}

double threadsFor(const SideFigures& f)
{
    return f.ran && f.threads >= 0 && f.idleThreads >= 0 ? f.threads - f.idleThreads : -1;
}

} // namespace

namespace VideoBenchReport {

double percentile(QVector<double> values, double q)
{
    values = measured(values);
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const int rank = std::max(1, int(std::ceil(q * values.size())));
    return values.at(std::min(rank, int(values.size())) - 1);
}

void printHeader(const VideoRunInfo& info)
{
    std::printf("porthole_video_bench, %s\n", qPrintable(info.date));
    std::printf("  machine     %s\n", qPrintable(info.machine));
    std::printf("  software    %s\n", qPrintable(info.versions));
    std::printf("  X server    Xvfb %s, 1280x720x24, no window manager\n", qPrintable(info.display));
    std::printf("  camera      %s\n", qPrintable(info.camera));
    std::printf("  Porthole    sink %s (getEngineSupport), first H.264 decoder %s; plugin window 1280x720, layout 16 "
                "(4x4 cells of 320x180), each sub-window %dx%d at +%d+%d in its cell; transport tcp\n",
                qPrintable(info.portholeSink), qPrintable(info.decoder), info.surface.width(), info.surface.height(),
                info.surface.x(), info.surface.y());
    std::printf("  baseline    one gst-launch-1.0 process per stream, its window moved onto a sub-window's spot:\n"
                "              gst-launch-1.0 %s\n",
                qPrintable(info.baselineExample));
    std::printf("  figures     %d starts of all N streams, then CPU over a %d s window, then %d colour switches, per N "
                "and side; ratio = Porthole / gst-launch\n",
                info.starts, info.durationS, info.switches);
    if (info.otherShare >= 0)
        std::printf("  beside      other processes took %.1f %% of the machine's CPU time during the run, steal %.1f %%\n",
                    info.otherShare * 100.0, info.stealShare * 100.0);
    std::printf("\n");
}

void printFigures(const QList<CountRow>& rows)
{
    ReportTable table({{QStringLiteral("figure"), QStringLiteral("Porthole"), QStringLiteral("gst-launch"),
                        QStringLiteral("ratio")}});
    for (const CountRow& row : rows) {
        const SideFigures& p = row.porthole;
        const SideFigures& b = row.baseline;
        table.addRow({QStringLiteral("N = %1%2").arg(row.streams).arg(row.overlay == QLatin1String("none") || row.overlay.isEmpty() ? QString() : QStringLiteral(", ") + row.overlay)});
        addFigure(&table, QStringLiteral("first picture on screen, median ms"), percentile(p.firstPixelMs, 0.5),
                  percentile(b.firstPixelMs, 0.5), 0, countNote(p.firstPixelMs), countNote(b.firstPixelMs));
        addFigure(&table, QStringLiteral("  first start only, median ms"), percentile(p.firstRoundPixelMs, 0.5),
                  percentile(b.firstRoundPixelMs, 0.5), 0);
        addFigure(&table, QStringLiteral("first picture on screen, slowest ms"), worst(p.firstPixelMs),
                  worst(b.firstPixelMs), 0);
        addFigure(&table, QStringLiteral("  \"playing\" event, median ms"), percentile(p.firstEventMs, 0.5), -1, 0,
                  countNote(p.firstEventMs));
        addFigure(&table, QStringLiteral("  process spawned to pipeline PAUSED, median ms"), -1,
                  percentile(b.pipelineStartMs, 0.5), 0, QString(), countNote(b.pipelineStartMs));
        addFigure(&table, QStringLiteral("CPU per stream, % of a core"), cpuPerStream(p), cpuPerStream(b), 1);
        addFigure(&table, QStringLiteral("VmRSS per stream, MiB"), memoryPerStreamMiB(p, p.idleRssKiB, p.playRssKiB),
                  memoryPerStreamMiB(b, b.idleRssKiB, b.playRssKiB), 1);
        addFigure(&table, QStringLiteral("  PSS per stream, MiB"), memoryPerStreamMiB(p, p.idlePssKiB, p.playPssKiB),
                  memoryPerStreamMiB(b, b.idlePssKiB, b.playPssKiB), 1);
        if (p.restartedRssKiB >= 0 || b.restartedRssKiB >= 0)
            addFigure(&table, QStringLiteral("  VmRSS per stream after the last start, MiB"),
                      memoryPerStreamMiB(p, p.idleRssKiB, p.restartedRssKiB),
                      memoryPerStreamMiB(b, b.idleRssKiB, b.restartedRssKiB), 1);
        addFigure(&table, QStringLiteral("  threads for all streams"), threadsFor(p), threadsFor(b), 0);
        const auto timeouts = [](const SideFigures& f) {
            return f.switchTimeouts > 0 ? QStringLiteral(" (%1 lost)").arg(f.switchTimeouts) : QString();
        };
        addFigure(&table, QStringLiteral("switch to pixel, median ms"), percentile(p.switchMs, 0.5),
                  percentile(b.switchMs, 0.5), 0, timeouts(p), timeouts(b));
        addFigure(&table, QStringLiteral("switch to pixel, p90 ms"), percentile(p.switchMs, 0.9),
                  percentile(b.switchMs, 0.9), 0);
    }
    std::printf("%s\n", qPrintable(table.toText()));
    std::printf("First picture: from startPlay sent (Porthole) or the process spawned (gst-launch) to the\n"
                "stream's colour at the sub-window's centre, over all starts; Porthole's first start is its first\n"
                "playback since it started, the later ones follow a video.stop. CPU, memory and switches are\n"
                "measured on the first start. Per stream: VmRSS and PSS grown from the idle service (Porthole:\n"
                "plugin window up, GStreamer initialised), or all of the processes (gst-launch); threads\n"
                "likewise. Switch to pixel: from the \"color\" command written to the camera to the new colour\n"
                "at the sub-window's centre.\n\n");
}

void printLoad(const QList<CountRow>& rows)
{
    ReportTable table({{QStringLiteral("CPU in the window, % of a core"), QStringLiteral("Porthole"),
                        QStringLiteral("gst-launch")}});
    for (const CountRow& row : rows) {
        const auto share = [](const SideFigures& f, double value) {
            return f.ran && value >= 0 ? number(value * 100.0, 1) : kNone;
        };
        table.addRow({QStringLiteral("N = %1%2").arg(row.streams).arg(row.overlay == QLatin1String("none") || row.overlay.isEmpty() ? QString() : QStringLiteral(", ") + row.overlay)});
        table.addRow({QStringLiteral("  players, all streams"), share(row.porthole, row.porthole.cpuCoreShare),
                      share(row.baseline, row.baseline.cpuCoreShare)});
        table.addRow({QStringLiteral("  Porthole idle, before playing"), share(row.porthole, row.porthole.idleCoreShare),
                      kNone});
        table.addRow({QStringLiteral("  X server (Xvfb)"), share(row.porthole, row.porthole.xServerCoreShare),
                      share(row.baseline, row.baseline.xServerCoreShare)});
        table.addRow({QStringLiteral("  test camera"), share(row.porthole, row.porthole.cameraCoreShare),
                      share(row.baseline, row.baseline.cameraCoreShare)});
    }
    std::printf("%s\n", qPrintable(table.toText()));
}

void printThreads(const QList<CountRow>& rows)
{
    std::printf("CPU of the players' threads in the window, %% of a core, by thread name (digits as #):\n");
    for (const CountRow& row : rows)
        for (const SideFigures* f : {&row.porthole, &row.baseline}) {
            if (!f->ran)
                continue;
            QStringList parts;
            for (const auto& share : f->threadShares)
                if (share.second >= 0.001)
                    parts << QStringLiteral("%1 %2").arg(share.first).arg(share.second * 100.0, 0, 'f', 1);
            std::printf("  N=%d %s: %s\n", row.streams, f == &row.porthole ? "Porthole" : "gst-launch",
                        qPrintable(parts.join(QStringLiteral(", "))));
        }
    std::printf("\n");
}

void printNotes(const QList<CountRow>& rows, const QStringList& notes)
{
    QStringList all = notes;
    // A player that ended is noticed more than once.
    for (const CountRow& row : rows) {
        for (const QString& p : row.porthole.problems)
            all << QStringLiteral("Porthole, N=%1: %2").arg(row.streams).arg(p);
        for (const QString& p : row.baseline.problems)
            all << QStringLiteral("gst-launch, N=%1: %2").arg(row.streams).arg(p);
    }
    all.removeDuplicates();
    if (all.isEmpty())
        return;
    std::printf("notes:\n");
    for (const QString& note : all)
        std::printf("  %s\n", qPrintable(note));
}

void printProfileRows(const VideoRunInfo& info, const QList<ProfileRow>& rows, int countS)
{
    std::printf("porthole_video_bench --profile-rows, %s\n", qPrintable(info.date));
    std::printf("  camera: %s\n", qPrintable(info.camera));
    std::printf("  Porthole's sink %s, decoder %s, sub-window %dx%d\n", qPrintable(info.portholeSink),
                qPrintable(info.decoder), info.surface.width(), info.surface.height());
    std::printf("  gst-launch sides (stream s0):%s\n", qPrintable(info.baselineExample));
    std::printf("  %d colour switches per side; pictures of stream 0 counted for %d s by the numbers the camera "
                "writes into them; stall: the longest time one picture stayed on the screen (2 frame intervals = 80 ms)\n",
                info.switches, countS);
    if (info.otherShare >= 0)
        std::printf("  other processes used %.0f %% of the machine during the run (steal %.0f %%)\n",
                    info.otherShare * 100, info.stealShare * 100);
    for (const ProfileRow& row : rows) {
        const double floorMedian = percentile(row.floor.switchMs, 0.5);
        const double floorP90 = percentile(row.floor.switchMs, 0.9);
        std::printf("\nN=%d stream(s)\n", row.streams);
        ReportTable table({{QStringLiteral("side"), QStringLiteral("switch ms"), QStringLiteral(""),
                            QStringLiteral("to the floor"), QStringLiteral(""), QStringLiteral("pictures"),
                            QStringLiteral(""), QStringLiteral(""), QStringLiteral("longest"),
                            QStringLiteral("service")},
                           {QStringLiteral(""), QStringLiteral("median"), QStringLiteral("p90"), QStringLiteral("median"),
                            QStringLiteral("p90"), QStringLiteral("sent"), QStringLiteral("shown"),
                            QStringLiteral("skipped"), QStringLiteral("stall ms"), QStringLiteral("frames")}});
        const auto add = [&](const QString& name, const SideFigures& f) {
            const double median = percentile(f.switchMs, 0.5);
            const double p90 = percentile(f.switchMs, 0.9);
            const auto count = [](qint64 v) { return v < 0 ? kNone : QString::number(v); };
            table.addRow({name, number(median, 0), number(p90, 0), ratio(median, floorMedian), ratio(p90, floorP90),
                          count(f.picturesSent), count(f.picturesShown), count(f.picturesSkipped),
                          number(f.longestStallMs, 0), count(f.serviceFrames)});
        };
        add(QStringLiteral("floor (gst-launch)"), row.floor);
        add(QStringLiteral("Porthole live"), row.portholeLive);
        add(QStringLiteral("gst-launch live"), row.gstLive);
        add(QStringLiteral("Porthole smooth"), row.portholeSmooth);
        add(QStringLiteral("gst-launch smooth"), row.gstSmooth);
        std::printf("%s", qPrintable(table.toText()));
        const double live = percentile(row.portholeLive.switchMs, 0.5);
        const double gstLive = percentile(row.gstLive.switchMs, 0.5);
        const double smooth = percentile(row.portholeSmooth.switchMs, 0.5);
        const double gstSmooth = percentile(row.gstSmooth.switchMs, 0.5);
        std::printf("  Porthole to gst-launch with the same settings, median: live %s, smooth %s\n",
                    qPrintable(ratio(live, gstLive)), qPrintable(ratio(smooth, gstSmooth)));
        QStringList problems;
        const QList<QPair<QString, const SideFigures*>> sides{
            {QStringLiteral("floor"), &row.floor}, {QStringLiteral("Porthole live"), &row.portholeLive},
            {QStringLiteral("gst-launch live"), &row.gstLive}, {QStringLiteral("Porthole smooth"), &row.portholeSmooth},
            {QStringLiteral("gst-launch smooth"), &row.gstSmooth}};
        for (const auto& side : sides) {
            for (const QString& p : side.second->problems)
                problems << side.first + QStringLiteral(": ") + p;
            if (side.second->switchTimeouts > 0)
                problems << QStringLiteral("%1: %2 colour switch(es) never seen").arg(side.first).arg(side.second->switchTimeouts);
        }
        problems.removeDuplicates();
        for (const QString& p : problems)
            std::printf("  note: %s\n", qPrintable(p));
    }
}

} // namespace VideoBenchReport
