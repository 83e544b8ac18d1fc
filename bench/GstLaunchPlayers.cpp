#include "GstLaunchPlayers.h"

#include "EventWait.h"
#include "ProcStat.h"

#include <csignal>
#include <sys/prctl.h>

namespace {

// A gst-launch-1.0 that goes when the bench goes, however the bench ends.
class BoundProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

constexpr int kInterruptGraceMs = 3000;

} // namespace

GstLaunchPlayers::GstLaunchPlayers(const QProcessEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
{
}

GstLaunchPlayers::~GstLaunchPlayers()
{
    stop();
}

GstLaunchPlayers::Timing GstLaunchPlayers::timingOf(const QString& profile)
{
    if (profile == QLatin1String("live"))
        return Timing{0, false, QStringLiteral("slice")};
    if (profile == QLatin1String("floor"))
        return Timing{0, false, QString()};
    return Timing{200, true, QString()};
}

QStringList GstLaunchPlayers::pipeline(const QString& url, const Timing& timing, const QString& decoder,
                                       const QString& sink, const QSize& windowSize, bool autoplug)
{
    QStringList a{QStringLiteral("--no-position"),
                  QStringLiteral("rtspsrc"),
                  QStringLiteral("location=") + url,
                  QStringLiteral("protocols=tcp"),
                  QStringLiteral("latency=%1").arg(timing.latencyMs),
                  QStringLiteral("!")};
    if (autoplug) {
        // decodebin's decoder is out of reach of gst-launch's properties: it keeps its own threads.
        a << QStringLiteral("parsebin") << QStringLiteral("!") << QStringLiteral("tee") << QStringLiteral("!")
          << QStringLiteral("queue") << QStringLiteral("!") << QStringLiteral("decodebin") << QStringLiteral("!");
    } else {
        a << QStringLiteral("rtph264depay") << QStringLiteral("!") << QStringLiteral("h264parse")
          << QStringLiteral("!") << decoder;
        if (!timing.decoderThreads.isEmpty() && decoder.startsWith(QLatin1String("avdec_")))
            a << QStringLiteral("thread-type=") + timing.decoderThreads;
        a << QStringLiteral("!");
    }
    a << QStringLiteral("videoconvert") << QStringLiteral("!");
    if (sink == QLatin1String("ximagesink"))
        a << QStringLiteral("videoscale") << QStringLiteral("!")
          << QStringLiteral("video/x-raw,width=%1,height=%2,pixel-aspect-ratio=1/1")
                 .arg(windowSize.width())
                 .arg(windowSize.height())
          << QStringLiteral("!");
    a << sink;
    if (!timing.sync)
        a << QStringLiteral("sync=false");
    return a;
}

bool GstLaunchPlayers::start(int stream, const QStringList& arguments, QString* error)
{
    auto player = std::make_unique<Player>();
    player->stream = stream;
    player->process = std::make_unique<BoundProcess>();
    QProcess* process = player->process.get();
    Player* raw = player.get();
    process->setProcessEnvironment(m_environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyReadStandardOutput, this, [raw] {
        const QByteArray more = raw->process->readAllStandardOutput();
        if (!raw->pipelineStarted && (raw->output + more).contains("Setting pipeline to PAUSED")) {
            raw->pipelineStarted = true;
            raw->pipelineAt = Clock::now();
        }
        raw->output += more;
    });
    player->spawnedAt = Clock::now();
    process->start(QStringLiteral("gst-launch-1.0"), arguments);
    if (!process->waitForStarted(5000)) {
        *error = QStringLiteral("cannot start gst-launch-1.0: ") + process->errorString();
        return false;
    }
    player->pid = process->processId();
    m_players.push_back(std::move(player));
    return true;
}

QVector<qint64> GstLaunchPlayers::pids() const
{
    QVector<qint64> out;
    for (const auto& p : m_players)
        out << p->pid;
    return out;
}

qint64 GstLaunchPlayers::cpuTimeUs() const
{
    qint64 sum = 0;
    for (const auto& p : m_players) {
        const qint64 us = ProcStat::cpuTimeUs(p->pid);
        if (us < 0)
            return -1;
        sum += us;
    }
    return sum;
}

qint64 GstLaunchPlayers::rssKiB() const
{
    qint64 sum = 0;
    for (const auto& p : m_players) {
        const qint64 k = ProcStat::rssKiB(p->pid);
        if (k < 0)
            return -1;
        sum += k;
    }
    return sum;
}

qint64 GstLaunchPlayers::pssKiB() const
{
    qint64 sum = 0;
    for (const auto& p : m_players) {
        const qint64 k = ProcStat::pssKiB(p->pid);
        if (k < 0)
            return -1;
        sum += k;
    }
    return sum;
}

int GstLaunchPlayers::threads() const
{
    int sum = 0;
    for (const auto& p : m_players) {
        const int n = ProcStat::threads(p->pid);
        if (n < 0)
            return -1;
        sum += n;
    }
    return sum;
}

QStringList GstLaunchPlayers::ended() const
{
    QStringList out;
    for (const auto& p : m_players)
        if (p->process->state() == QProcess::NotRunning)
            out << QStringLiteral("gst-launch-1.0 of stream %1 ended (code %2); its output ends:\n%3")
                       .arg(p->stream)
                       .arg(p->process->exitCode())
                       .arg(QString::fromLocal8Bit(p->output.right(1500)));
    return out;
}

QString GstLaunchPlayers::stop()
{
    if (m_players.empty())
        return QString();
    int interrupted = 0;
    for (const auto& p : m_players)
        if (p->process->state() != QProcess::NotRunning) {
            ::kill(pid_t(p->pid), SIGINT);
            ++interrupted;
        }
    const auto allEnded = [this] {
        for (const auto& p : m_players)
            if (p->process->state() != QProcess::NotRunning)
                return false;
        return true;
    };
    EventWait::until(allEnded, kInterruptGraceMs);
    int killed = 0;
    for (const auto& p : m_players)
        if (p->process->state() != QProcess::NotRunning) {
            p->process->kill();
            p->process->waitForFinished(2000);
            ++killed;
        }
    const int total = int(m_players.size());
    m_players.clear();
    return QStringLiteral("%1 gst-launch-1.0: %2 ended on SIGINT, %3 killed after %4 ms")
        .arg(total)
        .arg(interrupted - killed)
        .arg(killed)
        .arg(kInterruptGraceMs);
}
