#!/usr/bin/python3
# The buildinfo that tools/meses_release/buildinfo.py writes for a release is
# read by Debian's own parser, python3-debian's deb822.BuildInfo, as it is
# meant: every artifact with its checksums and size, the packages with their
# exact versions, the settings in its Environment, and no build path or date.
# A value that the file cannot hold is refused, not written.
# usage: buildinfo.py
import hashlib
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import COMMIT, EPOCH, INFO, MAINTAINER, end, fail, release, scratch  # noqa: E402
from debian import deb822  # noqa: E402
from meses_release import artifacts, buildinfo  # noqa: E402

tmp = scratch()


def want(what, got, expected):
    if got != expected:
        fail(f"the buildinfo's {what} is {got!r}, want {expected!r}")


# The fixture release, whose buildinfo lists its artifacts.  A foreign
# package keeps its architecture, the build's own and "all" do not.
dist = os.path.join(tmp, "dist")
packages = [("cmake", "amd64", "3.25.1-1"), ("libc6", "amd64", "2.36-9"), ("libc6", "arm64", "2.36-9"),
            ("cmake-data", "all", "3.25.1-1")]
release(dist, packages=packages)
path = os.path.join(dist, INFO)
listed = [os.path.join(dist, n) for n in os.listdir(dist) if n not in (INFO, "SHA256SUMS")]
given = dict(version="1.0.0", commit=COMMIT, origin="Debian", arch="amd64", distribution="debian 12 (bookworm)",
             packages=packages, artifacts=listed, epoch=int(EPOCH), maintainer=MAINTAINER)

with open(path) as f:
    info = deb822.BuildInfo(f)
want("Format", info.get("Format"), "1.0")
want("Source", info.get_source(), ("meses", None))
want("Binary", info.get_binary(), ["meses"])
want("Version", info.get_version().full_version, "1.0.0")
# "source", then each architecture of the artifacts once, in their order.
want("Architecture", info.get_architecture(), ["source"] + list(dict.fromkeys(a for _, _, a in artifacts.BUILT)))
want("Build-Origin", info.get("Build-Origin"), "Debian")
want("Build-Architecture", info.get("Build-Architecture"), "amd64")
want("X-Build-Distribution", info.get("X-Build-Distribution"), "debian 12 (bookworm)")
want("X-Git-Commit", info.get("X-Git-Commit"), COMMIT)
want("Environment", info.get_environment(), {"SOURCE_DATE_EPOCH": EPOCH, "MESES_MAINTAINER": MAINTAINER})
for field in ("Build-Path", "Build-Date"):
    if field in info:
        fail(f"it has a {field}, which differs from one build to the next")
want("fields, in order", list(info), ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
                                     "Checksums-Sha1", "Checksums-Sha256", "Build-Origin", "Build-Architecture",
                                     "X-Build-Distribution", "X-Git-Commit", "Installed-Build-Depends", "Environment"])
# The order of the names is the same in every locale: that of their bytes.
names = sorted((os.path.basename(a) for a in listed), key=os.fsencode)
for kind in ("md5", "sha1", "sha256"):
    entries = info[f"Checksums-{kind}"]
    want(f"files of Checksums-{kind}", [e["name"] for e in entries], names)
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

# What it reads back is what it wrote: the packages as they were given,
# each artifact's entry, and the same bytes from the same fields, whatever
# the order of the artifacts.
with open(path, "rb") as f:
    data = f.read()
read = buildinfo.read(data)
# A package of "all" is named as one of the build's own architecture.
want("packages, read back", sorted(buildinfo.packages(read, "amd64")),
     sorted((n, "amd64" if a == "all" else a, v) for n, a, v in packages))
for name in names:
    want(f"entry of {name}, read back", buildinfo.entry(read, name), buildinfo.sums(os.path.join(dist, name)))
want("entry of a file it does not list", buildinfo.entry(read, "meses-9.tar.gz"), None)
again = buildinfo.text(**{k: v for k, v in given.items() if k != "artifacts"},
                       entries={os.path.basename(a): buildinfo.sums(a) for a in reversed(given["artifacts"])})
want("bytes, made again", again, data)

# A release with the package of the apt source, which is of all, names it among the binary
# packages, and all among the architectures.
apt = os.path.join(tmp, artifacts.apt_source_name("1.0.0"))
with open(apt, "w") as f:
    f.write("the package of the apt source\n")
with_apt = buildinfo.read(buildinfo.text(**{k: v for k, v in given.items() if k != "artifacts"},
                                         entries={os.path.basename(a): buildinfo.sums(a) for a in listed + [apt]}))
want("Binary, with the apt source", with_apt.get_binary(), ["meses", "meses-apt-source"])
want("Architecture, with the apt source", with_apt.get_architecture(), info.get_architecture() + ["all"])

# A value that the file cannot hold: a line end would start a field of its
# own, a backslash is not read back, a blank splits a checksum line.
spaced = os.path.join(tmp, "a name")
with open(spaced, "w") as f:
    f.write("x\n")
refusals = [
    ("a maintainer of two lines", dict(maintainer="Ana Lima\nEssential: yes <ana@example.org>")),
    ("a maintainer with a backslash", dict(maintainer="Ana \\ Lima <ana@example.org>")),
    ("an empty SOURCE_DATE_EPOCH", dict(epoch="")),
    ("a version of two lines", dict(version="1.0.0\nX-Extra: yes")),
    ("a distribution with a carriage return", dict(distribution="debian\r12")),
    ("a package of two parts", dict(packages=[("cmake", "3.25.1-1")])),
    ("a package version with a blank", dict(packages=[("cmake", "amd64", "3.25 1")])),
    ("an artifact whose name has a blank", dict(artifacts=[spaced])),
]
for name, change in refusals:
    out = os.path.join(tmp, "refused.buildinfo")
    if os.path.exists(out):
        os.remove(out)
    try:
        buildinfo.write(out, **{**given, **change})
        fail(f"{name} is written, not refused")
    except buildinfo.Refused:
        if os.path.exists(out):
            fail(f"{name} is refused, but a buildinfo is written")

with open(path) as f:
    print(f.read())
end(tmp)
