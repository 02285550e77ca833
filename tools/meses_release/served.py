"""The release as its address serves it, one tree: dist/apt's files at its root, the apt
repository and the key, and the release's own files in VERSION/.  --publish puts dist/ there
with rsync; --fetch gets one release from there with urllib, as a downloader would."""

import filecmp
import glob
import http.client
import os
import pathlib
import pwd
import posixpath
import re
import shutil
import signal
import time
import urllib.error
import urllib.parse
import urllib.request

import debian.deb822
from debian.debian_support import Version

from . import artifacts, check, signing, steps, verify
from .repository import KEY, SIGNATURES, SUITE
from .steps import Stop, counted, held, listed, put, reason, run, say

# A file's deadline: GRACE s, and one more for each RATE bytes that came, but MOST s in all, so
# that a server a little faster than RATE cannot hold it until LARGEST came, for hours.
GRACE, RATE, MOST = 10, 4096, 120


def plain(path, where):
    """PATH, which WHERE names, where no part is empty, "." or "..", nor holds a control
    character: one that would reach out of the folder it is written into is refused."""
    if any(p in ("", ".", "..") or re.search(r"[\0-\x1f\x7f]", p) for p in path.split("/")):
        raise Stop(f"refused: {where} names {path}, which is not a path inside the release")
    return path


def named(root, shown, get):
    """([index, its by-hash copy] of each index that ROOT's InRelease lists, the pool files that
    its Packages name, read from both copies of each that GET(PATHS) brought into ROOT, and the
    versions of the by-hash copies alone, which InRelease names by their bytes)."""
    with open(os.path.join(root, SIGNATURES[0]), "rb") as f:
        indexes = debian.deb822.Release(f).get("SHA256", [])
    pairs = [[plain(f"{SUITE}/{p}", f"{shown}/{SIGNATURES[0]}") for p in (
        e["name"], posixpath.join(posixpath.dirname(e["name"]), "by-hash/SHA256", e["sha256"]))] for e in indexes]
    get([p for pair in pairs for p in pair])
    debs, versions = {}, set()
    for p in (p for pair in pairs if pair[0].endswith("/Packages") for p in pair):
        if os.path.isfile(os.path.join(root, p)):
            with open(os.path.join(root, p), "rb") as f:
                for entry in debian.deb822.Packages.iter_paragraphs(f):
                    if "Filename" not in entry:
                        raise Stop(f"refused: {shown}/{p} has a paragraph with no Filename")
                    debs[plain(entry["Filename"], f"{shown}/{p}")] = None
                    versions |= {entry.get("Version")} - {None} if "/by-hash/" in p else set()
    return pairs, list(debs), versions


def rsync(what, argv, failed):
    """rsync ARGV, the step WHAT: its failure said with rsync's words and FAILED, and a signal
    while it runs with FAILED too."""
    steps.now = f"publishing {what}"
    status, _, err = run(["rsync", *argv], capture=True, doing=f"running rsync on {what}: {failed}")
    if status:
        for line in err.splitlines():
            say(line, own=False)
        raise Stop(f"rsync failed (status {status}) on {what}: {failed}")


def staged(top, files, listing=None):
    """FILES, {path in DEST: the file here}, as symlinks under TOP, which rsync follows, and
    the list of their paths in LISTING."""
    for path, source in files.items():
        os.makedirs(os.path.dirname(os.path.join(top, path)), exist_ok=True)
        os.symlink(os.path.abspath(source), os.path.join(top, path))
    if listing:
        pathlib.Path(listing).write_text("".join(f"{p}\n" for p in files))
    return listing


def served_before(version, dest, shown, tmp):
    """(The pool and by-hash files that the release DEST serves names, its version), read before
    anything is published; ([], None) where it serves none.  A release that DEST serves already
    is published again only as it is, with more signatures: its files never change."""
    root, failed = os.path.join(tmp, "served"), "nothing is published"

    def get(paths):
        pathlib.Path(root + ".list").write_text("".join(f"{p}\n" for p in paths))
        rsync(f"reading what {shown} serves", [f"--files-from={root}.list", "--ignore-missing-args", "--",
                                               f"{dest}/", f"{root}/"], failed)
    get([SIGNATURES[0], f"{version}/SHA256SUMS"])
    sums = pathlib.Path(root, version, "SHA256SUMS")
    if sums.is_file() and sums.read_bytes() != pathlib.Path("dist/SHA256SUMS").read_bytes():
        raise Stop(f"{shown} serves meses {version} already, with another SHA256SUMS: a published release"
                   f" never changes, so make the next version; {failed}")
    if not os.path.isfile(os.path.join(root, SIGNATURES[0])):
        return [], None
    # The plain Packages that a failed publishing left may be a later release's, which names more.
    pairs, debs, versions = named(root, shown, get)
    for v in versions:
        try:
            Version(v)
        except ValueError:
            raise Stop(f"{shown}'s Packages names a version that is not Debian's, {v}: {failed}") from None
    return [b for _, b in pairs] + debs, max(versions, key=Version, default=None)


