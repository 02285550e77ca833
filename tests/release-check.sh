#!/usr/bin/env bash
# What tools/release refuses before it builds anything, on small fixture
# releases, in a copy of its scripts with no build tree.  The verdicts of
# --check are tests/release_compare.py's.
# usage: release-check.sh SOURCE_DIR
set -u
src=$1
tools=$src/tools
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
export LC_ALL=C
if ! /usr/bin/python3 -c 'import debian.deb822' 2>/dev/null; then
    echo "SKIP: python3-debian is missing: tools/release reads a buildinfo with Debian's parser, in Debian's package python3-debian"
    exit 77
fi

# release DIR VERSION: a fixture release in DIR, each artifact a line of
# text, with its buildinfo and SHA256SUMS.
release() {
    /usr/bin/python3 -B - "$tools" "$1" "$2" <<'EOF' || exit 1
import os, sys
sys.path.insert(0, sys.argv[1])
from meses_release import artifacts, buildinfo
d, v = sys.argv[2:]
os.makedirs(d, exist_ok=True)
names = [name for _, name in artifacts.built(v)] + [artifacts.source_archive(v)]
for name in names:
    with open(os.path.join(d, name), "w") as f:
        f.write(f"the bytes of {name}\n")
buildinfo.write(os.path.join(d, artifacts.buildinfo(v)), version=v, commit="1" * 40, origin="Debian", arch="amd64",
                distribution="debian 12 (bookworm)", packages=[("cmake", "amd64", "3.25.1-1")],
                artifacts=[os.path.join(d, n) for n in names], epoch=1797922662,
                maintainer='Ana "A." Lima <ana@example.org>')
EOF
    (cd "$1" && sha256sum -- meses*) >"$1/SHA256SUMS"
}
release "$tmp/mine" 1.0.0
deb=meses_1.0.0_amd64.deb

