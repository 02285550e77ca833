#!/bin/sh
# Checks that meses reports a write error on a terminal.  There standard output
# is line buffered, so each line is written as it is printed and an error shows
# only in the stream's error flag, not when the stream is closed.  script(1)
# gives meses a terminal and strace(1) makes its first write fail with EIO.
# usage: terminal-write-error.sh SCRIPT STRACE MESES
set -u
script=$1 strace=$2 meses=$3
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
require_strace "$strace"
require_pty "$script"

# The command is expanded by the shell that script(1) starts, which gets the
# paths from the environment, so that none of them is read as shell code.
# shellcheck disable=SC2016 # expanded by that shell, not this one
STRACE=$strace MESES=$meses "$script" -qec \
    '"$STRACE" -qq -o /dev/null -e trace=write -e inject=write:error=EIO:when=1 "$MESES"' \
    "$tmp/typescript" </dev/null >/dev/null
status=$?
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
