#!/bin/sh
# Stops the wineserver of WINEPREFIX, waits for it, and removes the folder
# that holds its socket.  Debian's Wine makes that folder, wine-XXXXXX, in
# TMPDIR, or in /tmp where TMPDIR is not set, as for the windows tests and
# for tools/release, which stops them when it is interrupted, and names it in
# the prefix's file wineserver; nothing else removes it.
# usage: wine-stop.sh WINESERVER   (with WINEPREFIX set)
"$1" -k
"$1" -w
name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null) || exit 0
case $name in
wine-??????) rm -rf "${TMPDIR:-/tmp}/$name" || exit 1 ;;
esac
