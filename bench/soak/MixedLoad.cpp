/*
 * Runs the mixed load in phases. open creates every page, connects the WebSocket pages at most
 * kMaxConnecting at a time, and waits until all are ready or one fails. load starts the HTTP pages
 * and the WebSocket runs, sampling the service's peak usage until the WebSocket pages finish or
 * stall, then stops the HTTP pages; leave waits for those to finish and closes the WebSocket
 * pages; collect sums each page's counters per transport. Page signals only bump the shared
 * counters that these waits poll.
 */
#include "MixedLoad.h"

#include "ChildService.h"
#include "EventWait.h"
#include "HttpPage.h"
#include "PipelinedPage.h"
#include "SoakOptions.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>

namespace {

// How often load wakes to sample the service's peak and to check for reply progress.
constexpr int kPeakSampleMs = 500;

} // namespace

MixedLoad::MixedLoad(const SoakOptions& options, const ChildService& service, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_service(service)
    , m_url(QStringLiteral("ws://127.0.0.1:%1/").arg(service.port()))
{
}

// Pages are created without a parent, so they are deleted here.
MixedLoad::~MixedLoad()
{
    for (PipelinedPage* page : m_pages)
        delete page;
    for (HttpPage* page : m_httpPages)
        delete page;
}

bool MixedLoad::open(QString* error)
{
    for (int i = 0; i < m_options.pages; ++i) {
        auto* page = new PipelinedPage(i, m_options.window, m_options.origin);
        connect(page, &PipelinedPage::ready, this, [this] {
            ++m_ready;
            // The next page connects as one finishes connecting.
            const size_t next = size_t(++m_webSocketReady + kMaxConnecting - 1);
            if (next < m_pages.size())
                m_pages[next]->open(m_url);
        });
        connect(page, &PipelinedPage::finished, this, [this] { ++m_finished; });
        connect(page, &PipelinedPage::replied, this, [this] { ++m_replies; });
        connect(
            page, &PipelinedPage::failed, this, [this](PipelinedPage*, const QString& reason) { noteFailure(reason); });
        m_pages.push_back(page);
    }
    // Post pages fill the first postPages slots and image pages follow, numbered from 0 again:
    // with 2 post and 3 image pages the indexes are 0,1 and 0,1,2.
    for (int i = 0; i < m_options.postPages + m_options.imagePages; ++i) {
        const bool post = i < m_options.postPages;
        TransportRequest::Route route;
        route.kind = post ? HttpTransport::Kind::Post : HttpTransport::Kind::Image;
        route.port = m_service.port();
        route.packages = m_options.imagePackages;
        route.origin = m_options.origin.toUtf8();
        auto* page = new HttpPage(post ? i : i - m_options.postPages, route);
        connect(page, &HttpPage::ready, this, [this] { ++m_ready; });
        connect(page, &HttpPage::finished, this, [this] { ++m_httpFinished; });
        connect(page, &HttpPage::failed, this, [this](HttpPage*, const QString& reason) { noteFailure(reason); });
        m_httpPages.push_back(page);
    }
    for (size_t i = 0; i < m_pages.size() && i < size_t(kMaxConnecting); ++i)
        m_pages[i]->open(m_url);
    for (HttpPage* page : m_httpPages)
        page->open();
    const int all = int(m_pages.size() + m_httpPages.size());
    // One failure ends the wait early; failures are checked first, so they are reported even if
    // every other page became ready.
    const bool settled = EventWait::until([&] { return m_ready == all || m_failed > 0; }, kOpenTimeoutMs);
    if (m_failed > 0) {
        *error = QStringLiteral("%1 pages failed to open; first: %2").arg(m_failed).arg(m_firstFailure);
        return false;
    }
    if (!settled) {
        *error = QStringLiteral("only %1 of %2 pages opened within %3 ms").arg(m_ready).arg(all).arg(kOpenTimeoutMs);
        return false;
    }
    return true;
}

void MixedLoad::noteFailure(const QString& reason)
{
    // The post-increment compares the old count, so only the first failure's reason is kept.
    if (m_failed++ == 0)
        m_firstFailure = reason;
}

void MixedLoad::samplePeak(ProcessSample* peak) const
{
    const ProcessSample now = m_service.sample();
    peak->rssKiB = std::max(peak->rssKiB, now.rssKiB);
    peak->threads = std::max(peak->threads, now.threads);
    peak->fds = std::max(peak->fds, now.fds);
}

void MixedLoad::load(MixedFigures* figures)
{
    QElapsedTimer clock;
    clock.start();
    for (HttpPage* page : m_httpPages)
        page->start();
    for (PipelinedPage* page : m_pages)
        page->run(m_options.requests);

    // Until every WebSocket page is done, or none has had a reply for kStallMs.
    const int pages = int(m_pages.size());
    // -1 differs from any count, so the first pass always counts as progress and restarts the
    // stall clock.
    qint64 lastReplies = -1;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    // Each pass waits at most kPeakSampleMs; the stall clock restarts whenever m_replies moved, so
    // the load ends only after kStallMs with no WebSocket reply.
    while (m_finished < pages && m_failed == 0 && sinceProgress.elapsed() < kStallMs) {
        EventWait::until([&] { return m_finished == pages || m_failed > 0; }, kPeakSampleMs);
        samplePeak(&figures->peak);
        if (m_replies != lastReplies) {
            lastReplies = m_replies;
            sinceProgress.restart();
        }
    }
    figures->webSocket.ms = clock.elapsed();
    if (m_failed > 0)
        figures->error = QStringLiteral("%1 pages failed; first: %2").arg(m_failed).arg(m_firstFailure);
    else if (m_finished < pages)
        figures->error = QStringLiteral("no WebSocket reply for %1 ms; %2 of %3 pages had all theirs")
                             .arg(kStallMs)
                             .arg(m_finished)
                             .arg(pages);

    // HTTP pages run for as long as the WebSocket side does; stop only marks them, and their last
    // request and disconnect complete during leave.
    for (HttpPage* page : m_httpPages)
        page->stop();
    figures->post.ms = figures->image.ms = clock.elapsed();
}

void MixedLoad::leave(MixedFigures* figures)
{
    const int httpPages = int(m_httpPages.size());
    // The error is set only when none was recorded earlier, so the first cause of a failed run is
    // the one reported.
    if (!EventWait::until([&] { return m_httpFinished == httpPages; }, kLeaveTimeoutMs) && figures->error.isEmpty())
        figures->error = QStringLiteral("only %1 of %2 HTTP pages left within %3 ms")
                             .arg(m_httpFinished)
                             .arg(httpPages)
                             .arg(kLeaveTimeoutMs);
    closeWebSocketPages(figures);
}

void MixedLoad::closeWebSocketPages(MixedFigures* figures)
{
    for (PipelinedPage* page : m_pages)
        page->close();
    // Failed pages are skipped by close but still pass this wait if their socket is already
    // unconnected.
    const bool closed = EventWait::until(
        [&] { return std::all_of(m_pages.begin(), m_pages.end(), [](PipelinedPage* p) { return p->isClosed(); }); },
        kCloseTimeoutMs);
    if (!closed && figures->error.isEmpty())
        figures->error = QStringLiteral("WebSocket pages did not close within %1 ms").arg(kCloseTimeoutMs);
}

namespace {

void addProblem(TransportFigures* f, const QString& problem)
{
    if (f->firstProblem.isEmpty())
        f->firstProblem = problem;
}

} // namespace

void MixedLoad::collect(MixedFigures* figures) const
{
    TransportFigures& ws = figures->webSocket;
    ws.name = QStringLiteral("WebSocket");
    ws.pages = int(m_pages.size());
    for (const PipelinedPage* page : m_pages) {
        ws.sent += page->sent();
        ws.answered += page->answered();
        ws.wrong += page->wrong();
        ws.crossed += page->crossed();
        ws.repeated += page->repeated();
        // WebSocket requests still in flight at the end count as lost; HTTP pages count their own
        // lost requests.
        ws.lost += page->inFlight();
        addProblem(&ws, page->firstProblem());
    }
    figures->post.name = QStringLiteral("HTTP POST");
    figures->image.name = QStringLiteral("HTTP image");
    for (const HttpPage* page : m_httpPages) {
        TransportFigures& f = page->kind() == HttpTransport::Kind::Post ? figures->post : figures->image;
        ++f.pages;
        f.sent += page->sent();
        f.answered += page->answered();
        // Wrong and lost polls are folded into the transport's wrong and lost totals and also kept
        // apart in pollsWrong and pollsLost.
        f.wrong += page->wrong() + page->pollsWrong();
        f.crossed += page->crossed();
        f.lost += page->lost() + page->pollsLost();
        f.exchanges += page->exchanges();
        f.polls += page->polls();
        f.pollsWrong += page->pollsWrong();
        f.pollsLost += page->pollsLost();
        f.leftCleanly += page->leftCleanly() ? 1 : 0;
        addProblem(&f, page->firstProblem());
    }
}

MixedFigures MixedLoad::run()
{
    MixedFigures figures;
    // The peak starts from a sample taken before any page opens, so it never falls below that idle
    // usage.
    figures.peak = m_service.sample();
    if (open(&figures.error)) {
        load(&figures);
        leave(&figures);
    } else {
        closeWebSocketPages(&figures); // the HTTP pages never started: nothing to leave
    }
    collect(&figures);
    return figures;
}
