#!/usr/bin/python3
# The package that gives apt the release's repository and key, made by
# tools/release's own step from the tree it builds: here a copy of this
# source's CMakeLists.txt, CHANGELOG, LICENSE, cmake/ and packaging/, with a
# key made here published in it and an address set.  It holds four files and
# no other, with their bytes: the key as a binary keyring, as gpg exports
# it; the .sources, its one conffile, which names the address and pins the
# key's fingerprint; and the copyright and changelog of the meses package, as
# BUILD_DIR's configure wrote them.  Its entries are root's, 755 and 644,
# dated SOURCE_DATE_EPOCH, and every file has its checksum.  Made twice a
# second apart under two umasks, it is the same bytes.  Where the tree
# publishes no key, or its address is none, no package is made, and the line
# says why; an address that is not one URL, or a key file of two keys, stops
# the step.
# usage: apt_source.py BUILD_DIR MAINTAINER
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import EPOCH, SOURCE, GpgHomes, end, fail, path, read, run, scratch, write  # noqa: E402
from debian import deb822  # noqa: E402
from meses_release import make  # noqa: E402

build, maintainer = sys.argv[1:3]
# The version of the source, whose CMakeLists.txt and CHANGELOG the tree takes: a publisher
# runs this test once the version is set, before it is committed.
V = re.search(r"^ *VERSION ([0-9][0-9.]*)$", read(path(SOURCE, "CMakeLists.txt")).decode(), re.M)[1]
NAME = f"meses-apt-source_{V}_all.deb"
ADDRESS = "https://meses.example/releases"
KEY = path("packaging", "keys", "meses-release-key.asc")
NO_PACKAGE = "tools/release: no meses-apt-source package, which would give apt the release's repository and key: "
gnupg = GpgHomes("ma.")
home = gnupg.home("gnupg")
work = scratch()


def gpg(*args):
    return subprocess.run(["gpg", "--batch", "--quiet", *args], env=dict(os.environ, GNUPGHOME=home),
                          capture_output=True, check=True).stdout


def new_key(name):
    gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.org>", "ed25519", "sign", "1d")
    return [line.split(b":")[9].decode() for line in gpg("--with-colons", "--list-keys", f"<{name}@example.org>")
            .splitlines() if line.startswith(b"fpr:")][0]


FPR, STRANGER = new_key("publisher"), new_key("stranger")
SOURCES = ("Types: deb\n"
           f"URIs: {ADDRESS}\n"
           "Suites: meses\n"
           "Components: main\n"
           f"Signed-By: /usr/share/keyrings/meses-archive-keyring.pgp {FPR}\n").encode()


def tree(name, address=f"{ADDRESS}\n", key=(FPR,)):
    """A source tree NAME in WORK, publishing the keys KEY, and ADDRESS where it is not None."""
    top = path(work, name)
    os.makedirs(top)
    for f in ("CMakeLists.txt", "CHANGELOG", "LICENSE"):
        shutil.copy2(path(SOURCE, f), top)
    for d in ("cmake", "packaging"):
        shutil.copytree(path(SOURCE, d), path(top, d))
    if os.path.lexists(path(top, KEY)):
        os.remove(path(top, KEY))
    if key:
        write(path(top, KEY), gpg("--armor", "--export", *key))
    if os.path.lexists(path(top, "packaging", "address")):
        os.remove(path(top, "packaging", "address"))
    if address is not None:
        write(path(top, "packaging", "address"), address)
    return top


def made(name, top, want=0, lines=(), umask=0o022, **env):
    """Runs tools/release's step on the tree TOP, in a folder of its own, under UMASK and
    with ENV: the path of the package in its dist/, which is the only file there, or None."""
    out = path(work, f"{name}.out")
    os.makedirs(out)
    env = dict({k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}, MESES_MAINTAINER=maintainer,
               **env)

    def step(tmp):
        before = os.umask(umask)
        try:
            names = make.apt_source(V, top, env, tmp)
        finally:
            os.umask(before)
        if names not in ([], [NAME]):
            fail(f"{name}: the step gives {names}, not [] nor [{NAME!r}]")

    run(name, step, want, lines, cwd=out, scratch=work)
    found = sorted(os.listdir(path(out, "dist"))) if os.path.isdir(path(out, "dist")) else []
    if found not in ([], [NAME]):
        fail(f"{name}: dist/ holds {found}")
    return path(out, "dist", NAME) if found else None


def dpkg_deb(*args):
    return subprocess.run(["dpkg-deb", *args], capture_output=True, check=True).stdout


published = tree("published")
deb = made("the package of a tree that publishes its key and address", published, 0, f"tools/release: {NAME} made",
           SOURCE_DATE_EPOCH=EPOCH)
if deb is None:
    fail("no package is made of a tree that publishes its key and address")
    end(work)

