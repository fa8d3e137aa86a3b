#!/usr/bin/env bash
# The package speech_dsp against librosa, python_speech_features, soxr and
# scipy (installed into the bench venv here), NumPy arrays in and out:
# stft, mfcc, a batch of mfcc, resampling, and the peak memory of an hour.
# Usage: bench-numpy.sh [--quick] [--rounds R]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
python=$("$root/scripts/setup-venv.sh" "$root/.venv-bench" 3.12 librosa python_speech_features soxr)
# Older OpenBLAS settings, where the machine sets them, slow a current numpy;
# librosa's filter bank products go through it. The library logs Trace and
# Debug lines per call on stderr; keep only other lines.
env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE PYTHONPATH="$root/build" \
    "$python" "$root/bench/bench_numpy.py" "$@" 2> >(grep -vE "^(Trace|Debug) " >&2)
