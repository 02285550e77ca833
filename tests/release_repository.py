#!/usr/bin/python3
# The release's apt repository, as tools/release makes it with
# apt-ftparchive: its layout, its bytes, which no builder's umask, zone or
# locale changes and no date but SOURCE_DATE_EPOCH's reaches, its hashes, its
# signatures by the release's key, and --check's comparison of a copy with
# the one made here, each a row of a table; then releases published one over
# another with --publish, fetched with --fetch and checked as they are served.
# The .debs are small ones made here with dpkg-deb, one of each architecture
# and one of all, as the package of the apt source is; the keys are made here,
# in a gpg home of the test's own.
# usage: release_repository.py
import os
import re
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import EPOCH, SOURCE, GpgHomes, end, fail, path, read, run, scratch, skip, write  # noqa: E402

for tool, package in (("apt-ftparchive", "apt-utils"), ("dpkg-deb", "dpkg"), ("gpg", "gnupg"), ("gpgv", "gpgv"), ("sqv", "sqv"),
                      ("rsync", "rsync")):
    if shutil.which(tool) is None:
        skip(f"{tool} is missing: it is in Debian's package {package}")
import debian.deb822  # noqa: E402
import release_fixture  # noqa: E402
from meses_release import check, repository  # noqa: E402

ARCHES = ("amd64", "arm64", "i386")
gnupg = GpgHomes("mr.")
top = gnupg.top
work = scratch()


def deb(arch, package="meses", version="1.0.0", build=""):
    """A small .deb of PACKAGE VERSION for ARCH, as dpkg-deb makes one, of another BUILD."""
    root = path(top, f"root-{package}-{arch}-{version}{build}")
    write(path(root, "DEBIAN", "control"), f"Package: {package}\nVersion: {version}\nArchitecture: {arch}\n"
          "Maintainer: Ana Lima <ana@example.org>\nDescription: the months in Portuguese\n")
    write(path(root, "usr", "bin", "meses"), f"the program for {arch}{build}\n")
    # dpkg-deb takes modes as they are, and refuses a control folder that umask 077 made.
    for folder, _, names in os.walk(root):
        os.chmod(folder, 0o755)
        for n in names:
            os.chmod(path(folder, n), 0o644)
    out = path(top, f"debs{build}", f"{package}_{version}_{arch}.deb")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", root, out], check=True, capture_output=True,
                   env=dict(os.environ, SOURCE_DATE_EPOCH=EPOCH))
    return out


ALL = deb("all", "meses-apt-source")
DEBS = [deb(a) for a in ARCHES] + [ALL]
home = gnupg.home("gnupg")


def gpg(*args):
    return subprocess.run(["gpg", "--batch", "--quiet", *args], env=dict(os.environ, GNUPGHOME=home),
                          capture_output=True, check=True).stdout.decode()


def new_key(name):
    gpg("--passphrase", "", "--quick-gen-key", f"{name} <{name}@example.org>", "ed25519", "sign", "1d")
    return re.search(r"^fpr:+([0-9A-F]+):", gpg("--with-colons", "--list-keys", f"<{name}@example.org>"), re.M)[1]


PUBLISHER, STRANGER = new_key("publisher"), new_key("stranger")
KEYRING = path(top, "publisher.gpg")
write(KEYRING, subprocess.run(["gpg", "--batch", "--export", PUBLISHER], env=dict(os.environ, GNUPGHOME=home),
                              capture_output=True, check=True).stdout)


def make(out, epoch=EPOCH, key=None, umask=0o022, debs=DEBS, **env):
    """The repository of DEBS in OUT, by the entry point that tools/run-blocks runs too.  Its
    temporary folder is in TOP, and goes with it where a signal to the test kills it."""
    env = dict(os.environ, GNUPGHOME=home, PYTHONPATH=path(SOURCE, "tools"), TMPDIR=top, **env)
    env.pop("MESES_SIGNING_KEY", None)
    env.update({"MESES_SIGNING_KEY": key} if key else {})
    r = subprocess.run([sys.executable, "-B", "-m", "meses_release.repository", out, epoch, *debs], env=env,
                       capture_output=True, text=True, preexec_fn=lambda: os.umask(umask))
    if r.returncode:
        fail(f"the repository of {out} was not made (status {r.returncode})", r.stderr)
    return out


def tree(top_):
    """{relative path: (bytes, mode)} of every file under TOP_, and the mode of each folder."""
    found = {}
    for folder, _, names in os.walk(top_):
        found[os.path.relpath(folder, top_) + "/"] = os.stat(folder).st_mode & 0o777
        for n in names:
            p = path(folder, n)
            found[os.path.relpath(p, top_)] = (read(p), os.stat(p).st_mode & 0o777)
    return found


base = make(path(top, "base"))
signed = make(path(top, "signed"), key=PUBLISHER)
release = read(path(base, "dists/meses/Release")).decode()


def packages_entry(arch):
    with open(path(base, f"dists/meses/main/binary-{arch}/Packages")) as f:
        return list(debian.deb822.Packages.iter_paragraphs(f))


