#!/usr/bin/python3
# The buildinfo that buildinfo.write writes for a release is read by Debian's
# own parser, python3-debian's deb822.BuildInfo, as it is meant: every
# artifact with its checksums and size, the packages with their exact
# versions, the settings in its Environment, and no build path or date.
# usage: release_buildinfo.py SOURCE_DIR
import hashlib
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "tools"))
try:
    from debian import deb822
except ImportError:
    print("SKIP: python3-debian is missing: the buildinfo is read by Debian's parser, "
          "in Debian's package python3-debian")
    sys.exit(77)
from meses_release import buildinfo  # noqa: E402

tmp = tempfile.mkdtemp()
dist = os.path.join(tmp, "dist")
os.mkdir(dist)
names = ["meses_1.0.0_amd64.deb", "meses_1.0.0_arm64.deb", "meses-1.0.0.tar.gz", "meses-1.0.0-x86_64-windows.zip"]
for name in names:
    with open(os.path.join(dist, name), "w") as f:
        f.write(f"the bytes of {name}\n")
maintainer = 'Ana "A." Lima <ana@example.org>'
path = os.path.join(tmp, "meses-1.0.0.buildinfo")
# A foreign package keeps its architecture, the build's own and "all" do not.
buildinfo.write(path, version="1.0.0", commit="0123456789abcdef0123456789abcdef01234567", origin="Debian",
                arch="amd64", distribution="debian 12 (bookworm)",
                packages=[("cmake", "amd64", "3.25.1-1"), ("libc6", "amd64", "2.36-9"),
                          ("libc6", "arm64", "2.36-9"), ("cmake-data", "all", "3.25.1-1")],
                artifacts=[os.path.join(dist, n) for n in names], epoch="1797922662", maintainer=maintainer)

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
want("Environment", info.get_environment(), {"SOURCE_DATE_EPOCH": "1797922662", "MESES_MAINTAINER": maintainer})
for field in ("Build-Path", "Build-Date"):
    if field in info:
        failed.append(f"it has a {field}, which differs from one build to the next")
for kind in ("md5", "sha1", "sha256"):
    entries = info[f"Checksums-{kind}"]
    want(f"the files of Checksums-{kind}", sorted(e["name"] for e in entries), sorted(names))
    for e in entries:
        with open(os.path.join(dist, e["name"]), "rb") as f:
            data = f.read()
        want(f"{e['name']} in Checksums-{kind}", (e[kind], e["size"]),
             (hashlib.new(kind, data).hexdigest(), str(len(data))))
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
    with open(path) as f:
        print(f.read())
shutil.rmtree(tmp)
sys.exit(1 if failed else 0)
