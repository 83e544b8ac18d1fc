#pragma once

// A set of pages against one server. Opens them a wave at a time, runs the
// same number of round trips on every page at once (each page one request
// in flight) and hands the recorded round trips on (ClientGroup).
//
// Every page lives on the bench's main thread: the client side is one event
// loop, the same for Porthole and for the baseline, so the ratio of the two
// compares the servers.

#include "BenchPage.h"
#include "ClientGroup.h"

#include <QString>
#include <QUrl>

class PageGroup : public ClientGroup<BenchPage>
{
public:
    // At most this many pages connect at a time: the listen backlog of a Qt
    // server is small, and an overflowing backlog would add the kernel's
    // one-second SYN retry to the figures.
    static constexpr int kMaxConnecting = 32;

    PageGroup(const QUrl& url, bool expectSession);

    // Opens `count` pages, each answered its webconnect, within timeoutMs.
    bool open(int count, int timeoutMs, QString* error);
    qint64 openMs() const { return m_openMs; }

    // Texts that answered no request in flight, over all pages so far.
    int unexpectedReplies() const;

    // Closes every page and waits until their sockets are closed.
    bool closeAll(int timeoutMs);

private:
    void openNext();

    const QUrl m_url;
    const bool m_expectSession;
    size_t m_nextToOpen = 0;
    qint64 m_openMs = 0;
};