def layout():
    want = {f"pool/main/{os.path.basename(d)}" for d in DEBS} | {"dists/meses/Release"}
    for arch in ARCHES:
        want |= {f"dists/meses/main/binary-{arch}/{n}" for n in ("Packages", "Packages.gz")}
    got = {n for n in tree(base) if not n.endswith("/")}
    by_hash = {n for n in got - want if re.fullmatch(r"dists/meses/main/binary-[a-z0-9]+/by-hash/SHA256/[0-9a-f]{64}", n)}
    return got - by_hash == want and all(repository.hashlib.sha256(read(path(base, n))).hexdigest() == n[-64:]
                                         for n in by_hash) and len(by_hash) == 2 * len(ARCHES)


def pool_is_release():
    return all(read(path(base, "pool/main", os.path.basename(d))) == read(d) for d in DEBS)


def entries_name_their_debs():
    """Each architecture's Packages has two entries, which name that architecture's .deb and
    the one of all by their SHA-256."""
    for arch, d in zip(ARCHES, DEBS):
        entries = {e["Architecture"]: e for e in packages_entry(arch)}
        if len(packages_entry(arch)) != 2 or set(entries) != {arch, "all"} or \
                any(e["SHA256"] != repository.hashlib.sha256(read(deb_)).hexdigest() or
                    read(path(base, e["Filename"])) != read(deb_) for e, deb_ in ((entries[arch], d), (entries["all"], ALL))):
            return False
    return True


def same_bytes_elsewhere():
    other = make(path(top, "other"), umask=0o077, TZ="CHAST-12:45CHADT,M9.5.0/2:45,M4.1.0/3:45", LC_ALL="C.UTF-8",
                 LANG="pt_BR.UTF-8")
    return tree(other) == tree(base)


def date_from_epoch():
    later = read(path(make(path(top, "later"), epoch=str(int(EPOCH) + 86400 * 400)), "dists/meses/Release")).decode()
    dates = [line for line in release.splitlines() if line.startswith("Date:")]
    diff = set(release.splitlines()) ^ set(later.splitlines())
    return dates == ["Date: Tue, 22 Dec 2026 06:57:42 UTC"] and {line[:5] for line in diff} == {"Date:"}


def fields():
    info = debian.deb822.Release(release)
    return (info["Origin"], info["Suite"], info["Components"], info["Architectures"], info["Acquire-By-Hash"]) == \
        ("meses", "meses", "main", " ".join(sorted(ARCHES)), "yes") and "Valid-Until" not in info


def sha2_only():
    indexes = release + "".join(read(path(base, f"dists/meses/main/binary-{a}/Packages")).decode() for a in ARCHES)
    return "SHA256" in indexes and not re.search(r"^(MD5Sum|MD5sum|SHA1|SHA512):", indexes, re.M | re.I)


def gpgv(*args):
    r = subprocess.run(["gpgv", "--homedir", path(top, "gpgv-home"), "--status-fd", "1", "--keyring", KEYRING, *args],
                       capture_output=True, text=True)
    return r.returncode == 0 and f" {PUBLISHER}" in r.stdout and re.search(r"VALIDSIG( \S+){7} 8 0[01] ", r.stdout)


def signatures_by_the_key():
    out = path(top, "inrelease.out")
    return gpgv(path(signed, "dists/meses/Release.gpg"), path(signed, "dists/meses/Release")) and \
        gpgv("--output", out, path(signed, "dists/meses/InRelease")) and \
        read(out) == read(path(signed, "dists/meses/Release")) and \
        {k: v for k, v in tree(signed).items() if k not in repository.SIGNATURES} == tree(base)


def unsigned_has_none():
    return not any(os.path.lexists(path(base, s)) for s in repository.SIGNATURES)


for name, test in (("the layout: the pool, and Packages, Packages.gz and their by-hash copies of each architecture",
                    layout),
                   ("the pool's .debs are the release's, byte for byte", pool_is_release),
                   ("each architecture's Packages names its .deb and that of all by their SHA-256",
                    entries_name_their_debs),
                   ("the same bytes and modes with umask 077, another zone and locale", same_bytes_elsewhere),
                   ("Release's one date is SOURCE_DATE_EPOCH's, and the only line another epoch changes",
                    date_from_epoch),
                   ("Release names the suite, component, architectures but all, and by-hash, and no Valid-Until",
                    fields),
                   ("SHA-256 alone in Release and Packages, the hash that by-hash names files by", sha2_only),
                   ("InRelease and Release.gpg are SHA-256 signatures of Release by the key", signatures_by_the_key),
                   ("an unsigned repository has no InRelease nor Release.gpg", unsigned_has_none)):
    print(f"== {name}")
    if not test():
        fail(name)


# --check of a copy, DIR/apt, against dist/apt made here: each case spoils
# the copy, and names the lines that --check must print.
def spoil_byte(d):
    p = path(d, "dists/meses/main/binary-amd64/Packages")
    data = bytearray(read(p))
    data[10] ^= 1
    write(p, bytes(data))


