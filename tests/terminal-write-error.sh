#!/bin/sh
# Checks that meses reports a write error on a terminal.  There standard output
# is line buffered, so each line is written as it is printed and an error shows
# only in the stream's error flag, not when the stream is closed.  script(1)
# gives meses a terminal and strace(1) makes its first write fail with EIO.
# Exits 77, which the test harness takes as skipped, where strace cannot trace.
# usage: terminal-write-error.sh SCRIPT STRACE MESES
set -u
script=$1 strace=$2 meses=$3
if ! why=$("$strace" -o /dev/null true 2>&1); then
    echo "SKIP: strace cannot trace here: $why"
    exit 77
fi
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

STRACE=$strace MESES=$meses "$script" -qec \
    '"$STRACE" -qq -o /dev/null -e trace=write -e inject=write:error=EIO:when=1 "$MESES"' \
    "$tmp/typescript" </dev/null >/dev/null
status=$?
failed=0
if [ "$status" -ne 1 ]; then
    echo "FAIL: exit status $status, want 1"
    failed=1
fi
if ! grep -q '^meses: erro de escrita: Input/output error' "$tmp/typescript"; then
    echo "FAIL: no write error reported; the terminal showed:"
    cat "$tmp/typescript"
    failed=1
fi
exit $failed
