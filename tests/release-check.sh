#!/usr/bin/env bash
# The table's functions run through eval, where shellcheck does not see them.
# shellcheck disable=SC2317
# tools/compare-release, the verdict of tools/release --check, on small
# fixture releases: a release made "here" and a downloaded one, the same or
# spoiled in one way each.
# usage: release-check.sh SOURCE_DIR
set -u
src=$1
tools=$src/tools
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
export LC_ALL=C

# release DIR VERSION [PACKAGES [COMMIT [DISTRIBUTION [SOURCE]]]]: a fixture
# release in DIR, each artifact a line of text, with a buildinfo written by
# tools/write-buildinfo and SHA256SUMS; SOURCE "no" leaves out the source
# archive, as a release made in an unpacked source archive does.
release() {
    local dir=$1 v=$2 packages=${3:-$tmp/packages} commit=${4:-1111111111111111111111111111111111111111}
    local distribution=${5:-debian 12 (bookworm)} source=${6:-yes} name
    mkdir -p "$dir"
    for name in "meses_${v}_amd64.deb" "meses_${v}_arm64.deb" "meses-$v-x86_64-linux.tar.gz" \
        "meses-$v-aarch64-linux.tar.gz" "meses-$v-x86_64-windows.zip" "meses-$v.tar.gz"; do
        [ "$name" != "meses-$v.tar.gz" ] || [ "$source" = yes ] || continue
        echo "the bytes of $name" >"$dir/$name"
    done
    (cd "$dir" && SOURCE_DATE_EPOCH=1797922662 MESES_MAINTAINER='Ana "A." Lima <ana@example.org>' \
        "$tools/write-buildinfo" "$v" "$commit" Debian amd64 "$distribution" "$packages" meses*) \
        >"$tmp/buildinfo" && mv "$tmp/buildinfo" "$dir/meses-$v.buildinfo"
    (cd "$dir" && sha256sum -- meses*) >"$dir/SHA256SUMS"
}
printf '%s\n' "cmake amd64 3.25.1-1" "libc6 amd64 2.36-9+deb12u14" "linux-libc-dev amd64 6.1.187-1" \
    "zlib1g amd64 1:1.2.13.dfsg-1" "libc6-arm64-cross all 2.36-8cross1" >"$tmp/packages"
# The same, on a machine where zlib1g has moved on and linux-libc-dev has
# become "Architecture: all".
sed 's/^zlib1g .*/zlib1g amd64 1:1.3.dfsg-3/; s/^linux-libc-dev .*/linux-libc-dev all 6.12.122-1/' \
    "$tmp/packages" >"$tmp/drifted"
# One package fewer, and one more, than were used here.
grep -v '^cmake ' "$tmp/packages" >"$tmp/fewer"
{ cat "$tmp/packages"; echo "libfoo1 amd64 1.0-1"; } >"$tmp/more"
release "$tmp/mine" 1.0.0
release "$tmp/mine-unpacked" 1.0.0 "" "" "" no
deb=meses_1.0.0_amd64.deb

# Ways to spoil a copy of the release in the folder $t.
tamper() { echo tampered >>"$t/$deb"; }
relist() { (cd "$t" && sha256sum -- meses*) >"$t/SHA256SUMS"; }
# The list as openssl dgst -sha256 writes it, which sha256sum -c reads too.
openssl_form() {
    local f
    for f in "$t"/meses*; do
        echo "SHA256(${f##*/})= $(sha256sum <"$f" | cut -d ' ' -f 1)"
    done >"$t/SHA256SUMS"
}
rebuildinfo() { # PACKAGES COMMIT DISTRIBUTION
    rm -r "$t" && release "$t" 1.0.0 "$@"
}

