#!/bin/sh
# Renders the manual page with every groff warning on, and fails on any
# warning or error.  Exits 77, which the test harness takes as skipped, where
# groff is missing.
# usage: manpage.sh PAGE
set -u
command -v groff >/dev/null 2>&1 || exit 77
messages=$(groff -man -ww -z "$1" 2>&1)
status=$?
if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
    echo "FAIL: groff exited with $status and said:"
    printf '%s\n' "$messages"
    exit 1
fi
