#!/usr/bin/env bash
# Rewrites the golden table of output bits (tests/golden/golden.txt) from the
# scalar path, then checks every path this CPU runs against it. Run it after
# a change that moves output bits on purpose, and commit the table with it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ -f "$root/build/CMakeCache.txt" ]] || "$root/scripts/build.sh" >/dev/null
cmake --build "$root/build" --target speech_dsp_golden -j2
SPEECH_DSP_SIMD=scalar "$root/build/tests/speech_dsp_golden" --regenerate "$root/tests/golden/golden.txt"
ctest --test-dir "$root/build" -R '^golden_' --output-on-failure
