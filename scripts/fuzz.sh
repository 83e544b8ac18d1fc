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
# (seconds 0: no time limit), e.g. the long run in docs/FUZZING.md:
#
#   FUZZ_RUNS=10000000 scripts/fuzz.sh 0
#
# FUZZ_JOBS=n splits a target's FUZZ_RUNS over n processes that share its
# corpus (libFuzzer's -jobs); their logs are build-fuzz/artifacts/<target>/fuzz-<i>.log.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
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
# fail <where the logs are>: the end of the target's log, then exit.
fail() {
    tail -n 60 "$log" >&2
    echo "$target: FAILED ($1, input build-fuzz/artifacts/$name-*)" >&2
    exit 1
}
for target in $targets; do
    name=${target#fuzz_}
    corpus=build-fuzz/corpus/$name
    mkdir -p "$corpus"
    dict=""
    [ -f "fuzz/dict/$name.dict" ] && dict="-dict=$root/fuzz/dict/$name.dict"
    echo "== $target: ${seconds} s${FUZZ_RUNS:+, at most $FUZZ_RUNS inputs}"
    log=build-fuzz/artifacts/$name.log
    runs=${FUZZ_RUNS:--1}
    jobs=""
    if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then
        [ "$runs" -gt 0 ] && runs=$(( (runs + FUZZ_JOBS - 1) / FUZZ_JOBS ))
        jobs="-jobs=$FUZZ_JOBS -workers=$FUZZ_JOBS"
        mkdir -p build-fuzz/artifacts/"$name"
        rm -f build-fuzz/artifacts/"$name"/fuzz-*.log # an earlier run's jobs are not this one's
    fi
    # shellcheck disable=SC2086
    if ! (cd build-fuzz/artifacts/"${jobs:+$name}" && nice "$root"/build-fuzz/fuzz/"$target" $jobs \
        -max_total_time="$seconds" -runs="$runs" -rss_limit_mb=2048 -timeout=10 -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$root"/build-fuzz/artifacts/"$name"- $dict "$root/$corpus" "$root/fuzz/corpus/$name") \
        >"$log" 2>&1; then
        fail "log $log"
    fi
    if [ -n "$jobs" ]; then
        cat build-fuzz/artifacts/"$name"/fuzz-*.log >>"$log"
        # A job's report fails the run whatever the jobs' parent answered.
        if grep -qE '^==[0-9]+==ERROR|^SUMMARY: (Address|Undefined|Leak)Sanitizer|^==[0-9]+== ERROR: libFuzzer|runtime error:' \
            build-fuzz/artifacts/"$name"/fuzz-*.log; then
            fail "logs build-fuzz/artifacts/$name/"
        fi
        grep -hE '^stat::number_of_executed_units' build-fuzz/artifacts/"$name"/fuzz-*.log |
            awk '{ n += $2 } END { print "stat::number_of_executed_units (all jobs): " n }'
    fi
    grep -E '^#[0-9]+[[:space:]]+DONE|^stat::(number_of_executed_units|peak_rss_mb)' "$log"
done
echo "== fuzzing: no crash"
