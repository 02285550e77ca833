#!/bin/sh
# Checks that meses reports a write error on a terminal.  There standard output
# is line buffered, so each line is written as it is printed and an error shows
# only in the stream's error flag, not when the stream is closed.  script(1)
# gives meses a terminal and strace(1) makes its first write fail with EIO.
# Exits 77, which the test harness takes as skipped, where either cannot run
# or when the environment names an EMULATOR that the program runs under.
# usage: terminal-write-error.sh MESES
set -u
if [ -n "${EMULATOR:-}" ]; then
    echo "SKIP: under $EMULATOR strace would make the emulator's write fail, not the program's"
    exit 77
fi
command -v script >/dev/null 2>&1 || exit 77
command -v strace >/dev/null 2>&1 && strace -o /dev/null true 2>/dev/null || exit 77
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

MESES=$1 script -qec \
    'strace -qq -o /dev/null -e trace=write -e inject=write:error=EIO:when=1 "$MESES"' \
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
