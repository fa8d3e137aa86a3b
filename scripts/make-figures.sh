#!/usr/bin/env bash
# Draws the pictures of the README and docs/ into docs/img/ (not part of the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=$("$root/scripts/build.sh" matplotlib soxr resampy)
# The library's Debug lines (several per call) go to a log; shown on failure.
log="$root/build/figures.log"
if ! PYTHONPATH="$root/build" "$python" "$root/docs/figures.py" "$@" 2>"$log"; then
    grep -v '^Debug \|^Trace ' "$log" >&2
    exit 1
fi
