#!/bin/sh
# Runs meses in each way a user may start it and checks that every run writes
# exactly the expected list to standard output, nothing to standard error, and
# exits with status 0.
# usage: output.sh EXPECTED COMMAND...
set -u
expected=$1
shift
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"

# check NAME STDIN ARG...: runs the command with ARG... after it and standard
# input set up as STDIN says, "null" or "closed".
check() {
    name=$1 stdin=$2
    shift 2
    case $stdin in
    null) "$@" </dev/null >"$tmp/out" 2>"$tmp/err" ;;
    closed) "$@" <&- >"$tmp/out" 2>"$tmp/err" ;;
    esac
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL $name: exit status $status, want 0"
        failed=1
    fi
    if ! cmp "$expected" "$tmp/out"; then
        echo "FAIL $name: standard output is not the expected list; it was:"
        od -c "$tmp/out"
        failed=1
    fi
    if [ -s "$tmp/err" ]; then
        echo "FAIL $name: standard error is not empty:"
        cat "$tmp/err"
        failed=1
    fi
}

check "no arguments" null "$@"
check "arguments" null "$@" 13 -1 --help -h - '' 'dois meses'
check "standard input closed" closed "$@"
exit $failed
