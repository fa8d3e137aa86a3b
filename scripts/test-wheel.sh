#!/usr/bin/env bash
# Builds the wheel with `pip wheel .`, checks what it carries, installs it into
# fresh virtualenvs of CPython 3.12 and 3.13, uses it there, and type-checks
# the typed example against its stubs with mypy --strict.
# Usage: test-wheel.sh [python-with-build-deps-and-mypy]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
python=${1:-$("$root/scripts/setup-venv.sh" "$root/.venv-3.12" 3.12 mypy)}
# Absolute (steps below run elsewhere), but not resolved: a venv's python is a symlink.
python="$(cd "$(dirname "$python")" && pwd)/$(basename "$python")"
dist="$root/build-wheel/dist"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "-- pip wheel ."
rm -rf "$dist"
# The build venv already holds scikit-build-core and nanobind: no isolated
# build environment, nothing downloaded. build-wheel/ keeps CMake's tree, so
# a rebuild only compiles what changed.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)} \
    "$python" -m pip wheel "$root" --no-build-isolation --no-deps --disable-pip-version-check -q -w "$dist"
shopt -s nullglob
wheels=("$dist"/*.whl)
if [[ ${#wheels[@]} -ne 1 ]]; then
    echo "expected one wheel in $dist, found: ${wheels[*]:-none}" >&2
    exit 1
fi
wheel=${wheels[0]}
"$python" "$root/tests/wheel/check_wheel.py" "$wheel" "$root/tests/python/speech_dsp_py.pyi.ref"

for minor in 3.12 3.13; do
    base=$("$root/scripts/find-python.sh" "$minor")
    venv="$work/venv-$minor"
    "$base" -m venv "$venv"
    "$venv/bin/python" -m pip install --quiet --disable-pip-version-check --no-index --no-deps "$wheel"
    echo "-- $("$venv/bin/python" --version): installed $(basename "$wheel")"
    # Run from an empty directory with a clean environment so that only the
    # installed wheel can be imported. The library's Debug lines go to stderr;
    # they are shown only when something fails.
    for script in tests/wheel/smoke.py examples/typed_quickstart.py; do
        if ! (cd "$work" && env -u PYTHONPATH "$venv/bin/python" "$root/$script" 2>"$work/stderr"); then
            cat "$work/stderr" >&2
            exit 1
        fi
    done
done

echo "-- mypy --strict against the installed stubs"
# typing_misuse.py marks each wrong call with `# type: ignore[<code>]`; under
# --strict an ignore that suppresses nothing is itself an error, so this also
# fails when the stubs grow too loose to reject misuse.
(cd "$work" && "$python" -m mypy --strict --cache-dir "$root/build-wheel/mypy-cache" \
    --python-executable "$work/venv-3.12/bin/python" \
    "$root/examples/typed_quickstart.py" "$root/tests/wheel/typing_misuse.py")
echo "-- wheel ok"
