"""The release's apt repository, dist/apt: the .debs in pool/main, byte for byte, and the
indexes that apt-ftparchive makes of them, which apt reads on Debian 12 and 13."""

import email.utils
import filecmp
import gzip
import hashlib
import os
import pathlib
import re
import shutil
import sys
import time

import debian.deb822

from . import check as check_, signing, steps, verify
from .steps import Stop, counted, held, put, run, say

SUITE = "dists/meses"
SIGNATURES = (f"{SUITE}/InRelease", f"{SUITE}/Release.gpg")
KEY = os.path.basename(signing.PUBLISHED)  # served at the root, beside the repository
# What a client of an earlier InRelease fetches: files of another release, not this one's problems.
ANOTHER = rf"pool/.*|{SUITE}/.*/by-hash/.*"
# SHA-256 alone: apt ignores the weaker ones, and takes an index by the strongest hash
# that Release lists, which must then be the one its by-hash copy is named by.
HASHES = {f"{i}::{h}": "true" if h == "SHA256" else "false"
          for i in ("Packages", "Release") for h in ("MD5", "SHA1", "SHA256", "SHA512")}
FIELDS = {"Origin": "meses", "Label": "meses", "Suite": "meses", "Codename": "meses", "Components": "main",
          "Acquire-By-Hash": "yes", "Description": "meses, the program that prints the months in Portuguese"}


def ftparchive(argv, folder, env, tmp):
    """apt-ftparchive ARGV in FOLDER, reading none of this machine's apt configuration:
    its output would otherwise depend on /etc/apt."""
    conf = os.path.join(tmp, "apt-ftparchive.conf")
    empty = os.path.join(tmp, "apt-ftparchive.d")
    os.makedirs(empty, exist_ok=True)
    pathlib.Path(conf).write_text(f'Dir::Etc::main "/dev/null";\nDir::Etc::parts "{empty}";\n')
    env = dict(env, APT_CONFIG=conf, LC_ALL="C", TZ="UTC")
    options = [w for k, v in HASHES.items() for w in ("-o", f"APT::FTPArchive::{k}={v}")]
    status, out, err = run(["apt-ftparchive", "-q=2", *options, *argv], env=env, cwd=folder, capture=True)
    for line in err.splitlines():
        say(line, own=False)
    if status != 0:
        raise Stop(f"apt-ftparchive {argv[0]} failed (status {status}), making the apt repository; its output is above")
    return out


def make(apt, debs, epoch, env, tmp):
    """APT anew from DEBS, {architecture: path}: the pool, each architecture's Packages,
    Packages.gz and their by-hash copies, and Release; unsigned.  A package of "all" is in
    the Packages of every other, as apt-ftparchive --arch lists it."""
    with held():
        shutil.rmtree(apt, ignore_errors=True)
    for path in debs.values():
        steps.copy(path, os.path.join(apt, "pool/main", os.path.basename(path)))
    arches = sorted(set(debs) - {"all"})
    for arch in arches:
        packages = ftparchive(["packages", "--arch", arch, "pool/main"], apt, env, tmp).encode()
        folder = os.path.join(apt, SUITE, f"main/binary-{arch}")
        # mtime 0 and no name in the header: the bytes are those of the index alone.
        for name, data in (("Packages", packages), ("Packages.gz", gzip.compress(packages, 9, mtime=0))):
            put(os.path.join(folder, name), data)
            # By its hash too, so that a client that read the previous InRelease still
            # finds the index it names while a new release replaces the files.
            put(os.path.join(folder, "by-hash/SHA256", hashlib.sha256(data).hexdigest()), data)
    # As apt-ftparchive writes a date, RFC 1123 in UTC, whatever the locale.
    date = email.utils.formatdate(int(epoch), usegmt=True).replace(" GMT", " UTC")
    fields = dict(FIELDS, Date=date, Architectures=" ".join(arches))
    options = [w for k, v in fields.items() for w in ("-o", f"APT::FTPArchive::Release::{k}={v}")]
    release = ftparchive(["release", *options, SUITE], apt, env, tmp)
    put(os.path.join(apt, SUITE, "Release"), release.encode())


def sign(apt, key, tmp):
    """InRelease, clear-signed, and Release.gpg, detached, of APT's Release by KEY."""
    release = os.path.join(apt, SUITE, "Release")
    signing.sign(key, release, tmp, os.path.join(apt, SIGNATURES[0]), clear=True)
    signing.sign(key, release, tmp, os.path.join(apt, SIGNATURES[1]))


def of_release(dist, names, key, env, tmp, again=False):
    """DIST/apt of the release's .debs among NAMES, signed by KEY where it is not None, or
    AGAIN, made to be compared with a release's, unsigned."""
    start = time.monotonic()
    debs = {re.fullmatch(r"[^_]+_[^_]+_([a-z0-9]+)\.deb", n)[1]: os.path.join(dist, n)
            for n in names if re.fullmatch(r"[^_]+_[^_]+_[a-z0-9]+\.deb", n)}
    make(os.path.join(dist, "apt"), debs, env["SOURCE_DATE_EPOCH"], env, tmp)
    if os.path.isfile(signing.PUBLISHED):
        steps.copy(signing.PUBLISHED, os.path.join(dist, "apt", KEY))
    if key is not None:
        sign(os.path.join(dist, "apt"), key, tmp)
    signed = f"signed by {key}" if key else "unsigned, to be compared" if again else "unsigned, which apt refuses"
    say(f"{dist}/apt is the apt repository of the {len(debs)} .debs, {signed}, made in "
        f"{time.monotonic() - start:.1f} s")


