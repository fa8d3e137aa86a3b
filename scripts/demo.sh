#!/usr/bin/env bash
# The main job: builds the library and runs the demo: the speech-dsp command
# on a corpus made on the spot (Kaldi fbank, 16 kHz FLAC, a resumed run, a
# broken file), then one clip through the library; outputs and figures go to
# out/. With --figures it draws the pictures of the README and docs/ into
# docs/img/ instead (not part of the tests).
# Usage: demo.sh [--figures] [options of examples/demo.py or docs/figures.py]
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
cd "$root"
"$root/scripts/setup.sh" demo
python=$("$root/scripts/build.sh")

if [[ ${1:-} == --figures ]]; then
    shift
    # The library's Debug lines (several per call) go to a log; shown on failure.
    log="$root/build/figures.log"
    if ! PYTHONPATH="$root/build" "$python" "$root/docs/figures.py" "$@" 2>"$log"; then
        drop_chatter <"$log"
        exit 1
    fi
    exit 0
fi

mkdir -p "$root/out"
# The demo shows the library's log records on stderr; keep them in a file beside the figures.
log="$root/out/demo-log.txt"
if ! PYTHONPATH="$root/build" "$python" "$root/examples/demo.py" --out "$root/out" "$@" 2>"$log"; then
    tail -n 30 "$log" >&2
    exit 1
fi
echo "library log: $log ($(wc -l <"$log") lines)"
