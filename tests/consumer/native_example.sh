#!/usr/bin/env bash
# Installs the built library into a scratch prefix, then configures, builds
# (warnings as errors) and runs examples/native against it.
set -euo pipefail
build_dir=$1
cmake=${2:-cmake}
source_dir=$(cd "$(dirname "$0")/../../examples/native" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build_dir" --prefix "$work/prefix" --component native >/dev/null
"$cmake" -S "$source_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wconversion -Werror" >/dev/null
"$cmake" --build "$work/build" >/dev/null
"$work/build/native_example"
