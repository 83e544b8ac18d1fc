#pragma once

// One soak run of the service: starts it as a child process, warms it up,
// takes the idle baseline, runs the waves of connections and the mixed load,
// reads the idle service after each, stops it, and judges what it saw.

#include "ChildService.h"
#include "SoakFigures.h"

class SoakChecks;
struct SoakOptions;

class SoakRun {
public:
    static constexpr int kStartTimeoutMs = 10000;
    static constexpr int kWaveTimeoutMs = 30000;
    // The idle baseline: the counts must hold still this long.
    static constexpr int kBaselineTimeoutMs = 10000;

    explicit SoakRun(const SoakOptions& options);

    // False when the service could not be started or warmed up.
    bool start(QString* error);
    void runWaves();
    void runMixed();
    void stop();

    const SoakResults& results() const { return m_results; }
    const ChildService& service() const { return m_service; }
    void judge(SoakChecks* checks) const;

private:
    // Polls the service until its threads and descriptors are no more than
    // the baseline's, for at most the options' settle time.
    IdleSample waitForIdle() const;
    WaveFigures runWave(int wave);

    const SoakOptions& m_options;
    ChildService m_service;
    SoakResults m_results;
};