def check(theirs, shown, keyring, tmp):
    """The problems of THEIRS's copy of apt/ against dist/apt, and what the verdict says of it:
    each file made here must be there with the same bytes, and each file there made here, but
    the pool and by-hash files of another release, which a client of its InRelease fetches."""
    if theirs.apt is None:
        return [], "; it has no apt/ folder, so no apt repository was compared"
    copy, own = os.path.join(theirs.folder, "apt"), []
    ours = dict(check_.walk("dist/apt", own))
    if own:
        raise Stop(f"cannot read {own[0].filename}, made here: {own[0].strerror}")
    # Both: a publisher writes Release before InRelease, and never a later InRelease alone.
    later = [_date(os.path.join(copy, SUITE, n)) for n in ("InRelease", "Release")]
    mine = _date(f"dist/apt/{SUITE}/Release")
    problems, aside = list(theirs.unread), 0
    if mine and None not in later and min(later) > mine:
        # A Date is anyone's to write: the later repository's signatures are checked, of the
        # Release it holds, and what it still holds of this release's pool must be this release's.
        problems += [f"differs: apt/{p}" for p in ours if p.startswith("pool/") and p in theirs.apt
                     and not theirs.apt[p] and not filecmp.cmp(os.path.join(copy, p), f"dist/apt/{p}", shallow=False)]
        if keyring is not None:
            problems += signatures(theirs, keyring, tmp, pathlib.Path(copy, SUITE, "Release").read_bytes())
        return problems, (f"; {shown}/apt is the repository of a later release, of {min(later):%Y-%m-%d}, which serves"
                          " this one no more, so only this release's pool files there were compared"
                          + ", and its signatures checked" * (keyring is not None))
    for path in sorted(set(theirs.apt) | set(ours), key=os.fsencode):
        why = theirs.apt.get(path, ("missing", ": it is made here, but the repository lacks it"))
        if path not in ours and path not in SIGNATURES and re.fullmatch(ANOTHER, path, re.S):
            aside += 1
        elif path not in ours and path not in SIGNATURES:
            problems.append(f"not made here: apt/{path}: the repository has it, but this source does not make it")
        elif why:
            problems.append(f"{why[0]}: apt/{path}{why[1]}")
        elif path not in SIGNATURES and not filecmp.cmp(os.path.join(copy, path), f"dist/apt/{path}", shallow=False):
            problems.append(f"differs: apt/{path}")
    if keyring is not None:
        problems += signatures(theirs, keyring, tmp)
    signed = (", and its InRelease and Release.gpg are good signatures of it by a key of the keyring" if keyring
              else ", but for InRelease and Release.gpg, which --keyring would check")
    beside = f", beside {counted(aside, 'file')} of another release's pool and by-hash files, left aside" * bool(aside)
    return problems, f"; its apt repository in {shown}/apt is the one made here, file for file{beside}{signed}"


def _date(path):
    """The Date of the Release in PATH, clear-signed or not; None where it has none."""
    try:
        with open(path, "rb") as f:
            return email.utils.parsedate_to_datetime(debian.deb822.Release(f)["Date"])
    except (OSError, KeyError, TypeError, ValueError):
        return None


# InRelease is the header, the Release and one armored signature, as gpg --clear-sign writes
# them, and Release.gpg that signature alone: sqv would read past a line before or after them,
# where apt takes the file for no signature.  No line of a Release begins with a dash, which
# the signed text would escape.
ARMORED = rb"(-----BEGIN PGP SIGNATURE-----\n(?:[^-\n][^\n]*\n|\n)*-----END PGP SIGNATURE-----\n)"
CLEAR_SIGNED = rb"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA(?:256|384|512)\n\n"


def signatures(theirs, keyring, tmp, release=None):
    """The problems of THEIRS's InRelease and Release.gpg: each must be RELEASE, the Release made
    here by default, and a signature of it, in the form that signing.sign writes, that sqv finds
    good by a key of KEYRING.  A clear-signed text is signed without its last line end."""
    problems, release = [], release or pathlib.Path("dist/apt", SUITE, "Release").read_bytes()
    for name, form, text in ((SIGNATURES[0], CLEAR_SIGNED + re.escape(release) + ARMORED, release[:-1]),
                             (SIGNATURES[1], ARMORED, release)):
        if name not in theirs.apt:
            problems.append(f"unsigned: apt/{name}: it is not there")
        if theirs.apt.get(name, ()) is not None:  # its problem is said
            continue
        match = re.fullmatch(form, pathlib.Path(theirs.folder, "apt", name).read_bytes())
        if not match:
            problems.append(f"bad: apt/{name}: it is not the Release made here and one signature of it, as "
                            "tools/release writes them: apt would take it for no signature, or another Release")
            continue
        for file, data in (("Release.sig", match[1]), ("Release.signed", text)):
            pathlib.Path(tmp, file).write_bytes(data)
        found, why = verify.signers(keyring, f"{tmp}/Release.sig", f"{tmp}/Release.signed", f"checking apt/{name}")
        problems += [] if found else [f"bad: apt/{name}: {why}"]
    return problems


def main(argv):
    """tools/meses_release/repository.py OUT EPOCH DEB...: OUT anew, the repository of DEBS,
    signed where MESES_SIGNING_KEY is set: what tools/release makes, for its tests."""
    import tempfile
    out, epoch, debs = argv[0], argv[1], argv[2:]
    try:
        with tempfile.TemporaryDirectory() as tmp:
            make(out, {re.fullmatch(r".*_([a-z0-9]+)\.deb", d)[1]: d for d in debs}, epoch, dict(os.environ), tmp)
            key = os.environ.get("MESES_SIGNING_KEY")
            if key:
                sign(out, signing.fingerprint(key), tmp)
    except Stop as e:
        say(str(e))
        return e.status
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
