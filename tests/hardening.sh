#!/bin/sh
# Reads the program's ELF headers and checks what it was built with: a
# position-independent executable (PIE), whose relocations are all resolved at
# start (BIND_NOW) and then made read-only (GNU_RELRO), which is full RELRO.
# A static program must also have no program interpreter and need no shared
# library, so that it runs where there is no C library at all.
# usage: hardening.sh READELF PROGRAM LINK
# LINK is dynamic, static-pie, or static (not position independent, and so
# with no dynamic section to hold BIND_NOW).
set -u
readelf=$1 program=$2 link=$3
failed=0
fail() {
    echo "FAIL: $program: $1"
    failed=1
}

header=$("$readelf" --wide --file-header "$program") || exit 1
segments=$("$readelf" --wide --program-headers "$program") || exit 1
dynamic=$("$readelf" --wide --dynamic "$program") || exit 1

if [ "$link" != static ]; then
    printf '%s\n' "$header" | grep -q 'Type: *DYN' &&
        printf '%s\n' "$dynamic" | grep -q 'FLAGS_1.*PIE' ||
        fail "not a position-independent executable"
    printf '%s\n' "$dynamic" | grep -Eq 'BIND_NOW|FLAGS_1.* NOW' ||
        fail "no BIND_NOW: symbols are bound lazily, and the GOT stays writable"
fi
printf '%s\n' "$segments" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"

if [ "$link" != dynamic ]; then
    printf '%s\n' "$segments" | grep -q 'INTERP' && fail "it has a program interpreter"
    printf '%s\n' "$dynamic" | grep 'NEEDED' && fail "it needs shared libraries"
fi
exit $failed
