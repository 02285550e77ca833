#!/bin/sh
# Checks the hardening of the program, as far as the program and its build
# show it.
# - The command that compiled src/meses.cpp, read from compile_commands.json,
#   holds every hardening flag that this machine's dpkg-buildflags gives a
#   Debian package for ARCH with hardening=+all.  Those flags differ from one
#   Debian release to the next, and so may the verdict: the program is to be
#   hardened as the release it is built on hardens its own packages.  Without
#   dpkg-buildflags, BUILDFLAGS is the line that says so, which is printed,
#   and that check is left out.  The Windows program is not compared with
#   them, since they are Linux's.
# - With FORTIFY "calls", the program calls the fortified __fprintf_chk and
#   (dynamic) no printf-like function unchecked.  clang does not fortify glibc's stdio
#   as g++ does, so a clang build ("flag") is asked only for the flag, and a
#   Debug build ("none"), which has no fortify, not even for that.
# - ELF: a position-independent executable (PIE), whose relocations are all
#   resolved at start (BIND_NOW) and then made read-only (GNU_RELRO): full
#   RELRO.  A static program has no program interpreter and needs no shared
#   library, so that it runs where there is no C library at all.
# - PE (Windows): ASLR with 64-bit addresses, and data that cannot run.
# usage: hardening.sh READELF|OBJDUMP PROGRAM LINK FORTIFY COMMANDS ARCH [BUILDFLAGS]
# BUILDFLAGS is the path of dpkg-buildflags, or the line that says why there
# is none; only a LINK of pe goes without it.
# LINK is dynamic, static-pie, static (not position independent, and so with
# no dynamic section to hold BIND_NOW), or pe; FORTIFY is calls, flag or none.
set -u
tool=$1 program=$2 link=$3 fortify=$4 commands=$5 arch=$6 buildflags=${7:-}
failed=0
fail() {
    echo "FAIL: $program: $1"
    failed=1
}

command=$(grep '"command":.*CMakeFiles/meses\.dir/' "$commands")
[ -n "$command" ] || fail "$commands has no command that compiles meses"
case $link:$buildflags in
pe:*) ;;
*:) fail "no dpkg-buildflags was given, nor the line that says why there is none" ;;
*:/*)
    # The flags that are not hardening: debugging, optimisation, and the
    # build path that Debian maps away.
    wanted=$(for var in CPPFLAGS CXXFLAGS; do
        DEB_HOST_ARCH=$arch DEB_BUILD_MAINT_OPTIONS=hardening=+all "$buildflags" --get $var
    done 2>/dev/null | tr ' ' '\n' | grep -v -e '^-g' -e '^-O' -e '^-ffile-prefix-map=' -e '^$')
    [ "$fortify" = none ] && wanted=$(printf '%s\n' "$wanted" | grep -v '^-D_FORTIFY_SOURCE=')
    [ -n "$wanted" ] || fail "$buildflags gave no flags for $arch"
    for flag in $wanted; do
        case " $command " in
        *" $flag "*) ;;
        *) fail "not compiled with $flag, which dpkg-buildflags gives for $arch" ;;
        esac
    done
    ;;
*) echo "the compile flags are not checked: $buildflags" ;;
esac

if [ "$link" = pe ]; then
    characteristics=$("$tool" -p "$program") || exit 1
    for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
        printf '%s\n' "$characteristics" | grep -q "^[[:space:]]*$flag$" || fail "no $flag"
    done
    exit $failed
fi

readelf=$tool
header=$("$readelf" --wide --file-header "$program") || exit 1
segments=$("$readelf" --wide --program-headers "$program") || exit 1
dynamic=$("$readelf" --wide --dynamic "$program") || exit 1

if [ "$fortify" = calls ]; then
    # The functions the program calls: imported from the C library, or linked
    # into a static program.
    # A static program holds the C library's own unchecked printf, which its
    # internals call, so there only the fortified one is looked for.  On
    # 64-bit POWER a function's symbol has one more column, before Ndx, with
    # its local entry point ("[<localentry>: 8]"), which is left out.
    symbols() {
        "$readelf" --wide "$1" "$program" | sed 's/ \[<localentry>: [0-9]*\] / /'
    }
    if [ "$link" = dynamic ]; then
        calls=$(symbols --dyn-syms | awk '$7 == "UND" { print $8 }')
    else
        calls=$(symbols --syms | awk '$4 == "FUNC" && $7 != "UND" { print $8 }')
    fi
    calls=$(printf '%s\n' "$calls" | sed 's/@.*//')
    printf '%s\n' "$calls" | grep -qx '__fprintf_chk' || fail "no fortified call: __fprintf_chk is not used"
    if [ "$link" = dynamic ]; then
        unchecked=$(printf '%s\n' "$calls" | grep -x -E 'v?[fs]?n?printf' | tr '\n' ' ')
        [ -z "$unchecked" ] || fail "unfortified calls: $unchecked"
    fi
fi

if [ "$link" != static ]; then
    if ! printf '%s\n' "$header" | grep -q 'Type: *DYN' ||
        ! printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*PIE'; then
        fail "not a position-independent executable"
    fi
    printf '%s\n' "$dynamic" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' ||
        fail "no BIND_NOW: symbols are bound lazily, and the GOT stays writable"
fi
printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"

if [ "$link" != dynamic ]; then
    printf '%s\n' "$segments" | grep -q 'INTERP' && fail "it has a program interpreter"
    printf '%s\n' "$dynamic" | grep 'NEEDED' && fail "it needs shared libraries"
fi
exit $failed
