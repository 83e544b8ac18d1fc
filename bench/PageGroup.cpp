#include "PageGroup.h"

#include "EventWait.h"

#include <QElapsedTimer>

#include <algorithm>

PageGroup::PageGroup(const QUrl& url, bool expectSession)
    : ClientGroup(QStringLiteral("pages"))
    , m_url(url)
    , m_expectSession(expectSession)
{
}

bool PageGroup::open(int count, int timeoutMs, QString* error)
{
    for (int i = 0; i < count; ++i) {
        auto* page = new BenchPage(i, m_expectSession);
        add(page);
        // The next wave's page connects as each one is introduced.
        QObject::connect(page, &BenchPage::ready, page, [this] { openNext(); });
    }
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kMaxConnecting; ++i)
        openNext();
    const bool opened = waitIntroduced(timeoutMs, error);
    m_openMs = timer.elapsed();
    return opened;
}

void PageGroup::openNext()
{
    if (m_nextToOpen < m_clients.size())
        m_clients[m_nextToOpen++]->open(m_url);
}

int PageGroup::unexpectedReplies() const
{
    int count = 0;
    for (const BenchPage* page : m_clients)
        count += page->unexpectedReplies();
    return count;
}

bool PageGroup::closeAll(int timeoutMs)
{
    for (BenchPage* page : m_clients)
        page->close();
    return EventWait::until(
        [&] { return std::all_of(m_clients.begin(), m_clients.end(), [](BenchPage* p) { return p->isClosed(); }); },
        timeoutMs);
}
