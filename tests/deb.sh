#!/bin/sh
# Makes the Debian package with the packaging script, as a release does, and
# checks it: its control fields, the expected files and no others, each owned
# by root and each with its checksum in md5sums, its Installed-Size, the
# program in it, which must print the expected list (through the EMULATOR
# where it is built for another machine), and that without SOURCE_DATE_EPOCH
# it is made again of the same bytes.
# Depends must be what dpkg-shlibdeps, from the libraries' symbols files,
# gives the program: here the package's own program.  A package built for
# another machine has its Depends worked out by the packaging script from the
# symbol versions in the program; checking it against the same rule restated
# would pass whatever the rule got wrong.  Its libc6 is then what
# dpkg-shlibdeps gives a build of the source for this machine made here, as
# the cross C library has a shlibs file only, at its own version.  Both
# programs link the same C library release's start files and functions, and
# __libc_start_main@GLIBC_2.34, which every program built on glibc 2.34 or
# later needs, is newer than any of the others on either processor, so the
# two must ask for the same libc6.  Every other library, such as the
# libgcc_s.so.1 of a C++ program for 32-bit arm, is what dpkg-shlibdeps gives
# the package's program from the cross library's symbols file, which names
# the cross package (libgcc-s1-armhf-cross): the package of that machine is
# the one without the suffix.
# usage: deb.sh EXPECTED CMAKE SCRIPT BUILD_DIR DPKG_DEB DPKG_SHLIBDEPS native|LIBDIR SOURCE_DIR VERSION ARCH MAINTAINER PROGRAM FILE... [-- EMULATOR...]
# LIBDIR, for a package built for another machine, is the folder of its
# cross libraries.
# PROGRAM and each FILE are paths in the package; PROGRAM is one of the files.
set -u
expected=$1 cmake=$2 script=$3 build=$4 dpkg_deb=$5 dpkg_shlibdeps=$6 machine=$7 source=$8
version=$9 arch=${10} maintainer=${11} program=${12}
shift 12
# shellcheck source-path=SCRIPTDIR source=lib.sh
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
# Its interface is its output, the same from a package of any architecture:
# a package of another may depend on it.
field Multi-Arch foreign

# shlibdeps [OPTION...] PROGRAM: prints what dpkg-shlibdeps gives PROGRAM
# for Depends.
shlibdeps() {
    mkdir -p "$tmp/shlibdeps/debian"
    : >"$tmp/shlibdeps/debian/control"
    (cd "$tmp/shlibdeps" && "$dpkg_shlibdeps" -O "$@" 2>"$tmp/shlibdeps.err") |
        sed -n 's/^shlibs:Depends=//p'
}
if [ "$machine" = native ]; then
    reference=$tmp/x/$program
else
    if ! { "$cmake" -S "$source" -B "$tmp/native" -D CMAKE_BUILD_TYPE=Release -D BUILD_TESTING=OFF &&
        "$cmake" --build "$tmp/native" --target meses; } >"$tmp/native.log" 2>&1; then
        echo "FAIL: the program for this machine could not be built:"
        cat "$tmp/native.log"
        exit 1
    fi
    reference=$tmp/native/meses
fi
want=$(shlibdeps "$reference")
if [ -z "$want" ]; then
    echo "FAIL: dpkg-shlibdeps gave no Depends for $reference:"
    cat "$tmp/shlibdeps.err"
    exit 1
fi
if [ "$machine" != native ]; then
    cross=$(shlibdeps "-l$machine" "$tmp/x/$program")
    if [ -z "$cross" ]; then
        echo "FAIL: dpkg-shlibdeps gave no Depends for $program with the libraries of $machine:"
        cat "$tmp/shlibdeps.err"
        exit 1
    fi
    # The libc6 of this machine's build, then the others, each by the name
    # of its package for that machine.
    want=$(printf '%s\n' "$cross" | sed 's/, /\n/g' |
        awk -v libc="$want" -v suffix="-$arch-cross" '
            /^libc6[:-]/ { print libc; next }
            { sub(":[a-z0-9]+ ", " "); if (index($1, suffix)) $1 = substr($1, 1, length($1) - length(suffix)); print }' |
        paste -s -d , - | sed 's/,/, /g')
fi
field Depends "$want"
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

# Without SOURCE_DATE_EPOCH, as the package preset builds, the package is
# dated by no clock: two made a second apart are the same bytes.
unset SOURCE_DATE_EPOCH
make_package "$cmake" "$script" "$build"
first=$packages/$(basename "$deb")
sleep 1
make_package "$cmake" "$script" "$build"
if ! cmp "$first" "$packages/$(basename "$deb")"; then
    echo "FAIL: two packages made a second apart without SOURCE_DATE_EPOCH differ"
    failed=1
fi
exit $failed
