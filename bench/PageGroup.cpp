#include "PageGroup.h"

#include "BenchPage.h"
#include "EventWait.h"
#include "RoundTripStats.h"

#include <QElapsedTimer>

#include <algorithm>

PageGroup::PageGroup(const QUrl& url, bool expectSession, QObject* parent)
    : QObject(parent)
    , m_url(url)
    , m_expectSession(expectSession)
{
}

PageGroup::~PageGroup()
{
    for (BenchPage* page : m_pages)
        delete page;
}

bool PageGroup::open(int count, int timeoutMs, QString* error)
{
    for (int i = 0; i < count; ++i) {
        auto* page = new BenchPage(i, m_expectSession);
        connect(page, &BenchPage::ready, this, &PageGroup::onPageReady);
        connect(page, &BenchPage::finished, this, &PageGroup::onPageFinished);
        connect(page, &BenchPage::failed, this, &PageGroup::onPageFailed);
        m_pages.push_back(page);
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kMaxConnecting; ++i)
        openNext();
    const bool settled = EventWait::until([&] { return m_ready + m_failed == count || m_failed > 0; }, timeoutMs);
    m_openMs = timer.elapsed();
    if (m_failed > 0) {
        *error = QStringLiteral("%1 of %2 pages failed to open; first: %3").arg(m_failed).arg(count).arg(m_firstFailure);
        return false;
    }
    if (!settled) {
        *error = QStringLiteral("only %1 of %2 pages opened within %3 ms").arg(m_ready).arg(count).arg(timeoutMs);
        return false;
    }
    return true;
}

void PageGroup::openNext()
{
    if (m_nextToOpen < m_pages.size())
        m_pages[m_nextToOpen++]->open(m_url);
}

void PageGroup::onPageReady(BenchPage*)
{
    ++m_ready;
    openNext();
}

void PageGroup::onPageFinished(BenchPage*)
{
    ++m_finished;
}

void PageGroup::onPageFailed(BenchPage*, const QString& reason)
{
    if (m_failed++ == 0)
        m_firstFailure = reason;
}

bool PageGroup::warmUp(int requests, int timeoutMs, QString* error)
{
    return runAll(requests, false, timeoutMs, error);
}

bool PageGroup::run(int requests, int timeoutMs, RoundTripStats* stats, QString* error)
{
    QElapsedTimer timer;
    timer.start();
    if (!runAll(requests, true, timeoutMs, error))
        return false;
    stats->addRunOf(m_pages, timer.nsecsElapsed());
    return true;
}

bool PageGroup::runAll(int requests, bool record, int timeoutMs, QString* error)
{
    m_finished = 0;
    for (BenchPage* page : m_pages)
        page->runRequests(requests, record);
    const int pages = int(m_pages.size());
    const bool done = EventWait::until([&] { return m_finished == pages || m_failed > 0; }, timeoutMs);
    if (m_failed > 0) {
        *error = QStringLiteral("%1 pages failed; first: %2").arg(m_failed).arg(m_firstFailure);
        return false;
    }
    if (!done) {
        *error = QStringLiteral("only %1 of %2 pages finished within %3 ms").arg(m_finished).arg(pages).arg(timeoutMs);
        return false;
    }
    return true;
}

int PageGroup::unexpectedReplies() const
{
    int count = 0;
    for (const BenchPage* page : m_pages)
        count += page->unexpectedReplies();
    return count;
}

bool PageGroup::closeAll(int timeoutMs)
{
    for (BenchPage* page : m_pages)
        page->close();
    return EventWait::until(
        [&] { return std::all_of(m_pages.begin(), m_pages.end(), [](BenchPage* p) { return p->isClosed(); }); },
        timeoutMs);
}
