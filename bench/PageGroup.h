#pragma once

// A set of pages against one server. Opens them a wave at a time, runs the
// same number of round trips on every page at once (each page one request
// in flight) and sums the round trips up.
//
// Every page lives on the bench's main thread: the client side is one event
// loop, the same for Porthole and for the baseline, so the ratio of the two
// compares the servers.

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

class BenchPage;

struct RunResult {
    bool ok = false;
    QString error;
    qint64 requests = 0;
    qint64 p50Ns = 0;
    qint64 p99Ns = 0;
    double requestsPerSecond = 0;
    int unexpectedReplies = 0;
};

class PageGroup : public QObject
{
    Q_OBJECT

public:
    // At most this many pages connect at a time: the listen backlog of a Qt
    // server is small, and an overflowing backlog would add the kernel's
    // one-second SYN retry to the figures.
    static constexpr int kMaxConnecting = 32;

    PageGroup(const QUrl& url, bool expectSession, QObject* parent = nullptr);
    ~PageGroup() override;

    // Opens `count` pages, each answered its webconnect, within timeoutMs.
    bool open(int count, int timeoutMs, QString* error);
    qint64 openMs() const { return m_openMs; }

    // Unrecorded round trips on every page at once, so that both servers and
    // the client reach a steady state (allocations, first-use paths) before
    // anything is recorded.
    bool warmUp(int requests, int timeoutMs, QString* error);
    // Recorded round trips on every page at once.
    RunResult run(int requests, int timeoutMs);

    // Closes every page and waits until their sockets are closed.
    bool closeAll(int timeoutMs);

private slots:
    void onPageReady(BenchPage* page);
    void onPageFinished(BenchPage* page);
    void onPageFailed(BenchPage* page, const QString& reason);

private:
    void openNext();
    bool runAll(int requests, bool record, int timeoutMs, QString* error);
    RunResult summarise(qint64 elapsedNs) const;

    const QUrl m_url;
    const bool m_expectSession;
    std::vector<BenchPage*> m_pages;
    size_t m_nextToOpen = 0;
    int m_ready = 0;
    int m_finished = 0;
    int m_failed = 0;
    QString m_firstFailure;
    qint64 m_openMs = 0;
};