PACKAGES = "apt/dists/meses/main/binary-amd64/Packages"
BY_HASH = "dists/meses/main/binary-amd64/by-hash/SHA256"
make(path(top, "later-signed"), epoch="1800000000", key=PUBLISHER)
INRELEASE, RELEASE_GPG = repository.SIGNATURES
CHECKS = (
    ("an unsigned copy, without --keyring", base, None, None, []),
    ("a signed copy, with the keyring", signed, KEYRING, None, []),
    ("a Packages changed by one byte", base, None, spoil_byte, [f"differs: {PACKAGES}"]),
    ("a Packages a byte longer", base, None, lambda d: open(path(d, PACKAGES[4:]), "ab").write(b"\n"),
     [f"differs: {PACKAGES}"]),
    ("a .deb of the pool changed", base, None, lambda d: open(path(d, "pool/main/meses_1.0.0_arm64.deb"), "r+b").write(b"x"),
     ["differs: apt/pool/main/meses_1.0.0_arm64.deb"]),
    ("a file more", base, None, lambda d: write(path(d, "dists/meses/main/binary-amd64/Packages.xz"), "xz\n"),
     ["not made here: apt/dists/meses/main/binary-amd64/Packages.xz"]),
    # What a client of the earlier InRelease still fetches, and what the verdict counts.
    ("the pool and by-hash files of another release", base, None,
     lambda d: [write(path(d, p), "old\n") for p in ("pool/main/meses_0.9_amd64.deb", f"{BY_HASH}/{'0' * 64}")],
     [], "beside 2 files of another release's pool and by-hash files, left aside"),
    ("the repository of a later release", path(top, "later-signed"), KEYRING, None, [],
     "is the repository of a later release, of 2027-01-15, which serves this one no more"),
    # A later Date alone does not spare a repository its check: its signatures must be good,
    # of the Release it holds, and what it holds of this release must be this release's.
    ("a later Release, unsigned, as InRelease too, with the keyring", base, KEYRING,
     lambda d: [shutil.copy(path(top, "later-signed", "dists/meses/Release"), path(d, f"dists/meses/{n}"))
                for n in ("Release", "InRelease")],
     ["bad: apt/dists/meses/InRelease", "unsigned: apt/dists/meses/Release.gpg"]),
    ("the repository of a later release, this release's .deb in its pool changed", path(top, "later-signed"), KEYRING,
     lambda d: open(path(d, "pool/main/meses_1.0.0_arm64.deb"), "r+b").write(b"x"),
     ["differs: apt/pool/main/meses_1.0.0_arm64.deb"]),
    ("a later Release without its InRelease", base, None,
     lambda d: shutil.copy(path(top, "later-signed", "dists/meses/Release"), path(d, "dists/meses/Release")),
     ["differs: apt/dists/meses/Release"]),
    ("a file less", base, None, lambda d: os.remove(path(d, "dists/meses/main/binary-i386/Packages.gz")),
     ["missing: apt/dists/meses/main/binary-i386/Packages.gz"]),
    ("a symlink in place of Release", base, None,
     lambda d: (os.remove(path(d, "dists/meses/Release")), os.symlink("/etc/passwd", path(d, "dists/meses/Release"))),
     ["not a regular file: apt/dists/meses/Release"]),
    ("an unsigned copy, with the keyring", base, KEYRING, None,
     ["unsigned: apt/dists/meses/InRelease", "unsigned: apt/dists/meses/Release.gpg"]),
    ("InRelease and Release.gpg by a stranger's key", base, KEYRING,
     lambda d: make(path(top, "stranger"), key=STRANGER) and [shutil.copy(path(top, "stranger", s), path(d, s))
                                                               for s in repository.SIGNATURES],
     ["bad: apt/dists/meses/InRelease", "bad: apt/dists/meses/Release.gpg"]),
    ("an InRelease of another Release, by the key", signed, KEYRING,
     lambda d: shutil.copy(path(top, "later-signed", repository.SIGNATURES[0]), path(d, repository.SIGNATURES[0])),
     ["bad: apt/dists/meses/InRelease"]),
    # A good signature of the Release made here, and a line beside it, for which apt says
    # that the repository "is not signed".
    ("an InRelease with a line after its signature", signed, KEYRING,
     lambda d: open(path(d, INRELEASE), "ab").write(b"Acquire-By-Hash: no\n"), ["bad: apt/dists/meses/InRelease"]),
    ("an InRelease with a line before its signed block", signed, KEYRING,
     lambda d: write(path(d, INRELEASE), b"Acquire-By-Hash: no\n" + read(path(d, INRELEASE))),
     ["bad: apt/dists/meses/InRelease"]),
    ("a Release.gpg with a line after its signature", signed, KEYRING,
     lambda d: open(path(d, RELEASE_GPG), "ab").write(b"Acquire-By-Hash: no\n"), ["bad: apt/dists/meses/Release.gpg"]),
    # Checked by an ordinary user, whom the folder's mode keeps from its file.
    ("a folder that cannot be read, holding a file", base, None,
     lambda d: (write(path(d, "extra", "file"), "x\n"), os.chmod(path(d, "extra"), 0)),
     ["cannot read apt/extra: Permission denied"], None, "nobody"),
)


def by_nobody(check, tmp):
    """The value of CHECK(TMP), or where the test runs as root, whom no mode binds, of
    CHECK(a folder of its own) in a child run by nobody, who is given the folder it runs in,
    as those above it are closed to others."""
    import json
    import traceback
    if os.geteuid() != 0:
        return check(tmp)
    r, w = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(r)
            for top_, dirs, names in os.walk("."):
                for p in [top_] + [path(top_, x) for x in dirs + names]:
                    os.lchown(p, 65534, 65534)
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            os.mkdir("tmp")
            os.write(w, json.dumps(check("tmp")).encode())
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(0)
    os.close(w)
    with os.fdopen(r, "rb") as f:
        data = f.read()
    os.waitpid(pid, 0)
    return json.loads(data)


