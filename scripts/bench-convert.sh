#!/usr/bin/env bash
# Times the module's sample-vector conversions against nanobind's element-wise path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python=$("$root/scripts/build.sh")
PYTHONPATH="$root/build" "$python" "$root/bench/bench_convert.py" "$@"
