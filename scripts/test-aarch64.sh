#!/usr/bin/env bash
# Cross-builds the library and the native suite for aarch64 with Debian's
# g++-aarch64-linux-gnu into build-arm/ (GoogleTest from Debian's googletest
# sources) and runs them under qemu-aarch64: the bit-identity tests and the
# golden table on the NEON and scalar paths.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" g++-aarch64-linux-gnu qemu-user googletest >&2
cmake -S "$root" -B "$root/build-arm" --toolchain "$root/cmake/toolchains/aarch64-linux-gnu.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DSPEECH_DSP_BUILD_PYTHON=OFF -DSPEECH_DSP_WERROR=ON >&2
cmake --build "$root/build-arm" -j2 >&2
# Address-space caps (RLIMIT_AS) do not reach a qemu-user guest, whose
# emulator reserves its own memory: the two tests that exhaust storage that
# way run in the native build only.
ctest --test-dir "$root/build-arm" --output-on-failure -j"$(nproc)" \
    -E '(ReportsExhaustedStorageAndCreatesNothing|ExhaustedStorageIsBadAlloc)$' "$@"