# What tools/release refuses before it builds anything, in a tree that holds
# only its scripts: nothing may appear in it but the lock, and nothing in the
# folder to check may change.  Relative folders are the caller's.
tree=$tmp/tree
mkdir -p "$tree/tools" "$tree/packaging" "$tree/dist/old" "$tree/build/package" "$tmp/elsewhere" "$tmp/fakebin"
cp -r "$tools/release" "$tools/meses_release" "$tree/tools/"
# The tree is a checkout that git cannot read, so that it never builds.
printf '%s\n' '$Format:%H %ct$' >"$tree/packaging/commit"
printf 'project(meses\n    VERSION 1.0.0\n    LANGUAGES CXX)\n' >"$tree/CMakeLists.txt"
cp -r "$tmp/mine" "$tmp/elsewhere/rel"
mkdir "$tmp/elsewhere/old" "$tmp/elsewhere/empty"
release "$tmp/elsewhere/old" 0.9.0
cp "$tmp/mine"/* "$tree/dist/old/"
cp "$tmp/mine"/* "$tree/build/package/"
printf '#!/bin/sh\necho arm64\n' >"$tmp/fakebin/dpkg"
chmod +x "$tmp/fakebin/dpkg"
bad_epoch=$(sed 's/1797922662/1e9/' "$tmp/mine/meses-1.0.0.buildinfo")
mkdir "$tmp/elsewhere/bad-epoch"
printf '%s\n' "$bad_epoch" >"$tmp/elsewhere/bad-epoch/meses-1.0.0.buildinfo"
cp "$tmp/mine/SHA256SUMS" "$tmp/elsewhere/bad-epoch/"
mkdir "$tmp/elsewhere/bad-maintainer"
sed 's/^ MESES_MAINTAINER="Ana /&\t/' "$tmp/mine/meses-1.0.0.buildinfo" >"$tmp/elsewhere/bad-maintainer/meses-1.0.0.buildinfo"
cp "$tmp/mine/SHA256SUMS" "$tmp/elsewhere/bad-maintainer/"
# A Version of three lines, whose lines would be read as the settings.
mkdir "$tmp/elsewhere/version-lines"
sed 's/^Version: 1.0.0$/&\n 1797922663\n Eva <eva@example.org>/' "$tmp/mine/meses-1.0.0.buildinfo" \
    >"$tmp/elsewhere/version-lines/meses-1.0.0.buildinfo"
cp "$tmp/mine/SHA256SUMS" "$tmp/elsewhere/version-lines/"
export GIT_CEILING_DIRECTORIES=$tmp
touch "$tmp/stamp"

# name | environment | arguments | exit | a line it must print
refusals=(
    "no argument for --check||--check|2|usage: tools/release"
    "an unknown option||--frobnicate|2|usage: tools/release"
    "a folder that is not there||--check nowhere|2|nowhere is not a folder"
    "a relative folder, read from the caller's||--check old|1|is a release of meses 0.9.0; this source is meses 1.0.0"
    "a folder in dist/||--check $tree/dist/old|2|copy the release to check elsewhere"
    "a folder in dist/, relative||--check ../tree/dist/old|2|copy the release to check elsewhere"
    "a folder in build/||--check $tree/build/package|2|copy the release to check elsewhere"
    "an empty folder||--check empty|2|has no SHA256SUMS"
    "SOURCE_DATE_EPOCH not a number|SOURCE_DATE_EPOCH=garbage||2|SOURCE_DATE_EPOCH is \"garbage\"; it must be a whole number"
    "SOURCE_DATE_EPOCH before 1980|SOURCE_DATE_EPOCH=100||2|SOURCE_DATE_EPOCH is \"100\""
    "SOURCE_DATE_EPOCH with a leading zero|SOURCE_DATE_EPOCH=01797922662||2|SOURCE_DATE_EPOCH is \"01797922662\""
    "SOURCE_DATE_EPOCH past 2107|SOURCE_DATE_EPOCH=99999999999||2|SOURCE_DATE_EPOCH is \"99999999999\""
    "SOURCE_DATE_EPOCH empty|SOURCE_DATE_EPOCH=||2|SOURCE_DATE_EPOCH is \"\""
    "a buildinfo's SOURCE_DATE_EPOCH not a number||--check bad-epoch|2|has SOURCE_DATE_EPOCH \"1e9\""
    "a buildinfo's Version of more than one line||--check version-lines|2|has a Version of more than one line"
    "a maintainer of two lines|MESES_MAINTAINER=\$'Ana Lima\\nEssential: yes <ana@example.org>'||2|it must be a name and an address on one line"
    "a maintainer with a bracket|MESES_MAINTAINER='Ana ]==] Lima <ana@example.org>'||2|with no \"]\" nor control character"
    "a maintainer with no address|MESES_MAINTAINER='Ana Lima'||2|MESES_MAINTAINER is \"Ana Lima\""
    "a buildinfo's maintainer with a tab||--check bad-maintainer|2|the buildinfo in $tmp/elsewhere/bad-maintainer has MESES_MAINTAINER"
    "not amd64|PATH=$tmp/fakebin:$PATH||2|this machine is arm64; a release is made on amd64"
    "--version||--version|0|1.0.0"
)
for case in "${refusals[@]}"; do
    IFS='|' read -r name environment arguments want line <<<"$case"
    (cd "$tmp/elsewhere" && eval "env $environment $tree/tools/release $arguments") >"$tmp/out" 2>&1
    status=$?
    if [ "$status" != "$want" ] || ! grep -q -F -- "$line" "$tmp/out" ||
        ! tail -n 1 "$tmp/out" | grep -q -F -e 'tools/release: ' -e "$line"; then
        echo "FAIL: tools/release $arguments ($name): want exit $want and a last line of its own with \"$line\"; got exit $status:"
        sed 's/^/  /' "$tmp/out"
        failed=1
    fi
    if [ -n "$(cd "$tree" && find . -newer "$tmp/stamp" ! -name release.lock ! -path ./build ! -path .)" ] ||
        ! cmp -s "$tmp/mine/$deb" "$tree/dist/old/$deb" || ! cmp -s "$tmp/mine/$deb" "$tree/build/package/$deb"; then
        echo "FAIL: tools/release $arguments ($name) changed the tree:"
        (cd "$tree" && find . -newer "$tmp/stamp")
        failed=1
    fi
done

# A second run in one checkout stops at once; git's own reason is shown.
(
    flock 9
    cd "$tree" && tools/release >"$tmp/out" 2>&1
    echo "status $?" >>"$tmp/out"
) 9>"$tree/build/release.lock"
if ! grep -q 'another tools/release is running' "$tmp/out" || ! grep -q 'status 2' "$tmp/out"; then
    echo "FAIL: tools/release, while another run holds the lock, printed:"
    cat "$tmp/out"
    failed=1
fi
if command -v git >/dev/null; then
    (cd "$tree" && tools/release) >"$tmp/out" 2>&1
    if ! grep -q 'not a git repository' "$tmp/out"; then
        echo "FAIL: tools/release in a tree that git refuses does not show git's reason:"
        cat "$tmp/out"
        failed=1
    fi
fi
exit $failed
