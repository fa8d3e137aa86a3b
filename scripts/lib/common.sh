# Shared by the scripts: paths, Debian packages, CPython and the library's
# log filter. Source it; it sets `root` to the repository.
# shellcheck shell=bash
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The virtualenvs that scripts/setup.sh makes; every build, test and
# benchmark runs in the first (the second only reruns the Python suite).
venv312="$root/.venv-3.12"
venv313="$root/.venv-3.13"

# Installs the Debian packages named that are missing.
apt_install() {
    local missing=() p
    for p in "$@"; do
        dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
    done
    [[ ${#missing[@]} -eq 0 ]] && return 0
    local sudo=""
    [[ $(id -u) -eq 0 ]] || sudo="sudo"
    echo "installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    if ! $sudo apt-get install -y -q "${missing[@]}" >/dev/null; then
        $sudo apt-get update -q >/dev/null
        $sudo apt-get install -y -q "${missing[@]}" >/dev/null
    fi
}

# Prints the path of a CPython >= 3.12 (or of the minor version asked for,
# e.g. find_python 3.13): the newest on PATH, else pyenv's newest.
find_python() {
    local wanted=${1:-} best="" best_version="" name path v dir
    _version() { "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null; }
    _consider() {
        [[ -x "$1" ]] || return 0
        "$1" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 12) else 1)' 2>/dev/null || return 0
        [[ -z "$wanted" || "$(_version "$1")" == "$wanted" ]] || return 0
        v=$("$1" -c 'import sys; print("%d.%03d" % sys.version_info[:2])')
        if [[ -z "$best" || "$v" > "$best_version" ]]; then
            best=$1
            best_version=$v
        fi
    }
    for name in python3.15 python3.14 python3.13 python3.12 python3 python; do
        path=$(command -v "$name" 2>/dev/null) && _consider "$path"
    done
    if [[ -z "$best" ]]; then
        for dir in "$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")"/versions/*/; do
            _consider "${dir%/}/bin/python3"
        done
    fi
    if [[ -z "$best" ]]; then
        echo "error: need CPython ${wanted:->= 3.12} (on PATH or under \$(pyenv root)/versions/); none found" >&2
        return 1
    fi
    echo "$best"
}

# The library logs Trace and Debug records per call on standard error; a
# benchmark or tool that shows its own output keeps the other lines only:
#   command 2> >(drop_chatter)
drop_chatter() {
    grep -vE '^(Trace|Debug) ' >&2
}
