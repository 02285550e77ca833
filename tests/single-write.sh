#!/bin/sh
# Checks that meses writes its list into a file with one write system call:
# stdio's full buffering does that, and flushing line by line would undo it.
# usage: single-write.sh STRACE COMMAND...
set -u
strace=$1
shift
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
require_strace "$strace"

"$strace" -f -qq -e trace=write -o "$tmp/trace" "$@" >"$tmp/out" || exit 1
writes=$(grep -c 'write(1,' "$tmp/trace")
if [ "$writes" -ne 1 ]; then
    echo "FAIL: $writes writes to standard output, want 1:"
    cat "$tmp/trace"
    exit 1
fi
