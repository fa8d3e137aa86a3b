#!/usr/bin/env bash
# Runs the native suite of an ordinary build under valgrind memcheck: no
# error of any kind and no definite leak may be reported.
# Usage: test-valgrind.sh [build dir (default build/)]
#
# Left out, and why:
#  - the largest FFT accuracy cases (2^16 points and more; for the any-length
#    engine above 4096, whose double oracle is quadratic for primes; the same
#    code runs at every smaller size here): memcheck is some 50 times slower;
#  - the accuracy sweeps of the own float functions: their long double
#    reference loses its extra precision under valgrind, which emulates the
#    x87 unit in double precision;
#  - death tests that limit the address space: valgrind itself needs more;
#  - tests that make allocations fail through the suite's calloc interposer:
#    valgrind replaces the allocator, so the failures never happen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh" valgrind >&2
heavy='EngineAccuracyLarge.*:*N262144*:*N65536*:ResampleStreamLong.*:ResampleEngineKernelsLong.*:AnyLengthAccuracyLarge.*:ExactMath/FloatFunction.*'
heavy+=':*AnyLengthAccuracy*/N4097:*AnyLengthAccuracy*/N4099:*AnyLengthAccuracy*/N6000:*AnyLengthAccuracy*/N8192'
heavy+=':*AnyLengthAccuracy*/N?????'
limits='*DeathTest*'
interposer='AllocFailure.*:ResampleEngineCreate.EveryFailedAllocation*:ResampleEngineRates.LaneTablesThatCannotGrow*'
interposer+=':ResampleClassRefusal.ExhaustedMemory*:StftEngineMemory.*:StftClass.ExhaustedMemory*'
interposer+=':ResampleStreamCalls.FailedHistoryAllocation*:ResampleStreamClassCalls.ExhaustedMemory*'
interposer+=':AnyCreation.FailedAllocation*:*EngineStorage.RefusesWhatCannotBeHad*:EngineStorage.FailedCalloc*'
log="$build/valgrind.log"
if ! valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
    --error-exitcode=99 --trace-children=no \
    "$build/tests/speech_dsp_tests" --gtest_brief=1 --gtest_filter="-$heavy:$limits:$interposer" >"$log" 2>&1; then
    tail -80 "$log" >&2
    echo "valgrind: findings or failures (log: $log)" >&2
    exit 1
fi
grep -E "ERROR SUMMARY|definitely lost|PASSED" "$log" | sed 's/^==[0-9]*== /valgrind: /'