DOC = "./usr/share/doc/meses-apt-source/"
changelog = read(path(build, "changelog"))
WANT = {
    "./etc/apt/sources.list.d/meses.sources": lambda data: data == SOURCES,
    "./usr/share/keyrings/meses-archive-keyring.pgp": lambda data: data == gpg("--export", FPR),
    DOC + "copyright": lambda data: data == read(path(build, "copyright")),
    # gzip -9n's header: no name, no time, the best compression.
    DOC + "changelog.gz": lambda data: data[:10] == bytes.fromhex("1f8b0800000000000203") and
    gzip.decompress(data) == changelog,
}
FOLDERS = {"./", "./etc/", "./etc/apt/", "./etc/apt/sources.list.d/", "./usr/", "./usr/share/", "./usr/share/doc/",
           DOC, "./usr/share/keyrings/"}
with tarfile.open(fileobj=io.BytesIO(dpkg_deb("--fsys-tarfile", deb))) as t:
    entries = {m.name + "/" * m.isdir(): (m, t.extractfile(m).read() if m.isfile() else None) for m in t}
if set(entries) != set(WANT) | FOLDERS:
    fail("the package does not hold the expected files", "\n".join(sorted(set(entries) ^ (set(WANT) | FOLDERS))))
for name, (m, data) in sorted(entries.items()):
    if (m.uid, m.gid, m.mtime) != (0, 0, int(EPOCH)) or m.mode != (0o755 if m.isdir() else 0o644) or \
            not (m.isdir() or m.isfile()):
        fail(f"{name} is {m.uid}/{m.gid} {m.mode:o}, dated {m.mtime}: want a folder or file of 0/0, 755 or 644,"
             f" dated {EPOCH}")
    if name in WANT and not WANT[name](data):
        fail(f"{name} does not hold what it should", data.decode(errors="replace"))

fields = deb822.Deb822(dpkg_deb("--field", deb).decode())
# dpkg-gencontrol's count: each file in KiB, rounded up, and 1 KiB for every folder and the root.
kib = sum(1 if m.isdir() else (len(data) + 1023) // 1024 for m, data in entries.values())
want = {"Package": "meses-apt-source", "Version": V, "Architecture": "all", "Multi-Arch": "foreign",
        "Section": "misc", "Priority": "optional", "Maintainer": maintainer, "Installed-Size": str(kib)}
got = {k: fields.get(k) for k in want}
if got != want or len(fields.get("Description", "").splitlines()) < 3:
    fail(f"the control fields are {dict(fields)}, want {want} and a description with an extended part")
conffiles = subprocess.run(["dpkg-deb", "--info", deb, "conffiles"], capture_output=True).stdout
if conffiles != b"/etc/apt/sources.list.d/meses.sources\n":
    fail(f"its conffiles are {conffiles!r}, not the .sources alone")
md5sums = {name[2:]: hashlib.md5(data).hexdigest() for name, (m, data) in entries.items() if m.isfile()}
listed = dict(reversed(line.split("  ", 1)) for line in dpkg_deb("--info", deb, "md5sums").decode().splitlines())
if listed != md5sums:
    fail(f"its md5sums are {listed}, want {md5sums}")

# Without SOURCE_DATE_EPOCH, as a package preset's build is dated by CHANGELOG, and under
# another umask a second later, the same bytes.
first = made("the package, without SOURCE_DATE_EPOCH", published)
time.sleep(1)
second = made("the package, a second later under umask 077", published, umask=0o077)
if not (first and second and read(first) == read(second)):
    fail("two packages made a second apart, under umasks 022 and 077, differ")

# Where one of the two is not published, the step says so and makes nothing; where the
# address is not one URL, it stops.
for what, top, status, lines in (
        ("a tree that publishes no key", tree("no-key", key=()), 0,
         NO_PACKAGE + "this source publishes no key in packaging/keys/meses-release-key.asc"),
        ("a tree whose address is none", tree("none", "none\n"), 0, NO_PACKAGE + "packaging/address is none"),
        ("a tree with no packaging/address", tree("no-address", None), 0,
         NO_PACKAGE + "packaging/address is not there"),
        ("an address of two URLs", tree("two-urls", f"{ADDRESS} https://other.example/\n"), 2,
         ("packaging/address must hold", f"making {NAME} failed")),
        ("an address of two lines", tree("two-lines", f"{ADDRESS}\nhttps://other.example/\n"), 2,
         ("packaging/address must hold", f"making {NAME} failed")),
        ("an address with no scheme", tree("no-scheme", "meses.example/releases\n"), 2,
         ("packaging/address must hold", f"making {NAME} failed")),
        ("a key file of two keys", tree("two-keys", key=(FPR, STRANGER)), 2,
         ("meses-release-key.asc must hold one public key, the publisher's, and gpg finds 2",
          f"making {NAME} failed"))):
    if made(what, top, status, lines, SOURCE_DATE_EPOCH=EPOCH):
        fail(f"{what}: a package is made")
end(work)
