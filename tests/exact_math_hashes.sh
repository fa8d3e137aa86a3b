#!/usr/bin/env bash
# Each build of the own math functions (one per optimisation level and
# instruction set) must print the committed hashes: results may not depend on
# the compiler's choices or on the CPU.
# Usage: exact_math_hashes.sh <committed table> <hash program>...
set -euo pipefail
table=$1
shift
status=0
for program in "$@"; do
    if ! diff -u "$table" <("$program") >/dev/null; then
        echo "$(basename "$program") differs from $table:"
        diff -u "$table" <("$program") || true
        status=1
    fi
done
exit $status
