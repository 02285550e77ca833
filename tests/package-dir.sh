#!/bin/sh
# Packs a folder with the packaging script, as tools/release packs the
# source: run from the folder's parent with relative paths, as its usage line
# shows, in a folder whose name holds what a file pattern, make and a shell
# each read in a way of their own.  The folder's files are made with umask
# 077 and their own times.  The archive must hold every entry, dot files too,
# in the order of their whole names ("d-h" before "d/g", as a sorted list of
# paths has them, not as a walk of the tree would), owned by 0/0 with no
# user or group name, 755 for folders and programs and 644 for the rest,
# each dated SOURCE_DATE_EPOCH, in a gzip stream with no name or time.
# usage: package-dir.sh CMAKE SCRIPT
set -u
cmake=$1 script=$2
. "$(dirname "$0")/lib.sh"

odd="$tmp/a[b]*c\$d%e"
top=$odd/source/meses-1.0.0
(
    umask 077
    mkdir -p "$top/d" &&
        echo g >"$top/d/g" && echo h >"$top/d-h" && echo hidden >"$top/.hidden" &&
        printf '#!/bin/sh\n' >"$top/run" && chmod u+x "$top/run" &&
        touch -d @1000000000 "$top/d-h"
) || exit 1
if ! (cd "$odd" && SOURCE_DATE_EPOCH=1797922662 "$cmake" -D dir=source -D output=source.tar.gz -P "$script") \
    >"$tmp/log" 2>&1; then
    echo "FAIL: the packaging script failed:"
    cat "$tmp/log"
    exit 1
fi

# Mode, owner, date and name of each entry, as tar lists them with no name
# for an owner where the archive holds none.
TZ=UTC tar -tvzf "$odd/source.tar.gz" | awk '{ print $1, $2, $4, $5, $6 }' >"$tmp/got" || exit 1
cat >"$tmp/want" <<'EOF'
drwxr-xr-x 0/0 2026-12-22 06:57 meses-1.0.0/
-rw-r--r-- 0/0 2026-12-22 06:57 meses-1.0.0/.hidden
drwxr-xr-x 0/0 2026-12-22 06:57 meses-1.0.0/d/
-rw-r--r-- 0/0 2026-12-22 06:57 meses-1.0.0/d-h
-rw-r--r-- 0/0 2026-12-22 06:57 meses-1.0.0/d/g
-rwxr-xr-x 0/0 2026-12-22 06:57 meses-1.0.0/run
EOF
if ! cmp -s "$tmp/want" "$tmp/got"; then
    echo "FAIL: the archive does not hold the expected entries (- expected, + found):"
    diff -u "$tmp/want" "$tmp/got" | tail -n +3
    failed=1
fi
# The gzip header: no file name (flags 0), no time, the best compression.
header=$(od -An -tx1 -N10 "$odd/source.tar.gz" | tr -d ' \n')
if [ "$header" != 1f8b0800000000000203 ]; then
    echo "FAIL: the gzip header is $header, not 1f8b0800000000000203"
    failed=1
fi
exit $failed
