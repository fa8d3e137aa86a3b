#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole native suite (leak detection on) and the
# whole Python suite (the interpreter is not instrumented: the sanitizer
# runtime is preloaded together with libstdc++, and leak detection is off
# because the interpreter keeps its own allocations until exit). Any finding
# ends its process with a non-zero status, so it fails the run.
# Usage: test-sanitize.sh [python] (default: the .venv-3.12 interpreter)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=${1:-$("$root/scripts/setup-venv.sh" "$root/.venv-3.12" 3.12)}
build="$root/build-asan"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPEECH_DSP_SANITIZE=ON \
    -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j2 >/dev/null

common=halt_on_error=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export SPEECH_DSP_SANITIZED=1

echo "-- native suite under ASan + UBSan (leak detection on)"
# The installed-package checks link a plain program against the instrumented
# library, whose export list also holds the sanitizer's own symbols; they run
# in the ordinary build.
ASAN_OPTIONS=$common:detect_leaks=1 ctest --test-dir "$build" --output-on-failure -j2 -E '^(native_|exported_symbols$)'

echo "-- Python suite under ASan + UBSan ($("$python" --version))"
preload="$("${CXX:-g++}" -print-file-name=libasan.so) $("${CXX:-g++}" -print-file-name=libstdc++.so)"
LD_PRELOAD="$preload" ASAN_OPTIONS=$common:detect_leaks=0 PYTHONPATH="$build" \
    SPEECH_DSP_LIB="$build/libspeech_dsp.so" \
    "$python" -m pytest -q -p no:cacheprovider "$root/tests/python"