def publishable(version, names, tmp):
    """Stops unless the README's check and apt take dist/ as DEST would serve it: its files as
    SHA256SUMS lists them, signed by the published key, as sqv decides, and dist/apt a
    repository of VERSION that apt updates from and downloads each .deb of."""
    keys = signing.published(tmp, ".") or {}
    fpr, keyring, shown = next(iter(keys), None), os.path.abspath(signing.PUBLISHED), signing.PUBLISHED
    if fpr and keys[fpr][0] == "r":
        # The release that carries the key's revocation is signed by the key as the publisher's
        # own keyring holds it, unrevoked, as the machines that it is for hold it too.
        status, out, _ = run(["gpg", "--batch", "--armor", "--export", "--", fpr], capture=True)
        own = signing.keys(["--list-keys", "--", fpr])[2].get(fpr, ("r",))[0]
        if status or own in ("r", "e") or not out:
            raise Stop(f"the key {fpr} is revoked as {signing.PUBLISHED} has it, and your keyring holds it"
                       " revoked or not at all, so nothing checks what the release carries; nothing is published")
        keyring, shown = os.path.join(tmp, "own-key.asc"), f"your keyring's {fpr}"
        pathlib.Path(keyring).write_text(out)
    if verify.verify(check.copy("dist", os.path.join(tmp, "theirs"), "dist"), keyring, shown, "dist"):
        raise Stop(f"the release in dist/ is not verified by {shown}, as above: nothing is published")
    # The key that DEST will serve at its root is the one published, revoked or not.
    if not filecmp.cmp(signing.PUBLISHED, f"dist/apt/{KEY}", shallow=False):
        raise Stop(f"dist/apt/{KEY} is not {signing.PUBLISHED}, the key that the source publishes: make the release"
                   " again; nothing is published")
    apt_takes(version, names, keyring, shown, tmp)


def apt_takes(version, names, keyring, shown, tmp):
    """Stops unless apt, by KEYRING, updates from dist/apt and downloads from it each .deb of
    NAMES, of each architecture, with the bytes that dist/ has."""
    debs = [re.fullmatch(r"([^_]+)_[^_]+_([^_]+)\.deb", n) for n in names]
    wanted = [f"{m[1]}:{m[2]}={version}" if m[2] != "all" else f"{m[1]}={version}" for m in debs if m]
    arches = sorted({m[2] for m in debs if m} - {"all"})
    top = os.path.join(tmp, "apt")
    for d in ("lists/partial", "cache/archives/partial", "parts", "down"):
        os.makedirs(os.path.join(top, d))
    for f in ("status", "preferences"):
        pathlib.Path(top, f).touch()
    pathlib.Path(top, "sources.list").write_text(f"deb [signed-by={keyring}] file:{os.path.abspath('dist/apt')}"
                                                 " meses main\n")
    # apt reads none of this machine's configuration, sources or state: only these.
    conf = {"Dir::State::Lists": "lists", "Dir::State::status": "status", "Dir::Cache": "cache",
            "Dir::Etc::SourceList": "sources.list", "Dir::Etc::SourceParts": "parts", "Dir::Etc::Parts": "parts",
            "Dir::Etc::Preferences": "preferences", "Dir::Etc::PreferencesParts": "parts"}
    pathlib.Path(top, "apt.conf").write_text(
        "".join(f'{k} "{top}/{v}";\n' for k, v in conf.items()) + 'APT::Architecture "amd64";\n'
        + "APT::Architectures {" + "".join(f' "{a}";' for a in arches) + " };\nDebug::NoLocking \"1\";\n"
        + f'APT::Sandbox::User "{pwd.getpwuid(os.getuid()).pw_name}";\n')
    env = {"APT_CONFIG": f"{top}/apt.conf", "LC_ALL": "C", "PATH": os.environ.get("PATH", os.defpath)}
    for argv in (["update", "--error-on=any"], ["download", *wanted]):
        status, out, err = run(["apt-get", "-q", *argv], capture=True, env=env, cwd=f"{top}/down",
                               doing=f"asking apt whether it takes dist/apt, by {shown}")
        if status:
            for line in (out + err).splitlines():
                say(line, own=False)
            raise Stop(f"apt-get {argv[0]} refuses dist/apt, by {shown}, as above: nothing is published")
    for name in (m[0] for m in debs if m):
        if not filecmp.cmp(f"{top}/down/{name}", f"dist/{name}", shallow=False):
            raise Stop(f"apt downloads another {name} from dist/apt than the one that SHA256SUMS lists: make the"
                       " release again; nothing is published")
    say(f"apt takes dist/apt, by {shown}: it updates from it and downloads {counted(len(wanted), '.deb')} of {version}")


