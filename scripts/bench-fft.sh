#!/usr/bin/env bash
# Times the FFT/DCT engine and the any-length FFT engine side by side with
# FFTW 3 and KissFFT (both benchmark-only dependencies, installed here) and
# prints the tables; --any-only keeps only the any-length one.
# Usage: bench-fft.sh [--quick] [--any-only] [--path avx512|avx2|sse2|scalar|neon] [--csv]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" pkg-config libfftw3-dev libkissfft-dev >&2
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DSPEECH_DSP_BUILD_BENCH=ON \
    -DSPEECH_DSP_BUILD_TESTS=OFF -DSPEECH_DSP_BUILD_PYTHON=OFF >&2
cmake --build "$root/build-bench" --target fft_bench -j2 >&2
exec "$root/build-bench/bench/fft_bench" "$@"
