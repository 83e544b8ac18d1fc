#pragma once

// A set of HTTP clients against the service, all on one transport. Opens
// them (each its own webconnect), then runs the same number of requests on
// every client at once, each client one request after the other, and hands
// the recorded round trips on (ClientGroup). Like the WebSocket pages, every
// client lives on the bench's main thread.

#include "ClientGroup.h"
#include "HttpClient.h"
#include "HttpTransport.h"

#include <QString>

class HttpClientGroup : public ClientGroup<HttpClient>
{
public:
    HttpClientGroup(HttpTransport::Kind kind, quint16 port);

    // Opens `count` clients at once, each answered its webconnect, within timeoutMs.
    bool open(int count, int timeoutMs, QString* error);

private:
    const HttpTransport::Kind m_kind;
    const quint16 m_port;
};
