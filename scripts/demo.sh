#!/usr/bin/env bash
# The main job: builds the library and runs the demo, writing its figures to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=$("$root/scripts/build.sh" matplotlib)
mkdir -p "$root/out"
PYTHONPATH="$root/build" "$python" "$root/examples/demo.py" --out "$root/out"
