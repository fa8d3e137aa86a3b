#!/usr/bin/env bash
# Runs the tests.
#
# Usage: test.sh                      every test (the CI command, some 35 minutes
#                                     on two cores)
#        test.sh --quick              the developer loop: build, then ctest's
#                                     native suite, golden table, build checks
#                                     and Python suite (CPython 3.12), a few minutes
#        test.sh --exact-math [f...]  every float of the ranges that reach library
#                                     outputs through the own float functions
#                                     (cos sin exp log log10 pow10 square), against
#                                     a long double reference, and the array
#                                     logarithms (log-lanes log10-lanes) on every
#                                     path against the scalar; minutes per function
#
# Every test: ctest in build/ (native suite, golden table on every vector
# path, build checks, installed package and native example, Python suite
# under 3.12), the native suite cross-built for aarch64 under qemu, the
# Python suite again under 3.13 against the same module file, the NumPy
# example and mypy --strict, the doctests of docs/ and the README, the
# speech-dsp command on a Dask cluster, the wheel in fresh virtualenvs, then the reliability runs:
# everything under ASan + UBSan, the native suite under valgrind (ctest's
# memcheck) and the fuzz targets for a bounded time. Single-process runs go
# beside steps that leave a core idle (the 3.13 suite beside ctest, valgrind
# niced beside the sanitizers and the fuzzers), and every step prints its
# seconds.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
cd "$root"

# Each step of the full run starts with a "== name" line and ends with its
# seconds, and a table of them closes the log (also after a failure): the CI
# limit is a budget, and these lines show where it goes.
step_names=()
step_seconds=()
step_start=$SECONDS
step_name=""
step() {
    step_done
    step_name=$1
    step_start=$SECONDS
    echo "== $1"
}
step_done() {
    [[ -n $step_name ]] || return 0
    local seconds=$((SECONDS - step_start))
    step_names+=("$step_name")
    step_seconds+=("$seconds")
    echo "-- ${seconds}s"
    step_name=""
}
# A step that keeps one core busy (a pytest run, valgrind) runs beside steps
# that leave a core idle (ctest's long Python entry, the fuzzers one at a
# time); its output is kept and shown, with its seconds, once it is waited
# for. Not niced: a niced pytest beside a two-core build starves its own
# ticker thread (test_numpy_batches.py's lock test).
beside_name=""
beside_pid=""
beside() {
    step_done
    beside_name=$1
    shift
    beside_log=$(mktemp)
    beside_start=$SECONDS
    "$@" >"$beside_log" 2>&1 &
    beside_pid=$!
    echo "-- started beside the next steps: $beside_name"
}
wait_beside() {
    local status=0 seconds
    wait "$beside_pid" || status=$?
    beside_pid=""
    seconds=$((SECONDS - beside_start))
    echo "== $beside_name (ran beside the steps above)"
    cat "$beside_log"
    rm -f "$beside_log"
    echo "-- ${seconds}s"
    step_names+=("$beside_name (beside)")
    step_seconds+=("$seconds")
    return $status
}
# After a failure in front: the job's own processes and their children.
stop_beside() {
    [[ -n $beside_pid ]] || return 0
    kill_tree "$beside_pid"
    wait "$beside_pid" 2>/dev/null || true
}
kill_tree() {
    local child
    for child in $(pgrep -P "$1"); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}

