#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on, no recovery) into build-fuzz/ and runs each
# for a bounded time, keeping its corpus in build-fuzz/corpus/<target>.
# Usage: fuzz.sh [seconds per target (default 20)] [target names...]
# For a long run: bash scripts/fuzz.sh 3600 fuzz_stft
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift $(( $# > 0 ? 1 : 0 ))
"$root/scripts/install-deps.sh" clang-14 libclang-rt-14-dev libomp-14-dev >&2
build="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSPEECH_DSP_BUILD_FUZZ=ON -DSPEECH_DSP_BUILD_TESTS=OFF -DSPEECH_DSP_BUILD_PYTHON=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    for t in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$t")"); done
fi
# Storage failures are part of what the targets explore: allocations the
# engine cannot have must come back as null, not end the run. A single
# allocation beyond the fuzzer's malloc limit (its 2 GiB RSS limit) counts as
# a finding: the targets cap their sizes, so only an unchecked size gets there.
export ASAN_OPTIONS=allocator_may_return_null=1:halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
total=0
for t in "${targets[@]}"; do
    mkdir -p "corpus/$t"
    log="$build/$t.log"
    if ! "$build/fuzz/$t" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 \
        "corpus/$t" >"$log" 2>&1; then
        tail -60 "$log" >&2
        echo "fuzz: $t found a fault (log: $log)" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    total=$((total + runs))
    printf 'fuzz: %-14s %9d executions in %ss, no finding\n' "$t" "$runs" "$seconds"
done
printf 'fuzz: %d executions in total, no finding\n' "$total"
