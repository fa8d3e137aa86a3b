#!/usr/bin/env bash
# Times the resampler engine (NumPy arrays through ctypes on
# build/libspeech_dsp.so), whole signals and 10 ms streams, against resampy,
# python-soxr, python-samplerate and scipy's resample_poly side by side;
# installs those peers into the 3.12 venv.
# Usage: bench-resample.sh [--quick] [--seconds S] [--repeats N] [--ghz F] [--csv FILE]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=$("$root/scripts/build.sh" resampy)
"$python" -m pip install --quiet --disable-pip-version-check soxr samplerate >&2
# The library logs Trace and Debug lines per call on stderr; keep only other lines.
PYTHONPATH="$root/build" SPEECH_DSP_LIB="$root/build/libspeech_dsp.so" \
    "$python" "$root/bench/bench_resample.py" "$@" 2> >(grep -vE "^(Trace|Debug) " >&2)
