#!/bin/sh
# The rule for MESES_MAINTAINER, as packaging/maintainer.cmake holds it: run
# as a script on a table of values, each taken or refused with the one line
# that says why; and at configure, where the environment's value must win at
# every configure of a build folder, not only its first, and a bad one must
# stop configure.
# usage: maintainer.sh CMAKE SOURCE_DIR
set -u
cmake=$1 source=$2
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
rule='it must be a name and an address on one line, with no "]", "\", ";" nor control character, as in "Ana Lima <ana@example.org>"'

# Each case is WHAT|VALUE|VERDICT; VALUE is read with printf's %b, so that
# control characters can be written.
while IFS='|' read -r what value verdict; do
    value=$(printf '%b.' "$value")
    value=${value%.}
    status=0
    MESES_MAINTAINER=$value "$cmake" -P "$source/packaging/maintainer.cmake" >"$tmp/out" 2>"$tmp/err" ||
        status=$?
    if [ "$verdict" = ok ]; then
        if [ "$status" -ne 0 ] || [ -s "$tmp/out" ] || [ -s "$tmp/err" ]; then
            echo "FAIL: $what: exited with $status and said:"
            cat "$tmp/out" "$tmp/err"
            failed=1
        fi
        continue
    fi
    printf 'meses: MESES_MAINTAINER is "%s"; %s\n' "$value" "$rule" >"$tmp/want"
    if [ "$status" -eq 0 ] ||
        ! head -c "$(wc -c <"$tmp/want")" "$tmp/err" | cmp -s "$tmp/want" -; then
        echo "FAIL: $what: exited with $status, and its message should begin:"
        cat "$tmp/want"
        echo "but it said:"
        cat "$tmp/out" "$tmp/err"
        failed=1
    fi
done <<'EOF'
a name and an address|Ana Lima <ana@example.org>|ok
quotes and dots in the name|Ana "A." Lima <ana.lima@example.org>|ok
a name not in ASCII|José Ávila <jose@example.org>|ok
a backslash|Ana \\\\ Lima <ana@example.org>|bad
a semicolon, which CMake splits at|Ana;Lima <ana@example.org>|bad
a bracket, which may end a bracket argument|Ana ]==] Lima <ana@example.org>|bad
a tab|Ana\tLima <ana@example.org>|bad
two lines|Ana Lima\nEssential: yes <ana@example.org>|bad
a DEL|Ana\0177Lima <ana@example.org>|bad
no address|Ana Lima|bad
no name|<ana@example.org>|bad
text after the address|Ana Lima <ana@example.org> x|bad
a blank in the address|Ana Lima <ana lima@example.org>|bad
an empty value||bad
EOF

# configure MAINTAINER|-: configures the build folder $tmp/b with the
# environment's MESES_MAINTAINER set to MAINTAINER, or unset for "-".
configure() {
    if [ "$1" = - ]; then
        env -u MESES_MAINTAINER "$cmake" -S "$source" -B "$tmp/b" -D BUILD_TESTING=OFF >"$tmp/log" 2>&1
    else
        MESES_MAINTAINER=$1 "$cmake" -S "$source" -B "$tmp/b" -D BUILD_TESTING=OFF >"$tmp/log" 2>&1
    fi
}
# maintainer_is WHEN WANT: checks that the cache and the copyright file name
# WANT.
maintainer_is() {
    cache=$("$cmake" -N -L "$tmp/b" | sed -n 's/^MESES_MAINTAINER:[A-Z]*=//p')
    contact=$(sed -n 's/^Upstream-Contact: //p' "$tmp/b/copyright")
    if [ "$cache" != "$2" ] || [ "$contact" != "$2" ]; then
        echo "FAIL: $1, the cache has \"$cache\" and the copyright file \"$contact\", not \"$2\""
        failed=1
    fi
}
ana='Ana Lima <ana@example.org>' rui='Rui Sá <rui@example.org>'
configure "$ana" || { echo "FAIL: configure failed:"; cat "$tmp/log"; exit 1; }
maintainer_is "after the first configure" "$ana"
configure "$rui" || { echo "FAIL: configure failed:"; cat "$tmp/log"; exit 1; }
maintainer_is "after a configure with another in the environment" "$rui"
configure - || { echo "FAIL: configure failed:"; cat "$tmp/log"; exit 1; }
maintainer_is "after a configure with none in the environment" "$rui"
if configure 'Ana Lima'; then
    echo "FAIL: configure took \"Ana Lima\", which has no address"
    failed=1
elif ! grep -qF 'meses: MESES_MAINTAINER is "Ana Lima"; it must be' "$tmp/log"; then
    echo "FAIL: configure refused \"Ana Lima\" without saying why:"
    cat "$tmp/log"
    failed=1
fi
exit $failed
