#include "SoakRun.h"

#include "BenchHost.h"
#include "CommandMix.h"
#include "EventWait.h"
#include "MixedLoad.h"
#include "PageGroup.h"
#include "SoakChecks.h"
#include "SoakOptions.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kPollMs = 50;

QElapsedTimer& runClock()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer;
}

// Progress goes to stderr so that stdout holds only the report.
void progress(const QString& message)
{
    std::fprintf(stderr, "[%6.1f s] %s\n", double(runClock().elapsed()) / 1000.0, qPrintable(message));
}

QString mib(qint64 kib)
{
    return QString::number(double(kib) / 1024.0, 'f', 1) + QStringLiteral(" MiB");
}

} // namespace

SoakRun::SoakRun(const SoakOptions& options)
    : m_options(options)
    , m_service(QStringLiteral("Porthole"))
{
    runClock();
}

bool SoakRun::start(QString* error)
{
    int nextPort = m_options.portStart;
    const quint16 port = BenchHost::pickFreePort(&nextPort);
    if (port == 0) {
        *error = QStringLiteral("no free loopback port");
        return false;
    }
    if (!m_service.startPorthole(m_options.service, port, error)
        || !m_service.waitUntilAccepting(kStartTimeoutMs, error))
        return false;
    m_results.started = m_service.sample();
    progress(QStringLiteral("Porthole running, pid %1, 127.0.0.1:%2").arg(m_service.pid()).arg(port));

    // Every command and transport once, so that what the service creates on
    // first use (and keeps) is part of the baseline, not counted as growth.
    SoakOptions warmUp = m_options;
    warmUp.pages = 1;
    warmUp.requests = 2 * CommandMix::kKinds;
    warmUp.window = 2;
    warmUp.postPages = 1;
    warmUp.imagePages = 1;
    MixedLoad load(warmUp, m_service);
    const MixedFigures figures = load.run();
    if (!figures.error.isEmpty()) {
        m_results.warmUpError = figures.error;
        *error = QStringLiteral("warm-up: ") + figures.error;
        return false;
    }
    // Start-up work (the video library loads its plugins on a thread of its
    // own) ends by itself: the baseline is taken once the counts hold still.
    m_results.baseline = m_service.settledSample(kBaselineTimeoutMs);
    progress(QStringLiteral("idle baseline: %1 threads, %2 fds, %3")
                 .arg(m_results.baseline.threads)
                 .arg(m_results.baseline.fds)
                 .arg(mib(m_results.baseline.rssKiB)));
    return true;
}

IdleSample SoakRun::waitForIdle() const
{
    QElapsedTimer timer;
    timer.start();
    IdleSample idle;
    for (;;) {
        idle.sample = m_service.sample();
        idle.reached = idle.sample.threads >= 0 && idle.sample.threads <= m_results.baseline.threads
            && idle.sample.fds <= m_results.baseline.fds;
        if (idle.reached || timer.elapsed() >= m_options.settleMs)
            break;
        EventWait::pause(kPollMs);
    }
    idle.waitedMs = timer.elapsed();
    return idle;
}

WaveFigures SoakRun::runWave(int wave)
{
    WaveFigures f;
    f.wave = wave;
    f.connections = m_options.waveSize;
    QElapsedTimer timer;
    timer.start();
    {
        PageGroup group(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_service.port())), true);
        // Each connection: webconnect (when it opens), one request, then it closes.
        if (group.open(m_options.waveSize, kWaveTimeoutMs, &f.error))
            group.warmUp(1, kWaveTimeoutMs, &f.error);
        f.completed = group.finishedClients();
        f.unexpected = group.unexpectedReplies();
        if (!group.closeAll(kWaveTimeoutMs) && f.error.isEmpty())
            f.error = QStringLiteral("connections did not close within %1 ms").arg(kWaveTimeoutMs);
    }
    f.ms = timer.elapsed();
    f.idle = waitForIdle();
    return f;
}

void SoakRun::runWaves()
{
    for (int wave = 1; wave <= m_options.waves && m_service.isRunning(); ++wave) {
        m_results.waves.append(runWave(wave));
        const WaveFigures& f = m_results.waves.last();
        progress(QStringLiteral("wave %1/%2: %3 of %4 connections answered in %5 ms; idle after %6 ms: "
                                "%7 threads, %8 fds, %9%10")
                     .arg(wave)
                     .arg(m_options.waves)
                     .arg(f.completed)
                     .arg(f.connections)
                     .arg(f.ms)
                     .arg(f.idle.waitedMs)
                     .arg(f.idle.sample.threads)
                     .arg(f.idle.sample.fds)
                     .arg(mib(f.idle.sample.rssKiB))
                     .arg(f.error.isEmpty() ? QString() : QStringLiteral("; ") + f.error));
    }
}

