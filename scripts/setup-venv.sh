#!/usr/bin/env bash
# Creates (or refreshes) a virtualenv with the build and test dependencies.
# Usage: setup-venv.sh <venv-dir> [python-minor-version, e.g. 3.13] [extra pip packages...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
venv=${1:?usage: setup-venv.sh <venv-dir> [minor-version] [packages...]}
minor=${2:-}
shift $(( $# >= 2 ? 2 : 1 ))

python=$("$here/find-python.sh" $minor)
if [[ ! -x "$venv/bin/python" ]]; then
    echo "creating $venv with $python" >&2
    "$python" -m venv "$venv"
fi
stamp="$venv/.deps-installed"
packages=(nanobind scikit-build-core numpy scipy pytest hypothesis "$@")
if [[ ! -f "$stamp" ]] || [[ "$(cat "$stamp")" != "${packages[*]}" ]]; then
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check "${packages[@]}"
    echo "${packages[*]}" > "$stamp"
fi
echo "$venv/bin/python"
