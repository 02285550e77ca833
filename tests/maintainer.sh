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
rule='it must be a name and an address on one line, with no "]", "\", ";" nor character of Unicode'"'"'s categories Cc, Cf, Zl or Zp, as in "Ana Lima <ana@example.org>"'

# Each case is WHAT|VALUE|VERDICT; VALUE is read with printf's %b, so that
# any byte can be written.  VERDICT is ok, or the beginning of the line that
# refuses VALUE: "bad" for one that shows VALUE, "utf8" for bytes that are
# not UTF-8, else the character and its category, as "U+2028 Zl".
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
    case $verdict in
    bad) printf 'MESES_MAINTAINER is "%s"; %s\n' "$value" "$rule" ;;
    utf8) printf 'MESES_MAINTAINER is not UTF-8; %s\n' "$rule" ;;
    *) printf "MESES_MAINTAINER has %s, a character of Unicode's category %s; %s\n" \
        "${verdict% *}" "${verdict#* }" "$rule" ;;
    esac >"$tmp/want"
    # The verdict's line first, whole, as tools/release prints it.
    if [ "$status" -eq 0 ] || ! head -n 1 "$tmp/err" | cmp -s "$tmp/want" -; then
        echo "FAIL: $what: exited with $status, and its first line should be:"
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
a tab|Ana\tLima <ana@example.org>|U+0009 Cc
two lines|Ana Lima\nEssential: yes <ana@example.org>|U+000A Cc
a DEL|Ana\0177Lima <ana@example.org>|U+007F Cc
a CSI, which drives a terminal|Ana \0302\0233 2J Lima <ana@example.org>|U+009B Cc
a NEL, a line end to some|Ana Lima\0302\0205Essential: yes <ana@example.org>|U+0085 Cc
a right-to-left override|Ana \0342\0200\0256amiL <ana@example.org>|U+202E Cf
a line separator|Ana Lima\0342\0200\0250 <ana@example.org>|U+2028 Zl
a paragraph separator|Ana Lima\0342\0200\0251 <ana@example.org>|U+2029 Zp
a byte order mark|\0357\0273\0277Ana Lima <ana@example.org>|U+FEFF Cf
a tag, past the first plane|Ana Lima\0363\0240\0201\0201 <ana@example.org>|U+E0041 Cf
a soft hyphen|Ana Li\0302\0255ma <ana@example.org>|U+00AD Cf
a byte that is not UTF-8|Ana L\0351ma <ana@example.org>|utf8
a surrogate, as UTF-8 holds none|Ana L\0355\0240\0200ma <ana@example.org>|utf8
a letter past the first plane|Ana \0360\0235\0220\0200 Lima <ana@example.org>|ok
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
