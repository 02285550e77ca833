# shellcheck shell=bash disable=SC2154
# Sourced by .ci/run and .ci/checks, which set me to their name and logs to
# a folder for the logs of the parts that run side by side.
# part NAME COMMAND...: runs COMMAND under a heading, and says how long it took.
part() {
    local name=$1 start=$SECONDS
    shift
    echo "==== $name"
    "$@"
    echo "==== $name: $((SECONDS - start)) s"
}

# Parts side by side.  Each runs in the background as a process group of its
# own, so that it can be ended whole, with its output into a log of its own,
# which is printed whole when it ends, so that the lines of parts that ran
# at the same time never mix.  At most as many run at once as there are
# processors to run them: most are one compiler or one test at a time, and
# more of them would only share the same processors.  A part that fails
# ends every other, and the caller with it.  Job control is on only while a
# part starts, to give it its group, so that bash prints no line of its own
# when a part ends.  A part's shell acts on SIGTERM only once its command
# has ended, which got the signal too: ending a part waits for what it
# removes as it ends.
declare -A part_names=() part_logs=()
part_slots=$(nproc)
started=

# in_background NAME COMMAND...: COMMAND as a part named NAME, whose output
# says what it is; its process ID in started.
in_background() {
    local name=$1 log
    shift
    while [ ${#part_names[@]} -ge "$part_slots" ]; do
        collect
    done
    mkdir -p "$logs"
    log=$(mktemp "$logs/part.XXXXXX")
    set -m
    (
        trap 'exit 143' TERM
        "$@"
    ) </dev/null >"$log" 2>&1 &
    started=$!
    set +m
    part_names[$started]=$name
    part_logs[$started]=$log
}

# begin NAME COMMAND...: part NAME COMMAND..., in the background.
begin() {
    in_background "$1" part "$@"
}

# collect: waits for the next part to end and prints its log; where it
# failed, ends every other part and exits 1.
collect() {
    local pid='' status=0 name
    wait -n -p pid "${!part_names[@]}" || status=$?
    [ -n "$pid" ] || return 0
    name=${part_names[$pid]}
    cat "${part_logs[$pid]}"
    rm -f "${part_logs[$pid]}"
    unset "part_names[$pid]" "part_logs[$pid]"
    if [ "$status" -ne 0 ]; then
        echo "$me: $name failed, with status $status" >&2
        end_parts
        exit 1
    fi
}

# collect_until PID: collects parts until the part PID has ended.
collect_until() {
    while [ -n "${part_names[$1]+set}" ]; do
        collect
    done
}

# collect_all: collects every part that runs.
collect_all() {
    while [ ${#part_names[@]} -gt 0 ]; do
        collect
    done
}

# end_parts: ends every part that runs, whole, and says so.
end_parts() {
    local pid
    for pid in "${!part_names[@]}"; do
        kill -TERM -- -"$pid" 2>/dev/null || true
    done
    for pid in "${!part_names[@]}"; do
        wait "$pid" 2>/dev/null || true
        echo "$me: ended ${part_names[$pid]}" >&2
        rm -f "${part_logs[$pid]}"
    done
    part_names=()
    part_logs=()
}

# stop SIGNAL STATUS: the end on a signal.
stop() {
    trap '' INT TERM HUP
    echo "$me: stopped by SIG$1; ending what it started" >&2
    end_parts
    exit "$2"
}
