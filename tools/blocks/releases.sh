# shellcheck shell=bash disable=SC2154
# Sourced by tools/run-blocks: the releases of its cases, their keys, and
# what the tables' scripts call to change them.  Each tree of $work/trees is
# what an address serves, as tools/release --publish lays it out: the key at
# its root, the apt repository in dists/meses and pool/main, and the
# release's files in VERSION/.

declare -A keys
# new_key NAME EXPIRY [GPG-OPTION...]: a new signing key without
# passphrase, in keys[NAME].
new_key() {
    local name=$1 expiry=$2
    shift 2
    gpg --batch --quiet --passphrase '' "$@" --quick-gen-key "$name <$name@example.org>" ed25519 sign "$expiry" 2>/dev/null
    keys[$name]=$(gpg --batch --with-colons --list-keys "<$name@example.org>" 2>/dev/null |
        awk -F: '$1 == "fpr" { print $10; exit }')
    [ -n "${keys[$name]}" ] || die "gpg made no key $name"
}
# state NAME: gpg's validity of that key, e for expired, r for revoked.
state() {
    gpg --batch --with-colons --list-keys "${keys[$1]}" 2>/dev/null | awk -F: '$1 == "pub" { print $2; exit }'
}
# export NAME...: the armored public keys.
export_keys() {
    local name fprs=()
    for name; do fprs+=("${keys[$name]}"); done
    gpg --batch --armor --export "${fprs[@]}"
}
# signature NAME FILE OUT [GPG-OPTION...]: OUT, FILE's detached armored
# signature by NAME.
signature() {
    local name=$1 file=$2 out=$3
    shift 3
    gpg --batch --quiet --yes "$@" --local-user "${keys[$name]}!" --armor --detach-sign --output "$out" "$file" 2>/dev/null
}
# repo_signature NAME DIR [GPG-OPTION...]: DIR's InRelease and Release.gpg
# by NAME.
repo_signature() {
    local name=$1 dir=$2/dists/meses
    shift 2
    gpg --batch --quiet --yes "$@" --local-user "${keys[$name]}!" --digest-algo SHA256 --clear-sign \
        --output "$dir/InRelease" "$dir/Release" 2>/dev/null
    signature "$name" "$dir/Release" "$dir/Release.gpg" --digest-algo SHA256 "$@"
}

