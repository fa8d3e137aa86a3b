#!/usr/bin/env bash
# Runs every test: native (ctest, including the installed-package and native
# example builds), Python (pytest under CPython 3.12 and 3.13, both against the
# same built module file), the doctests of docs/ and the README, the Dask batch
# example, the wheel in fresh virtualenvs, then the reliability runs: both
# suites under ASan + UBSan, the native suite under valgrind, and the fuzz
# targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Test oracles beyond numpy/scipy: resampy (resampler), python_speech_features
# (MFCC), mpmath (the own elementary functions). mypy type-checks against the
# wheel's stubs; dask, distributed and tqdm run examples/batch_features.py
# (3.12 only).
test_packages=(resampy python_speech_features mpmath)
python312=$("$root/scripts/build.sh" "${test_packages[@]}" mypy dask distributed tqdm)
python313=$("$root/scripts/setup-venv.sh" "$root/.venv-3.13" 3.13 "${test_packages[@]}")

echo "== native tests"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"

module=$(ls "$root"/build/speech_dsp_py*.so)
echo "== Python tests against $module"
for python in "$python312" "$python313"; do
    echo "-- $("$python" --version)"
    PYTHONPATH="$root/build" SPEECH_DSP_LIB="$root/build/libspeech_dsp.so" \
        "$python" -m pytest -q -p no:cacheprovider "$root/tests/python"
done

echo "== doctests of docs/*.md and README.md"
PYTHONPATH="$root/build" "$python312" -m pytest -q -p no:cacheprovider --doctest-glob='*.md' \
    -o doctest_optionflags='ELLIPSIS NORMALIZE_WHITESPACE' "$root/docs" "$root/README.md"

echo "== batch features on a two-worker Dask cluster"
PYTHONPATH="$root/build" "$python312" -m pytest -q -p no:cacheprovider "$root/tests/scaleout"

echo "== wheel"
"$root/scripts/test-wheel.sh" "$python312"
echo "== native and Python suites under AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/test-sanitize.sh" "$python312"

echo "== native suite under valgrind memcheck"
"$root/scripts/test-valgrind.sh" "$root/build"

echo "== fuzz targets, ${SPEECH_DSP_FUZZ_SECONDS:-25} s each (README: longer runs)"
"$root/scripts/fuzz.sh" "${SPEECH_DSP_FUZZ_SECONDS:-25}"
echo "== all tests passed"
