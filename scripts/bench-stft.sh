#!/usr/bin/env bash
# Times the STFT engine side by side with an FFTW r2c loop on the same frames
# (FFTW is a benchmark-only dependency, installed here) and prints the table.
# Usage: bench-stft.sh [--quick] [--csv] [--seconds S] [--radix2-exp E] [--hop H]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" pkg-config libfftw3-dev >&2
cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DSPEECH_DSP_BUILD_BENCH=ON \
    -DSPEECH_DSP_BUILD_TESTS=OFF -DSPEECH_DSP_BUILD_PYTHON=OFF >&2
cmake --build "$root/build-bench" --target stft_bench -j2 >&2
exec "$root/build-bench/bench/stft_bench" "$@"