for n, (name, source, keyring, how, lines, *note_user) in enumerate(CHECKS):
    note, user = (note_user + [None, None])[:2]
    folder = path(work, f"check{n}")
    os.makedirs(path(folder, "dist"))
    shutil.copytree(base, path(folder, "dist", "apt"), symlinks=True)
    # The release's own files beside apt/, as the copy that --check reads holds them.
    release_fixture.release(path(folder, "theirs"))
    shutil.copytree(source, path(folder, "theirs", "apt"), symlinks=True)
    if how:
        how(path(folder, "theirs", "apt"))
    said = {}

    def body(tmp, keyring=keyring, user=user):
        def checked(tmp):
            return repository.check(check.copy("theirs", path(tmp, "copy"), "DIR"), "DIR", keyring, tmp)
        said["problems"], said["note"] = by_nobody(checked, tmp) if user else checked(tmp)

    run(f"--check: {name}", body, 0, cwd=folder, scratch=work, watch=[path(folder, "theirs")])
    for top_, dirs, _ in os.walk(folder) if user else ():  # that the test's end may remove them
        for d in dirs:
            os.chmod(path(top_, d), 0o755)
    got = said.get("problems", ["(none: it failed)"])
    print("".join(f"  {line}\n" for line in got), end="")
    if [line.split(":", 2)[0] + ":" + line.split(":", 2)[1] for line in got] != lines:
        fail(f"--check: {name}: want the problems {lines}", "\n".join(got))
    if (note or "is the one made here" * (not lines)) not in said.get("note", ""):
        fail(f"--check: {name}: the verdict does not say {note or 'that the repository is reproduced'!r}",
             said.get("note", ""))

# The copy of a release that --check and --verify read holds a folder apt/
# for the comparison above, and takes no other apt as the repository.

for n, (name, make_apt, problems) in enumerate((
        ("a folder apt/", lambda d: shutil.copytree(base, path(d, "apt")), []),
        ("a symlink apt", lambda d: os.symlink(base, path(d, "apt")),
         ["not listed: apt: it is there, but SHA256SUMS does not list it"]),
        ("a file apt", lambda d: write(path(d, "apt"), "apt\n"),
         ["not listed: apt: it is there, but SHA256SUMS does not list it"]))):
    d = path(work, f"copy{n}")
    release_fixture.release(d)
    make_apt(d)
    theirs = check.copy(d, path(work, f"copied{n}"), "DIR")
    print(f"== the copy of a release with {name}: {theirs.problems}")
    if theirs.problems != problems or (theirs.apt is None) != bool(problems) or \
            os.path.isdir(path(work, f"copied{n}", "apt")) == bool(problems):
        fail(f"the copy of a release with {name}: want the problems {problems}", "\n".join(theirs.problems))


# A release as its address serves it: each fixture tree's dist/ holds a release of its own
# version, signed but the last, a day after the one before; tools/release --publish puts it
# in DEST, --fetch gets it from DEST's file: URL, and --check judges what came, each a row
# run in order on the one DEST.
import functools  # noqa: E402
import glob  # noqa: E402
import http.server  # noqa: E402
import shlex  # noqa: E402
import signal  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from meses_release import artifacts, make as make_py, signing  # noqa: E402

dest, address = path(work, "dest"), "file://" + path(work, "dest")
ALL_ARCHES = [m[1] for _, n in artifacts.built("1.0.0") if (m := re.fullmatch(r"meses_1\.0\.0_(.+)\.deb", n))]
key_asc = gpg("--armor", "--export", PUBLISHER)


def made(version, day, signed=True):
    """The tree of VERSION, its dist/ a release whose .debs, of every architecture, are its
    repository's too, signed where SIGNED, a day after the one before."""
    t = release_fixture.tree(path(work, f"tree-{version}"), version)
    for name in (signing.PUBLISHED, "packaging/keys/rebuilders/rui.asc", "packaging/keys/rebuilders/eva.asc"):
        write(path(t, name), key_asc)
    debs = {f"meses_{version}_{a}.deb": deb(a, version=version) for a in ALL_ARCHES}
    release_fixture.release(path(t, "dist"), version, debs=debs)
    make(path(t, "dist", "apt"), str(int(EPOCH) + 86400 * day), PUBLISHER if signed else None,
         debs=list(debs.values()) + [deb("all", "meses-apt-source", version)])
    if signed:
        release_fixture.sign(path(t, "dist"), PUBLISHER, home)
        write(path(t, "dist", "apt", repository.KEY), key_asc)
    return t


trees = {v: made(v, day, v != "1.0.3") for day, v in enumerate(("1.0.0", "1.0.1", "1.0.2", "1.0.3"))}
# The release's own repository holds the key that the source publishes, which the address
# serves at its root, or none where it publishes none.
for published in (True, False):
    d = path(work, f"of-release-{published}")
    name = f"the release's repository, {'with' * published or 'without'} a key"
    write(path(d, "dist", os.path.basename(DEBS[0])), read(DEBS[0]))
    if published:
        write(path(d, signing.PUBLISHED), key_asc)
    run(name, lambda tmp: repository.of_release("dist", [os.path.basename(DEBS[0])], None,
                                                dict(os.environ, SOURCE_DATE_EPOCH=EPOCH), tmp, again=True),
        0, "unsigned, to be compared", cwd=d, scratch=work)
    if os.path.exists(path(d, "dist", "apt", repository.KEY)) != published or \
            published and read(path(d, "dist", "apt", repository.KEY)) != key_asc.encode():
        fail(f"{name}: its key is not the one that the source publishes")