# name | how the downloaded copy is spoiled | the release made here | exit | a line it must print
cases=(
    "the same release||mine|0|reproduced here: 6 artifacts with the same checksums"
    "a corrupt download|tamper|mine|1|corrupt: $deb"
    "a file of another size than the buildinfo lists|truncate -s 1G \$t/$deb|mine|1|corrupt: $deb: it is 1073741824 bytes"
    "CR LF line ends|sed -i 's/\$/\\r/' \$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "CR LF line ends, tampered|tamper; relist; sed -i 's/\$/\\r/' \$t/SHA256SUMS|mine|1|differs: $deb"
    "binary form|(cd \$t && sha256sum -b -- meses*) >\$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "binary form, tampered|tamper; (cd \$t && sha256sum -b -- meses*) >\$t/SHA256SUMS|mine|1|differs: $deb"
    "tag form|(cd \$t && sha256sum --tag -- meses*) >\$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "tag form, tampered|tamper; (cd \$t && sha256sum --tag -- meses*) >\$t/SHA256SUMS|mine|1|differs: $deb"
    "OpenSSL form|openssl_form|mine|0|reproduced here: 6 artifacts"
    "OpenSSL form, tampered|tamper; openssl_form|mine|1|differs: $deb"
    "names as .//NAME|sed -i 's#  #  .//#' \$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "a line of blanks|echo '   ' >>\$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "an escaped backslash before n|printf '\\\\%064d  meses\\\\\\\\nx\\n' 0 >>\$t/SHA256SUMS|mine|1|not made here: meses\\nx"
    "an escape that sha256sum never writes|printf '\\\\%064d  meses\\\\\\\\nx\\\\t\\n' 0 >>\$t/SHA256SUMS|mine|1|has a name with an escape that sha256sum does not write"
    "upper-case checksums|sed -i 's/^[0-9a-f]*/\\U&/' \$t/SHA256SUMS|mine|0|reproduced here: 6 artifacts"
    "a short list, tampered|tamper; relist; sed -i '/$deb/d' \$t/SHA256SUMS|mine|1|not listed: $deb"
    "a list of one line|sed -i '1!d' \$t/SHA256SUMS|mine|1|not listed: $deb"
    "a line that is not a checksum|echo 'not a checksum' >>\$t/SHA256SUMS|mine|1|SHA256SUMS line 8 is not a SHA-256 checksum line"
    "a name listed twice|tail -n 1 \$t/SHA256SUMS >>\$t/SHA256SUMS|mine|1|lists meses_1.0.0_arm64.deb a second time"
    "a list of random bytes|head -c 2000 /dev/urandom >\$t/SHA256SUMS|mine|1|not listed: $deb"
    "a buildinfo with a field twice|sed -i '1a Version: 9.9.9' \$t/meses-1.0.0.buildinfo|mine|2|has the field version twice"
    "a symlinked SHA256SUMS|mv \$t/SHA256SUMS \$t/sums; ln -s sums \$t/SHA256SUMS|mine|2|SHA256SUMS is a symlink"
    "a buildinfo that is a symlink to /dev/zero|ln -sf /dev/zero \$t/meses-1.0.0.buildinfo|mine|2|meses-1.0.0.buildinfo is a symlink"
    "only SHA256SUMS|rm \$t/meses*|mine|2|has no buildinfo"
    "an empty folder|rm \$t/*|mine|2|has no SHA256SUMS"
    "packages drifted, artifacts the same|rebuildinfo $tmp/drifted|mine|0|package zlib1g: 1:1.3.dfsg-3 in the release, 1:1.2.13.dfsg-1 here"
    "a package not used there|rebuildinfo $tmp/fewer|mine|0|package cmake: not in the release's buildinfo, 3.25.1-1 here"
    "a package not used here|rebuildinfo $tmp/more|mine|0|package libfoo1: 1.0-1 in the release, not used here"
    "packages drifted, tampered|rebuildinfo $tmp/drifted; tamper; relist|mine|1|build it with what built it"
    "another Debian release, artifacts the same|rebuildinfo '' '' 'debian 13 (trixie)'|mine|0|X-Build-Distribution: debian 13 (trixie) in the release, debian 12 (bookworm) here"
    "another commit|rebuildinfo '' 2222222222222222222222222222222222222222|mine|1|buildinfo X-Git-Commit: 2222222222222222222222222222222222222222 in the release"
    "another version|rm \$t/*; release \$t 0.9.0|mine|1|buildinfo Version: 0.9.0 in the release, 1.0.0 here"
    "another SOURCE_DATE_EPOCH|sed -i 's/SOURCE_DATE_EPOCH=\"1797922662\"/SOURCE_DATE_EPOCH=\"1797922663\"/' \$t/*.buildinfo; relist|mine|1|buildinfo Environment SOURCE_DATE_EPOCH: 1797922663 in the release, 1797922662 here"
    "SOURCE_DATE_EPOCH twice in the Environment|echo ' SOURCE_DATE_EPOCH=\"1\"' >>\$t/meses-1.0.0.buildinfo; relist|mine|2|gives SOURCE_DATE_EPOCH twice"
    "a buildinfo of two paragraphs|printf '\\nEssential: yes\\n' >>\$t/meses-1.0.0.buildinfo; relist|mine|1|buildinfo: a second paragraph"
    "a field that this source never writes|sed -i '1a X-Extra: yes' \$t/meses-1.0.0.buildinfo; relist|mine|1|buildinfo X-Extra: a field that"
    "a buildinfo that is not deb-buildinfo 1.0|sed -i '/^Format:/d' \$t/*.buildinfo|mine|2|is not a buildinfo of format 1.0"
    "an artifact this source does not make|echo x >\$t/meses-1.0.0-extra.zip; relist|mine|1|not made here: meses-1.0.0-extra.zip"
    "a signed buildinfo|{ printf -- '-----BEGIN PGP SIGNED MESSAGE-----\\nHash: SHA512\\n\\n'; cat \$t/meses-1.0.0.buildinfo; printf -- '-----BEGIN PGP SIGNATURE-----\\nxyz\\n-----END PGP SIGNATURE-----\\n'; } >\$t/b; mv \$t/b \$t/meses-1.0.0.buildinfo; relist|mine|0|reproduced here: 6 artifacts"
    "a folder under an artifact's name|rm \$t/$deb; mkdir \$t/$deb|mine|1|not a regular file: $deb"
    "a FIFO under an artifact's name|rm \$t/$deb; mkfifo \$t/$deb|mine|1|not a regular file: $deb"
    "a dangling symlink under an artifact's name|rm \$t/$deb; ln -s nowhere \$t/$deb|mine|1|not a regular file: $deb"
    "a symlink to /dev/zero under an artifact's name|ln -sf /dev/zero \$t/$deb|mine|1|not a regular file: $deb"
    "a symlink to the artifact's own bytes|mv \$t/$deb \$t/real; ln -s real \$t/$deb|mine|1|not a regular file: $deb"
    "checked in an unpacked source archive||mine-unpacked|0|meses-1.0.0.tar.gz is not made here"
    "checked in an unpacked source archive, tampered source archive|echo x >>\$t/meses-1.0.0.tar.gz; relist|mine-unpacked|1|buildinfo Checksums-Sha256: meses-1.0.0.tar.gz has another checksum there than in the release's SHA256SUMS"
)
n=0
for case in "${cases[@]}"; do
    IFS='|' read -r name spoil made want line <<<"$case"
    n=$((n + 1))
    t=$tmp/theirs-$n
    cp -r "$tmp/mine" "$t"
    eval "$spoil"
    "$tools/compare-release" "$t" "$tmp/$made" >"$tmp/out" 2>&1
    status=$?
    if [ "$status" != "$want" ] || ! grep -q -F -- "$line" "$tmp/out"; then
        echo "FAIL: $name: want exit $want and a line with \"$line\"; got exit $status:"
        sed 's/^/  /' "$tmp/out"
        failed=1
    fi
    # The last line is always a verdict, and the folder is as it was.
    if ! tail -n 1 "$tmp/out" | grep -q '^compare-release: '; then
        echo "FAIL: $name: the last line is not compare-release's own:"
        tail -n 1 "$tmp/out"
        failed=1
    fi
