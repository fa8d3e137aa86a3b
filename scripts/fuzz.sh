#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on, no recovery) into build-fuzz/ (CMake preset
# "fuzz") and runs each
# with a bounded budget, keeping its corpus in build-fuzz/corpus/<target>.
# The committed inputs of tests/fuzz/corpus/<target> (earlier findings) are
# read as seeds on every run, so each of them is re-run first.
#
# Usage: fuzz.sh [budget] [target names...]
#   budget "ci" (the default, what the test command runs): one total time
#     budget of SPEECH_DSP_FUZZ_SECONDS (default 480) shared by the targets.
#     Each target is given the share of what is left that its weight below
#     asks for (time a fast target leaves unused passes to the next), and
#     stops early once it reaches its execution count, at least 50,000
#     (executions per second on the shared 2-core machine under the load of
#     other builds: window ~14000, fft ~1500, stft ~850, resample ~105). A
#     target stopped by its share is reported, not failed;
#   budget N (seconds): every target runs N seconds, e.g. for a long campaign
#     bash scripts/fuzz.sh 3600 fuzz_stft
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
budget=${1:-ci}
shift $(( $# > 0 ? 1 : 0 ))
if [[ $budget != ci && ! $budget =~ ^[0-9]+$ ]]; then
    echo "usage: fuzz.sh [ci|seconds] [targets...]" >&2
    exit 2
fi
apt_install clang-14 libclang-rt-14-dev libomp-14-dev
build="$root/build-fuzz"
(cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz >/dev/null)
echo "-- build-fuzz/ built in ${SECONDS}s"

# Executions and weight (share of the total time) per target for the "ci" budget.
declare -A ci_runs=([fuzz_window]=200000 [fuzz_fft]=100000 [fuzz_stft]=50000 [fuzz_resample]=50000 [fuzz_frame_pipeline]=50000)
declare -A ci_weight=([fuzz_window]=1 [fuzz_fft]=3 [fuzz_stft]=3 [fuzz_resample]=8 [fuzz_frame_pipeline]=3)
ci_seconds=${SPEECH_DSP_FUZZ_SECONDS:-480}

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
budget_start=$SECONDS
weight_left=0
for t in "${targets[@]}"; do weight_left=$((weight_left + ${ci_weight[$t]:-2})); done
for t in "${targets[@]}"; do
    mkdir -p "corpus/$t"
    seeds=()
    [[ -d "$root/tests/fuzz/corpus/$t" ]] && seeds=("$root/tests/fuzz/corpus/$t")
    if [[ $budget == ci ]]; then
        wanted=${ci_runs[$t]:-50000}
        weight=${ci_weight[$t]:-2}
        left=$((ci_seconds - (SECONDS - budget_start)))
        share=$(( left * weight / weight_left ))
        (( share >= 10 )) || share=10
        weight_left=$((weight_left - weight))
        limit=(-runs="$wanted" -max_total_time="$share")
    else
        wanted=0
        limit=(-max_total_time="$budget")
    fi
    log="$build/$t.log"
    start=$SECONDS
    if ! "$build/fuzz/$t" "${limit[@]}" -timeout=20 -print_final_stats=1 \
        "corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
        tail -60 "$log" >&2
        echo "fuzz: $t found a fault (log: $log)" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    total=$((total + runs))
    printf 'fuzz: %-14s %9d executions in %ss, no finding\n' "$t" "$runs" "$((SECONDS - start))"
    if (( runs < wanted )); then
        echo "fuzz: $t used its share of the time budget before its $wanted executions" >&2
    fi
done
printf 'fuzz: %d executions in total, no finding\n' "$total"