os.mkdir(dest)


def publish(version, where=dest):
    return [path(trees[version], "tools", "release"), "--publish", where]


def fetch(into, where=address, version="1.0.1"):
    return [path(trees["1.0.1"], "tools", "release"), "--fetch", where, version, path(work, into)]


def checked(fetched, version="1.0.1"):
    """--check's verdict, with the keyring, on the release fetched into FETCHED."""
    def body(tmp):
        d = path(work, fetched)
        theirs = check.copy(d, path(tmp, "theirs"), d)
        make_py.theirs_settings(theirs, d, version, {})
        names = [n for _, n in artifacts.built(version)] + [artifacts.source_archive(version),
                                                             artifacts.buildinfo(version)]
        return check.compare(theirs, names, version, d, dict(os.environ), repository.check(theirs, d, KEYRING, tmp))
    return body


def apt_of(version):
    """The pool and by-hash files of VERSION's repository, by their paths in DEST."""
    apt = path(trees[version], "dist", "apt")
    return [os.path.relpath(p, apt) for p in glob.glob(f"{apt}/pool/main/*") +
            glob.glob(f"{apt}/dists/*/*/*/by-hash/*/*")]


def served(*names, where=dest):
    return all(os.path.isfile(path(where, n)) for n in names)


def served_copy(name, how):
    """A copy of DEST, as the folder NAME, spoiled by HOW(ITS PATH)."""
    return lambda: (shutil.copytree(dest, path(work, name)), how(path(work, name)))


def mirrored(fetched):
    """FETCHED with the pool and by-hash files of 1.0.0 that DEST still serves, as a mirror holds them."""
    for p in apt_of("1.0.0"):
        write(path(work, fetched, "apt", p), read(path(dest, p)))


def named_outside(where):
    write(path(where, "evil"), "evil\n")
    with open(path(where, "1.0.1", "SHA256SUMS"), "a") as f:
        f.write(f"{release_fixture.sha256(b'evil' + bytes([10]))}  ../evil\n")


def pool_outside(where):
    p = path(where, "dists/meses/main/binary-amd64/Packages")
    write(p, read(p).replace(b"Filename: pool/main/meses_", b"Filename: ../../meses_"))


def spoiled(name, how, version="1.0.2"):
    """A copy of the tree of VERSION, as the folder NAME, whose dist/ HOW(ITS PATH) spoils."""
    def first():
        shutil.copytree(trees[version], path(work, name), symlinks=True)
        how(path(work, name, "dist"))
    return first


def publish_of(name):
    return [path(work, name, "tools", "release"), "--publish", dest]


def remade(d, debs):
    """D's repository made anew of DEBS, signed, as make does it."""
    make(path(d, "apt"), str(int(EPOCH) + 86400 * 2), PUBLISHER, debs=debs)
    write(path(d, "apt", repository.KEY), key_asc)


def resigned(d):
    """D with another source archive, listed and signed as a release of its own."""
    release_fixture.tamper(d, release_fixture.SOURCE_ARCHIVE)
    release_fixture.relist(d)
    release_fixture.sign(d, PUBLISHER, home)


def other_checksum(d):
    lines = release_fixture.sums_lines(d)
    lines[0] = b"0" * 64 + lines[0][64:]
    release_fixture.write_sums(d, lines)


def bad_version(where):
    for p in glob.glob(path(where, "dists/meses/main/binary-*/by-hash/SHA256/*")):
        write(p, read(p).replace(b"Version: 1.0.2", b"Version: 1.0 2"))


def index_in_the_way(where):
    os.remove(path(where, "dists/meses/main/binary-amd64/Packages"))
    write(path(where, "dists/meses/main/binary-amd64/Packages/in-the-way"), "x\n")


class Served(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        """Under /drip/, the reply one byte every 2 s from its status line on; under /drip-body/,
        from its body on: a server that never stalls long enough for a read to time out.  Under
        /steady/, 8 KiB a second for 20 s, twice the rate that a deadline grows by.  Under /cut/,
        DEST, but a .deb's connection closed half way through the length it gives."""
        if self.path.startswith("/cut/"):
            self.path = self.path[4:]
            if self.path.endswith(".deb"):
                data = read(path(self.directory, self.path[1:]))
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                return self.wfile.write(data[:len(data) // 2])
        head, mode = b"HTTP/1.0 200 OK\r\n\r\n", self.path.split("/")[1]
        if mode not in ("drip", "drip-body", "steady"):
            return super().do_GET()
        # (the body's length, the bytes sent at once, then how many at a time, every so many s)
        length, at_once, step, pause = {"drip": (100, 0, 1, 2), "drip-body": (100, len(head), 1, 2),
                                        "steady": (160 << 10, len(head), 1024, 0.125)}[mode]
        reply = head + b"x" * length
        try:
            self.wfile.write(reply[:at_once])
            for i in range(at_once, len(reply), step):
                self.wfile.write(reply[i:i + step])
                time.sleep(pause)
        except OSError:  # the client gave up
            pass


# DEST served over HTTP too, on the loopback address, where a missing file is a 404.
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Served, directory=dest))


def serve():
    # A write to a client that is gone fails in its thread with EPIPE, never with a SIGPIPE
    # that a step run in this process, which takes the signal, would take for its own.
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})
    server.serve_forever()