done

# A package whose architecture qualifier changed is one package, one line.
t=$tmp/theirs-arch
cp -r "$tmp/mine" "$t"
rebuildinfo "$tmp/drifted"
"$tools/compare-release" "$t" "$tmp/mine" >"$tmp/out" 2>&1
if [ "$(grep -c linux-libc-dev "$tmp/out")" != 1 ]; then
    echo "FAIL: linux-libc-dev, amd64 here and all in the release, is not one line:"
    cat "$tmp/out"
    failed=1
fi
# Information is not a problem: the only lines are the note and the verdict.
if grep -v -e '^what built the release' -e '^  ' -e '^compare-release: ' "$tmp/out"; then
    echo "FAIL: a drift of packages alone printed problems (above)"
    failed=1
fi

# Nothing in either folder changes.
(cd "$tmp" && find mine theirs-1 -type f -exec sha256sum {} +) >"$tmp/before"
"$tools/compare-release" "$tmp/theirs-1" "$tmp/mine" >/dev/null 2>&1
(cd "$tmp" && find mine theirs-1 -type f -exec sha256sum {} +) | cmp -s - "$tmp/before" || {
    echo "FAIL: compare-release changed a file of the folders it compared"
    failed=1
}

# --settings gives what the release was made with, as its buildinfo says.
"$tools/compare-release" --settings "$tmp/mine" >"$tmp/out" 2>&1
printf '%s\n' 1.0.0 1797922662 'Ana "A." Lima <ana@example.org>' | cmp -s - "$tmp/out" || {
    echo "FAIL: --settings printed:"
    cat "$tmp/out"
    failed=1
}

exit $failed