def publish(version, dest, shown):
    """DEST serves dist/ as the release VERSION, put in the order that leaves it a whole tree at
    every moment; then what neither this release nor the one it served before names goes."""
    if shutil.which("rsync") is None:
        raise Stop("rsync is missing: it publishes the release, and is in Debian's package rsync")
    for name in ("SHA256SUMS.asc", f"apt/{SIGNATURES[0]}", f"apt/{KEY}"):
        if not os.path.isfile(f"dist/{name}"):
            raise Stop(f"the release in dist/ has no {name}: apt and the README take no release that the published"
                       " key does not sign, so it is not published; make it with MESES_SIGNING_KEY set")
    try:
        lines, problems = check.entries(pathlib.Path("dist/SHA256SUMS").read_bytes())
    except OSError as e:
        raise Stop(f"cannot read dist/SHA256SUMS: {reason(e)}") from None
    if problems or artifacts.buildinfo(version) not in {n for _, n in lines}:
        raise Stop(f"dist/ holds no release of meses {version}, this source's version: make it first")
    tmp = steps.temporary_folder()
    publishable(version, [n for _, n in lines], tmp)
    before, old = served_before(version, dest, shown, tmp)
    if old and Version(old) > Version(version):
        raise Stop(f"{shown} serves meses {old}, later than meses {version}: apt keeps the later Release it read,"
                   " and a new user would get the earlier; nothing is published")
    pairs, debs, _ = named("dist/apt", "dist/apt", lambda paths: None)
    own = {n: f"dist/{n}" for n in [n for _, n in lines] + ["SHA256SUMS"]}
    attested = glob.glob(f"packaging/attestations/{glob.escape(version)}/SHA256SUMS.*.asc")
    own |= {os.path.basename(a): a for a in attested}  # the rebuilders' signatures

    def apt(paths):
        return {p: f"dist/apt/{p}" for p in paths}
    stages = (("the release's files", {f"{version}/{n}": f for n, f in own.items()}),
              ("its signature", {f"{version}/SHA256SUMS.asc": "dist/SHA256SUMS.asc"}),
              ("the pool and by-hash files", apt(debs + [b for _, b in pairs])),
              ("the indexes", apt(i for i, _ in pairs)),
              ("Release and Release.gpg", apt([f"{SUITE}/Release", SIGNATURES[1]])),
              ("InRelease", apt([SIGNATURES[0]])),
              ("the key", apt([KEY])))
    top = os.path.join(tmp, "served-here")
    for n, (what, files) in enumerate(stages):
        # Each file 644 in folders 755, written under a temporary name that is renamed once whole.
        rsync(what, ["--copy-links", "--checksum", "--perms", "--chmod=D755,F644", "--files-from",
                     staged(top, files, f"{top}.{n}"), "--", f"{top}/", f"{dest}/"],
              f"{shown} still serves {f'meses {old}, whole,' if old else 'no release,'} and holds what of this one came"
              if n < 6 else f"{shown} serves meses {version}, whole, but not its key yet")
    if old == version:
        say(f"{shown} served this release already, so what it holds of the releases before it stays")
    else:
        # With an empty file of the run's own for each of the release before's: rsync, which with
        # --existing and --ignore-existing writes nothing, removes each file of pool/ and dists/
        # that has none here.
        pathlib.Path(tmp, "empty").touch()
        staged(top, {p: f"{tmp}/empty" for p in dict.fromkeys(before) if not os.path.lexists(f"{top}/{p}")})
        rsync("removing what neither release names", [
            "--recursive", "--copy-links", "--delete", "--existing", "--ignore-existing", "--filter=+ /pool/",
            "--filter=+ /dists/", "--filter=- /*", "--", f"{top}/", f"{dest}/"],
            f"{shown} serves this release, whole, and some files that neither it nor the one before it names")
    say(f"{shown} serves meses {version}: {counted(len(own) + 1, 'file')} in {version}/, its apt repository and"
        " the key" + f", beside what meses {old} names" * (old not in (None, version)))
    return 0


