#!/usr/bin/env bash
# The main job: builds the library and runs the demo, writing its figures to out/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=$("$root/scripts/build.sh" matplotlib)
mkdir -p "$root/out"
# The demo shows the library's log records on stderr; keep them in a file beside the figures.
log="$root/out/demo-log.txt"
if ! PYTHONPATH="$root/build" "$python" "$root/examples/demo.py" --out "$root/out" "$@" 2>"$log"; then
    tail -n 30 "$log" >&2
    exit 1
fi
echo "library log: $log ($(wc -l <"$log") lines)"
