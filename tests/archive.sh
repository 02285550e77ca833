#!/bin/sh
# Makes the portable archive with the packaging script, as a release does,
# and checks it: one folder, named as the archive is, that holds the expected
# files and no others, each owned by root, and a program in it that prints
# the expected list all on its own.
# With no RUNNER the program is run as the only file of an otherwise empty
# root, where no C library can be found: through CHROOT, or UNSHARE -r CHROOT
# for an ordinary user, where the environment names them.  The test exits 77,
# skipped, where chroot is not allowed.  Wine, or qemu with no folder of
# libraries, is given as the RUNNER of a program built for another system;
# where the environment's CPUS names processors, as qemu's -cpu does, the
# RUNNER runs it as each of them in turn.
# usage: archive.sh EXPECTED CMAKE SCRIPT BUILD_DIR ARCHIVE PROGRAM FILE... [-- RUNNER...]
# ARCHIVE is the file name, .tar.gz or .zip; PROGRAM and each FILE are paths
# in its folder, and PROGRAM is one of the files.
set -u
expected=$1 cmake=$2 script=$3 build=$4 archive=$5 program=$6
shift 6
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
shift "$(want_files "$@")"

make_package "$cmake" "$script" "$build"
if [ ! -f "$packages/$archive" ]; then
    echo "FAIL: the packaging script did not make $archive; it made:"
    ls "$packages"
    exit 1
fi
mkdir "$tmp/x"
case $archive in
*.tar.gz)
    tar -xzf "$packages/$archive" -C "$tmp/x" || exit 1
    tar -tvzf "$packages/$archive" --numeric-owner | check_owners "$archive" || failed=1
    ;;
*.zip) unzip -q "$packages/$archive" -d "$tmp/x" || exit 1 ;;
esac
folder=${archive%.tar.gz}
folder=${folder%.zip}
top=$(ls -A "$tmp/x")
if [ "$top" != "$folder" ]; then
    echo "FAIL: the archive should hold the one folder $folder; it holds:"
    printf '%s\n' "$top"
    exit 1
fi
(cd "$tmp/x/$folder" && find . -type f) | check_files "$folder" || failed=1
if [ ! -x "$tmp/x/$folder/$program" ]; then
    echo "FAIL: $program is not an executable file"
    exit 1
fi

if [ $# -gt 0 ]; then
    if [ -z "${CPUS:-}" ]; then
        check_run "the program from the archive" "$expected" "$@" "$tmp/x/$folder/$program"
    fi
    for cpu in ${CPUS:-}; do
        check_run "the program from the archive, on $cpu" "$expected" "$@" -cpu "$cpu" "$tmp/x/$folder/$program"
    done
    exit $failed
fi
chroot=${CHROOT:-chroot} unshare=${UNSHARE:-unshare}
if "$chroot" / true 2>/dev/null; then
    set -- "$chroot"
elif "$unshare" -r "$chroot" / true 2>/dev/null; then
    set -- "$unshare" -r "$chroot"
else
    [ $failed -eq 0 ] && skip "chroot is not allowed here, so the program cannot be run alone"
    exit 1
fi
mkdir "$tmp/root"
cp "$tmp/x/$folder/$program" "$tmp/root/"
check_run "the program alone in an empty root" "$expected" \
    "$@" "$tmp/root" "/$(basename "$program")"
exit $failed
