#!/usr/bin/env bash
# The buildinfo that tools/write-buildinfo writes for a release is read by
# Debian's own parser, python3-debian's deb822.BuildInfo, as it is meant:
# every artifact with its checksums and size, the packages with their exact
# versions, the settings in its Environment, and no build path or date.
# usage: buildinfo.sh PYTHON SOURCE_DIR   (PYTHON: a python3 with python3-debian)
set -u
python=$1 src=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/dist"
for name in meses_1.0.0_amd64.deb meses_1.0.0_arm64.deb meses-1.0.0.tar.gz meses-1.0.0-x86_64-windows.zip; do
    echo "the bytes of $name" >"$tmp/dist/$name"
done
# A foreign package keeps its architecture, the build's own and "all" do not.
printf '%s\n' "cmake amd64 3.25.1-1" "libc6 amd64 2.36-9" "libc6 arm64 2.36-9" "cmake-data all 3.25.1-1" \
    >"$tmp/packages"
maintainer='Ana "A." Lima <ana@example.org>'
(cd "$tmp/dist" && SOURCE_DATE_EPOCH=1797922662 MESES_MAINTAINER=$maintainer \
    "$src/tools/write-buildinfo" 1.0.0 0123456789abcdef0123456789abcdef01234567 Debian amd64 \
    "debian 12 (bookworm)" "$tmp/packages" meses*) >"$tmp/meses-1.0.0.buildinfo" || exit 1

MAINTAINER=$maintainer "$python" - "$tmp/meses-1.0.0.buildinfo" "$tmp/dist" <<'EOF' || exit 1
import hashlib, os, sys
from debian import deb822

path, dist = sys.argv[1:]
with open(path) as f:
    info = deb822.BuildInfo(f)
failed = []
def want(what, got, expected):
    if got != expected:
        failed.append(f"{what} is {got!r}, want {expected!r}")

want("Format", info.get("Format"), "1.0")
want("Source", info.get_source(), ("meses", None))
want("Binary", info.get_binary(), ["meses"])
want("Version", info.get_version().full_version, "1.0.0")
want("Architecture", info.get_architecture(), ["source", "amd64", "arm64"])
want("Build-Origin", info.get("Build-Origin"), "Debian")
want("Build-Architecture", info.get("Build-Architecture"), "amd64")
want("X-Git-Commit", info.get("X-Git-Commit"), "0123456789abcdef0123456789abcdef01234567")
want("Environment", info.get_environment(),
     {"SOURCE_DATE_EPOCH": "1797922662", "MESES_MAINTAINER": os.environ["MAINTAINER"]})
for field in ("Build-Path", "Build-Date"):
    if field in info:
        failed.append(f"it has a {field}, which differs from one build to the next")
names = sorted(os.listdir(dist))
for kind, algorithm in (("md5", "md5"), ("sha1", "sha1"), ("sha256", "sha256")):
    entries = info[f"Checksums-{kind}"]
    want(f"the files of Checksums-{kind}", sorted(e["name"] for e in entries), names)
    for e in entries:
        data = open(os.path.join(dist, e["name"]), "rb").read()
        want(f"{e['name']} in Checksums-{kind}", (e[kind], e["size"]),
             (hashlib.new(algorithm, data).hexdigest(), str(len(data))))
depends = [(r[0]["name"], r[0]["archqual"], r[0]["version"]) for r in info.relations["installed-build-depends"]]
want("Installed-Build-Depends", depends, [
    ("cmake", None, ("=", "3.25.1-1")),
    ("cmake-data", None, ("=", "3.25.1-1")),
    ("libc6", None, ("=", "2.36-9")),
    ("libc6", "arm64", ("=", "2.36-9")),
])
for line in failed:
    print("FAIL: the buildinfo's " + line)
if failed:
    print(open(path).read())
sys.exit(1 if failed else 0)
EOF
