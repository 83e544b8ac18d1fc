#!/bin/sh
# A page scrolled in Chromium, its plugin window moved by the service, in one
# run (bench/scroll_bench.mjs; docs/PERFORMANCE.md, "Scrolling"): builds what
# it needs in the build folder (BUILD, default build/, configured with the
# tests), installs playwright-core for tests/e2e on first use, and runs the
# bench with the options given (--help lists them). Needs Xvfb, openbox and
# chromium (scripts/install-e2e-deps.sh). Prints figures; asserts nothing.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTHOLE_TESTS=ON
cmake --build "$build" -j2 --target porthole porthole_window_probe
[ -d tests/e2e/node_modules/playwright-core ] || (cd tests/e2e && npm ci --no-audit --no-fund --silent)
export PORTHOLE_BUILD_DIR="$(cd "$build" && pwd)"
export PORTHOLE_ARTIFACTS_DIR="${PORTHOLE_ARTIFACTS_DIR:-$PORTHOLE_BUILD_DIR/bench-artifacts/scroll}"
exec node bench/scroll_bench.mjs "$@"
