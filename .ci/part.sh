# shellcheck shell=bash
# Sourced by .ci/run and .ci/checks.
# part NAME COMMAND...: runs COMMAND under a heading, and says how long it took.
part() {
    local name=$1 start=$SECONDS
    shift
    echo "==== $name"
    "$@"
    echo "==== $name: $((SECONDS - start)) s"
}
