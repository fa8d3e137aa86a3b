#!/usr/bin/env bash
# Each build of the own math functions (one per optimisation level and
# instruction set) must print the committed hashes: results may not depend on
# the compiler's choices or on the CPU.
# Usage: exact_math_hashes.sh <committed table> <hash program>...
# SPEECH_DSP_EMULATOR (e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu") runs the
# programs of a cross build.
set -euo pipefail
table=$1
shift
read -r -a emulator <<< "${SPEECH_DSP_EMULATOR:-}"
status=0
for program in "$@"; do
    if ! diff -u "$table" <("${emulator[@]}" "$program") >/dev/null; then
        echo "$(basename "$program") differs from $table:"
        diff -u "$table" <("${emulator[@]}" "$program") || true
        status=1
    fi
done
exit $status
