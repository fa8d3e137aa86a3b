#!/usr/bin/env bash
# Configures and builds the library, tests and Python module into build/.
# Prints the path of the Python 3.12 interpreter used for the module.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" >&2
python=$("$root/scripts/setup-venv.sh" "$root/.venv-3.12" 3.12 "$@")
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$python" \
    -DSPEECH_DSP_WERROR=ON >&2
cmake --build "$root/build" -j"$(nproc)" >&2
echo "$python"
