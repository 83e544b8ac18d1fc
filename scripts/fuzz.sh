#!/bin/sh
# Builds the libFuzzer targets (fuzz/, build directory build-fuzz) and runs
# each for a bounded time; fails on the first crash, leak, time-out or
# sanitizer report. The checked-in corpus (fuzz/corpus/<target>) is read,
# never written: new inputs go to build-fuzz/corpus/<target>, crashes to
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Default: 30 s for each of the six targets. Runs one target at a time, on
# one core, niced. With FUZZ_RUNS=n set, a target also stops after n inputs
# (seconds 0: no time limit), e.g. the long run in the README:
#
#   FUZZ_RUNS=10000000 scripts/fuzz.sh 0
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=${*:-"fuzz_httprequest fuzz_imagetransport fuzz_dispatch fuzz_sessiondigest fuzz_pointlist fuzz_startupconfig"}

./scripts/install-deps.sh
./scripts/install-fuzz-deps.sh

echo "== fuzz build (clang, libFuzzer + ASan + UBSan)"
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DPORTHOLE_FUZZ=ON -DPORTHOLE_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_all

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$(pwd)/scripts/lsan.supp:print_suppressions=0"
mkdir -p build-fuzz/artifacts
for target in $targets; do
    name=${target#fuzz_}
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    dict=""
    [ -f "fuzz/dict/$name.dict" ] && dict="-dict=fuzz/dict/$name.dict"
    echo "== $target: ${seconds} s${FUZZ_RUNS:+, at most $FUZZ_RUNS inputs}"
    log=build-fuzz/artifacts/$name.log
    # shellcheck disable=SC2086
    if ! nice ./build-fuzz/fuzz/"$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -rss_limit_mb=2048 \
        -timeout=10 -max_len=8192 -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/"$name"- $dict \
        "$corpus" "fuzz/corpus/$name" >"$log" 2>&1; then
        tail -n 60 "$log" >&2
        echo "$target: FAILED (log $log, input build-fuzz/artifacts/$name-*)" >&2
        exit 1
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log"
done
echo "== fuzzing: no crash"
