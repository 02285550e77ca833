#!/bin/sh
# Checks that meses reports a list that could not be written: into a full
# device and into a closed standard output it must exit with status 1 and say
# why in one line on standard error.  Into a pipe with no reader it must be
# ended by SIGPIPE, and say nothing.
# usage: write-errors.sh COMMAND...
set -u
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# expect NAME STATUS MESSAGE: checks the last run's status and its standard
# error, which must be MESSAGE and a newline, or empty if MESSAGE is.
expect() {
    if [ "$status" -ne "$2" ]; then
        echo "FAIL $1: exit status $status, want $2"
        failed=1
    fi
    if [ -n "$3" ]; then
        printf '%s\n' "$3" >"$tmp/want"
    else
        : >"$tmp/want"
    fi
    if ! cmp -s "$tmp/want" "$tmp/err"; then
        echo "FAIL $1: standard error was:"
        cat "$tmp/err"
        echo "want:"
        cat "$tmp/want"
        failed=1
    fi
}

"$@" >/dev/full 2>"$tmp/err"
status=$?
expect "/dev/full" 1 "meses: erro de escrita: No space left on device"

"$@" >&- 2>"$tmp/err"
status=$?
expect "closed standard output" 1 "meses: erro de escrita: Bad file descriptor"

# A pipe whose only reader has gone.  The FIFO is opened for reading and
# writing first so that opening its write end does not wait for a reader.
# SIGPIPE is set back to its default, as the shell may have been started with
# it ignored.
mkfifo "$tmp/fifo" || exit 1
exec 3<>"$tmp/fifo"
exec 4>"$tmp/fifo"
exec 3<&-
env --default-signal=PIPE "$@" >&4 2>"$tmp/err"
status=$?
exec 4>&-
expect "pipe with no reader" 141 ""

exit $failed
