#pragma once

// The video bench's command line. The defaults (1, 4 and 16 streams, 3
// starts, a 10 s CPU window, 10 colour switches per stream count and side)
// make a complete run of under three minutes on a two-core machine.

#include <QList>
#include <QString>
#include <QStringList>

class QCoreApplication;

struct VideoBenchOptions {
    QString executable;                // Porthole to start
    QString camera;                    // the RTSP test camera
    QList<int> streamCounts{1, 4, 16}; // streams playing at once, each 1..16
    int durationS = 10;                // CPU window once all streams play
    int settleMs = 2000;               // pause between the last first picture and the CPU window
    int starts = 3;                    // starts of all N streams per stream count and side
    int switches = 10;                 // colour switches timed per stream count and side
    // Porthole's play profile ("live", its default for RTSP, or "smooth"); the
    // baseline is given the same settings (GstLaunchPlayers::timingOf).
    QString profile = QStringLiteral("live");
    // The latency rows instead of the usual run: for each stream count,
    // Porthole and gst-launch in both profiles and the floor pipeline, with
    // the pictures counted (--numbered camera) for countS seconds.
    bool profileRows = false;
    int countS = 10;
    // The disturbed rows instead (DisturbedBench): one stream in each
    // profile over UDP and TCP, clean and under the camera's network
    // disturbances, countS seconds each.
    bool disturbed = false;
    QString portholeSink;              // PORTHOLE_VIDEO_SINK for Porthole; empty: its own choice
    bool baseline = true;              // false: Porthole only
    // The baseline's chain: "direct" (rtspsrc ! rtph264depay ! h264parse ! decoder ! ...) or "autoplug"
    // (rtspsrc ! parsebin ! tee ! queue ! decodebin ! ..., the elements Porthole's player chains).
    QString baselineChain = QStringLiteral("direct");
    bool threadCpu = false;            // also the CPU of the players' threads, by thread name
    // Porthole's sides, each over the same streams: plain playback ("none"),
    // 20 shapes drawn over every stream ("shapes"), a digital zoom ("zoom"),
    // a fisheye correction into a panorama ("fisheye").
    QStringList overlays{QStringLiteral("none")};

    // Exits with a usage message on a malformed command line.
    static VideoBenchOptions parse(const QCoreApplication& app);
};
