#pragma once

// The bench's plain-text report on stdout: a header saying where the figures
// come from, the WebSocket round-trip table, the HTTP table, the idle-page
// table and the notes
// (how the servers ended, what Porthole printed beyond its routine lines,
// and every error met on the way).

#include "BenchFigures.h"

#include <QStringList>

namespace BenchReport {

void printHeader(const RunSetting& setting);
void printRoundTrips(const QList<LatencyRow>& rows);
void printHttpRoundTrips(const HttpFigures& http);
void printIdlePages(const IdleFigures& porthole, const IdleFigures& baseline, int pages);
void printNotes(const QString& portholeLog, const QString& portholeStop, const QString& echoStop,
                const QStringList& errors);

} // namespace BenchReport
