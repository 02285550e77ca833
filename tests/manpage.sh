#!/bin/sh
# Renders the manual page with every groff warning on, and fails on any
# warning or error.
# usage: manpage.sh GROFF PAGE
set -u
messages=$("$1" -man -ww -z "$2" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
    echo "FAIL: groff exited with $status and said:"
    printf '%s\n' "$messages"
    exit 1
fi
