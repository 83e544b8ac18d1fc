#!/bin/sh
# Builds Porthole and runs every test twice: in a normal build, then in an
# AddressSanitizer + UndefinedBehaviorSanitizer build that fails on any report.
# After the normal build's tests the Debian package is built, installed,
# checked and removed again (scripts/check-package.sh; needs root or sudo).
# Then fuzzes every reader of page input for a short while (scripts/fuzz.sh).
# The tests on a real X server start their own Xvfb, the ones on Wayland their
# own Weston in a network namespace; the end-to-end tests with
# Chromium run in the normal build only (screenshots: build/test-artifacts/).
# Installs the Debian packages it needs first when they are missing.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/install-e2e-deps.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== normal build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPORTHOLE_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --no-tests=error --output-on-failure -j"$jobs"

echo "== Debian package: build, install, run, remove"
./scripts/check-package.sh build

echo "== sanitizer build (ASan + UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPORTHOLE_SANITIZE=ON -DPORTHOLE_TESTS=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:fast_unwind_on_malloc=0" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-asan --no-tests=error --output-on-failure -j"$jobs"

echo "== fuzzing (libFuzzer, 30 s per target)"
./scripts/fuzz.sh 30
