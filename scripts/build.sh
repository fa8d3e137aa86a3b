#!/usr/bin/env bash
# Configures and builds the library, tests and Python module into build/
# (CMake preset "dev", the module for .venv-3.12's CPython). Prints the path
# of that interpreter. Packages come from scripts/setup.sh, called here.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
cd "$root"
"$root/scripts/setup.sh" build
python="$venv312/bin/python"
cmake --preset dev -DPython_EXECUTABLE="$python" >&2
cmake --build --preset dev >&2
echo "$python"
