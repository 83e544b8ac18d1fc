#pragma once

// The bench's command line. The defaults give a complete run (three page
// counts on both servers, the idle-page memory figures, and the HTTP
// transports with two client counts) in under a minute on a two-core machine.

#include <QList>
#include <QString>

class QCoreApplication;

struct BenchOptions {
    QString executable;              // Porthole to start
    int requests = 1000;             // recorded round trips per page, over all rounds
    int rounds = 3;                  // rounds per page count (alternating between the servers) and per HTTP client count
    int warmup = 20;                 // unrecorded round trips per page or HTTP client at the start of each round
    QList<int> pageCounts{1, 8, 64}; // concurrent pages per latency run
    int idlePages = 500;             // connected, idle pages for the memory figures
    int idleRounds = 2;              // open-and-close rounds of them; growth across rounds hints at a leak
    int httpRequests = 2000;         // timed HTTP requests per transport and client count, over all rounds and clients
    QList<int> httpClients{1, 16};   // concurrent HTTP clients per run; each does its requests one after the other
    int portBase = 0;                // 0: ports the system picks as free
    bool echoServer = false;         // internal: run as the baseline echo server
    quint16 echoPort = 0;

    // Exits with a usage message on a malformed command line.
    static BenchOptions parse(const QCoreApplication& app);
};
