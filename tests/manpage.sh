#!/bin/sh
# Renders the manual page with every groff warning on, and fails on any
# warning or error: for groff's own default device, and for the terminals
# that man renders it for, utf8 in a UTF-8 locale and ascii in the C locale.
# A character that one of them lacks, such as a c with a cedilla in ascii,
# is a warning, and would be shown as another letter there.
# usage: manpage.sh GROFF PAGE
set -u
failed=0
for device in ps utf8 ascii; do
    messages=$("$1" -man -ww -z -T "$device" "$2" 2>&1)
    status=$?
    if [ "$status" -ne 0 ] || [ -n "$messages" ]; then
        echo "FAIL: groff -T $device exited with $status and said:"
        printf '%s\n' "$messages"
        failed=1
    fi
done
exit $failed
