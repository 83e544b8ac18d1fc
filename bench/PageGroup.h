#pragma once

// A set of pages against one server. Opens them a wave at a time, runs the
// same number of round trips on every page at once (each page one request
// in flight) and hands the recorded round trips on.
//
// Every page lives on the bench's main thread: the client side is one event
// loop, the same for Porthole and for the baseline, so the ratio of the two
// compares the servers.

#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

class BenchPage;
class RoundTripStats;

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

    // Unrecorded round trips on every page at once, so that the server and
    // the client reach a steady state (allocations, first-use paths) before
    // anything is recorded.
    bool warmUp(int requests, int timeoutMs, QString* error);
    // Recorded round trips on every page at once; adds them, and the wall
    // time from the first send to the last reply, to `stats`.
    bool run(int requests, int timeoutMs, RoundTripStats* stats, QString* error);

    // Texts that answered no request in flight, over all pages so far.
    int unexpectedReplies() const;
    // Pages that finished the last run (warm-up or timed) of round trips.
    int finishedPages() const { return m_finished; }

    // Closes every page and waits until their sockets are closed.
    bool closeAll(int timeoutMs);

private slots:
    void onPageReady(BenchPage* page);
    void onPageFinished(BenchPage* page);
    void onPageFailed(BenchPage* page, const QString& reason);

private:
    void openNext();
    bool runAll(int requests, bool record, int timeoutMs, QString* error);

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
