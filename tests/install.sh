#!/bin/sh
# Installs the build into an empty prefix and checks that the prefix then
# holds the expected files and no others, and that the installed program
# prints the expected list.
# usage: install.sh EXPECTED CMAKE BUILD_DIR CONFIG PROGRAM FILE... [-- EMULATOR...]
# PROGRAM and each FILE are paths in the prefix; PROGRAM is one of the files.
set -u
expected=$1 cmake=$2 build=$3 config=$4 program=$5
shift 5
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
shift "$(want_files "$@")"
prefix=$tmp/prefix

if ! "$cmake" --install "$build" --config "$config" --prefix "$prefix" >"$tmp/log" 2>&1; then
    echo "FAIL: cmake --install failed:"
    cat "$tmp/log"
    exit 1
fi
(cd "$prefix" && find . -type f) | check_files "the prefix" || failed=1
if [ ! -x "$prefix/$program" ]; then
    echo "FAIL: $program is not an executable file"
    exit 1
fi
check_run "the installed program" "$expected" "$@" "$prefix/$program"
exit $failed
