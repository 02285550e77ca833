#!/bin/sh
# Checks that the documents name the Debian packages that cmake/tools.txt
# gives, beyond those of a minimal Debian (its Essential packages):
#   - the README's apt-get line holds those of every build;
#   - the README's table of tests, those that run the TESTs of this build that
#     need a tool, each with the tests it runs;
#   - HACKING.md's table, those of each preset or tool beyond a build's.
# usage: docs-tools.sh DPKG_QUERY TOOLS README HACKING TEST...
set -u
dpkg_query=$1 tools=$2 readme=$3 hacking=$4
shift 4
. "$(dirname "$0")/lib.sh"
tests=" $* "

# The table, one program a line, with Essential packages left out.
grep -v '^#' "$tools" | while read -r program package users; do
    [ -n "$program" ] || continue
    [ "$("$dpkg_query" -W -f='${Essential}' "$package" 2>/dev/null)" = yes ] && continue
    echo "$package $users"
done >"$tmp/table"

# The packages of every build; then, for each package that a build lacks,
# the tests of this build that it runs, and for each preset or tool the
# packages it needs beyond a build's.
awk '{ for (i = 2; i <= NF; i++) if ($i == "build") print $1 }' "$tmp/table" | sort -u >"$tmp/want-build"
awk -v tests="$tests" 'NR == FNR { build[$1] = 1; next }
    !($1 in build) { for (i = 2; i <= NF; i++)
        if ($i ~ /^test:/ && index(tests, " " substr($i, 6) " ")) print $1, substr($i, 6) }' \
    "$tmp/want-build" "$tmp/table" | sort -u >"$tmp/want-tests"
awk 'NR == FNR { build[$1] = 1; next }
    !($1 in build) { for (i = 2; i <= NF; i++) if ($i != "build" && $i !~ /^test:/) print $i, $1 }' \
    "$tmp/want-build" "$tmp/table" | sort -u >"$tmp/want-users"

# What the documents say, in the same form.  A table row's first cell names
# packages, or presets and tools; in its second, the README's table names each
# test as `NAME`:, and HACKING.md's names packages.
sed -n '/^## Build and test/,/^## /s/^sudo apt-get install //p' "$readme" |
    tr ' ' '\n' | grep -v '^-' | grep . | sort -u >"$tmp/got-build"
# rows HEADER FILE: the cells of the table under HEADER, the first cell's
# names and then the second's, a line each.
rows() {
    awk -v header="$1" '$0 == header { table = 1; getline; next }
        table && !/^\|/ { table = 0 }
        table { split($0, cell, "|"); print cell[2] "|" cell[3] }' "$2"
}
names() {
    grep -o '`[^`]*`' | tr -d '`'
}
rows '| package | runs the test |' "$readme" | while IFS='|' read -r packages text; do
    for test in $(printf '%s\n' "$text" | grep -o '`[^`]*`:' | tr -d '`:'); do
        printf '%s\n' "$packages" | names | sed "s/\$/ $test/"
    done
done | sort -u >"$tmp/got-tests"
rows '| preset or tool | Debian packages |' "$hacking" | while IFS='|' read -r users packages; do
    for user in $(printf '%s\n' "$users" | names); do
        printf '%s\n' "$packages" | names | sed "s|^|$user |"
    done
done | sort -u >"$tmp/got-users"

for part in build tests users; do
    if ! cmp -s "$tmp/want-$part" "$tmp/got-$part"; then
        case $part in
        build) echo "FAIL: $readme's apt-get line does not hold the packages of every build (- tools.txt, + the line):" ;;
        tests) echo "FAIL: $readme's table of tests does not match tools.txt (- tools.txt, + the table):" ;;
        users) echo "FAIL: $hacking's table of presets and tools does not match tools.txt (- tools.txt, + the table):" ;;
        esac
        diff -u "$tmp/want-$part" "$tmp/got-$part" | tail -n +3
        failed=1
    fi
done
exit $failed
