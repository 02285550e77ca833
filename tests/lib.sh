# shellcheck shell=sh
# What the test scripts share; each sources this file first.  It makes a
# folder $tmp, removed at exit, and sets failed=0 for the test to exit with.
# $tmp is in the folder the test runs in, the build tree, not in TMPDIR:
# the programs that a test places there must run, and TMPDIR may be mounted
# noexec.

tmp=$(mktemp -d "$PWD/tmp.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2034 # the test exits with it
failed=0

# skip REASON: says why the test cannot run here, and exits 77, which CTest
# counts as skipped.
skip() {
    echo "SKIP: $1"
    exit 77
}

# require_strace STRACE: skips the test where strace cannot trace, as in a
# container that forbids ptrace.
require_strace() {
    why=$("$1" -o /dev/null true 2>&1) || skip "strace cannot trace here: $why"
}

# require_pty SCRIPT: skips the test where script(1) cannot make a
# pseudo-terminal, as in a chroot without devpts; script would fail with the
# status that the test wants of the program.
require_pty() {
    why=$("$1" -qec true /dev/null </dev/null 2>&1) || skip "no pseudo-terminal can be made here: $why"
}

# want_files FILE... [-- ARG...]: writes the FILEs before the -- into
# $tmp/want, sorted, and prints how many arguments the caller is to shift.
want_files() {
    n=0
    : >"$tmp/want"
    for f; do
        n=$((n + 1))
        [ "$f" = -- ] && break
        printf '%s\n' "$f" >>"$tmp/want"
    done
    sort -o "$tmp/want" "$tmp/want"
    echo "$n"
}

# make_package CMAKE SCRIPT BUILD_DIR: makes the build's package with the
# packaging script, as a release does, into a new folder $packages.  The
# script is run from the build folder's parent, with both folders named
# relative to it, as its usage line shows; and $packages, where it stages the
# files too, has a name that a file pattern, make and a shell each read in a
# way of their own, which the script must take as it is.
make_package() {
    packages=$(mktemp -d "$tmp/a[b]*c\$d%e.XXXXXX") || exit 1
    parent=$(dirname "$3")
    relative=$(realpath --relative-to="$parent" "$packages") || exit 1
    # Under umask 077, so that the package's modes are its own and not the
    # caller's.
    if ! (umask 077 && cd "$parent" && "$1" -D build="$(basename "$3")" -D output="$relative" -P "$2") \
        >"$tmp/log" 2>&1; then
        echo "FAIL: the packaging script failed:"
        cat "$tmp/log"
        exit 1
    fi
}

# check_files WHAT: checks that the paths on standard input, one a line, are
# those in $tmp/want, and fails if not.  It is the end of a pipeline, which
# runs in a subshell of its own, so the caller sets failed.
check_files() {
    sed 's|^\./||' | sort >"$tmp/got"
    if ! cmp -s "$tmp/want" "$tmp/got"; then
        echo "FAIL: $1 does not hold the expected files (- expected, + found):"
        diff -u "$tmp/want" "$tmp/got" | tail -n +3
        return 1
    fi
}

# check_owners WHAT: checks that every entry in the tar listing on standard
# input, made with tar -tv --numeric-owner, is owned by uid and gid 0, so that
# the archive does not depend on who made it.  It is the end of a pipeline,
# so the caller sets failed.
check_owners() {
    if ! awk '$2 != "0/0" { print; bad = 1 } END { exit bad }' >"$tmp/owners"; then
        echo "FAIL: $1 has entries not owned by uid and gid 0:"
        cat "$tmp/owners"
        return 1
    fi
}

# check_run WHAT EXPECTED COMMAND...: runs the command with empty standard
# input and checks that it prints just EXPECTED and exits with status 0.
check_run() {
    what=$1 expected=$2
    shift 2
    "$@" </dev/null >"$tmp/out" 2>"$tmp/err"
    status=$?
    if [ "$status" -ne 0 ] || ! cmp "$expected" "$tmp/out" || [ -s "$tmp/err" ]; then
        echo "FAIL: $what exited with $status and printed:"
        od -c "$tmp/out" | head -20
        cat "$tmp/err"
        # shellcheck disable=SC2034 # the test exits with it
        failed=1
    fi
}