threading.Thread(target=serve, daemon=True).start()
over_http = f"http://127.0.0.1:{server.server_port}"
os.environ["no_proxy"] = "127.0.0.1"
OLD, DEB_101 = apt_of("1.0.0"), "1.0.1/meses_1.0.1_amd64.deb"
CUT = os.path.getsize(path(trees["1.0.1"], "dist", "meses_1.0.1_amd64.deb"))
ATTESTATION = path(trees["1.0.1"], "packaging/attestations/1.0.1/SHA256SUMS.rui.asc")
# An rsync that waits at the indexes, once it said so in STARTED, and is rsync otherwise.
STARTED, WAITING = path(work, "rsync-started"), path(work, "waiting-rsync")
release_fixture.program(WAITING, "rsync", f'case "$*" in *served-here.3" "*) echo $$ >{shlex.quote(STARTED)}; exec sleep 60 ;;'
                        f' esac\nexec {shlex.quote(shutil.which("rsync"))} "$@"\n')


def limited(into, where, grace, most):
    """tools/release --fetch WHERE 1.0.1 INTO, each file's deadline GRACE s and one more for each
    4096 bytes, MOST s at most, and not the 10 s and 120 s that a test would wait."""
    return [sys.executable, "-c", "import sys\nsys.path.insert(0, sys.argv[1])\nfrom meses_release import make, served, steps\n"
            "served.GRACE, served.MOST = int(sys.argv[2]), int(sys.argv[3])\nsys.exit(steps.main(make.main, sys.argv[4:]))",
            path(trees["1.0.1"], "tools"), str(grace), str(most), "--fetch", where, "1.0.1", path(work, into)]


# The rows that wait out a deadline, each a fetch of its own from a slow mode of the server,
# which reads nothing of DEST, with deadlines of seconds: side by side, in threads, which
# only these rows run beside, as a step run in this process changes its signals, folder and
# environment.
LATE = "past its deadline: 3 s, and one more for each 4096 bytes"
WAITS = (
    ("fetch from a server that sends a byte every 2 s, from its status line on",
     limited("f12", f"{over_http}/drip", 3, 120), 2, (f"cannot download {over_http}/drip/1.0.1/SHA256SUMS: ", LATE)),
    ("fetch from a server that sends a byte every 2 s of the body",
     limited("f13", f"{over_http}/drip-body", 3, 120), 2,
     (f"cannot download {over_http}/drip-body/1.0.1/SHA256SUMS: ", LATE)),
    ("fetch from a server that sends twice the rate that the deadline grows by, longer than a file may take",
     limited("f15", f"{over_http}/steady", 3, 6), 2,
     (f"cannot download {over_http}/steady/1.0.1/SHA256SUMS: ", f"{LATE}, 6 s at most", "f15 is removed")),
)
waiting = [threading.Thread(target=run, args=row, kwargs={"cwd": trees["1.0.1"], "scratch": work}) for row in WAITS]
for thread in waiting:
    thread.start()
for thread in waiting:
    thread.join()
