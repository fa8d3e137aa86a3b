#!/usr/bin/env bash
# Unpacks Debian 11's (bullseye) C library, libgcc_s and GCC 10's OpenMP
# runtime into a folder, once:
#   <folder>/openmp/libgomp.so.1   the OpenMP runtime alone, for auditwheel
#   <folder>/lib/                  all of them, for a loader of glibc 2.31
# The wheel bundles this libgomp rather than the build machine's: it was built
# against glibc 2.31 and needs no symbol newer than glibc 2.17, where GCC 12's
# needs glibc 2.34. The module's calls (GOMP_parallel, omp_*) are in both.
# The rest lets lib/wheel.sh load the repaired module with Debian 11's glibc.
# Packages come through apt from Debian's mirror, with lists and status kept
# in the folder so the machine's apt configuration is left alone.
# Usage: lib/debian11-libs.sh <folder>
set -euo pipefail
dir=$1
if [[ -e "$dir/openmp/libgomp.so.1" && -e "$dir/lib/libc.so.6" && -e "$dir/lib/libgcc_s.so.1" ]]; then
    exit 0
fi
mkdir -p "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/debs"
: >"$dir/apt/status"  # nothing installed: candidates come from bullseye alone
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bullseye main" \
    >"$dir/apt/sources.list"
apt_options=(-q -o Dir::Etc::sourcelist="$dir/apt/sources.list" -o Dir::Etc::sourceparts=-
    -o Dir::State::Lists="$dir/apt/lists" -o Dir::State::status="$dir/apt/status"
    -o Dir::Cache="$dir/apt/cache" -o APT::Architecture=amd64 -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update >/dev/null
# libgomp1 10.2.1-6 is Debian 11's last; libc6 and libgcc-s1 take the newest.
(cd "$dir/debs" && apt-get "${apt_options[@]}" download libgomp1=10.2.1-6 libc6 libgcc-s1 >/dev/null)
rm -rf "$dir/root" "$dir/openmp" "$dir/lib"
for deb in "$dir"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dir/root"
done
mkdir -p "$dir/openmp" "$dir/lib"
ln -s ../root/usr/lib/x86_64-linux-gnu/libgomp.so.1 "$dir/openmp/libgomp.so.1"
cp -a "$dir/root/lib/x86_64-linux-gnu/." "$dir/root/usr/lib/x86_64-linux-gnu/." "$dir/lib/"
