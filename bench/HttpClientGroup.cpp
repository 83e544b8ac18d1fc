#include "HttpClientGroup.h"

HttpClientGroup::HttpClientGroup(HttpTransport::Kind kind, quint16 port)
    : ClientGroup(QStringLiteral("clients"))
    , m_kind(kind)
    , m_port(port)
{
}

bool HttpClientGroup::open(int count, int timeoutMs, QString* error)
{
    for (int i = 0; i < count; ++i)
        add(new HttpClient(i, m_kind, m_port));
    for (HttpClient* client : m_clients)
        client->open();
    return waitIntroduced(timeoutMs, error);
}
