#pragma once

// The video bench's report on stdout: the setting of the run, then one table
// with a block of rows per stream count (Porthole, gst-launch-1.0 and their
// ratio for each figure), the load beside the players, and notes.

#include "VideoFigures.h"

#include <QList>
#include <QVector>

namespace VideoBenchReport {

// Nearest rank: the smallest value that at least q of the values do not exceed; -1 for none.
double percentile(QVector<double> values, double q);

void printHeader(const VideoRunInfo& info);
void printFigures(const QList<CountRow>& rows);
void printLoad(const QList<CountRow>& rows);
void printThreads(const QList<CountRow>& rows);
void printNotes(const QList<CountRow>& rows, const QStringList& notes);
// --profile-rows: the setting, then per stream count the floor and both
// profiles of Porthole and gst-launch, with their ratios to the floor.
void printProfileRows(const VideoRunInfo& info, const QList<ProfileRow>& rows, int countS);

} // namespace VideoBenchReport
