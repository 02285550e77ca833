#!/bin/sh
# Makes the Debian package with cpack, as a release does, and checks it: its
# control fields, the expected files and no others, and the program in it,
# which must print the expected list (through the EMULATOR where it is built
# for another machine).  Depends must ask for libc6 at the least version that
# has every C library symbol version the program uses: that is what
# dpkg-shlibdeps finds on this machine, and what a cross build works out for
# itself.  Exits 77, skipped, where dpkg-deb is missing.
# usage: deb.sh EXPECTED CPACK BUILD_DIR READELF VERSION ARCH PROGRAM FILE... [-- EMULATOR...]
# PROGRAM and each FILE are paths in the package; PROGRAM is one of the files.
set -u
expected=$1 cpack=$2 build=$3 readelf=$4 version=$5 arch=$6 program=$7
shift 7
command -v dpkg-deb >/dev/null 2>&1 || exit 77
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

: >"$tmp/want"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    printf '%s\n' "$1" >>"$tmp/want"
    shift
done
[ $# -gt 0 ] && shift

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/log" 2>&1; then
    echo "FAIL: cpack failed:"
    cat "$tmp/log"
    exit 1
fi
deb=$tmp/package/meses_${version}_$arch.deb
if [ ! -f "$deb" ]; then
    echo "FAIL: cpack did not make $(basename "$deb"); it made:"
    ls "$tmp/package"
    exit 1
fi
dpkg-deb -x "$deb" "$tmp/x" || exit 1
failed=0

# field NAME WANT: checks that the control field NAME is WANT.
field() {
    got=$(dpkg-deb --field "$deb" "$1")
    if [ "$got" != "$2" ]; then
        echo "FAIL: $1 is \"$got\", want \"$2\""
        failed=1
    fi
}
least=$("$readelf" --wide --version-info "$tmp/x/$program" |
    sed -n 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' | sort -V | tail -n 1)
field Package meses
field Version "$version"
field Architecture "$arch"
field Section utils
libc6=$(dpkg-deb --field "$deb" Depends | tr , '\n' | sed -n 's/^ *\(libc6 .*\)/\1/p')
if [ "$libc6" != "libc6 (>= $least)" ]; then
    echo "FAIL: Depends is \"$(dpkg-deb --field "$deb" Depends)\", want it to hold \"libc6 (>= $least)\""
    failed=1
fi
if [ "$(dpkg-deb --field "$deb" Description | wc -l)" -lt 3 ]; then
    echo "FAIL: the description has no extended part:"
    dpkg-deb --field "$deb" Description
    failed=1
fi

sort -o "$tmp/want" "$tmp/want"
dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./||' | sort >"$tmp/got"
if ! cmp -s "$tmp/want" "$tmp/got"; then
    echo "FAIL: the package does not hold the expected files (- expected, + in the package):"
    diff -u "$tmp/want" "$tmp/got" | tail -n +3
    failed=1
fi

"$@" "$tmp/x/$program" </dev/null >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" -ne 0 ] || ! cmp "$expected" "$tmp/out" || [ -s "$tmp/err" ]; then
    echo "FAIL: the program from the package exited with $status and printed:"
    cat "$tmp/out" "$tmp/err"
    failed=1
fi
exit $failed
