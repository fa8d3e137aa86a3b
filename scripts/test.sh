#!/usr/bin/env bash
# Runs every test: native (ctest) and Python (pytest under CPython 3.12 and
# 3.13, both against the same built module file).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Test oracles beyond numpy/scipy: resampy (resampler), python_speech_features (MFCC).
test_packages=(resampy python_speech_features)
python312=$("$root/scripts/build.sh" "${test_packages[@]}")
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
echo "== all tests passed"
