#pragma once

// What the video bench measures, per stream count and side (Porthole or the
// gst-launch-1.0 baseline), and what it tells about the run as a whole.

#include <QList>
#include <QPair>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

struct SideFigures {
    bool ran = false;
    int streams = 0;
    // Per stream and start (all streams of a start, then the next start's),
    // -1 where it never came: from the request (Porthole: the startPlay text
    // sent; baseline: the process spawned) to the stream's colour at its
    // sub-window's centre on the screen ...
    QVector<double> firstPixelMs;
    QVector<double> firstRoundPixelMs; // ... the first start's alone
    // ... to the "playing" event (Porthole only) ...
    QVector<double> firstEventMs;
    // ... to "Setting pipeline to PAUSED" (baseline only: process start-up).
    QVector<double> pipelineStartMs;

    double cpuCoreShare = -1;    // CPU time over wall time in the CPU window, all streams (1.0: one core)
    double xServerCoreShare = -1; // the X server's in the same window
    double cameraCoreShare = -1;  // the test camera's in the same window
    qint64 idleRssKiB = -1;      // Porthole before playing (0 for the baseline: no process)
    qint64 playRssKiB = -1;      // after the CPU window
    qint64 idlePssKiB = -1;
    qint64 playPssKiB = -1;
    qint64 restartedRssKiB = -1; // playing again after the last of the starts
    qint64 restartedPssKiB = -1;
    double idleCoreShare = -1;   // Porthole's CPU before playing
    int idleThreads = -1;        // Porthole before playing (0 for the baseline)
    int threads = -1;            // while playing, all processes of the side

    QVector<double> switchMs;    // colour switch at the camera to the new colour on the screen
    int switchTimeouts = 0;

    // With --thread-cpu: CPU of the players' threads in the window by thread
    // name (digits as '#'), as a share of one core, largest first.
    QList<QPair<QString, double>> threadShares;

    // With --profile-rows: the pictures of stream 0 over the count window,
    // by the numbers the camera writes into them (FrameNumbers), read from
    // the screen every ~2.5 ms. -1 where not measured.
    qint64 picturesSent = -1;    // the camera's count over the window
    qint64 picturesShown = -1;   // distinct pictures seen on the screen
    qint64 picturesSkipped = -1; // numbers never seen between the first and the last seen
    double longestStallMs = -1;  // the longest time one picture stayed on the screen
    qint64 serviceFrames = -1;   // Porthole's own count (getPlayInfo "frames") over the window

    QStringList problems;        // whatever went wrong, for the notes
};

// With --profile-rows: one stream count, each side in its own run.
struct ProfileRow {
    int streams = 0;
    SideFigures floor;        // gst-launch: rtspsrc latency=0 ! depay ! parse ! decoder ! convert ! sink sync=false
    SideFigures portholeLive;
    SideFigures gstLive;      // gst-launch with the live profile's settings
    SideFigures portholeSmooth;
    SideFigures gstSmooth;
};

struct CountRow {
    int streams = 0;
    QString overlay; // what Porthole drew over its streams: none, shapes, zoom
    SideFigures porthole;
    SideFigures baseline;
};

struct VideoRunInfo {
    QString date;
    QString machine;     // CPU model and count, kernel
    QString versions;    // Qt, GStreamer, build type
    QString display;
    QString camera;      // the camera's stream set
    QString portholeSink;
    QString decoder;     // Porthole's first H.264 decoder, used by the baseline too
    QRect surface;       // a sub-window's place in its cell, as found in the X tree
    QString baselineExample;
    int starts = 0;
    int durationS = 0;
    int switches = 0;
    double otherShare = -1; // CPU time of other processes during the run, share of all
    double stealShare = -1;
    double totalS = 0;
};
