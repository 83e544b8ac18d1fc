#include "HttpClientGroup.h"

#include "EventWait.h"
#include "HttpClient.h"
#include "RoundTripStats.h"

#include <QElapsedTimer>

HttpClientGroup::HttpClientGroup(HttpTransport::Kind kind, quint16 port, QObject* parent)
    : QObject(parent)
    , m_kind(kind)
    , m_port(port)
{
}

HttpClientGroup::~HttpClientGroup()
{
    for (HttpClient* client : m_clients)
        delete client;
}

bool HttpClientGroup::open(int count, int timeoutMs, QString* error)
{
    for (int i = 0; i < count; ++i) {
        auto* client = new HttpClient(i, m_kind, m_port);
        connect(client, &HttpClient::ready, this, &HttpClientGroup::onClientReady);
        connect(client, &HttpClient::finished, this, &HttpClientGroup::onClientFinished);
        connect(client, &HttpClient::failed, this, &HttpClientGroup::onClientFailed);
        m_clients.push_back(client);
    }
    for (HttpClient* client : m_clients)
        client->open();
    const bool settled = EventWait::until([&] { return m_ready + m_failed == count; }, timeoutMs);
    if (m_failed > 0) {
        *error = QStringLiteral("%1 of %2 clients failed to open; first: %3").arg(m_failed).arg(count).arg(m_firstOpenFailure);
        return false;
    }
    if (!settled) {
        *error = QStringLiteral("only %1 of %2 clients opened within %3 ms").arg(m_ready).arg(count).arg(timeoutMs);
        return false;
    }
    return true;
}

void HttpClientGroup::onClientReady(HttpClient*)
{
    ++m_ready;
}

void HttpClientGroup::onClientFinished(HttpClient*)
{
    ++m_finished;
}

void HttpClientGroup::onClientFailed(HttpClient*, const QString& reason)
{
    if (m_failed++ == 0)
        m_firstOpenFailure = reason;
}

bool HttpClientGroup::warmUp(int requests, int timeoutMs, QString* error)
{
    return runAll(requests, false, timeoutMs, error);
}

bool HttpClientGroup::run(int requests, int timeoutMs, RoundTripStats* stats, QString* error)
{
    QElapsedTimer timer;
    timer.start();
    if (!runAll(requests, true, timeoutMs, error))
        return false;
    stats->addRunOf(m_clients, timer.nsecsElapsed());
    return true;
}

bool HttpClientGroup::runAll(int requests, bool record, int timeoutMs, QString* error)
{
    m_finished = 0;
    for (HttpClient* client : m_clients)
        client->runRequests(requests, record);
    const int clients = int(m_clients.size());
    if (!EventWait::until([&] { return m_finished == clients; }, timeoutMs)) {
        *error = QStringLiteral("only %1 of %2 clients finished within %3 ms").arg(m_finished).arg(clients).arg(timeoutMs);
        return false;
    }
    return true;
}

int HttpClientGroup::failedRequests() const
{
    int count = 0;
    for (const HttpClient* client : m_clients)
        count += client->failedRequests();
    return count;
}

QString HttpClientGroup::firstFailure() const
{
    for (const HttpClient* client : m_clients)
        if (client->failedRequests() > 0)
            return client->firstFailure();
    return QString();
}
