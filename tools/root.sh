# shellcheck shell=bash disable=SC2154
# Sourced by tools/bare-machine, tools/debian-root, tools/run-blocks and
# tools/try-recipes: makes a Debian root
# with mmdebstrap and runs commands in it with bwrap, each in a mount and PID
# namespace of its own.  What is mounted there is seen nowhere else, and goes
# with the namespace; what runs there cannot outlive it, since the kernel
# ends every process of a PID namespace when its first one ends, and bwrap
# ends that one when bwrap dies, even of SIGKILL.  Every step, in a root or
# not, runs in the background, dies with this shell and is waited for, so
# that a signal is acted on at once: it ends what runs, removes what the
# caller asked to remove, and ends the tool with a line that says so; once
# that has begun, further signals are ignored, so that it is not left half
# done.  The caller sets me to its name and defines finish, what to undo.

die() {
    echo "$me: $*" >&2
    exit 1
}

# need STATUS: every program that cmake/tools.txt says the tool uses is
# here, or the tool ends with STATUS and a line that names the first one
# missing and its Debian package: 77 where the tool is a test that skips.
need() {
    local program package users
    while read -r program package users; do
        case " $users " in *" $me "*) ;; *) continue ;; esac
        case $program in
        python3) [ -x /usr/bin/python3 ] && continue ;;
        python3-*) /usr/bin/python3 -c "import ${program#python3-}" 2>/dev/null && continue ;;
        /*) [ -e "$program" ] && continue ;;
        *) command -v "$program" >/dev/null && continue ;;
        esac
        echo "$me: $program is missing: it is in Debian's package $package" >&2
        exit "$1"
    done < <(grep -v '^#' cmake/tools.txt)
}

# check_release RELEASE: RELEASE is a Debian release that a mirror serves in
# full: a code name that distro-info-data knows, or stable, testing or
# unstable.
check_release() {
    if [[ ! $1 =~ ^[a-z]+$ || $1 == experimental ]] || {
        [[ ! $1 =~ ^(oldstable|stable|testing|unstable)$ ]] &&
            ! cut -d, -f3 /usr/share/distro-info/debian.csv 2>/dev/null | grep -qx -- "$1"
    }; then
        die "$1 is not a Debian release, such as bookworm, trixie or testing (distro-info-data lists the code names)"
    fi
}

# mirror_of RELEASE: MESES_MIRROR, or the site that this machine's apt
# sources name for RELEASE, or else the one they name for this machine's own
# release, which serves the other releases too.
mirror_of() {
    local _own
    if [ -n "${MESES_MIRROR:-}" ]; then
        echo "$MESES_MIRROR"
        return
    fi
    _own=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # shellcheck disable=SC2016 # apt's own fields, not the shell's
    apt-get indextargets --format '$(SITE) $(CODENAME)' 'Identifier: Packages' |
        awk -v release="$1" -v own="$_own" '
            $2 == release { print $1; found = 1; exit }
            $2 == own && mine == "" { mine = $1 }
            END { if (!found && mine != "") print mine }'
}

# spawn COMMAND...: runs COMMAND in the background, killed if this shell
# dies, even of SIGKILL, which no trap sees, and waits for it.
spawn() {
    _ran="$*"
    start_and_wait "$@"
}
start_and_wait() {
    local _status=0
    setpriv --pdeathsig KILL -- "$@" &
    wait $! || _status=$?
    return "$_status"
}

# in_root ROOT COMMAND...: runs COMMAND with bwrap, with ROOT as its root, in
# a PID namespace of its own, with a /proc and a /dev of its own (null,
# zero, full, random, urandom, tty and a pty master: none of this machine's
# disks), and an empty /tmp, /var/tmp, /run/lock and /dev/shm of its own:
# what one run leaves there is gone in the next, and nothing written there
# reaches this machine's.  With ROOT /, COMMAND sees this machine's files
# and devices, and what it mounts stays in its namespace: mmdebstrap runs
# so, and makes the devices of the root it makes from them.
in_root() {
    local _root=$1
    shift
    _ran="in the root: $*"
    if [ "$_root" = / ]; then
        start_and_wait bwrap --unshare-pid --die-with-parent --dev-bind / / --proc /proc --dev-bind /dev /dev -- "$@"
    else
        start_and_wait bwrap --unshare-pid --die-with-parent --bind "$_root" / --proc /proc --dev /dev \
            --perms 1777 --tmpfs /tmp --perms 1777 --tmpfs /var/tmp \
            --perms 1777 --tmpfs /run/lock --perms 1777 --tmpfs /dev/shm -- "$@"
    fi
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

# login_in ROOT USER SCRIPT: SCRIPT run by sh in ROOT as USER, root or an
# ordinary user of /home, in their home, with no input and only the
# environment of a new login, as a user who types it there.
login_in() {
    local _home=/root _path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin _run=()
    if [ "$2" != root ]; then
        _home=/home/$2 _path=/usr/local/bin:/usr/bin:/bin
        _run=(setpriv --reuid="$2" --regid="$2" --init-groups)
    fi
    # shellcheck disable=SC2016 # the inner sh's $1
    in_root "$1" "${_run[@]}" env -i HOME="$_home" USER="$2" PATH="$_path" LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive sh -c 'cd && exec sh -c "$1"' sh "$3" </dev/null
}

# serve_http DIR LOG: DIR served over HTTP on 127.0.0.1, on a port that the
# kernel finds free, by python3's http.server, which ends with this shell;
# its requests go into LOG, and the URL into address.
serve_http() {
    local _port=
    setpriv --pdeathsig KILL -- /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 --directory "$1" \
        >"$2.out" 2>"$2" &
    for _ in $(seq 50); do
        _port=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\) .*/\1/p' "$2.out")
        [ -z "$_port" ] || break
        sleep 0.1
    done
    [ -n "$_port" ] || die "python3's http.server did not start: $(cat "$2")"
    # shellcheck disable=SC2034 # the caller's
    address=http://127.0.0.1:$_port
}

