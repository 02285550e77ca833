#!/bin/sh
# Checks that the documents name the Debian packages that cmake/tools.txt
# gives, beyond those that it marks minbase, which every minimal Debian root
# has on every release:
#   - the README's apt-get line holds those of every build and of a clone;
#   - HACKING.md's table of tests, those that run the TESTs of this build that
#     need a tool, each with the tests it runs.
# What is taken as present is read from tools.txt alone, never from this
# machine, so that the verdict is the same on every Debian release.
# usage: docs-tools.sh TOOLS README HACKING TEST...
set -u
tools=$1 readme=$2 hacking=$3
shift 3
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
tests=" $* "

# The table, one program a line, with the packages of a minimal root left out.
grep -v '^#' "$tools" | while read -r program package users; do
    [ -n "$program" ] || continue
    case " $users " in *" minbase "*) continue ;; esac
    echo "$package $users"
done >"$tmp/table"

# The packages of every build and of a clone; then, for each package that
# the README's line leaves out, the tests of this build that it runs.
awk '{ for (i = 2; i <= NF; i++) if ($i == "build" || $i == "clone") print $1 }' "$tmp/table" | sort -u >"$tmp/want-build"
awk -v tests="$tests" 'NR == FNR { build[$1] = 1; next }
    !($1 in build) { for (i = 2; i <= NF; i++)
        if ($i ~ /^test:/ && index(tests, " " substr($i, 6) " ")) print $1, substr($i, 6) }' \
    "$tmp/want-build" "$tmp/table" | sort -u >"$tmp/want-tests"

# What the documents say, in the same form.  A row of its table names packages
# in its first cell, and each test as `NAME`: in its second; tick is a
# backquote.
sed -n '/^## Build and test/,/^## /s/^apt-get update && apt-get install //p' "$readme" |
    tr ' ' '\n' | grep -v '^-' | grep . | sort -u >"$tmp/got-build"
tick=$(printf '\140')
awk '$0 == "| package | runs the test |" { table = 1; getline; next }
    table && !/^\|/ { table = 0 }
    table { split($0, cell, "|"); print cell[2] "|" cell[3] }' "$hacking" |
    while IFS='|' read -r packages text; do
        for test in $(printf '%s\n' "$text" | grep -o "${tick}[^$tick]*$tick:" | tr -d "$tick:"); do
            printf '%s\n' "$packages" | grep -o "${tick}[^$tick]*$tick" | tr -d "$tick" | sed "s/\$/ $test/"
        done
    done | sort -u >"$tmp/got-tests"

for part in build tests; do
    if ! cmp -s "$tmp/want-$part" "$tmp/got-$part"; then
        case $part in
        build) echo "FAIL: $readme's apt-get line does not hold the packages of every build and a clone (- tools.txt, + the line):" ;;
        tests) echo "FAIL: $hacking's table of tests does not match tools.txt (- tools.txt, + the table):" ;;
        esac
        diff -u "$tmp/want-$part" "$tmp/got-$part" | tail -n +3
        failed=1
    fi
done
exit $failed
