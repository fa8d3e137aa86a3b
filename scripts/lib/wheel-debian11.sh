#!/usr/bin/env bash
# Runs the repaired wheel on Debian 11 (glibc 2.31, older than the build
# machine's): debootstraps a Debian 11 root, builds CPython 3.13 there from
# Debian's source package (Debian 11 has no CPython 3.12 or later), installs
# NumPy and the wheel into a virtualenv of it and runs tests/wheel/smoke.py in
# the chroot. The root and the interpreter are kept in the folder, so a rerun
# only reinstalls and retests. Needs root (debootstrap, chroot, mounts) and
# half an hour the first time on two shared cores; not a step of the test
# command, whose wheel check loads the module with Debian 11's loader instead.
# Usage: lib/wheel-debian11.sh <wheel> [folder, default build-wheel/debian11-root]
set -euo pipefail
# shellcheck source=common.sh
source "$(dirname "$0")/common.sh"
wheel=$(realpath "$1")
dir=$(realpath -m "${2:-$root/build-wheel/debian11-root}")
chroot_dir="$dir/bullseye"
python_version=3.13
prefix="/opt/py${python_version/./}"
python="$prefix/bin/python$python_version"

apt_install debootstrap
if [[ ! -x "$chroot_dir/usr/bin/gcc" ]]; then
    echo "-- debootstrap Debian 11 into $chroot_dir"
    debootstrap --variant=minbase --include=build-essential,libssl-dev,zlib1g-dev,libffi-dev,xz-utils \
        bullseye "$chroot_dir" http://deb.debian.org/debian >"$dir/debootstrap.log"
fi
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
trap 'umount "$chroot_dir/dev" "$chroot_dir/proc"' EXIT

if [[ ! -x "$chroot_dir$python" ]]; then
    echo "-- CPython $python_version from Debian's source package, built in the chroot"
    src="$dir/src"
    mkdir -p "$src/lists/partial" "$src/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main" \
        >"$src/sources.list"
    : >"$src/status"
    apt_options=(-q -o Dir::Etc::sourcelist="$src/sources.list" -o Dir::Etc::sourceparts=-
        -o Dir::State::Lists="$src/lists" -o Dir::State::status="$src/status"
        -o Dir::Cache="$src/cache" -o APT::Sandbox::User=root)
    apt-get "${apt_options[@]}" update >/dev/null
    (cd "$src" && apt-get "${apt_options[@]}" source --download-only "python$python_version" >/dev/null)
    rm -rf "$chroot_dir/build" && mkdir -p "$chroot_dir/build"
    tar -xf "$src"/python"$python_version"_*.orig.tar.xz -C "$chroot_dir/build"
    chroot "$chroot_dir" /bin/sh -c "cd /build/Python-* && ./configure --prefix=$prefix \
        --without-ensurepip >/build/configure.log && make -j2 >/build/make.log 2>&1 && make install >/build/install.log 2>&1"
fi

echo "-- $(chroot "$chroot_dir" /usr/bin/ldd --version | head -1); $(chroot "$chroot_dir" "$python" --version)"
rm -rf "$chroot_dir/venv" "$chroot_dir/wheels" && mkdir -p "$chroot_dir/wheels"
chroot "$chroot_dir" "$python" -m venv --without-pip /venv
site=$(chroot "$chroot_dir" /venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
# The chroot's interpreter has no pip: this machine's pip installs into its
# site-packages, choosing NumPy's wheel for that interpreter and glibc.
target=(--only-binary=:all: --python-version "$python_version" --implementation cp
    --platform manylinux_2_28_x86_64 --platform manylinux_2_17_x86_64 --platform manylinux2014_x86_64)
"$venv312/bin/python" -m pip download --quiet --disable-pip-version-check "${target[@]}" \
    -d "$chroot_dir/wheels" numpy
"$venv312/bin/python" -m pip install --quiet --disable-pip-version-check --no-deps --no-compile \
    "${target[@]}" --target "$chroot_dir$site" "$chroot_dir"/wheels/numpy-*.whl "$wheel"
cp "$root/tests/wheel/smoke.py" "$chroot_dir/smoke.py"
echo "-- tests/wheel/smoke.py in the chroot"
chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/bin:/bin /venv/bin/python /smoke.py
echo "-- $(basename "$wheel") runs on Debian 11"
