#!/usr/bin/env bash
# Times the Kaldi and Whisper front ends from Python against kaldi-native-fbank
# and a NumPy/librosa reference, side by side in one run.
# Usage: bench-frontend.sh [--seconds S] [--repeats R]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
python=$("$root/scripts/setup-venv.sh" "$root/.venv-bench" 3.12 librosa kaldi-native-fbank)
PYTHONPATH="$root/build" "$python" "$root/bench/bench_frontend.py" "$@" 2> >(grep -vE "^(Trace|Debug) " >&2)
