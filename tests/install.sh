#!/bin/sh
# Installs the build into an empty prefix and checks that the program and its
# manual page are where they belong and that the installed program prints the
# expected list.
# usage: install.sh EXPECTED CMAKE BUILD_DIR CONFIG BIN MAN [EMULATOR...]
# BIN and MAN are the program's and the manual page's paths in the prefix.
set -u
expected=$1 cmake=$2 build=$3 config=$4 bin=$5 man=$6
shift 6
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

if ! "$cmake" --install "$build" --config "$config" --prefix "$prefix" >"$tmp/log" 2>&1; then
    echo "FAIL: cmake --install failed:"
    cat "$tmp/log"
    exit 1
fi
failed=0
for f in "$bin" "$man"; do
    if [ ! -f "$prefix/$f" ]; then
        echo "FAIL: $f is not installed; the prefix holds:"
        (cd "$prefix" && find . -type f)
        exit 1
    fi
done
if [ ! -x "$prefix/$bin" ]; then
    echo "FAIL: $bin is not executable"
    failed=1
fi
"$@" "$prefix/$bin" </dev/null >"$tmp/out" 2>"$tmp/err"
status=$?
if [ "$status" -ne 0 ] || ! cmp "$expected" "$tmp/out" || [ -s "$tmp/err" ]; then
    echo "FAIL: the installed program exited with $status and printed:"
    cat "$tmp/out" "$tmp/err"
    failed=1
fi
exit $failed
