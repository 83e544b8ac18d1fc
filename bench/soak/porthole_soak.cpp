// porthole_soak: the soak tool of Porthole. Starts the service as a child
// process and keeps it busy for a while the way many pages would: waves of
// WebSocket connections that open and close, then WebSocket pages with
// pipelined requests beside HTTP pages (POST bodies, image packages, long
// polls). It checks that every reply reaches the page and request it
// belongs to and none is lost, and that the idle service comes back to its
// threads and descriptors and stays within a memory bound. Prints figures
// and PASS/FAIL per check; exits non-zero when a check fails. Run by hand.

#include "BenchHost.h"
#include "MachineLoad.h"
#include "SoakChecks.h"
#include "SoakOptions.h"
#include "SoakReport.h"
#include "SoakRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const SoakOptions options = SoakOptions::parse(app);
    if (!QFileInfo(options.service).isExecutable()) {
        std::fprintf(stderr, "porthole_soak: %s is not an executable; build it or pass --service\n",
            qPrintable(options.service));
        return 3;
    }
    QElapsedTimer clock;
    clock.start();
    MachineLoad load;
    load.start();
    // Waves of several hundred connections, on both sides; the service inherits the limit.
    const rlim_t fdLimit = BenchHost::raiseFileLimit();

    SoakRun run(options);
    QString error;
    if (!run.start(&error)) {
        run.stop();
        std::fprintf(stderr, "porthole_soak: the service did not start or warm up: %s\n", qPrintable(error));
        return 3;
    }
    run.runWaves();
    run.runMixed();
    SoakReport::Setting setting;
    setting.pid = run.service().pid();
    setting.port = run.service().port();
    run.stop();
    load.finish();
    setting.fdLimit = fdLimit;
    setting.otherLoad = load.otherShare();
    setting.stealLoad = load.stealShare();
    setting.runMs = clock.elapsed();

    SoakChecks checks;
    run.judge(&checks);
    SoakReport::print(options, setting, run.results(), checks);
    return checks.failures() == 0 ? 0 : 1;
}