step_table() {
    step_done
    [[ ${#step_names[@]} -gt 0 ]] || return 0
    local i
    echo "== seconds per step (total ${SECONDS}s)"
    for i in "${!step_names[@]}"; do
        printf '%6d  %.70s\n' "${step_seconds[$i]}" "${step_names[$i]}"
    done
}

quick() {
    "$root/scripts/setup.sh" test
    "$root/scripts/build.sh" >/dev/null
    echo "== ctest: native, golden, build checks, Python ($("$venv312/bin/python" --version))"
    ctest --test-dir "$root/build" --output-on-failure -j2 -LE package
}

exact_math() {
    "$root/scripts/build.sh" >/dev/null
    local -A ranges=(
        [cos]="-26 26"        # window cosines: 2 pi k i / M for k <= 4, Tukey and Bartlett-Hann offsets
        [sin]="-1e6 1e6"      # Bohman, the resampler's sinc
        [exp]="-inf inf"      # Gaussian window
        [log]="0 inf"         # MFCC energies
        [log10]="0 inf"       # mel scale
        [pow10]="-inf inf"    # mel scale
        [square]="-inf inf"   # STFT window powers
        [log-lanes]=""        # the array logarithms on every path, against the scalar
        [log10-lanes]=""
    )
    local functions=("$@") f status=0
    [[ ${#functions[@]} -gt 0 ]] || functions=(cos sin exp log log10 pow10 square log-lanes log10-lanes)
    for f in "${functions[@]}"; do
        # shellcheck disable=SC2086
        "$root/build/exact_math_exhaustive" "$f" ${ranges[$f]} | tail -20 || status=1
    done
    return $status
}

everything() {
    trap 'stop_beside; step_table' EXIT
    step "setup: Debian and PyPI packages"
    "$root/scripts/setup.sh" full
    step "build: library, tests, Python module (build/)"
    "$root/scripts/build.sh" >/dev/null
    local python312="$venv312/bin/python" python313="$venv313/bin/python"

    # ctest's two jobs are one long Python suite and many short native tests,
    # which leave room for the Python suite under the other CPython.
    beside "Python tests against $(ls "$root"/build/speech_dsp_py*.so) under $("$python313" --version)" \
        env PYTHONPATH="$root/build" SPEECH_DSP_LIB="$root/build/libspeech_dsp.so" \
        "$python313" -m pytest -q -p no:cacheprovider "$root/tests/python"
    step "ctest: native, golden table, build checks, installed package, Python ($("$python312" --version))"
    ctest --test-dir "$root/build" --output-on-failure -j2
    step_done
    wait_beside

    step "aarch64: cross build, native suite and golden table under qemu"
    "$root/scripts/test-aarch64.sh"

    step "the NumPy example run; it, the package speech_dsp and a file of misuse type-checked (mypy --strict)"
    if ! PYTHONPATH="$root/build" "$python312" "$root/examples/numpy_quickstart.py" 2>"$root/build/numpy_quickstart.log"; then
        tail -n 30 "$root/build/numpy_quickstart.log" >&2
        exit 1
    fi
    # mypy reads stub-only packages from site-packages only: the build's stubs of
    # speech_dsp_py are handed to it as a plain stub package instead.
    local stubs
    stubs=$(mktemp -d)
    mkdir "$stubs/speech_dsp_py"
    cp "$root"/build/speech_dsp_py-stubs/*.pyi "$stubs/speech_dsp_py/"
    MYPYPATH="$stubs:$root/python" "$python312" -m mypy --strict --cache-dir "$root/build/mypy-cache" \
        "$root/examples/numpy_quickstart.py" "$root/tests/typing/numpy_misuse.py" "$root/python/speech_dsp"
    rm -rf "$stubs"

    step "doctests of docs/*.md, README.md and the package speech_dsp"
    PYTHONPATH="$root/build" "$python312" -m pytest -q -p no:cacheprovider --doctest-glob='*.md' \
        -o doctest_optionflags='ELLIPSIS NORMALIZE_WHITESPACE' "$root/docs" "$root/README.md"
    PYTHONPATH="$root/build" "$python312" -m pytest -q -p no:cacheprovider --doctest-modules "$root/build/speech_dsp/"

    step "the speech-dsp command on a two-worker Dask cluster"
    PYTHONPATH="$root/build" "$python312" -m pytest -q -p no:cacheprovider "$root/tests/scaleout"

    step "wheel"
    "$root/scripts/lib/wheel.sh" "$python312"

    # valgrind runs the suite in one process, on one core, niced: beside the
    # sanitizers' single-process Python suite and the fuzzers, one at a time,
    # it takes the core they leave without slowing them.
    apt_install valgrind
    beside "native suite under valgrind memcheck" niced_valgrind_suite
    step "everything under AddressSanitizer + UndefinedBehaviorSanitizer"
    "$root/scripts/lib/sanitize.sh" "$python312"

    # One time budget shared by the targets, SPEECH_DSP_FUZZ_SECONDS (default
    # 480), each stopping early at its execution count (scripts/fuzz.sh); a
    # number of seconds per target may be set instead.
    step "fuzz targets, budget ${SPEECH_DSP_FUZZ_BUDGET:-ci} (README: longer runs)"
    "$root/scripts/fuzz.sh" "${SPEECH_DSP_FUZZ_BUDGET:-ci}"
    step_done
    wait_beside
    echo "== all tests passed"
}

niced_valgrind_suite() {
    renice -n 10 "$BASHPID" >/dev/null
    valgrind_suite
}

# The native suite of build/ under valgrind memcheck through ctest (options
# in CMakeLists.txt): no error of any kind and no definite leak. Without
# arguments the whole suite runs in one valgrind process (label memcheck);
# with ctest arguments (e.g. -R Resample) the chosen tests of label native
# run, one process each. Tests that cannot run there skip themselves
# (tests/native/support/sanitizers.h): the largest FFT sizes and longest signals
# (memcheck is some 50 times slower; the same code runs at smaller sizes),
# the long double sweeps of the own float functions, address-space limits
# and the calloc interposer (valgrind owns the allocator).
valgrind_suite() {
    apt_install valgrind
    local selection=(-L memcheck)
    [[ $# -eq 0 ]] || selection=(-L native -j2 "$@")
    ctest --test-dir "$root/build" -T memcheck "${selection[@]}" >"$root/build/memcheck.log" 2>&1 || {
        tail -60 "$root/build/memcheck.log" >&2
        echo "valgrind: findings or failures (log: build/memcheck.log, build/Testing/Temporary/)" >&2
        return 1
    }
    grep -E "tests passed|Memory checking results|Defects|defects" "$root/build/memcheck.log" | sed 's/^/valgrind: /'
}

case ${1:-} in
    "") everything ;;
    --quick) quick ;;
    --exact-math) shift; exact_math "$@" ;;
    --valgrind) shift; "$root/scripts/build.sh" >/dev/null; valgrind_suite "$@" ;;
    *)
        echo "usage: test.sh [--quick | --exact-math [functions...] | --valgrind [ctest arguments...]]" >&2
        exit 2
        ;;
esac
