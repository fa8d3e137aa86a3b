#!/usr/bin/env bash
# Times MFCC from Python against python_speech_features and librosa (benchmark
# peers, installed into their own venv here) and measures the memory of an
# hour of audio.
# Usage: bench-mfcc.sh [--quick] [--seconds S] [--repeats R] [--hours H]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
python=$("$root/scripts/setup-venv.sh" "$root/.venv-bench" 3.12 librosa python_speech_features)
# The library logs Trace and Debug lines per call on stderr; keep only other lines.
PYTHONPATH="$root/build" "$python" "$root/bench/bench_mfcc.py" "$@" 2> >(grep -vE "^(Trace|Debug) " >&2)
