#!/usr/bin/env bash
# Draws the pictures of the README and docs/ into docs/img/ (not part of the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=$("$root/scripts/build.sh" matplotlib soxr resampy)
PYTHONPATH="$root/build" "$python" "$root/docs/figures.py" "$@" 2>"$root/build/figures.log"