def download(url, target, missing_ok=False):
    """TARGET, as put() writes it, the file that URL serves; False where MISSING_OK and there is none.
    An alarm bounds the whole of it, the connection too: a timeout of each read lets a server
    that sends a byte now and then keep it going for ever."""
    steps.now, start, data = f"downloading {url}", time.monotonic(), bytearray()

    def late(*_):
        raise Stop(f"cannot download {url}: {counted(len(data), 'byte')} in {time.monotonic() - start:.0f} s,"
                   f" past its deadline: {GRACE} s, and one more for each {RATE} bytes, {MOST} s at most")
    signal.signal(signal.SIGALRM, late)
    try:
        signal.setitimer(signal.ITIMER_REAL, GRACE)
        with urllib.request.urlopen(url) as r:
            while len(data) <= check.LARGEST and (chunk := r.read1(1 << 16)):
                data += chunk
                deadline = start + min(GRACE + len(data) / RATE, MOST)
                signal.setitimer(signal.ITIMER_REAL, max(deadline - time.monotonic(), 1e-6))
            # read1 gives b"" where the server closes before the Content-Length, as where it ends.
            short = getattr(r, "length", None)
    except (OSError, http.client.HTTPException) as e:  # an HTTPError is a URLError, an OSError
        why = getattr(e, "reason", e)
        if missing_ok and (getattr(e, "code", None) == 404 or isinstance(why, FileNotFoundError)):
            return False
        status = f"HTTP {e.code} " if isinstance(e, urllib.error.HTTPError) else ""
        raise Stop(f"cannot download {url}: {status}{getattr(why, 'strerror', None) or why}") from None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
    if len(data) > check.LARGEST:
        raise Stop(f"refused: {url} has more than {check.LARGEST} bytes, more than any file of a release")
    if short:
        raise Stop(f"cannot download {url}: the server closed the connection after {len(data)} of its"
                   f" {len(data) + short} bytes")
    put(target, data)
    return True


def fetch(address, version, dir_, shown):
    """DIR_ anew, the release VERSION as ADDRESS serves it, its repository in DIR_/apt: what
    --check and --verify read.  Where one download fails, DIR_ goes."""
    if not re.match(r"(https?|file):", address):
        raise Stop(f"{address} is no http:, https: or file: URL, the addresses that tools/release fetches from")
    if not re.fullmatch(r"[0-9][0-9A-Za-z.+~-]*", version):
        raise Stop(f'the version is "{version}"; it must be one of meses, such as 1.1.0')
    try:
        os.mkdir(dir_)
    except OSError as e:
        raise Stop(f"cannot make {shown}: {e.strerror}; fetch into a folder that is not there yet") from None
    try:
        vouched = _fetch(address.rstrip("/"), version, dir_)
    except BaseException as e:
        with held():
            shutil.rmtree(dir_, ignore_errors=True)
        if isinstance(e, Stop):
            raise Stop(f"{e}; {shown} is removed", e.status) from None
        raise
    vouched = f"{listed(vouched)}, not verified here: --verify {shown} --keyring KEYRING checks each" if vouched \
        else "no rebuilder's signature"
    say(f"{shown} holds meses {version} as {address} serves it, its repository in {shown}/apt, with {vouched}")
    return 0


def _fetch(address, version, dir_):
    def get(path, into, missing_ok=False):
        return download(f"{address}/{urllib.parse.quote(path)}", os.path.join(dir_, into), missing_ok)

    get(f"{version}/SHA256SUMS", "SHA256SUMS")
    lines, problems = check.entries(pathlib.Path(dir_, "SHA256SUMS").read_bytes())
    if problems:
        raise Stop(f"refused: {address}/{version}/SHA256SUMS: {problems[0]}")
    for name in [n for _, n in lines] + ["SHA256SUMS.asc"]:
        get(f"{version}/{name}", name)
    # Each rebuilder that this source knows: not every one vouched for every release.
    rebuilders = [f"SHA256SUMS.{os.path.basename(k)}" for k in sorted(glob.glob("packaging/keys/rebuilders/*.asc"))]
    vouched = [n for n in rebuilders if get(f"{version}/{n}", n, True)]
    for path in (KEY, f"{SUITE}/Release", *SIGNATURES):
        get(path, f"apt/{path}")
    _, debs, _ = named(f"{dir_}/apt", address, lambda paths: [get(p, f"apt/{p}") for p in paths])
    for path in debs:
        get(path, f"apt/{path}")
    return vouched
