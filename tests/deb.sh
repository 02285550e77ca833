#!/bin/sh
# Makes the Debian package with the packaging script, as a release does, and
# checks it: its control fields, the expected files and no others, each owned
# by root and each with its checksum in md5sums, its Installed-Size, and the
# program in it, which must print the expected list (through
# the EMULATOR where it is built for another machine).  Depends must ask for
# libc6 at the least version that has every C library symbol version the
# program uses: that is what dpkg-shlibdeps finds on this machine, and what a
# cross build works out for itself.
# usage: deb.sh EXPECTED CMAKE SCRIPT BUILD_DIR DPKG_DEB READELF VERSION ARCH MAINTAINER PROGRAM FILE... [-- EMULATOR...]
# PROGRAM and each FILE are paths in the package; PROGRAM is one of the files.
set -u
expected=$1 cmake=$2 script=$3 build=$4 dpkg_deb=$5 readelf=$6 version=$7 arch=$8 maintainer=$9
program=${10}
shift 10
. "$(dirname "$0")/lib.sh"
shift "$(want_files "$@")"

make_package "$cmake" "$script" "$build"
deb=$packages/meses_${version}_$arch.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: the packaging script did not make $(basename "$deb"); it made:"
    ls "$packages"
    exit 1
fi
"$dpkg_deb" -x "$deb" "$tmp/x" || exit 1

# field NAME WANT: checks that the control field NAME is WANT.
field() {
    got=$("$dpkg_deb" --field "$deb" "$1")
    if [ "$got" != "$2" ]; then
        echo "FAIL: $1 is \"$got\", want \"$2\""
        failed=1
    fi
}
field Package meses
field Version "$version"
field Architecture "$arch"
field Section utils
field Maintainer "$maintainer"
least=$("$readelf" --wide --version-info "$tmp/x/$program" |
    sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -V | tail -n 1)
depends=$("$dpkg_deb" --field "$deb" Depends)
libc6=$(printf '%s\n' "$depends" | tr , '\n' | sed -n 's/^ *\(libc6 .*\)/\1/p')
if [ "$libc6" != "libc6 (>= $least)" ]; then
    echo "FAIL: Depends is \"$depends\", want it to hold \"libc6 (>= $least)\""
    failed=1
fi
if [ "$("$dpkg_deb" --field "$deb" Description | wc -l)" -lt 3 ]; then
    echo "FAIL: the description has no extended part:"
    "$dpkg_deb" --field "$deb" Description
    failed=1
fi

"$dpkg_deb" --fsys-tarfile "$deb" | tar -t | grep -v '/$' | check_files "the package" || failed=1
"$dpkg_deb" --control "$deb" "$tmp/control" || exit 1
sed 's/^[0-9a-f]\{32\}  //' "$tmp/control/md5sums" | check_files "md5sums" || failed=1
if ! (cd "$tmp/x" && md5sum --check --quiet --strict "$tmp/control/md5sums"); then
    echo "FAIL: a file of the package does not have its checksum in md5sums"
    failed=1
fi
# Installed-Size as dpkg-gencontrol counts it: each file's size in KiB,
# rounded up, and 1 KiB for every folder and the root.
kib=$(cd "$tmp/x" && find . -type d -printf 'd\n' -o -printf 'f %s\n' |
    awk '{ kib += $1 == "d" ? 1 : int(($2 + 1023) / 1024) } END { print kib }')
field Installed-Size "$kib"
"$dpkg_deb" --fsys-tarfile "$deb" | tar -tv --numeric-owner | check_owners "the package" || failed=1
check_run "the program from the package" "$expected" "$@" "$tmp/x/$program"
exit $failed