# name | what runs, a program or a check in the tree of 1.0.1 | exit | lines it prints |
# then true, or None | run first, or None | the environment, or the test's
STEPS = (
    ("publish 1.0.0 into an empty folder", publish("1.0.0"), 0,
     f"serves meses 1.0.0: {release_fixture.BUILT + 4} files in 1.0.0/, its apt repository and the key\n",
     lambda: served("1.0.0/SHA256SUMS.asc", repository.SIGNATURES[0], repository.KEY, *OLD)),
    ("publish 1.0.1 over it", publish("1.0.1"), 0, ("serves meses 1.0.1", "and the key, beside what meses 1.0.0 names"),
     lambda: served("1.0.0/SHA256SUMS", "1.0.1/SHA256SUMS.asc", *OLD, *apt_of("1.0.1"))),
    ("fetch 1.0.1", fetch("f1"), 0, ("holds meses 1.0.1 as file://", "with no rebuilder's signature"),
     lambda: served("SHA256SUMS.asc", f"apt/{repository.KEY}", where=path(work, "f1"))
     and not any(os.path.exists(path(work, "f1", "apt", p)) for p in OLD)),
    ("--check of the release fetched", checked("f1"), 0,
     ("is reproduced here", "is the one made here, file for file, and its InRelease")),
    ("--check of it beside 1.0.0's files, as a mirror holds them", checked("f1"), 0,
     f"beside {len(OLD)} files of another release's pool and by-hash files, left aside", None, lambda: mirrored("f1")),
    ("fetch 1.0.1 where one of its .debs was changed", fetch("f2", f"file://{work}/changed"), 0, (), None,
     served_copy("changed", lambda d: open(path(d, "pool/main/meses_1.0.1_arm64.deb"), "ab").write(b"x"))),
    ("--check of it", checked("f2"), 1, ("differs: apt/pool/main/meses_1.0.1_arm64.deb", ": 1 problem")),
    ("fetch a SHA256SUMS that names ../evil", fetch("f3", f"file://{work}/evil-sums"), 2,
     ("refused: file://", "../evil", "is removed"),
     lambda: not os.path.exists(path(work, "f3")) and not os.path.exists(path(work, "evil")),
     served_copy("evil-sums", named_outside)),
    ("fetch a SHA256SUMS that names meses\\xff\\xfe, which is not UTF-8", fetch("f16", f"file://{work}/not-utf-8"), 2,
     (f"line {release_fixture.BUILT + 3} is not in the form that tools/release writes: {'0' * 64}  meses\\xff\\xfe",
      "f16 is removed"), None,
     served_copy("not-utf-8", lambda d: open(path(d, "1.0.1/SHA256SUMS"), "ab").write(b"0" * 64 + b"  meses\xff\xfe\n"))),
    ("fetch a Packages that names ../../meses_1.0.1_amd64.deb",
     fetch("f4", f"file://{work}/evil-packages"), 2,
     ("refused: file://", "names ../../meses_1.0.1_amd64.deb, which is not a path inside"),
     lambda: not os.path.exists(path(work, "f4")), served_copy("evil-packages", pool_outside)),
    ("fetch a Packages with a paragraph that has no Filename", fetch("f17", f"file://{work}/no-filename"), 2,
     f"refused: file://{work}/no-filename/dists/meses/main/binary-amd64/Packages has a paragraph with no Filename",
     None, served_copy("no-filename", lambda d: open(path(d, "dists/meses/main/binary-amd64/Packages"), "ab").write(
         b"\nPackage: x\nVersion: 1\n"))),
    ("fetch a file larger than any of a release",
     fetch("f5", f"file://{work}/large"), 2,
     f"refused: file://{path(work, 'large', DEB_101)} has more than {check.LARGEST} bytes", None,
     served_copy("large", lambda d: os.truncate(path(d, DEB_101), check.LARGEST + 1))),
    ("fetch from an address that serves nothing", fetch("f6", "file://" + path(work, "nowhere")), 2,
     f"cannot download file://{path(work, 'nowhere', '1.0.1', 'SHA256SUMS')}: No such file or directory"),
    ("fetch from an address of another kind", fetch("f7", "ftp://example.org/meses"), 2,
     "is no http:, https: or file: URL"),
    ("publish 1.0.1 again, with a rebuilder's signature", publish("1.0.1"), 0,
     "served this release already, so what it holds of the releases before it stays",
     lambda: served("1.0.1/SHA256SUMS.rui.asc", *OLD), lambda: write(ATTESTATION, "rui\n")),
    ("fetch 1.0.1 with the one rebuilder's SHA256SUMS.rui.asc, here no signature", fetch("f8"), 0,
     f"with SHA256SUMS.rui.asc, not verified here: --verify {path(work, 'f8')} --keyring KEYRING checks each",
     lambda: served("SHA256SUMS.rui.asc", where=path(work, "f8"))),
    ("fetch 1.0.1 over HTTP", fetch("f10", over_http), 0,
     (f"holds meses 1.0.1 as {over_http}", "with SHA256SUMS.rui.asc, not verified here"),
     lambda: read(path(work, "f10", "apt", repository.SIGNATURES[0])) == read(path(dest, repository.SIGNATURES[0]))),
    ("fetch from a server that closes a .deb's connection half way through its length",
     fetch("f14", f"{over_http}/cut"), 2,
     (f"cannot download {over_http}/cut/{DEB_101}: the server closed the connection after {CUT // 2} of its {CUT} bytes",
      "f14 is removed"), lambda: not os.path.exists(path(work, "f14"))),
    ("fetch over HTTP a release that is not there", fetch("f11", over_http, "9.9.9"), 2,
     f"cannot download {over_http}/9.9.9/SHA256SUMS: HTTP 404 "),
    ("publish 1.0.2 where an index cannot be written", publish("1.0.2", path(work, "in-the-way")), 2,
     ("rsync failed (status 23) on the indexes: ", "still serves meses 1.0.1, whole,"),
     lambda: read(path(work, "in-the-way", repository.SIGNATURES[0])) ==
     read(path(trees["1.0.1"], "dist", "apt", repository.SIGNATURES[0]))
     and served(*apt_of("1.0.2"), where=path(work, "in-the-way")), served_copy("in-the-way", index_in_the_way)),
    ("publish 1.0.2, sent SIGINT while rsync publishes the indexes",
     release_fixture.signalled(signal.SIGINT, publish("1.0.2", path(work, "interrupted")), STARTED), 130,
     f"interrupted by SIGINT while running rsync on the indexes: {path(work, 'interrupted')} still serves meses 1.0.1,"
     " whole, and holds what of this one came; ended what it had started",
     lambda: read(path(work, "interrupted", repository.SIGNATURES[0])) == read(path(dest, repository.SIGNATURES[0])),
     served_copy("interrupted", lambda d: None), {"PATH": f"{WAITING}:{os.environ['PATH']}"}),
    # Its InRelease is still 1.0.1's, the plain Packages that came beside it 1.0.2's.
    ("publish 1.0.0 where 1.0.2 failed so", publish("1.0.0", path(work, "in-the-way")), 2,
     f"{path(work, 'in-the-way')} serves meses 1.0.1, later than meses 1.0.0"),
    ("publish 1.0.0 where an index cannot be written, the first", publish("1.0.0", path(work, "first-in-the-way")), 2,
     ("rsync failed (status 23) on the indexes: ", "still serves no release,"),
     lambda: not served(repository.SIGNATURES[0], where=path(work, "first-in-the-way")),
     lambda: write(path(work, "first-in-the-way/dists/meses/main/binary-amd64/Packages/in-the-way"), "x\n")),
    ("publish 1.0.2", publish("1.0.2"), 0, "serves meses 1.0.2",
     lambda: not any(served(p) for p in OLD) and served(*apt_of("1.0.1"), *apt_of("1.0.2"))
     and served(*(f"{v}/SHA256SUMS.asc" for v in ("1.0.0", "1.0.1", "1.0.2")))),
    ("--check of 1.0.1 fetched once 1.0.2 is published", checked("f9"), 0,
     ("is reproduced here", "is the repository of a later release"), None,
     lambda: subprocess.run(fetch("f9"), check=True, capture_output=True)),
    ("publish 1.0.1 where a later release is served", publish("1.0.1"), 2,
     f"{dest} serves meses 1.0.2, later than meses 1.0.1"),
    ("publish where DEST's Packages has a Version that dpkg refuses", publish("1.0.2", path(work, "bad-version")), 2,
     "names a version that is not Debian's, 1.0 2: nothing is published", None, served_copy("bad-version", bad_version)),
    ("publish 1.0.2 where the key cannot be written", publish("1.0.2", path(work, "key-in-the-way")), 2,
     ("rsync failed (status 23) on the key: ", "serves meses 1.0.2, whole, but not its key yet"), None,
     served_copy("key-in-the-way", lambda d: (os.remove(path(d, repository.KEY)),
                                              write(path(d, repository.KEY, "in-the-way"), "x\n")))),
    # What the README's check or apt refuses is never published, whatever dist/ holds.
    ("publish a .deb changed after it was listed", publish_of("p1"), 2,
     ("corrupt: meses_1.0.2_amd64.deb", "is not verified by packaging/keys/meses-release-key.asc"), None,
     spoiled("p1", lambda d: release_fixture.tamper(d, "meses_1.0.2_amd64.deb"))),
    ("publish a SHA256SUMS changed after it was signed", publish_of("p2"), 2,
     ("bad: SHA256SUMS.asc: ", "nothing is published"), None, spoiled("p2", other_checksum)),
    ("publish a SHA256SUMS.asc that is no signature", publish_of("p3"), 2,
     ("bad: SHA256SUMS.asc: ", "nothing is published"), None,
     spoiled("p3", lambda d: write(path(d, "SHA256SUMS.asc"), "garbage\n"))),
    ("publish a repository whose .deb changed after it was indexed", publish_of("p4"), 2,
     ("Hash Sum mismatch", "apt-get download refuses dist/apt"), None,
     spoiled("p4", lambda d: release_fixture.append(d, "apt/pool/main/meses_1.0.2_arm64.deb", "x"))),
    ("publish a repository of another version", publish_of("p5"), 2,
     ("Version '1.0.2' for 'meses' was not found", "apt-get download refuses dist/apt"), None,
     spoiled("p5", lambda d: (shutil.rmtree(path(d, "apt")), shutil.copytree(path(trees["1.0.0"], "dist", "apt"),
                                                                              path(d, "apt"))))),
    ("publish a repository whose key is not the published one", publish_of("p7"), 2,
     "dist/apt/meses-release-key.asc is not packaging/keys/meses-release-key.asc", None,
     spoiled("p7", lambda d: write(path(d, "apt", repository.KEY), gpg("--armor", "--export", STRANGER)))),
    ("publish a repository of the amd64 .deb alone", publish_of("p8"), 2,
     ("meses:arm64", "apt-get download refuses dist/apt"), None,
     spoiled("p8", lambda d: (shutil.rmtree(path(d, "apt")), remade(d, [deb("amd64", version="1.0.2")])))),
    ("publish a repository of .debs of another build", publish_of("p9"), 2,
     "apt downloads another meses_1.0.2_amd64.deb from dist/apt than the one that SHA256SUMS lists", None,
     spoiled("p9", lambda d: (shutil.rmtree(path(d, "apt")),
                              remade(d, [deb(a, version="1.0.2", build="+b1") for a in ALL_ARCHES])))),
    ("publish 1.0.2 again, with other files", publish_of("p6"), 2,
     "serves meses 1.0.2 already, with another SHA256SUMS: a published release never changes", None,
     spoiled("p6", resigned)),
    ("publish an unsigned release", publish("1.0.3"), 2, "the release in dist/ has no SHA256SUMS.asc: "),
    ("publish without rsync", publish("1.0.2"), 2,
     "rsync is missing: it publishes the release, and is in Debian's package rsync", None, None,
     {"PATH": path(work, "no-rsync")}),
)
os.mkdir(path(work, "no-rsync"))
for name, how, want, lines, *rest in STEPS:
    then, first, env = (rest + [None] * 3)[:3]
    if first:
        first()
    run(name, how, want, lines, cwd=trees["1.0.1"], env=env and dict(os.environ, **env), scratch=work,
        watch=[dest] * bool(want))
    if then and not then():
        fail(f"{name}: what it left is not what it must be", "\n".join(sorted(
            os.path.relpath(os.path.join(d, n), work) for d, _, ns in os.walk(work) for n in ns
            if "/tree-" not in d and "/check" not in d and "/copy" not in d)))
server.shutdown()

end(top, work)