void SoakRun::runMixed()
{
    if (!m_service.isRunning())
        return;
    m_results.mixedBefore = m_service.sample();
    progress(QStringLiteral("mixed load: %1 WebSocket pages x %2 requests (%3 in flight each), %4 POST and %5 image "
                            "pages (%6 packages a request), each with a long poll")
                 .arg(m_options.pages)
                 .arg(m_options.requests)
                 .arg(m_options.window)
                 .arg(m_options.postPages)
                 .arg(m_options.imagePages)
                 .arg(m_options.imagePackages));
    MixedLoad load(m_options, m_service);
    m_results.mixed = load.run();
    m_results.mixed.idle = waitForIdle();
    const MixedFigures& f = m_results.mixed;
    progress(QStringLiteral("mixed load done in %1 ms%2; idle after %3 ms: %4 threads, %5 fds, %6")
                 .arg(f.webSocket.ms)
                 .arg(f.error.isEmpty() ? QString() : QStringLiteral(" (") + f.error + QLatin1Char(')'))
                 .arg(f.idle.waitedMs)
                 .arg(f.idle.sample.threads)
                 .arg(f.idle.sample.fds)
                 .arg(mib(f.idle.sample.rssKiB)));
}

void SoakRun::stop()
{
    m_results.runningAtEnd = m_service.isRunning();
    m_results.stopDescription = m_service.stop();
    m_results.log = m_service.logText();
    progress(QStringLiteral("Porthole ") + m_results.stopDescription);
}

