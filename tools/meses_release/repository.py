"""The release's apt repository, dist/apt: the .debs in pool/main, byte for byte, and the
indexes that apt-ftparchive makes of them, which apt reads on Debian 12 and 13."""

import gzip
import hashlib
import os
import pathlib
import re
import shutil
import stat
import sys
import time

from . import signing
from . import steps
from .steps import Stop, held, put, reason, run, say

SUITE = "dists/meses"
SIGNATURES = (f"{SUITE}/InRelease", f"{SUITE}/Release.gpg")
SIGNATURE_LARGEST = 1 << 20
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


def date(epoch):
    """SOURCE_DATE_EPOCH as apt-ftparchive writes a date, RFC 1123 in UTC, whatever the locale."""
    days, months = "Mon Tue Wed Thu Fri Sat Sun".split(), "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    t = time.gmtime(int(epoch))
    return f"{days[t.tm_wday]}, {t.tm_mday:02} {months[t.tm_mon - 1]} {t.tm_year} {t.tm_hour:02}:{t.tm_min:02}:" \
           f"{t.tm_sec:02} UTC"


def make(apt, debs, epoch, env, tmp):
    """APT anew from DEBS, {architecture: path}: the pool, each architecture's Packages,
    Packages.gz and their by-hash copies, and Release; unsigned."""
    with held():
        shutil.rmtree(apt, ignore_errors=True)
    for path in debs.values():
        steps.copy(path, os.path.join(apt, "pool/main", os.path.basename(path)))
    for arch in sorted(debs):
        packages = ftparchive(["packages", "--arch", arch, "pool/main"], apt, env, tmp).encode()
        folder = os.path.join(apt, SUITE, f"main/binary-{arch}")
        # mtime 0 and no name in the header: the bytes are those of the index alone.
        for name, data in (("Packages", packages), ("Packages.gz", gzip.compress(packages, 9, mtime=0))):
            put(os.path.join(folder, name), data)
            # By its hash too, so that a client that read the previous InRelease still
            # finds the index it names while a new release replaces the files.
            put(os.path.join(folder, "by-hash/SHA256", hashlib.sha256(data).hexdigest()), data)
    fields = dict(FIELDS, Date=date(epoch), Architectures=" ".join(sorted(debs)))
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
    debs = {re.fullmatch(r"meses_[^_]+_([a-z0-9]+)\.deb", n)[1]: os.path.join(dist, n)
            for n in names if re.fullmatch(r"meses_[^_]+_[a-z0-9]+\.deb", n)}
    make(os.path.join(dist, "apt"), debs, env["SOURCE_DATE_EPOCH"], env, tmp)
    if key is not None:
        sign(os.path.join(dist, "apt"), key, tmp)
    signed = f"signed by {key}" if key else "unsigned, to be compared" if again else "unsigned, which apt refuses"
    say(f"{dist}/apt is the apt repository of the {len(debs)} .debs, {signed}, made in "
        f"{time.monotonic() - start:.1f} s")


def files(top):
    """The relative path of each file under TOP, sorted, those that are not regular files or
    folders, and the error of each folder that cannot be read; a symlink is not followed."""
    found, odd, unread = [], [], []
    for folder, dirs, names in os.walk(top, onerror=unread.append):
        for name in sorted(dirs + names, key=os.fsencode):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, top)
            mode = os.lstat(path).st_mode
            if stat.S_ISREG(mode):
                found.append(rel)
            elif not stat.S_ISDIR(mode):
                odd.append(rel)
        dirs[:] = [d for d in dirs if stat.S_ISDIR(os.lstat(os.path.join(folder, d)).st_mode)]
    return sorted(found, key=os.fsencode), odd, unread


def compare(theirs, ours, into):
    """The problems of the repository THEIRS against OURS, each a line, all but the
    signatures; a file is copied into INTO, where its size is ours, before it is read."""
    try:
        found, odd, unread = files(theirs)
    except OSError as e:
        return [f"cannot read apt/: {reason(e)}"]
    made, _, own = files(ours)
    if own:
        raise Stop(f"cannot read {own[0].filename}, made here: {own[0].strerror}")
    problems = [f"cannot read {os.path.relpath(e.filename, os.path.dirname(theirs))}: {e.strerror}" for e in unread]
    problems += [f"not a regular file: apt/{n}" for n in odd]
    for name in (n for n in found if n not in SIGNATURES):
        mine = os.path.join(ours, name)
        if name not in made:
            problems.append(f"not made here: apt/{name}: the repository has it, but this source does not make it")
            continue
        copy = os.path.join(into, name)
        try:
            if os.lstat(os.path.join(theirs, name)).st_size == os.path.getsize(mine):
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                shutil.copyfile(os.path.join(theirs, name), copy)
                if pathlib.Path(copy).read_bytes() == pathlib.Path(mine).read_bytes():
                    continue
        except OSError as e:
            problems.append(f"cannot read apt/{name}: {reason(e)}")
            continue
        problems.append(f"differs: apt/{name}")
    problems += [f"missing: apt/{n}: it is made here, but the repository lacks it"
                 for n in made if n not in found and n not in SIGNATURES]
    return problems


