#pragma once

// The soak's mixed load: WebSocket pages with pipelined requests, and at the
// same time HTTP pages on POST bodies and on the image transport, each of
// those with a held long poll. It runs until every WebSocket page has had
// all its replies (or none has come for kStallMs), then stops the HTTP pages
// (each leaves with system.disconnect) and closes the WebSocket pages. All
// pages live on the tool's main thread.

#include "SoakFigures.h"

#include <QObject>
#include <QUrl>

#include <vector>

class ChildService;
class HttpPage;
class PipelinedPage;
struct SoakOptions;

class MixedLoad : public QObject {
    Q_OBJECT

public:
    static constexpr int kOpenTimeoutMs = 30000;
    // No WebSocket reply for this long ends the load; what is in flight is lost.
    static constexpr int kStallMs = 15000;
    // HTTP pages leaving: a poll the service took after the page's
    // disconnect is only answered when its hold ends (15 s).
    static constexpr int kLeaveTimeoutMs = 30000;
    static constexpr int kCloseTimeoutMs = 10000;
    // WebSocket pages connecting at once (as PageGroup does it).
    static constexpr int kMaxConnecting = 32;

    MixedLoad(const SoakOptions& options, const ChildService& service, QObject* parent = nullptr);
    ~MixedLoad() override;

    // Runs the whole load; the figures of `idle` are the caller's.
    MixedFigures run();

private:
    bool open(QString* error);
    void load(MixedFigures* figures);
    void leave(MixedFigures* figures);
    void closeWebSocketPages(MixedFigures* figures);
    void collect(MixedFigures* figures) const;
    void samplePeak(ProcessSample* peak) const;
    void noteFailure(const QString& reason);

    const SoakOptions& m_options;
    const ChildService& m_service;
    const QUrl m_url;
    std::vector<PipelinedPage*> m_pages;
    std::vector<HttpPage*> m_httpPages;
    int m_ready = 0;
    int m_webSocketReady = 0;
    int m_failed = 0;
    QString m_firstFailure;
    int m_finished = 0;
    int m_httpFinished = 0;
    qint64 m_replies = 0;
};
