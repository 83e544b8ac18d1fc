#pragma once

// The baseline of the video bench: plain gst-launch-1.0 processes, one per
// stream (one pipeline each, as Porthole runs one pipeline per sub-window).
// Each is started with its own pipeline text, its output kept, and the time
// noted when it was spawned and when it began to run its pipeline ("Setting
// pipeline to PAUSED"). They die with the bench (SIGKILL on its death), and
// stop() ends them with SIGINT (gst-launch then shuts its pipeline down, and
// rtspsrc says TEARDOWN to the camera), SIGKILL for any that lingers.

#include <QList>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <chrono>
#include <memory>

class GstLaunchPlayers : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    struct Player {
        int stream = -1;
        std::unique_ptr<QProcess> process;
        qint64 pid = 0;
        Clock::time_point spawnedAt;
        Clock::time_point pipelineAt; // when it said it set its pipeline to PAUSED
        bool pipelineStarted = false;
        QByteArray output;
    };

    explicit GstLaunchPlayers(const QProcessEnvironment& environment, QObject* parent = nullptr);
    ~GstLaunchPlayers() override;

    // How a player times its pictures: rtspsrc's jitter buffer, whether the
    // sink waits for each picture's time, and the threads of a libav decoder
    // (empty: the decoder's own choice).
    struct Timing {
        int latencyMs = 200;
        bool sync = true;
        QString decoderThreads;
    };
    // The settings Porthole's play profiles ("live", "smooth") give a
    // stream, and "floor": no jitter buffer, no waiting, nothing else set.
    static Timing timingOf(const QString& profile);

    // The arguments of gst-launch-1.0 for one stream: rtspsrc over TCP with
    // that timing, then either depayloader, parser and the decoder, or
    // (autoplug) parsebin ! tee ! queue ! decodebin, then videoconvert and
    // the sink. "ximagesink" cannot scale, so the pictures are scaled to the
    // window size first (letterboxed, square pixels); other sinks scale
    // themselves to whatever size their window is given.
    static QStringList pipeline(const QString& url, const Timing& timing, const QString& decoder, const QString& sink,
                                const QSize& windowSize, bool autoplug);

    bool start(int stream, const QStringList& arguments, QString* error);
    const std::vector<std::unique_ptr<Player>>& players() const { return m_players; }
    QVector<qint64> pids() const;
    // Sums over all players; -1 when any could not be read.
    qint64 cpuTimeUs() const;
    qint64 rssKiB() const;
    qint64 pssKiB() const;
    int threads() const;
    // Players that have ended already, each with the end of its output.
    QStringList ended() const;
    // Ends them all; says how.
    QString stop();

private:
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<Player>> m_players;
};