def signatures(theirs, ours, keyring, tmp):
    """The problems of THEIRS's InRelease and Release.gpg, checked by gpgv against KEYRING
    alone: each must be a good signature of the Release made here, in the form that
    signing.sign writes it."""
    problems = []
    release = pathlib.Path(ours, SUITE, "Release").read_bytes()
    for name in SIGNATURES:
        path = os.path.join(theirs, name)
        if not os.path.isfile(path) or os.path.islink(path):
            problems.append(f"unsigned: apt/{name}: it is not there, or not a regular file")
        # A signature of a Release of some KiB is some KiB: a sparse file of a TiB is not copied.
        elif os.lstat(path).st_size > SIGNATURE_LARGEST:
            problems.append(f"too large: apt/{name}: {os.lstat(path).st_size} bytes, and no signature of a"
                            f" Release has more than {SIGNATURE_LARGEST}")
        else:
            why = _bad(path, name, release, keyring, tmp)
            problems += [f"bad: apt/{name}: {why}"] if why else []
    return problems


# InRelease is the header, the Release and one armored signature, as gpg --clear-sign writes
# them, and Release.gpg that signature alone: gpgv reads past a line before or after them,
# where apt takes the file for no signature.  No line of a Release begins with a dash, which
# the signed text would escape.
ARMORED = rb"-----BEGIN PGP SIGNATURE-----\n(?:[^-\n][^\n]*\n|\n)*-----END PGP SIGNATURE-----\n"
CLEAR_SIGNED = rb"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA(?:256|384|512)\n\n"


def _bad(path, name, release, keyring, tmp):
    """Why PATH, the signature NAME, is no good signature of RELEASE by a key of KEYRING,
    read from a copy in TMP; None where it is one."""
    copy, signed = os.path.join(tmp, os.path.basename(name)), os.path.join(tmp, "Release.signed")
    try:
        shutil.copyfile(path, copy)
    except OSError as e:
        raise Stop(f"cannot copy {path} into {tmp}: {e.strerror}") from None
    pathlib.Path(signed).write_bytes(release)
    detached = name.endswith(".gpg")
    argv = ["--", copy, signed] if detached else ["--output", signed + ".out", "--", copy]
    status, out, err = run(["gpgv", "--homedir", tmp + "/gnupg", "--status-fd", "1", "--keyring", keyring, *argv],
                           env={"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C"}, capture=True)
    if status != 0 or "[GNUPG:] GOODSIG " not in out or "[GNUPG:] VALIDSIG " not in out:
        said = [line for line in err.splitlines() if line.strip()]
        return "no good signature of the Release made here by a key of the keyring" + (f": {said[-1]}" if said else "")
    if not detached and pathlib.Path(signed + ".out").read_bytes() != release:
        return "a good signature, of another Release than the one made here"
    form = ARMORED if detached else CLEAR_SIGNED + re.escape(release) + ARMORED
    if not re.fullmatch(form, pathlib.Path(copy).read_bytes()):
        return "a good signature of the Release made here, with more in the file than tools/release writes, which" \
            " apt takes for no signature"
    return None


def check(dir_, shown, keyring, tmp):
    """The problems of DIR_/apt against dist/apt, and what the verdict says of it."""
    theirs = os.path.join(dir_, "apt")
    if not os.path.lexists(theirs):
        return [], "; it has no apt/ folder, so no apt repository was compared"
    if not stat.S_ISDIR(os.lstat(theirs).st_mode):
        problems = ["not a regular file: apt"]
    else:
        problems = compare(theirs, "dist/apt", os.path.join(tmp, "theirs-apt"))
        if keyring is not None:
            problems += signatures(theirs, "dist/apt", keyring, tmp)
    signed = (", and its InRelease and Release.gpg are good signatures of it by a key of the keyring" if keyring
              else ", but for InRelease and Release.gpg, which --keyring would check")
    return problems, f"; its apt repository in {shown}/apt is the one made here, file for file{signed}"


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
