#!/usr/bin/env bash
# Cross-builds the library and the native suite for aarch64 with Debian's
# g++-aarch64-linux-gnu into build-arm/ (CMake preset "aarch64", GoogleTest
# from Debian's googletest sources) and runs them under qemu-aarch64: the
# bit-identity tests and the golden table on the NEON and scalar paths.
# Tests that qemu-user cannot host (address-space caps do not reach its
# guest) skip themselves (tests/native/support/sanitizers.h). The suite runs as
# GoogleTest shards, one qemu process each (CMake preset "aarch64"); pick tests
# with GTEST_FILTER, e.g. GTEST_FILTER='Resample*' test-aarch64.sh -L native.
# Arguments go to ctest.
set -euo pipefail
# shellcheck source=lib/common.sh
source "$(dirname "$0")/lib/common.sh"
cd "$root"
apt_install g++-aarch64-linux-gnu qemu-user googletest
cmake --preset aarch64 >&2
cmake --build --preset aarch64 >&2
echo "-- build-arm/ built in ${SECONDS}s"
ctest --preset aarch64 "$@"
