#!/usr/bin/env bash
# Builds everything with AddressSanitizer + UndefinedBehaviorSanitizer into
# build-asan/ (CMake preset "asan") and runs the native suite, the golden
# table and the build checks (ctest preset "asan": leak detection on) and the
# whole Python suite (the interpreter is not instrumented: the sanitizer
# runtime is preloaded together with libstdc++, and leak detection is off
# because the interpreter keeps its own allocations until exit). Any finding
# ends its process with a non-zero status, so it fails the run. Tests that
# cannot run under a sanitizer skip themselves (tests/native/support/sanitizers.h,
# the address_space_limit mark of tests/python/conftest.py).
# A step of scripts/test.sh; arguments after the interpreter are ctest's,
# e.g. lib/sanitize.sh "" -R Stft to run a few native tests and no Python.
# Usage: lib/sanitize.sh [python (default: .venv-3.12's)] [ctest arguments...]
set -euo pipefail
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
cd "$root"
python=${1:-$venv312/bin/python}
shift $(( $# > 0 ? 1 : 0 ))
build="$root/build-asan"

cmake --preset asan -DPython_EXECUTABLE="$python" >/dev/null
cmake --build --preset asan >/dev/null
echo "-- build-asan/ built in ${SECONDS}s"

echo "-- native suite, golden table and build checks under ASan + UBSan (leak detection on)"
# The installed-package checks link a plain program against the instrumented
# library, whose export list also holds the sanitizer's own symbols; they run
# in the ordinary build, and the preset leaves them out.
ctest --preset asan "$@"
[[ $# -eq 0 ]] || exit 0
echo "-- ${SECONDS}s so far"

echo "-- Python suite under ASan + UBSan ($("$python" --version))"
preload="$("${CXX:-g++}" -print-file-name=libasan.so) $("${CXX:-g++}" -print-file-name=libstdc++.so)"
# The same options as the preset's, leak detection off for the interpreter.
LD_PRELOAD="$preload" \
    ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=1:detect_leaks=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 SPEECH_DSP_SANITIZED=1 \
    PYTHONPATH="$build" SPEECH_DSP_LIB="$build/libspeech_dsp.so" \
    "$python" -m pytest -q -p no:cacheprovider "$root/tests/python"
