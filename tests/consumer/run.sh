#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then configures, builds
# and runs a separate program against it with find_package(speech_dsp).
set -euo pipefail
build_dir=$1
cmake=${2:-cmake}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build_dir" --prefix "$work/prefix" --component native >/dev/null
# Every installed header compiles on its own, so none of them reaches a header
# that stays in the tree; the engine's also as C, for C callers.
include=$work/prefix/include
for header in $(cd "$include" && find speech_dsp -name '*.h' | sort); do
    echo "#include <$header>" | c++ -std=c++17 -fsyntax-only -I"$include" -I"$include/speech_dsp" -x c++ - ||
        { echo "installed header does not compile on its own: $header"; exit 1; }
    if [[ $header == speech_dsp/engine/* ]]; then
        echo "#include <$header>" | cc -std=c99 -fsyntax-only -I"$include" -I"$include/speech_dsp" -x c - ||
            { echo "installed engine header does not compile as C: $header"; exit 1; }
    fi
done
"$cmake" -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$work/build" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}" "$work/build/consumer"
