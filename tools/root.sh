# Sourced by tools/bare-machine and tools/debian-root: makes a Debian root
# with debootstrap and runs commands in it, each in a mount and PID namespace
# of its own.  What is mounted there is seen nowhere else, and goes with the
# namespace; what runs there cannot outlive it, since the kernel ends every
# process of a PID namespace when its first one ends.  So ending a namespace
# ends a whole process tree, debootstrap's too, and leaves no mount behind,
# and a root is removed only after that.  A signal ends what runs, removes
# what the caller asked to remove, and ends the tool with a line that says so;
# once that has begun, further signals are ignored, so that it is not left
# half done.  The caller sets me to its name and defines finish, what to undo.

die() {
    echo "$me: $*" >&2
    exit 1
}

# check_release RELEASE: RELEASE is a code name that debootstrap knows.
check_release() {
    [[ $1 =~ ^[a-z]+$ ]] && [ -f "/usr/share/debootstrap/scripts/$1" ] ||
        die "$1 is not a Debian release that debootstrap knows, such as bookworm or trixie"
}

# mirror_of RELEASE: the site that this machine's apt sources name for
# RELEASE, or else the one they name for this machine's own release, which
# serves the other releases too.
mirror_of() {
    local _own
    _own=$(. /etc/os-release && echo "$VERSION_CODENAME")
    apt-get indextargets --format '$(SITE) $(CODENAME)' 'Identifier: Packages' |
        awk -v release="$1" -v own="$_own" '
            $2 == release { print $1; found = 1; exit }
            $2 == own && mine == "" { mine = $1 }
            END { if (!found && mine != "") print mine }'
}

# in_root ROOT COMMAND...: runs COMMAND in a mount and PID namespace of its
# own, with ROOT as its root (pivot_root, not chroot, so that user namespaces
# work there too), and a /proc of its own, this machine's /dev, and an empty
# /tmp, /var/tmp, /run/lock and /dev/shm of its own mounted in it: what one
# run leaves there is gone in the next, nothing has to be deleted, through a
# mount or not, and nothing written there reaches this machine's /dev/shm.
# With ROOT /, COMMAND sees this machine's files.  It runs in the background
# and is waited for, so that a signal is acted on at once.  unshare is killed
# when this shell dies, even of SIGKILL, which no trap sees, and it kills the
# namespace's first process as it dies: no run outlives the tool.  That first
# process runs COMMAND and waits for it, and exits on SIGTERM, which ends the
# namespace: see end_children.
in_root() {
    local _root=$1 _status=0
    shift
    _ran="$*"
    setpriv --pdeathsig KILL unshare --mount --pid --fork --kill-child --propagation private -- sh -c '
        trap "exit 143" TERM
        set -e
        root=$1
        shift
        if [ "$root" != / ]; then
            mount --rbind "$root" "$root"
            mount -t proc proc "$root/proc"
            mount --rbind /dev "$root/dev"
            for dir in tmp var/tmp run/lock dev/shm; do
                mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/$dir"
            done
            cd "$root"
            pivot_root . mnt
            cd /
            umount -l /mnt
        else
            mount -t proc proc /proc
        fi
        "$@" &
        wait $!' sh "$_root" "$@" &
    wait $! || _status=$?
    return "$_status"
}

# in_root_as ROOT USER HOME COMMAND...: in_root, as USER, in HOME/meses, with
# no standard input and only the environment that a new login has: HOME,
# USER, PATH and LANG.
in_root_as() {
    local _root=$1 _user=$2 _home=$3
    shift 3
    in_root "$_root" setpriv --reuid="$_user" --regid="$_user" --init-groups \
        env -i HOME="$_home" USER="$_user" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 \
        sh -c 'cd ~/meses && exec "$@"' sh "$@" </dev/null
}

# end_children: ends every process this shell started, and waits for them.
# A namespace is ended by ending its first process, the child of unshare;
# unshare exits only once the kernel has ended the rest, so it is waited for,
# not killed.  That process is sent SIGTERM once its trap is set, as the
# SigCgt mask of its status shows (SIGTERM is bit 15), and SIGKILL only
# before: a signal with no handler does not reach it from outside its
# namespace, and unshare, which dies of what its child died of, prints an
# error when that is SIGKILL.
end_children() {
    local _pid _child _caught
    for _pid in $(cat /proc/$$/task/*/children 2>/dev/null); do
        if [ "$(cat /proc/"$_pid"/comm 2>/dev/null)" = unshare ]; then
            for _child in $(cat /proc/"$_pid"/task/*/children 2>/dev/null); do
                _caught=$(awk '$1 == "SigCgt:" { print $2 }' /proc/"$_child"/status 2>/dev/null)
                if (( 0x${_caught:-0} & 1 << 14 )); then
                    kill -TERM "$_child" 2>/dev/null || true
                else
                    kill -KILL "$_child" 2>/dev/null || true
                fi
            done
        else
            kill -TERM "$_pid" 2>/dev/null || true
        fi
    done
    wait 2>/dev/null || true
}

# remove_tree DIR: removes DIR, unless something is still mounted in it,
# which rm would descend into; rm does not cross into another file system.
remove_tree() {
    [ -e "$1" ] || return 0
    if awk -v dir="$1/" 'index($2 "/", dir) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "$me: something is still mounted in $1, so it is left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$1"
}

# The tool's end, whatever the cause: signals are ignored from here on.  A
# signal may come while a step's output goes into a log, so what the end says
# goes to the tool's own standard error, kept as descriptor 8.  It may come in
# the middle of a function, whose local variables finish would then see in
# place of the caller's: those of this file begin with _ for that reason.
exec 8>&2
on_exit() {
    trap '' INT TERM HUP QUIT PIPE
    end_children 2>&8
    finish 2>&8 || true
}
on_signal() {
    trap '' INT TERM HUP QUIT PIPE
    echo "$me: stopped by SIG$1; ending what it started" >&8
    on_exit
    trap - EXIT
    exit "$2"
}
trap on_exit EXIT
trap 'on_signal INT 130' INT
trap 'on_signal TERM 143' TERM
trap 'on_signal HUP 129' HUP
trap 'on_signal QUIT 131' QUIT
trap 'on_signal PIPE 141' PIPE

# A step that set -e stops at says so too, naming what failed, or for a
# command run in a root, the command.  What fails in a subshell is named by
# the step that the subshell is part of.
set -o errtrace
on_error() {
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    if [ "$2" = 'return "$_status"' ]; then
        echo "$me: stopped, as this failed in the root with status $1: $_ran" >&8
    else
        echo "$me: stopped, as this failed with status $1: $2" >&8
    fi
}
trap 'on_error $? "$BASH_COMMAND"' ERR

# make_root RELEASE ROOT LOG: a minimal root of RELEASE in ROOT, made by
# debootstrap from the mirror found above, that says yes as a user answers
# apt-get and asks nothing while installing.
make_root() {
    local _mirror
    _mirror=$(mirror_of "$1")
    [ -n "$_mirror" ] || die "no apt source of this machine names a mirror for $1"
    echo "== a minimal Debian $1 root from $_mirror"
    in_root / debootstrap --variant=minbase "$1" "$2" "$_mirror" >"$3" 2>&1 || {
        tail -n 20 "$3"
        die "debootstrap of $1 failed"
    }
    echo 'APT::Get::Assume-Yes "true";' >"$2/etc/apt/apt.conf.d/90meses-yes"
}

# apt_in ROOT ARG...: apt-get ARG... in ROOT, asking nothing.
apt_in() {
    local _root=$1
    shift
    in_root "$_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        apt-get -q "$@"
}
