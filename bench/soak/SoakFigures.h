#pragma once

// What one soak run measured, handed from the measuring code to the report
// and the checks.

#include "ChildService.h"

#include <QList>
#include <QString>

// The service once it has gone idle after a wave or phase: how long that
// took, and whether threads and descriptors came back to the baseline.
struct IdleSample {
    ProcessSample sample;
    qint64 waitedMs = 0;
    bool reached = false;
};

// One wave of WebSocket connections, opened together, each answered its
// webconnect and one request, then closed.
struct WaveFigures {
    int wave = 0;
    int connections = 0;
    int completed = 0;  // connections that had both replies
    int unexpected = 0; // texts that answered nothing in flight
    qint64 ms = 0;      // from the first connect to the last close
    QString error;
    IdleSample idle;
};

// One transport of the mixed load, over all its pages.
struct TransportFigures {
    QString name;
    int pages = 0;
    qint64 sent = 0;
    qint64 answered = 0;
    qint64 wrong = 0;
    qint64 crossed = 0;
    qint64 repeated = 0;
    qint64 lost = 0;
    qint64 exchanges = 0; // HTTP connections (image packages and polls included)
    qint64 polls = 0;     // long polls answered "timeout"
    qint64 pollsWrong = 0;
    qint64 pollsLost = 0;
    int leftCleanly = 0; // HTTP pages whose system.disconnect was answered
    qint64 ms = 0;       // from the start of the load to the last reply (WebSocket) or the stop (HTTP)
    QString firstProblem;
};

struct MixedFigures {
    QString error; // the load could not be set up or did not end
    TransportFigures webSocket;
    TransportFigures post;
    TransportFigures image;
    ProcessSample peak; // the largest figures seen while the load ran
    IdleSample idle;
};

// The whole run.
struct SoakResults {
    ProcessSample started;  // as soon as the service accepted connections
    ProcessSample baseline; // idle after the warm-up: what every wave and phase must return to
    QString warmUpError;
    QList<WaveFigures> waves;
    ProcessSample mixedBefore;
    MixedFigures mixed;
    bool runningAtEnd = false;
    QString stopDescription;
    QString log;
};
