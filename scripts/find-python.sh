#!/usr/bin/env bash
# Prints the path of a CPython >= 3.12: the newest on PATH, else pyenv's newest.
set -euo pipefail

is_supported() {
    "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' 2>/dev/null
}

version_of() {
    "$1" -c 'import sys; print("%d.%03d" % sys.version_info[:2])'
}

best=""
best_version=""
consider() {
    local candidate=$1
    [[ -x "$candidate" ]] || return 0
    is_supported "$candidate" || return 0
    local v
    v=$(version_of "$candidate")
    if [[ -z "$best" || "$v" > "$best_version" ]]; then
        best=$candidate
        best_version=$v
    fi
}

# A specific minor version may be requested, e.g. find-python.sh 3.13
wanted=${1:-}

for name in python3.15 python3.14 python3.13 python3.12 python3 python; do
    if path=$(command -v "$name" 2>/dev/null); then
        if [[ -z "$wanted" || "$name" == "python$wanted" ]] || [[ -n "$wanted" && "$("$path" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" == "$wanted" ]]; then
            consider "$path"
        fi
    fi
done

if [[ -z "$best" ]]; then
    root=$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")
    for dir in "$root"/versions/*/; do
        py="${dir%/}/bin/python3"
        [[ -x "$py" ]] || continue
        if [[ -n "$wanted" ]]; then
            [[ "$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" == "$wanted" ]] || continue
        fi
        consider "$py"
    done
fi

if [[ -z "$best" ]]; then
    echo "error: need CPython ${wanted:->= 3.12} (on PATH or under \$(pyenv root)/versions/); none found" >&2
    exit 1
fi
echo "$best"
