#pragma once

// What one bench run measured, handed from the measuring code to the report.

#include "ChildService.h"
#include "HttpTransport.h"
#include "RoundTripStats.h"

#include <QList>
#include <QString>

// One round of idle pages: opened, sampled, closed, sampled again.
struct IdleRound {
    ProcessSample loaded;
    ProcessSample afterClose;
    qint64 openMs = -1;
};

struct IdleFigures {
    ProcessSample empty;     // before any page
    QList<IdleRound> rounds; // only the rounds whose pages all opened
    QString error;
};

// Round trips against one server, over all rounds.
struct ServerRun {
    bool ok = true; // false once a round failed; the figures are then left out
    QString error;
    RoundTripStats stats;
    // The server's CPU time over the timed round trips. Per round trip, it
    // tells work done from time spent waiting (for a thread to be scheduled).
    qint64 cpuUs = 0;
    int unexpectedReplies = 0;

    double cpuUsPerRequest() const { return stats.requests() > 0 ? double(cpuUs) / double(stats.requests()) : -1; }
};

struct LatencyRow {
    int pages = 0;
    ServerRun porthole;
    ServerRun baseline;
};

// HTTP requests on one transport with one number of clients, over all rounds.
struct HttpRow {
    HttpTransport::Kind transport = HttpTransport::Kind::Post;
    int clients = 0;
    ServerRun run;
};

struct HttpFigures {
    QList<HttpRow> rows;
    // Porthole, settled, before the first HTTP request and after the last:
    // every request had a connection and a thread of its own, all ended by now.
    ProcessSample before;
    ProcessSample after;
};

// Where and how the run happened, for the report's header.
struct RunSetting {
    QString executable;
    qint64 portholePid = 0;
    quint16 portholePort = 0;
    qint64 echoPid = 0;
    quint16 echoPort = 0;
    int warmup = 0;
    int requests = 0;
    int rounds = 0;
    int httpRequests = 0;
    unsigned long long fdLimit = 0;
    // Shares of all CPU time during the run (MachineLoad); negative when unknown.
    double otherLoad = -1;
    double stealLoad = -1;
};