void SoakRun::judge(SoakChecks* checks) const
{
    const SoakResults& r = m_results;
    const ProcessSample& base = r.baseline;

    if (m_options.waves > 0) {
        int connections = 0;
        int completed = 0;
        int unexpected = 0;
        QStringList errors;
        QStringList threadWaves;
        QStringList fdWaves;
        QStringList rssWaves;
        qint64 slowest = 0;
        qint64 maxRss = 0;
        const qint64 rssLimit = base.rssKiB + m_options.rssBoundKiB(m_options.waveSize);
        for (const WaveFigures& w : r.waves) {
            connections += w.connections;
            completed += w.completed;
            unexpected += w.unexpected;
            if (!w.error.isEmpty())
                errors.append(QStringLiteral("wave %1: %2").arg(w.wave).arg(w.error));
            if (w.idle.sample.threads > base.threads)
                threadWaves.append(QStringLiteral("%1 (%2)").arg(w.wave).arg(w.idle.sample.threads));
            if (w.idle.sample.fds > base.fds)
                fdWaves.append(QStringLiteral("%1 (%2)").arg(w.wave).arg(w.idle.sample.fds));
            if (w.idle.sample.rssKiB > rssLimit)
                rssWaves.append(QStringLiteral("%1 (%2)").arg(w.wave).arg(mib(w.idle.sample.rssKiB)));
            slowest = std::max(slowest, w.idle.waitedMs);
            maxRss = std::max(maxRss, w.idle.sample.rssKiB);
        }
        const int expected = m_options.waves * m_options.waveSize;
        checks->add(QStringLiteral("waves: every connection answered its webconnect and its request"),
            completed == expected && errors.isEmpty(),
            QStringLiteral("%1 of %2 connections%3")
                .arg(completed)
                .arg(expected)
                .arg(errors.isEmpty() ? QString() : QStringLiteral("; ") + errors.first()));
        checks->add(QStringLiteral("waves: no text that answered no request"), unexpected == 0,
            QStringLiteral("%1 such texts").arg(unexpected));
        checks->add(QStringLiteral("waves: threads back to the baseline (%1) within %2 ms after every wave")
                        .arg(base.threads)
                        .arg(m_options.settleMs),
            threadWaves.isEmpty() && r.waves.size() == m_options.waves,
            threadWaves.isEmpty()
                ? QStringLiteral("slowest return %1 ms").arg(slowest)
                : QStringLiteral("still above after waves ") + threadWaves.join(QStringLiteral(", ")));
        checks->add(QStringLiteral("waves: descriptors back to the baseline (%1) within %2 ms after every wave")
                        .arg(base.fds)
                        .arg(m_options.settleMs),
            fdWaves.isEmpty() && r.waves.size() == m_options.waves,
            fdWaves.isEmpty() ? QString()
                              : QStringLiteral("still above after waves ") + fdWaves.join(QStringLiteral(", ")));
        checks->add(QStringLiteral("waves: VmRSS after every wave at most the baseline + %1 (%2)")
                        .arg(mib(rssLimit - base.rssKiB), mib(rssLimit)),
            rssWaves.isEmpty() && r.waves.size() == m_options.waves,
            rssWaves.isEmpty()
                ? QStringLiteral("highest %1 (baseline + %2)").arg(mib(maxRss), mib(maxRss - base.rssKiB))
                : QStringLiteral("above after waves ") + rssWaves.join(QStringLiteral(", ")));
        // A leak grows with every wave; memory kept for reuse levels off.
        if (r.waves.size() >= 4) {
            const WaveFigures& middle = r.waves.at(r.waves.size() / 2 - 1);
            const qint64 growth = r.waves.last().idle.sample.rssKiB - middle.idle.sample.rssKiB;
            checks->add(QStringLiteral("waves: VmRSS levels off: at most %1 MiB more after wave %2 than after wave %3")
                            .arg(SoakOptions::kRssLateGrowthMiB)
                            .arg(r.waves.last().wave)
                            .arg(middle.wave),
                growth <= qint64(SoakOptions::kRssLateGrowthMiB) * 1024, QStringLiteral("%1 more").arg(mib(growth)));
        }
    }

    const MixedFigures& m = r.mixed;
    checks->add(QStringLiteral("mixed load: set up and ended"), m.error.isEmpty(), m.error);
    const QList<const TransportFigures*> transports{&m.webSocket, &m.post, &m.image};
    const auto summary = [&](qint64 TransportFigures::*field) {
        QStringList parts;
        qint64 total = 0;
        QString first;
        for (const TransportFigures* t : transports) {
            if (t->pages == 0)
                continue;
            parts.append(QStringLiteral("%1 %2").arg(t->name).arg(t->*field));
            total += t->*field;
            if (t->*field > 0 && first.isEmpty())
                first = t->firstProblem;
        }
        return qMakePair(total,
            parts.join(QStringLiteral(", ")) + (first.isEmpty() ? QString() : QStringLiteral("; first: ") + first));
    };
    const qint64 expected = qint64(m_options.pages) * m_options.requests;
    checks->add(QStringLiteral("mixed load: every WebSocket request sent and answered (%1 x %2)")
                    .arg(m_options.pages)
                    .arg(m_options.requests),
        m.webSocket.sent == expected && m.webSocket.answered == expected,
        QStringLiteral("%1 sent, %2 answered").arg(m.webSocket.sent).arg(m.webSocket.answered));
    const auto lost = summary(&TransportFigures::lost);
    checks->add(QStringLiteral("mixed load: no request or poll lost"), lost.first == 0, lost.second);
    const auto crossed = summary(&TransportFigures::crossed);
    checks->add(
        QStringLiteral("mixed load: no reply reached another page or request"), crossed.first == 0, crossed.second);
    const auto wrong = summary(&TransportFigures::wrong);
    checks->add(QStringLiteral("mixed load: every reply is the one its command gives, every poll \"timeout\""),
        wrong.first == 0, wrong.second);
    const auto repeated = summary(&TransportFigures::repeated);
    checks->add(QStringLiteral("mixed load: no request answered twice"), repeated.first == 0, repeated.second);
    const int httpPages = m.post.pages + m.image.pages;
    if (httpPages > 0) {
        const bool pollsEverywhere = m.post.polls >= m.post.pages && m.image.polls >= m.image.pages;
        checks->add(
            QStringLiteral("mixed load: every HTTP page left with system.disconnect, which ended its held poll"),
            m.post.leftCleanly + m.image.leftCleanly == httpPages && pollsEverywhere,
            QStringLiteral("%1 of %2 pages left; polls answered \"timeout\": POST %3, image %4")
                .arg(m.post.leftCleanly + m.image.leftCleanly)
                .arg(httpPages)
                .arg(m.post.polls)
                .arg(m.image.polls));
    }
    // The memory of the waves' connections stays with the process and serves the mixed load's.
    const int atOnce = std::max(m_options.waves > 0 ? m_options.waveSize : 0, m_options.mixedConnections());
    const qint64 mixedLimit = base.rssKiB + m_options.rssBoundKiB(atOnce);
    checks->add(QStringLiteral("mixed load: threads back to the baseline (%1) within %2 ms")
                    .arg(base.threads)
                    .arg(m_options.settleMs),
        m.idle.sample.threads >= 0 && m.idle.sample.threads <= base.threads,
        QStringLiteral("%1 threads after %2 ms").arg(m.idle.sample.threads).arg(m.idle.waitedMs));
    checks->add(QStringLiteral("mixed load: descriptors back to the baseline (%1) within %2 ms")
                    .arg(base.fds)
                    .arg(m_options.settleMs),
        m.idle.sample.fds >= 0 && m.idle.sample.fds <= base.fds,
        QStringLiteral("%1 descriptors").arg(m.idle.sample.fds));
    checks->add(QStringLiteral("mixed load: VmRSS afterwards at most the baseline + %1 (%2)")
                    .arg(mib(mixedLimit - base.rssKiB), mib(mixedLimit)),
        m.idle.sample.rssKiB >= 0 && m.idle.sample.rssKiB <= mixedLimit,
        QStringLiteral("%1 (baseline + %2)").arg(mib(m.idle.sample.rssKiB), mib(m.idle.sample.rssKiB - base.rssKiB)));

    const int refusals = int(r.log.count(QStringLiteral("connection refused")));
    checks->add(QStringLiteral("no connection refused by the service"), refusals == 0,
        QStringLiteral("%1 refusals in its log").arg(refusals));
    checks->add(QStringLiteral("service running to the end and quitting on SIGTERM"),
        r.runningAtEnd && r.stopDescription.startsWith(QStringLiteral("quit on SIGTERM with code 0")),
        r.stopDescription);
}
