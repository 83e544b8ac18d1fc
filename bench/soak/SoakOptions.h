#pragma once

// porthole_soak's command line. The defaults are the full soak (about two
// minutes on a two-core machine); --quick is a smoke run of a few seconds.

#include <QString>

class QCoreApplication;

struct SoakOptions {
    // Resident memory the idle service may hold above its baseline: a
    // margin, plus so much per connection that was open at once. Every open
    // connection costs the service about 60 KiB, which the C library keeps
    // for reuse once it closes, so the memory levels off at the most
    // connections ever open together. docs/PERFORMANCE.md has the
    // measurements (the soak tool's checks and its figures).
    static constexpr int kRssMarginMiB = 8;
    static constexpr int kRssPerConnectionKiB = 64;
    // Over the second half of the waves the memory may grow this much at most.
    static constexpr int kRssLateGrowthMiB = 2;
    // The service serves at most 512 connections at once; a wave stays below.
    static constexpr int kMaxWaveSize = 500;

    QString service; // the Porthole executable to start
    // The origin of the soak's pages: a camera's page on the local network,
    // which the service admits without configuration. Empty: no Origin or
    // Referer at all, as a native client sends.
    QString origin = QStringLiteral("http://192.168.1.64");
    int portStart = 0;     // first loopback port to try; 0: one the system picks
    int waves = 40;        // waves of WebSocket connections
    int waveSize = 250;    // connections open at once in a wave
    int pages = 64;        // WebSocket pages of the mixed load
    int requests = 10000;  // requests per WebSocket page
    int window = 16;       // requests in flight per WebSocket page
    int postPages = 4;     // HTTP pages on POST bodies, each with a held long poll
    int imagePages = 4;    // HTTP pages on the image transport, each with a held long poll
    int imagePackages = 3; // image packages per request
    int settleMs = 5000;   // longest wait for threads and descriptors to return to idle
    int rssBoundMiB = -1;  // given: one fixed bound above the baseline instead of the rule
    bool quick = false;

    // The bound above the baseline, in KiB, after a wave or phase in which
    // at most `connectionsAtOnce` connections were open together.
    qint64 rssBoundKiB(int connectionsAtOnce) const;
    // Connections the mixed load keeps open at once: every WebSocket page,
    // and a request and a poll of every HTTP page.
    int mixedConnections() const { return pages + 2 * (postPages + imagePages); }

    // Exits with a usage message (code 2) on a malformed command line.
    static SoakOptions parse(const QCoreApplication& app);
};
