#pragma once

// What the bench's groups of clients share (PageGroup: WebSocket pages;
// HttpClientGroup: clients of the HTTP transports): the clients, the counts
// of those that were introduced (webconnect answered), that finished a
// series of requests or that failed, and the runs of requests on every
// client at once. A client that fails ends the wait at once, opening or
// running, and its reason is reported: figures with a failed request in
// them are never taken.
//
// A Client signals ready(Client*), finished(Client*) and failed(Client*,
// QString), and has runRequests(count, record) and roundTripsNs().

#include "EventWait.h"
#include "RoundTripStats.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <vector>

template <typename Client>
class ClientGroup
{
public:
    ClientGroup(const ClientGroup&) = delete;
    ClientGroup& operator=(const ClientGroup&) = delete;
    virtual ~ClientGroup()
    {
        for (Client* client : m_clients)
            delete client;
    }

    // Unrecorded requests on every client at once, so that the server and
    // the clients reach a steady state (allocations, first-use paths) before
    // anything is recorded.
    bool warmUp(int requests, int timeoutMs, QString* error) { return runAll(requests, false, timeoutMs, error); }

    // Recorded requests on every client at once; adds them, and the wall
    // time from the first send to the last reply, to `stats`.
    bool run(int requests, int timeoutMs, RoundTripStats* stats, QString* error)
    {
        QElapsedTimer timer;
        timer.start();
        if (!runAll(requests, true, timeoutMs, error))
            return false;
        stats->addRunOf(m_clients, timer.nsecsElapsed());
        return true;
    }

    // Clients that finished the last run (warm-up or timed).
    int finishedClients() const { return m_finished; }

protected:
    // `noun` names the clients in the reports ("pages", "clients").
    explicit ClientGroup(const QString& noun)
        : m_noun(noun)
    {
    }

    // Takes the client over and counts what it signals.
    void add(Client* client)
    {
        QObject::connect(client, &Client::ready, client, [this] { ++m_ready; });
        QObject::connect(client, &Client::finished, client, [this] { ++m_finished; });
        QObject::connect(client, &Client::failed, client, [this](Client*, const QString& reason) {
            if (m_failed++ == 0)
                m_firstFailure = reason;
        });
        m_clients.push_back(client);
    }

    // Waits until every client has been introduced, or one has failed.
    bool waitIntroduced(int timeoutMs, QString* error)
    {
        const int count = int(m_clients.size());
        const bool settled = EventWait::until([&] { return m_ready == count || m_failed > 0; }, timeoutMs);
        if (reportFailure(error))
            return false;
        if (!settled) {
            *error = QStringLiteral("only %1 of %2 %3 opened within %4 ms").arg(m_ready).arg(count).arg(m_noun).arg(timeoutMs);
            return false;
        }
        return true;
    }

    std::vector<Client*> m_clients;

private:
    bool runAll(int requests, bool record, int timeoutMs, QString* error)
    {
        m_finished = 0;
        for (Client* client : m_clients)
            client->runRequests(requests, record);
        const int count = int(m_clients.size());
        const bool done = EventWait::until([&] { return m_finished == count || m_failed > 0; }, timeoutMs);
        if (reportFailure(error))
            return false;
        if (!done) {
            *error = QStringLiteral("only %1 of %2 %3 finished within %4 ms").arg(m_finished).arg(count).arg(m_noun).arg(timeoutMs);
            return false;
        }
        return true;
    }

    bool reportFailure(QString* error) const
    {
        if (m_failed == 0)
            return false;
        *error = QStringLiteral("%1 of %2 %3 failed; first: %4")
                     .arg(m_failed)
                     .arg(m_clients.size())
                     .arg(m_noun, m_firstFailure);
        return true;
    }

    const QString m_noun;
    int m_ready = 0;
    int m_finished = 0;
    int m_failed = 0;
    QString m_firstFailure;
};
