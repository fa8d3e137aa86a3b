#!/usr/bin/env bash
# Times STFT from Python against librosa (a benchmark-only dependency,
# installed into its own venv here) and prints the table.
# Usage: bench-stft-py.sh [--quick] [--csv] [--seconds S] [--repeats R]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
python=$("$root/scripts/setup-venv.sh" "$root/.venv-bench" 3.12 librosa)
# The library logs Trace and Debug lines per call on stderr; keep only other lines.
PYTHONPATH="$root/build" "$python" "$root/bench/bench_stft.py" "$@" 2> >(grep -vE "^(Trace|Debug) " >&2)
