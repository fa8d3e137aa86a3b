#!/usr/bin/env bash
# Every float of the ranges that reach library outputs through the own float
# functions, against a long double reference (the test command samples the
# same ranges). Takes minutes per function on one core; pass function
# names to run a subset, e.g. check-exact-math.sh cos log.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" >/dev/null
probe="$root/build/exact_math_exhaustive"
declare -A ranges=(
    [cos]="-26 26"        # window cosines: 2 pi k i / M for k <= 4, Tukey and Bartlett-Hann offsets
    [sin]="-1e6 1e6"      # Bohman, the resampler's sinc
    [exp]="-inf inf"      # Gaussian window
    [log]="0 inf"         # MFCC energies
    [log10]="0 inf"       # mel scale
    [pow10]="-inf inf"    # mel scale
    [square]="-inf inf"   # STFT window powers
)
functions=("$@")
[[ ${#functions[@]} -gt 0 ]] || functions=(cos sin exp log log10 pow10 square)
status=0
for f in "${functions[@]}"; do
    # shellcheck disable=SC2086
    "$probe" "$f" ${ranges[$f]} | tail -20 || status=1
done
exit $status
