#!/usr/bin/env bash
# Installs the built library into a scratch prefix and builds the consumer
# program with nothing but the flags `pkg-config --cflags --libs` gives.
set -euo pipefail
build_dir=$1
cmake=${2:-cmake}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build_dir" --prefix "$work/prefix" --component native >/dev/null
pc_dir=$(dirname "$(find "$work/prefix" -name speech_dsp.pc)")
export PKG_CONFIG_PATH="$pc_dir"

# The file must describe the tree it was installed into, not the configured prefix.
prefix=$(cd "$(pkg-config --variable=prefix speech_dsp)" && pwd)
if [[ "$prefix" != "$work/prefix" ]]; then
    echo "pkg-config prefix is $prefix, expected $work/prefix" >&2
    exit 1
fi
flags=$(pkg-config --cflags --libs speech_dsp)
echo "pkg-config --cflags --libs speech_dsp: $flags"
# shellcheck disable=SC2086 # the flags are words
c++ -std=c++17 -o "$work/consumer" "$here/main.cpp" $flags
LD_LIBRARY_PATH="$(pkg-config --variable=libdir speech_dsp):${LD_LIBRARY_PATH:-}" "$work/consumer"
