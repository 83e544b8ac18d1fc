#pragma once

// A set of HTTP clients against the service, all on one transport. Opens
// them (each its own webconnect), then runs the same number of requests on
// every client at once, each client one request after the other, and hands
// the recorded round trips on. Like the WebSocket pages, every client lives
// on the bench's main thread.

#include "HttpTransport.h"

#include <QObject>
#include <QString>

#include <vector>

class HttpClient;
class RoundTripStats;

class HttpClientGroup : public QObject
{
    Q_OBJECT

public:
    HttpClientGroup(HttpTransport::Kind kind, quint16 port, QObject* parent = nullptr);
    ~HttpClientGroup() override;

    // Opens `count` clients at once, each answered its webconnect, within timeoutMs.
    bool open(int count, int timeoutMs, QString* error);

    // Unrecorded requests on every client at once, to reach a steady state.
    bool warmUp(int requests, int timeoutMs, QString* error);
    // Recorded requests on every client at once; adds the verified ones, and
    // the wall time from the first connect to the last reply, to `stats`.
    bool run(int requests, int timeoutMs, RoundTripStats* stats, QString* error);

    // Requests without a verified reply, over all clients and runs so far.
    int failedRequests() const;
    QString firstFailure() const;

private slots:
    void onClientReady(HttpClient* client);
    void onClientFinished(HttpClient* client);
    void onClientFailed(HttpClient* client, const QString& reason);

private:
    bool runAll(int requests, bool record, int timeoutMs, QString* error);

    const HttpTransport::Kind m_kind;
    const quint16 m_port;
    std::vector<HttpClient*> m_clients;
    int m_ready = 0;
    int m_finished = 0;
    int m_failed = 0;
    QString m_firstOpenFailure;
};