# build VERSION PRESET...: the clone $work/vVERSION, at VERSION, as "Make a
# release" sets it, and the workflows PRESET... there.
build() {
    local dir=$work/v$1 version=$1 preset trailer
    shift
    git clone --quiet --no-hardlinks . "$dir"
    if [ "$version" != "$old" ]; then
        (
            cd "$dir" || exit 1
            sed -i "s/^\( *VERSION \)$old\$/\1$version/" CMakeLists.txt
            trailer=$(grep -m 1 '^ -- ' CHANGELOG)
            { printf 'meses (%s) unstable; urgency=medium\n\n  * A later version, to upgrade to.\n\n%s\n\n' \
                "$version" "${trailer%>  *}>  $(LC_ALL=C date -R)"; cat CHANGELOG; } >CHANGELOG.new
            mv CHANGELOG.new CHANGELOG
            git -c user.name=publisher -c user.email=publisher@example.org commit --quiet -a -m "meses $version"
        )
    fi
    for preset; do
        (cd "$dir" && start_and_wait cmake --workflow --preset "$preset") >"$dir.$preset.log" 2>&1 || {
            tail -n 20 "$dir.$preset.log"
            die "the $preset workflow of meses $version failed: its log is above"
        }
    done
}
# apt_source VERSION NAME [KEY-FILE]: meses-apt-source of the clone at
# VERSION, with the key NAME, or KEY-FILE's keys, and the address published
# there, into $work/apt-source/NAME-VERSION.
apt_source() {
    local dir=$work/v$1 out=$work/apt-source/$2-$1
    mkdir -p "$dir/packaging/keys" "$out"
    if [ $# -ge 3 ]; then
        cp "$3" "$dir/packaging/keys/meses-release-key.asc"
    else
        export_keys "$2" >"$dir/packaging/keys/meses-release-key.asc"
    fi
    echo "$address" >"$dir/packaging/address"
    cmake -D apt_source="$dir" -D output="$out" -P "$dir/packaging/package.cmake" >"$out.log" 2>&1 || {
        tail -n 20 "$out.log"
        die "packaging/package.cmake made no meses-apt-source of meses $1 with the key $2"
    }
}
# tree NAME VERSION SIGNER KEY DEB...: $work/trees/NAME, the release VERSION
# of DEB... and meses-apt-source with the key KEY, whose SHA256SUMS the
# publisher signs, whose repository SIGNER does, or none where it is -, and
# whose root serves the publisher's key: KEY reaches apt by the package alone.
tree() {
    local t=$work/trees/$1 version=$2 signer=$3 key=$4 epoch
    shift 4
    mkdir -p "$t.files"
    cp "$@" "$work/apt-source/$key-$version/meses-apt-source_${version}_all.deb" "$t.files/"
    epoch=$(git log -1 --format=%ct)
    # It makes its folder anew.
    PYTHONPATH=tools /usr/bin/python3 -B -m meses_release.repository "$t" "$epoch" "$t.files"/*.deb ${extra:+"$extra"} \
        >"$t.log" 2>&1 || { cat "$t.log"; die "repository.py made no repository of $t"; }
    mv "$t.files" "$t/$version"
    [ "$signer" = - ] || repo_signature "$signer" "$t"
    export_keys publisher >"$t/meses-release-key.asc"
    (cd "$t/$version" && sha256sum -- meses* >SHA256SUMS)
    signature publisher "$t/$version/SHA256SUMS" "$t/$version/SHA256SUMS.asc"
    signature ana "$t/$version/SHA256SUMS" "$t/$version/SHA256SUMS.ana.asc"
}

# later_keys: $work/NAME-key.asc of revoked, expired and lapsed as they are
# later, revoked or expired, made in a gpg home of their own, so that this
# one still signs by them as it did before.
later_keys() {
    local name
    mkdir -m 700 "$work/later"
    gpg --batch --export-secret-keys "${keys[revoked]}" "${keys[expired]}" "${keys[lapsed]}" |
        GNUPGHOME=$work/later gpg --batch --quiet --import 2>/dev/null
    sed 's/^:-----/-----/' "$GNUPGHOME/openpgp-revocs.d/${keys[revoked]}.rev" |
        GNUPGHOME=$work/later gpg --batch --quiet --import 2>/dev/null
    GNUPGHOME=$work/later gpg --batch --quiet --passphrase '' --pinentry-mode loopback \
        --faked-system-time 20200601T000000! --quick-set-expire "${keys[expired]}" 2020-07-01 2>/dev/null
    [ "$(GNUPGHOME=$work/later state revoked) $(GNUPGHOME=$work/later state expired) $(state lapsed)" = "r e e" ] ||
        die "gpg did not revoke the key, or did not let the others expire"
    for name in revoked expired lapsed; do
        GNUPGHOME=$work/later export_keys "$name" >"$work/$name-key.asc"
    done
    GNUPGHOME=$work/later gpgconf --kill all 2>/dev/null || true
}

releases() {
    new_key publisher 1y
    new_key stranger never
    new_key ana never
    new_key revoked never
    # expired signs now, and its expiry is then set back to before that;
    # lapsed signed in 2020, when it was valid, and expired since.
    new_key expired never --faked-system-time 20200101T000000!
    new_key lapsed 1y --faked-system-time 20200101T000000!
    old=$(tools/release --version)
    new=${old%.*}.$((${old##*.} + 1))
    echo "== meses $old and $new, built by the package workflow of two scratch clones"
    build "$old" package &
    local first=$! debs name
    build "$new" package arm64
    wait "$first"
    debs=$work/v$new/build/arm64
    # A package of Debian's, of a later version, which the pin keeps out.
    mkdir -p "$work/pin/DEBIAN"
    printf 'Package: hostname\nVersion: 99\nArchitecture: all\nMaintainer: x <x@example.org>\nDescription: not Debian'"'"'s\n' \
        >"$work/pin/DEBIAN/control"
    pin_deb=$work/hostname_99_all.deb
    dpkg-deb --root-owner-group -b "$work/pin" "$pin_deb" >/dev/null
    later_keys
    apt_source "$old" publisher
    for name in revoked expired lapsed; do
        apt_source "$old" "$name" "$work/$name-key.asc"
    done
    tree good "$old" publisher publisher "$work/v$old/build/package/meses_${old}_amd64.deb"
    # repository.py takes one package of each architecture: here the pin's
    # in place of meses-apt-source, which the first block installs from its file.
    extra=$pin_deb tree pin "$old" publisher publisher "$work/v$old/build/package/meses_${old}_amd64.deb"
    tree stranger "$old" stranger publisher "$work/v$old/build/package/meses_${old}_amd64.deb"
    tree unsigned "$old" - publisher "$work/v$old/build/package/meses_${old}_amd64.deb"
    tree expired "$old" expired expired "$work/v$old/build/package/meses_${old}_amd64.deb"
    tree lapsed "$old" - lapsed "$work/v$old/build/package/meses_${old}_amd64.deb"
    repo_signature lapsed "$work/trees/lapsed" --faked-system-time 20200601T000000!
    tree revoked "$old" revoked revoked "$work/v$old/build/package/meses_${old}_amd64.deb"
    # Signed before it expired or was revoked, which gpg signs with no longer.
    signature expired "$work/trees/good/$old/SHA256SUMS" "$work/expired.asc"
    signature revoked "$work/trees/good/$old/SHA256SUMS" "$work/revoked.asc"
    signature lapsed "$work/trees/good/$old/SHA256SUMS" "$work/lapsed.asc" --faked-system-time 20200601T000000!
    # The later version, whose meses-apt-source brings the publisher's key
    # extended.
    gpg --batch --quiet --passphrase '' --pinentry-mode loopback --quick-set-expire "${keys[publisher]}" never 2>/dev/null
    apt_source "$new" publisher
    tree new "$new" publisher publisher "$work/v$new/build/package/meses_${new}_amd64.deb" "$debs/meses_${new}_arm64.deb"
    tree stranger-new "$new" stranger publisher "$work/v$new/build/package/meses_${new}_amd64.deb"
    export_keys ana >"$work/ana.asc"
    export_keys stranger >"$work/stranger.asc"
}

# release_of DIR KEYRING: the release in DIR as the tree good, laid out as
# tools/release --publish serves it, and signed by KEYRING's one key, the
# publisher's; and meses-apt-source for the address and that key, made here,
# as a release whose source names no address has none.
release_of() {
    local t=$work/trees/good fprs
    gpg --batch --quiet --import "$2" 2>/dev/null || die "gpg cannot read the keyring $2"
    mapfile -t fprs < <(gpg --batch --with-colons --list-keys | awk -F: '$1 == "pub" { p = 1 } p && $1 == "fpr" { print $10; p = 0 }')
    [ ${#fprs[@]} -eq 1 ] || die "the keyring $2 holds ${#fprs[@]} keys, not the publisher's alone"
    keys[publisher]=${fprs[0]}
    old=$(tools/release --version)
    new=$old
    [ -f "$1/meses-$old.buildinfo" ] || die "$1 holds no release of meses $old, this source's version"
    mkdir -p "$t/$old"
    cp -R "$1/apt/." "$t/"
    find "$1" -maxdepth 1 -type f -exec cp {} "$t/$old/" \;
    [ -f "$t/dists/meses/InRelease" ] || die "the repository in $1/apt is not signed"
    build "$old"
    apt_source "$old" publisher
}

# prepare_root ROOT: what the README installs from Debian, downloaded, and
# for an ordinary user, installed, as the section's first line says.
prepare_root() {
    if [ "$user" = downloader ]; then
        apt_in "$1" install --no-install-recommends ca-certificates curl sqv
    else
        apt_in "$1" install --download-only --no-install-recommends ca-certificates curl sqv
    fi
}

# What the tables' scripts call.
# serve TREE: the address serves TREE in place of what it served.
serve() {
    find "$served" -mindepth 1 -delete
    cp -R "$work/trees/$1/." "$served/"
}
# publish TREE: TREE published over what is served, in tools/release
# --publish's order: the release's files, the pool, the indexes, Release,
# and InRelease last.
publish() {
    local t=$work/trees/$1 f
    cp -R "$t/$new" "$t/pool" "$served/"
    cp -R "$t/dists/meses/main/." "$served/dists/meses/main/"
    for f in Release Release.gpg InRelease; do
        cp "$t/dists/meses/$f" "$served/dists/meses/$f.new"
        mv "$served/dists/meses/$f.new" "$served/dists/meses/$f"
    done
    cp "$t/meses-release-key.asc" "$served/"
}
# secret_key: the served key file the publisher's key with a stranger's
# secret key in its armor block: Debian 13's sqv takes it for a certificate.
secret_key() {
    { gpg --batch --export "${keys[publisher]}"; gpg --batch --export-secret-keys "${keys[stranger]}"; } |
        gpg --batch --enarmor | sed 's/ARMORED FILE/PUBLIC KEY BLOCK/; /^Comment: /d' >"$served/meses-release-key.asc"
}
# home FILE...: FILE... put in the user's home.
home() {
    local h=$root/root
    [ "$user" = root ] || h=$root/home/downloader
    cp "$@" "$h/"
    [ "$user" = root ] || chown 1000:1000 "$h/${1##*/}"
}
# corrupt FILE: one byte more in the served FILE.
corrupt() {
    printf x >>"$served/$1"
}
# changed FILE: one byte of the served FILE changed, its size kept.
changed() {
    printf x | dd of="$served/$1" bs=1 seek=100 conv=notrunc status=none
}
# resum: the served SHA256SUMS of the files there now, unsigned.
resum() {
    (cd "$served/$old" && sha256sum -- meses* >SHA256SUMS)
}
# sums_by NAME [GPG-OPTION...]: the served SHA256SUMS.asc by NAME.
sums_by() {
    local name=$1
    shift
    signature "$name" "$served/$old/SHA256SUMS" "$served/$old/SHA256SUMS.asc" "$@"
}
# installed [PACKAGE]: its version in the root, or that it is not there.
installed() {
    local v
    # shellcheck disable=SC2016 # dpkg-query's field
    v=$(in_root "$root" dpkg-query -W -f='${db:Status-Status} ${Version}' "${1:-meses}" 2>/dev/null || true)
    case $v in "installed "*) echo "${1:-meses} ${v#installed }" ;; *) echo "${1:-meses}: not installed" ;; esac
}
# runs: whether the installed meses prints tests/expected.txt.
runs() {
    if in_root "$root" meses 2>&1 | cmp -s - tests/expected.txt; then
        echo "$(installed meses) prints tests/expected.txt"
    else
        echo "meses does not print tests/expected.txt"
    fi
}
# by_hash: whether apt fetched an index by its hash since the case began.
by_hash() {
    if tail -n +"$((mark + 1))" "$server_log" | grep -q '"GET /dists/meses/main/binary-amd64/by-hash/SHA256/'; then
        echo "apt fetched the index by its hash"
    else
        echo "apt did not fetch the index by its hash"
    fi
}
# expiry: when the key of the keyring that apt reads expires.
expiry() {
    local e
    e=$(gpg --batch --no-default-keyring --with-colons --show-keys \
        "$root/usr/share/keyrings/meses-archive-keyring.pgp" 2>/dev/null | awk -F: '$1 == "pub" { print $7; exit }')
    echo "the key that apt reads expires ${e:-never}"
}
# release_source: the meses-apt-source made here installed, in place of
# the first block's, which the release of release_of may not have.
release_source() {
    cp "$work/apt-source/publisher-$old/meses-apt-source_${old}_all.deb" "$root/root/"
    in_root "$root" sh -c "cd /root && apt-get install -q -y ./meses-apt-source_${old}_all.deb"
}
# foreign ARCH: with ARCH added, whether apt-get download brings the
# release's own meses:ARCH byte for byte.  Debian's own sources are held to
# amd64.
foreign() {
    local f
    sed -i 's/^deb \(http\)/deb [arch=amd64] \1/' "$root/etc/apt/sources.list" 2>/dev/null || true
    for f in "$root"/etc/apt/sources.list.d/*.sources; do
        [ "$f" = "$root/etc/apt/sources.list.d/meses.sources" ] || [ ! -f "$f" ] || sed -i '1i Architectures: amd64' "$f"
    done
    in_root "$root" sh -c "dpkg --add-architecture $1 && apt-get -q update && cd /tmp && apt-get download meses:$1 &&
        mv meses_${new}_$1.deb /root/"
    if cmp -s "$root/root/meses_${new}_$1.deb" "$served/$new/meses_${new}_$1.deb"; then
        echo "apt-get download meses:$1: the release's .deb, byte for byte"
    else
        echo "apt-get download meses:$1: not the release's .deb"
    fi
}
# left: what of meses, its repository or its key is left in the root.
left() {
    local l
    l=$(find "$root/etc/apt" "$root/var/lib/apt/lists" "$root/var/lib/dpkg/info" "$root/usr" \
        -name '*meses*' -o -name '*127.0.0.1*' | sed "s|^$root||")
    echo "left: ${l:-nothing}"
}
