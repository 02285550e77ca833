#!/bin/sh
# Installs the build into an empty prefix and checks that the prefix then
# holds the expected files and no others, and that the installed program
# prints the expected list.
# usage: install.sh EXPECTED CMAKE BUILD_DIR CONFIG PROGRAM FILE... [-- EMULATOR...]
# PROGRAM and each FILE are paths in the prefix; PROGRAM is one of the files.
set -u
expected=$1 cmake=$2 build=$3 config=$4 program=$5
shift 5
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

: >"$tmp/want"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    printf '%s\n' "$1" >>"$tmp/want"
    shift
done
[ $# -gt 0 ] && shift

if ! "$cmake" --install "$build" --config "$config" --prefix "$prefix" >"$tmp/log" 2>&1; then
    echo "FAIL: cmake --install failed:"
    cat "$tmp/log"
    exit 1
fi
failed=0
sort -o "$tmp/want" "$tmp/want"
(cd "$prefix" && find . -type f | sed 's|^\./||' | sort) >"$tmp/got"
if ! cmp -s "$tmp/want" "$tmp/got"; then
    echo "FAIL: the prefix does not hold the expected files (- expected, + installed):"
    diff -u "$tmp/want" "$tmp/got" | tail -n +3
    failed=1
fi
if [ ! -x "$prefix/$program" ]; then
    echo "FAIL: $program is not an executable file"
    exit 1
fi
"$@" "$prefix/$program" </dev/null >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" -ne 0 ] || ! cmp "$expected" "$tmp/out" || [ -s "$tmp/err" ]; then
    echo "FAIL: the installed program exited with $status and printed:"
    cat "$tmp/out" "$tmp/err"
    failed=1
fi
exit $failed
