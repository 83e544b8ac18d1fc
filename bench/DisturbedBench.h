#pragma once

// The video bench's disturbed rows (--disturbed): one stream played by
// Porthole in each play profile ("live", "smooth") over UDP and TCP, on a
// clean network and with the test camera's network disturbances (its "net"
// commands: 20 ± 10 ms delay variation, 1 % packet loss, one 500 ms stall).
// For each: the latency from a colour switch at the camera to the changed
// pixel (median, p90), pictures the camera sent against pictures Porthole
// showed, the longest time without a new picture, and after the stall the
// time until a colour switch shows as fast as on the clean network again.

#include <QList>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

class CameraProcess;
class ForeignClient;

struct DisturbedRow {
    QString profile;   // "live", "smooth"
    QString transport; // "udp", "tcp"
    QString condition; // "clean", "jitter", "loss", "stall"
    QVector<double> switchMs;
    int switchTimeouts = 0;
    qint64 picturesSent = -1;  // by the camera in the window
    qint64 picturesShown = -1; // by Porthole in the same window
    qint64 keyFrameRequests = -1; // RTCP PLI/FIR the camera received in the window
    double longestGapMs = -1;  // between two pictures shown (sampled every ~20 ms)
    double recoveryMs = -1;    // stall only: from the stall's end to the first switch at the clean pace
    QStringList problems;
};

class DisturbedBench
{
public:
    struct Setup {
        QString executable;              // Porthole
        QProcessEnvironment environment; // for Porthole
        ForeignClient* screen = nullptr;
        CameraProcess* camera = nullptr;
        QString mount;                   // the camera's stream to play
        quint32 colour = 0;              // its colour now (0xRRGGBB)
        QRect screenRect;                // the browser stand-in covers it
        int windowS = 8;                 // measured seconds per row
        QStringList profiles{QStringLiteral("live"), QStringLiteral("smooth")};
        QStringList transports{QStringLiteral("udp"), QStringLiteral("tcp")};
        QStringList conditions{QStringLiteral("clean"), QStringLiteral("jitter"), QStringLiteral("loss"),
                               QStringLiteral("stall")};
    };

    explicit DisturbedBench(const Setup& setup);
    QList<DisturbedRow> run();
    // The camera command that sets a condition up ("" for clean).
    static QString conditionCommand(const QString& condition, const QString& mount);
    static void print(const QList<DisturbedRow>& rows, const Setup& setup);

private:
    void measure(class VideoPage& page, DisturbedRow* row, double cleanMedianMs);
    // The camera's count of that figure in its "net" report ("pictures",
    // "keyframe-requests"); -1 when it did not answer.
    qint64 cameraFigure(DisturbedRow* row, const QString& figure);

    Setup m_setup;
};
