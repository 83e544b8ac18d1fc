#pragma once

// porthole_soak's plain-text report on stdout: where the figures come from,
// the waves one by one, the phases side by side, the checks and the notes.

#include "SoakFigures.h"

class SoakChecks;
struct SoakOptions;

namespace SoakReport {

struct Setting {
    qint64 pid = 0;
    quint16 port = 0;
    unsigned long long fdLimit = 0;
    double otherLoad = -1; // MachineLoad's shares; negative when unknown
    double stealLoad = -1;
    qint64 runMs = 0;
};

void print(const SoakOptions& options, const Setting& setting, const SoakResults& results, const SoakChecks& checks);

} // namespace SoakReport