# end_children: ends every step that this shell started, and waits for it.
# bwrap takes its namespace with it.
end_children() {
    local _pid
    for _pid in $(jobs -p); do
        kill -TERM "$_pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
}

# remove_tree DIR: removes DIR, unless something is still mounted in it,
# which rm would descend into; rm does not cross into another file system.
# The processes of a namespace that has just been ended may still be dying,
# writing their last, so a second try follows a failed one.
remove_tree() {
    [ -e "$1" ] || return 0
    if awk -v dir="$1/" 'index($2 "/", dir) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
        echo "$me: something is still mounted in $1, so it is left in place" >&2
        return 1
    fi
    rm -rf --one-file-system "$1" 2>/dev/null || { sleep 1 && rm -rf --one-file-system "$1"; }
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
# step run with spawn or in_root, the command.  What fails in a subshell is
# named by the step that the subshell is part of.
set -o errtrace
_ran=
on_error() {
    [ "$BASH_SUBSHELL" -eq 0 ] || return 0
    # shellcheck disable=SC2016 # the line of start_and_wait, as written
    if [ "$2" = 'return "$_status"' ]; then
        echo "$me: stopped, as this failed with status $1: ${_ran:-?}" >&8
    else
        echo "$me: stopped, as this failed with status $1: $2" >&8
    fi
}
trap 'on_error $? "$BASH_COMMAND"' ERR

# archive_problem RELEASE LOG: where apt's log LOG shows that the archive
# itself cannot be used today, not what was asked of it, prints one line
# that names RELEASE and the reason: a Release file that has expired or that
# the mirror lacks, an index or a package that could not be fetched, a
# package with dependencies that cannot be met, or that the suite lacks.
archive_problem() {
    local _line
    # A fault of this machine's, such as a full disk, is not the archive's,
    # though apt reports it as a fetch that failed.
    if grep -q -E 'No space left on device|Disk quota exceeded|Read-only file system|Write error|Cannot allocate memory' "$2"; then
        return 1
    fi
    _line=$(grep -m 1 -E \
        -e '^E: (Release file for .* is expired|The repository .* does not have a Release file|Failed to fetch|Some index files failed|Unable to locate package|Package .* has no installation candidate)' \
        -e '^ +[^ ]+ : (Pre-?Depends|Depends|Conflicts|Breaks): ' \
        -e 'unable to find .* in the package database|E: Unable to correct problems|E: Error, pkgProblemResolver' \
        "$2") || return 1
    _line=$(sed 's/^ *//; s/^E: //' <<<"$_line")
    echo "$me: the $1 archive cannot be used today: $_line"
}

# make_root RELEASE TARGET LOG ARG...: a minimal root of RELEASE made by
# mmdebstrap, with ARG... (--include and hooks), from the mirror found above,
# into TARGET, a folder or, with --format=tar, a file; its temporary files
# go beside TARGET, and its output into LOG.  apt-get in the root says yes as
# a user answers and asks nothing.  Where the archive cannot be used, it says
# so in one line and exits 75, as tools/bare-machine documents.
make_root() {
    local _release=$1 _target=$2 _log=$3 _mirror
    shift 3
    _mirror=$(mirror_of "$_release")
    [ -n "$_mirror" ] || die "no apt source of this machine names a mirror for $_release"
    echo "== a minimal Debian $_release root from $_mirror"
    in_root / env TMPDIR="$(dirname "$_target")" mmdebstrap --mode=root --variant=minbase \
        --aptopt='APT::Get::Assume-Yes "true"' --skip=cleanup/apt/lists "$@" \
        "$_release" "$_target" "$_mirror" >"$_log" 2>&1 || {
        archive_problem "$_release" "$_log" >&2 && exit 75
        tail -n 20 "$_log"
        die "mmdebstrap of $_release failed"
    }
}

# apt_in ROOT ARG...: apt-get ARG... in ROOT, asking nothing.
apt_in() {
    local _root=$1
    shift
    in_root "$_root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
        apt-get -q "$@"
}
