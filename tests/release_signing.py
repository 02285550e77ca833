#!/usr/bin/python3
# Signed releases: the trial of the key that runs before a release is
# built, the signature of SHA256SUMS, a rebuilder's attestation, and the
# verdicts of --verify on a small fixture release, each case a row of a table.  Every key
# is made here, in a GNUPGHOME of this test's own under a short temporary
# path (gpg-agent's socket path is limited), which is removed at the end with
# the gpg-agent it started.  Each case's output is printed, so that the
# verbose log shows what a user sees.
# usage: release_signing.py SOURCE_DIR
import base64
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


for tool, package in (("gpg", "gnupg"), ("gpgconf", "gnupg"), ("gpgv", "gpgv"), ("sha256sum", "coreutils")):
    if shutil.which(tool) is None:
        skip(f"{tool} is missing: it is in Debian's package {package}")

try:
    import debian.deb822  # noqa: F401
except ImportError:
    skip("python3-debian is missing: verify reads a release as the check does, with Debian's parser,"
         " in Debian's package python3-debian")
sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from meses_release import check, signing, steps, verify  # noqa: E402

failed = []


def fail(what):
    print(f"FAIL: {what}")
    failed.append(what)


def stop(signum, frame):
    raise SystemExit(128 + signum)


for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, stop)

# The sockets of gpg-agent go into GNUPGHOME where /run/user/UID is not
# there, and a socket's path has at most 107 bytes.
base = os.environ.get("TMPDIR", "/tmp")
if len(base) > 40 or not os.path.isdir(base):
    base = "/tmp"
top = tempfile.mkdtemp(prefix="ms.", dir=base)
# What the test runs, the front's tree and a pinentry, is in the build tree,
# where the test runs: TMPDIR may be mounted noexec.
runnable = tempfile.mkdtemp(prefix="tmp.", dir=os.getcwd())
homes = []


def gpg(home, *args, faked=None, check=True):
    argv = ["gpg", "--batch", "--quiet"]
    if faked:
        argv += ["--faked-system-time", f"{faked}!"]
    run = subprocess.run(argv + list(args), env=dict(os.environ, GNUPGHOME=home), capture_output=True)
    if check and run.returncode != 0:
        raise RuntimeError(f"gpg {' '.join(args)} failed: {run.stderr.decode(errors='replace')}")
    return run


def new_home(name, agent_conf=""):
    home = os.path.join(top, name)
    os.mkdir(home, 0o700)
    if agent_conf:
        with open(os.path.join(home, "gpg-agent.conf"), "w") as f:
            f.write(agent_conf)
    homes.append(home)
    return home


def new_key(home, uid, usage="sign", passphrase="", faked=None):
    gpg(home, "--pinentry-mode", "loopback", "--passphrase", passphrase,
        "--quick-gen-key", uid, "ed25519", usage, "1d", faked=faked)
    listing = gpg(home, "--with-colons", "--list-secret-keys", "=" + uid).stdout.decode()
    return re.search(r"^fpr:+([0-9A-F]+):", listing, re.M).group(1)


def env_of(home):
    return dict(os.environ, GNUPGHOME=home)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def gpgv(keyring, asc, data):
    run = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, asc, data], capture_output=True)
    return run.returncode == 0 and b"[GNUPG:] GOODSIG " in run.stdout


def captured(body, home=None, cwd=None):
    """BODY(tmp) run as tools/release runs its steps, with gpg's home HOME
    and in the folder CWD: its exit status and what it printed."""
    saved, env = os.dup(2), dict(os.environ)
    here, handlers = os.getcwd(), {s: signal.getsignal(s) for s in steps.SIGNALS}
    if home:
        os.environ["GNUPGHOME"] = home
    with tempfile.TemporaryFile() as out:
        os.dup2(out.fileno(), 2)
        try:
            os.chdir(cwd or here)
            status = steps.main(lambda _: body(steps.temporary_folder()) or 0, [])
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            os.chdir(here)
            os.environ.clear()
            os.environ.update(env)
            for s, handler in handlers.items():
                signal.signal(s, handler)
        if status > 128:  # a signal that ended the check ends the test
            signal.raise_signal(status - 128)
        out.seek(0)
        return status, out.read().decode(errors="replace")


def cleanup():
    for home in homes:
        subprocess.run(["gpgconf", "--kill", "all"], env=env_of(home), capture_output=True)
        # Where /run/user/UID exists, the sockets are in a folder there.
        subprocess.run(["gpgconf", "--remove-socketdir"], env=env_of(home), capture_output=True)
    # Nothing that the test started outlives it: no process names one of
    # its homes on its command line.
    left = []
    for _ in range(50):
        left = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if any(os.fsencode(h) in cmdline for h in homes):
                left.append(pid)
        if not left:
            break
        time.sleep(0.1)
    if left:
        fail(f"processes of the test's gpg homes still run: {left}")
    shutil.rmtree(top, ignore_errors=True)
    shutil.rmtree(runnable, ignore_errors=True)


def main():
    home = new_home("h")
    # A key with a passphrase, in a home whose gpg-agent has no pinentry.
    locked_home = new_home("p", "pinentry-program /nonexistent/pinentry\n")

    pub = new_key(home, "Publisher <release@example.org>")
    reb_a = new_key(home, "Rebuilder A <a@example.org>")
    reb_b = new_key(home, "Rebuilder B <b@example.org>")
    stranger = new_key(home, "Stranger <s@example.org>")
    revoked = new_key(home, "Revoked <r@example.org>")
    cert_only = new_key(home, "Certify Only <c@example.org>", usage="cert")
    # Made a day and more ago, for a day: expired now.
    old_time = int(time.time()) - 3 * 86400
    old = new_key(home, "Old <old@example.org>", faked=old_time)
    # A key that only certifies, and signs with a subkey.
    split = new_key(home, "Split <split@example.org>", usage="cert")
    gpg(home, "--pinentry-mode", "loopback", "--passphrase", "", "--quick-add-key", split, "ed25519", "sign", "1d")
    listing = gpg(home, "--with-colons", "--list-secret-keys", split).stdout.decode()
    split_sub = re.findall(r"^fpr:+([0-9A-F]+):", listing, re.M)[1]
    locked = new_key(locked_home, "Locked <l@example.org>", passphrase="not-given")
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env_of(locked_home), capture_output=True)
    # A public key alone, with its secret key elsewhere.
    public_only = new_key(locked_home, "Elsewhere <e@example.org>")
    write(os.path.join(top, "elsewhere.gpg"), gpg(locked_home, "--export", public_only).stdout)
    gpg(home, "--import", os.path.join(top, "elsewhere.gpg"))
    # A publisher's gpg.conf that would make a text signature, with SHA-1,
    # that expires and carries a notation.
    conf_home = new_home("c")
    conf_key = new_key(conf_home, "Configured <conf@example.org>")
    write(os.path.join(conf_home, "gpg.conf"),
          b"textmode\ndigest-algo SHA1\npersonal-digest-preferences SHA1\ndefault-sig-expire 1d\n"
          b"sig-notation note@example.org=x\n")

    # The fixture release.
    release = os.path.join(top, "release")
    os.mkdir(release)
    artifacts = {
        "meses-1.0.buildinfo": b"Format: 1.0\nSource: meses\n",
        "meses-1.0.tar.gz": os.urandom(300),
        "meses-1.0-x86_64-linux.tar.gz": os.urandom(200),
        "meses_1.0_amd64.deb": os.urandom(100),
    }
    for name, data in artifacts.items():
        write(os.path.join(release, name), data)
    sums_path = os.path.join(release, "SHA256SUMS")
    sums = subprocess.run(["sha256sum", "--"] + sorted(artifacts), cwd=release,
                          capture_output=True, check=True).stdout
    write(sums_path, sums)
    sigs = os.path.join(top, "sigs")
    os.mkdir(sigs)

    def sig(name, fpr, of=sums_path, key_home=home):
        out = os.path.join(sigs, name)
        status, said = captured(lambda tmp: write(out, signing.sign(fpr, of, tmp)), key_home)
        if status:
            raise RuntimeError(f"signing.sign {fpr}: {said}")
        return out

    # sign_release: dist/SHA256SUMS.asc, readable by all, nothing else changed.
    before = {n: read(os.path.join(release, n)) for n in os.listdir(release)}
    old_umask = os.umask(0o022)
    try:
        status, said = captured(lambda tmp: signing.sign_release(release, pub, tmp), home)
    finally:
        os.umask(old_umask)
    print(said, end="")
    shutil.move(os.path.join(release, "SHA256SUMS.asc"), os.path.join(sigs, "pub.asc"))
    if {n: read(os.path.join(release, n)) for n in os.listdir(release)} != before:
        fail("signing the release changed a file of it")
    if f"SHA256SUMS.asc is the signature of {release}/SHA256SUMS by {pub}" not in said:
        fail(f"sign_release said: {said!r}")
    if os.stat(os.path.join(sigs, "pub.asc")).st_mode & 0o777 != 0o644:
        fail("the signature is not readable by all with umask 022")
    status, said = captured(lambda tmp: signing.sign_release(release, None, tmp), home)
    if "the release is unsigned" not in said or os.path.exists(sums_path + ".asc"):
        fail(f"an unsigned release: {said!r}")
    write(os.path.join(top, "pub.gpg"), gpg(home, "--export", pub).stdout)
    if not gpgv(os.path.join(top, "pub.gpg"), os.path.join(sigs, "pub.asc"), sums_path):
        fail("sign_release's signature does not verify with gpgv")

    # Whatever gpg.conf says, a binary signature, SHA-256, no expiry, no notation.
    sig("conf.asc", conf_key, key_home=conf_home)
    packets = gpg(conf_home, "--list-packets", os.path.join(sigs, "conf.asc")).stdout.decode()
    print(packets)
    if not re.search(r"sigclass 0x00\b", packets) or "digest algo 8," not in packets \
            or "expires after" in packets or "notation" in packets:
        fail(f"gpg.conf reached the signature:\n{packets}")

    sig("stranger.asc", stranger)
    sig("split.asc", split_sub)
    sig("revoked.asc", revoked)
    sig("buildinfo.asc", pub, os.path.join(release, "meses-1.0.buildinfo"))
    gpg(home, "--armor", "--detach-sign", "--local-user", old + "!", "--output",
        os.path.join(sigs, "old.asc"), sums_path, faked=old_time + 60)
    gpg(home, "--armor", "--sign", "--local-user", pub + "!", "--output",
        os.path.join(sigs, "message.asc"), sums_path)
    gpg(home, "--armor", "--detach-sign", "--digest-algo", "SHA1", "--local-user", pub + "!", "--output",
        os.path.join(sigs, "sha1.asc"), sums_path)
    # A rebuilder whose list differs: one artifact of other bytes.
    other = os.path.join(top, "other-SHA256SUMS")
    write(other, re.sub(rb"^[0-9a-f]{8}", b"00000000", sums, count=1))
    sig("other.asc", reb_b, other)
    # Signed lists that check nothing, or a file outside the folder.
    hostname = subprocess.run(["sha256sum", "--tag", "/etc/hostname"], capture_output=True, check=True).stdout
    lists = {"outside": sums + b"0" * 64 + b"  ../escape\n", "empty": b"", "comments": b"# nothing\n",
             "upper": sums.replace(b"meses", b"MESES"), "hostname": hostname.replace(b"SHA256 (", b"SHA256(").replace(b") = ", b")= "),
             "stdin": subprocess.run(["sha256sum", "-"], input=b"", capture_output=True, check=True).stdout}
    for name, data in lists.items():
        write(os.path.join(top, f"{name}-SHA256SUMS"), data)
        sig(f"{name}.asc", pub, os.path.join(top, f"{name}-SHA256SUMS"))
    revocation = read(os.path.join(home, "openpgp-revocs.d", revoked + ".rev"))
    write(os.path.join(top, "revoke.asc"), revocation.replace(b"\n:-----BEGIN", b"\n-----BEGIN"))
    gpg(home, "--import", os.path.join(top, "revoke.asc"))

    # One file of two signatures: the publisher's and one by a key that
    # the keyring lacks.
    write(os.path.join(sigs, "pub-and-stranger.sig"),
          b"".join(gpg(home, "--dearmor", "--output", "-", os.path.join(sigs, n)).stdout
                   for n in ("pub.asc", "stranger.asc")))
    keyring = os.path.join(top, "keyring.gpg")
    write(keyring, gpg(home, "--export", pub, reb_a, reb_b, old, revoked, split).stdout)
    armored = os.path.join(top, "keyring.asc")
    write(armored, gpg(home, "--armor", "--export", pub).stdout)

    trials(home, locked_home, pub, cert_only, old, revoked, locked, public_only, split, split_sub)

    # The attestation: the list checked, byte for byte, and the rebuilder's
    # signature of it, only for a release reproduced line by line.
    theirs = types.SimpleNamespace(sums=sums, folder=release)
    for fpr, name in ((reb_a, "a"), (reb_b, "b")):
        out = os.path.join(top, f"attestation-{name}")
        os.makedirs(os.path.join(out, "dist"))
        status, said = captured(lambda tmp: check.attest(0, theirs, fpr, "their-release", True, tmp), home, out)
        print(said, end="")
        out = os.path.join(out, "dist", "attestation")
        if status or read(os.path.join(out, "SHA256SUMS")) != sums:
            fail(f"the attestation's SHA256SUMS is not the release's: {said}")
        if not gpgv(keyring, os.path.join(out, "SHA256SUMS.asc"), sums_path):
            fail("the attestation's signature does not verify against the release's SHA256SUMS")
        if "their-release" not in said or "publish it beside that release as SHA256SUMS.YOURNAME.asc, YOURNAME your key's name in" not in said:
            fail(f"the attestation said: {said!r}")
        shutil.copy(os.path.join(out, "SHA256SUMS.asc"), os.path.join(sigs, f"{name}.asc"))
    # A key that cannot sign leaves no list without its signature.
    out = os.path.join(top, "attestation-revoked")
    os.makedirs(os.path.join(out, "dist"))
    status, said = captured(lambda tmp: check.attest(0, theirs, revoked, "their-release", True, tmp), home, out)
    print(said, end="")
    if status != 2 or "cannot sign with MESES_SIGNING_KEY" not in said or os.listdir(os.path.join(out, "dist")):
        fail(f"an attestation with a revoked key: exit {status}, {os.listdir(os.path.join(out, 'dist'))}: {said!r}")
    for verdict, checkout, words in ((1, True, "it is not reproduced"),
                                     (0, False, "its source archive is not made here")):
        out = os.path.join(top, f"withheld-{verdict}")
        os.makedirs(os.path.join(out, "dist"))
        status, said = captured(lambda tmp: check.attest(verdict, theirs, reb_a, "their-release", checkout, tmp),
                                home, out)
        print(said, end="")
        if status != verdict or words not in said or os.path.exists(os.path.join(out, "dist", "attestation")):
            fail(f"an attestation after verdict {verdict}, checkout {checkout}: {said!r}")

    outputs = verifications(release, sigs, keyring, armored, sums_path, artifacts, pub, reb_a, reb_b, split)
    front(home, keyring, pub, revoked, os.path.join(top, "case0"), os.path.join(top, "case1"))

    # No secret key reached what a release or a check leaves.
    for folder in outputs + [sigs, release] + [os.path.join(top, f"attestation-{n}", "dist", "attestation") for n in "ab"]:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and b"PRIVATE KEY" in read(path):
                fail(f"{path} holds a private key block")


def trials(home, locked_home, pub, cert_only, old, revoked, locked, public_only, split, split_sub):
    """The trial signature before a build: each key that cannot sign now is
    refused, with gpg's own last line for why."""
    for what, fpr, key_home, want in (
        ("a good key", pub, home, None),
        ("a good key, in lower case", pub.lower(), home, None),
        ("a key id, not a fingerprint", pub[-16:], home, "it must be the full fingerprint"),
        ("a fingerprint with blanks", " ".join(re.findall("....", pub)), home, "it must be the full fingerprint"),
        ("an empty value", "", home, "it must be the full fingerprint"),
        ("an unknown key", "0" * 40, home, "No secret key"),
        ("a public key without its secret key", public_only, home, "No secret key"),
        ("an expired key", old, home, "gpg: "),
        ("a revoked key", revoked, home, "gpg: "),
        ("a key that can only certify", cert_only, home, "gpg: "),
        ("a passphrase no pinentry can ask for", locked, locked_home, "gpg: "),
        ("a primary key that does not sign, with a signing subkey", split, home, "gpg: "),
        ("the signing subkey", split_sub, home, None),
        ("a good key of another keyring", pub, locked_home, "No secret key"),
    ):
        status, said = captured(lambda tmp: print(signing.trial(fpr, tmp), end=""), key_home)
        print(f"trial, {what}: exit {status}: {said.strip()}")
        last = said.strip().rsplit("\n", 1)[-1]
        if (want is None) != (status == 0) or (want is not None and (want not in last or status != 2)):
            fail(f"trial, {what}: exit {status}, {last!r}, not {want!r}")


def verifications(release, sigs, keyring, armored, sums_path, artifacts, pub, reb_a, reb_b, split):
    """--verify on copies of the fixture release, each changed one way."""
    def put(folder, source, name="SHA256SUMS.asc"):
        shutil.copy(os.path.join(sigs, source), os.path.join(folder, name))

    def tampered_body(folder):
        # Another signature value, with the armor's checksum left out, as
        # one who forges it would: gpgv gets to the signature itself.
        text = read(os.path.join(sigs, "pub.asc")).decode()
        body = "".join(line for line in text.split("\n")[2:] if line and not line.startswith(("=", "-")))
        raw = bytearray(base64.b64decode(body))
        raw[-3] ^= 0x01
        write(os.path.join(folder, "SHA256SUMS.asc"),
              b"-----BEGIN PGP SIGNATURE-----\n\n" + base64.encodebytes(bytes(raw))
              + b"-----END PGP SIGNATURE-----\n")

    def tampered_armor(folder):
        lines = read(os.path.join(sigs, "pub.asc")).split(b"\n")
        lines[2] = lines[2][:20] + (b"A" if lines[2][20:21] != b"A" else b"B") + lines[2][21:]
        write(os.path.join(folder, "SHA256SUMS.asc"), b"\n".join(lines))

    def tampered_list(folder):
        write(os.path.join(folder, "meses-evil"), b"evil bytes\n")
        with open(os.path.join(folder, "SHA256SUMS"), "ab") as f:
            f.write(subprocess.run(["sha256sum", "meses-evil"], cwd=folder, capture_output=True).stdout)

    def signed_list(folder, name):
        shutil.copy(os.path.join(top, f"{name}-SHA256SUMS"), os.path.join(folder, "SHA256SUMS"))
        put(folder, f"{name}.asc")

    def rm(folder, *names):
        for n in names:
            os.unlink(os.path.join(folder, n))

    good = f"good: SHA256SUMS.asc: by {pub}"
    control = "SHA256SUMS.\x1b[2J\r.asc"
    verified = "is verified: SHA256SUMS has good signatures by 1 key of KEYRING, and 2 artifacts, the source " \
        "archive and the buildinfo there have the checksums that it lists"
    cases = (
        # what, change to the fixture, keyring, exit status, lines
        ("a good signature", lambda d: put(d, "pub.asc"), keyring, 0, [good, verified]),
        ("a tampered SHA256SUMS", lambda d: (put(d, "pub.asc"), tampered_list(d)), keyring, 1,
         ["bad: SHA256SUMS.asc: it is not a signature of this SHA256SUMS", "1 bad signature"]),
        ("a tampered signature", tampered_body, keyring, 1, ["bad: SHA256SUMS.asc: "]),
        ("a signature broken in its armor", tampered_armor, keyring, 1, ["bad: SHA256SUMS.asc: "]),
        ("a signature by a key not in the keyring", lambda d: put(d, "stranger.asc"), keyring, 1,
         ["not counted: SHA256SUMS.asc: the keyring has no key that made it", "no good signature by a key of KEYRING"]),
        ("a rebuilder the keyring lacks, beside the publisher",
         lambda d: (put(d, "pub.asc"), put(d, "stranger.asc", "SHA256SUMS.s.asc")), keyring, 0,
         [good, "not counted: SHA256SUMS.s.asc: the keyring has no key", verified]),
        ("a good signature and one the keyring lacks, in one file", lambda d: put(d, "pub-and-stranger.sig"),
         keyring, 0, [good, "not counted: SHA256SUMS.asc: the keyring has no key", verified]),
        ("an expired key", lambda d: put(d, "old.asc"), keyring, 1, ["not counted: SHA256SUMS.asc: its key has expired"]),
        ("a revoked key", lambda d: put(d, "revoked.asc"), keyring, 1, ["not counted: SHA256SUMS.asc: its key is revoked"]),
        ("a signature made with SHA-1", lambda d: put(d, "sha1.asc"), keyring, 1,
         ["not counted: SHA256SUMS.asc: it is made with SHA-1"]),
        ("a signature by a signing subkey", lambda d: put(d, "split.asc"), keyring, 0, [f"good: SHA256SUMS.asc: by {split}"]),
        ("a signature of another file", lambda d: put(d, "buildinfo.asc"), keyring, 1,
         ["bad: SHA256SUMS.asc: it is not a signature of this SHA256SUMS"]),
        ("a signed message, not a detached signature", lambda d: put(d, "message.asc"), keyring, 1,
         ["bad: SHA256SUMS.asc: gpgv finds no detached signature in it"]),
        ("garbage in an .asc", lambda d: write(os.path.join(d, "SHA256SUMS.asc"), b"garbage\n"), keyring, 1,
         ["bad: SHA256SUMS.asc: gpgv finds no detached signature in it"]),
        ("two rebuilders who agree",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "b.asc", "SHA256SUMS.b.asc")),
         keyring, 0, [good, f"good: SHA256SUMS.a.asc: by {reb_a}", f"good: SHA256SUMS.b.asc: by {reb_b}",
                      "good signatures by 3 keys of KEYRING"]),
        ("one signature under three names",
         lambda d: (put(d, "pub.asc"), put(d, "pub.asc", "SHA256SUMS.alice.asc"), put(d, "pub.asc", "SHA256SUMS.bob.asc")),
         keyring, 0, [verified]),
        ("and one rebuilder whose list differs",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "other.asc", "SHA256SUMS.b.asc")),
         keyring, 1, ["bad: SHA256SUMS.b.asc: it is not a signature of this SHA256SUMS"]),
        ("a mismatching artifact",
         lambda d: (put(d, "pub.asc"), write(os.path.join(d, "meses_1.0_amd64.deb"), b"other\n")), keyring, 1,
         ["corrupt: meses_1.0_amd64.deb: its bytes do not have the checksum", "1 file or line that does not match"]),
        ("a package of another version beside the release",
         lambda d: (put(d, "pub.asc"), write(os.path.join(d, "meses_1.0.1_amd64.deb"), b"other\n")), keyring, 1,
         ["not listed: meses_1.0.1_amd64.deb: it is there, but SHA256SUMS does not list it"]),
        ("an artifact that is a symlink to /dev/zero",
         lambda d: (put(d, "pub.asc"), rm(d, "meses-1.0.tar.gz"), os.symlink("/dev/zero", os.path.join(d, "meses-1.0.tar.gz"))),
         keyring, 1, ["not a regular file: meses-1.0.tar.gz"]),
        ("an artifact that is a FIFO",
         lambda d: (put(d, "pub.asc"), rm(d, "meses-1.0.tar.gz"), os.mkfifo(os.path.join(d, "meses-1.0.tar.gz"))),
         keyring, 1, ["not a regular file: meses-1.0.tar.gz"]),
        ("a signed list that names a file outside the folder", lambda d: signed_list(d, "outside"), keyring, 1,
         ["SHA256SUMS line 5 names no file of a release: "]),
        ("a signed list that is empty", lambda d: signed_list(d, "empty"), keyring, 1,
         ["SHA256SUMS: no properly formatted checksum lines found", "none was checked"]),
        ("a signed list of comments", lambda d: signed_list(d, "comments"), keyring, 1, ["none was checked"]),
        ("a signed list that names a file outside in the tag form", lambda d: signed_list(d, "hostname"), keyring, 1,
         ["SHA256SUMS line 1 names no file of a release: SHA256(/etc/hostname)= ", "none was checked"]),
        ("a signed list that names standard input", lambda d: signed_list(d, "stdin"), keyring, 1,
         ["none was checked"]),
        ("a signed list of names in another case", lambda d: signed_list(d, "upper"), keyring, 1,
         ["not listed: meses_1.0_amd64.deb", "none was checked"]),
        ("only the list and its signature", lambda d: (put(d, "pub.asc"), rm(d, *artifacts)), keyring, 1,
         ["no file there has a line in SHA256SUMS, so none was checked"]),
        ("no .asc at all", lambda d: None, keyring, 1, ["no good signature by a key of KEYRING"]),
        ("a huge .asc", lambda d: (put(d, "pub.asc"), write(os.path.join(d, "SHA256SUMS.x.asc"), b"A" * (1 << 20))),
         keyring, 1, ["bad: SHA256SUMS.x.asc: "]),
        ("a FIFO named SHA256SUMS.x.asc", lambda d: (put(d, "pub.asc"), os.mkfifo(os.path.join(d, "SHA256SUMS.x.asc"))),
         keyring, 1, ["not a regular file: SHA256SUMS.x.asc"]),
        ("an .asc that is a symlink to /dev/zero",
         lambda d: (put(d, "pub.asc"), os.symlink("/dev/zero", os.path.join(d, "SHA256SUMS.x.asc"))),
         keyring, 1, ["not a regular file: SHA256SUMS.x.asc"]),
        ("a name with control characters", lambda d: (put(d, "pub.asc"), write(os.path.join(d, control), b"x")),
         keyring, 1, ["bad: SHA256SUMS.\\x1b[2J\\r.asc: "]),
        ("a missing keyring", lambda d: put(d, "pub.asc"), os.path.join(top, "missing.gpg"), 2,
         ["cannot read the keyring KEYRING: No such file or directory"]),
        ("a keyring that is a folder", lambda d: put(d, "pub.asc"), top, 2, ["cannot read the keyring KEYRING: Is a directory"]),
        ("an armored key as the keyring", lambda d: put(d, "pub.asc"), armored, 2,
         ["cannot use the keyring KEYRING: gpgv: keydb_search failed: Invalid packet"]),
        ("a keyring that is no keyring", lambda d: put(d, "pub.asc"), sums_path, 2, ["cannot use the keyring KEYRING: gpgv: "]),
        ("no SHA256SUMS", lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS")), keyring, 2, ["DIR has no SHA256SUMS"]),
        ("SHA256SUMS a symlink",
         lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS"), os.symlink(sums_path, os.path.join(d, "SHA256SUMS"))),
         keyring, 2, ["DIR/SHA256SUMS is not a regular file"]),
    )
    outputs = []
    for n, (what, change, ring, want_status, want_lines) in enumerate(cases):
        folder = os.path.join(top, f"case{n}")
        shutil.copytree(release, folder)
        change(folder)
        before = {p: os.lstat(os.path.join(folder, p)).st_mtime_ns for p in os.listdir(folder)}
        status, said = captured(lambda tmp: verify.verify(check.copy(folder, os.path.join(tmp, "theirs"), "DIR"),
                                                          ring, "KEYRING", "DIR"))
        outputs.append(folder)
        print(f"== {what} (exit status {status})")
        print("".join(f"  {line}\n" for line in said.splitlines()), end="")
        if status != want_status:
            fail(f"verify, {what}: exit status {status}, not {want_status}")
        for line in want_lines:
            if line not in said:
                fail(f"verify, {what}: no line with {line!r}")
        if re.search(r"[\x00-\x08\x0b-\x1f\x7f]", said) or not said.rstrip("\n").rsplit("\n", 1)[-1].startswith("tools/release: "):
            fail(f"verify, {what}: a control character in its output, or a last line not its own")
        if {p: os.lstat(os.path.join(folder, p)).st_mtime_ns for p in os.listdir(folder)} != before:
            fail(f"verify, {what}: it changed the release's folder")
    return outputs


def front(home, keyring, pub, revoked, good, bad):
    """tools/release itself, in a tree of its programs alone that is an
    unpacked source archive: whatever gets past the signatures and the key
    stops at the release's version, before a build."""
    tree = os.path.join(runnable, "tree")
    shutil.copytree(os.path.join(sys.argv[1], "tools"), os.path.join(tree, "tools"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(os.path.join(tree, "packaging"))
    write(os.path.join(tree, "packaging", "commit"), b"1111111111111111111111111111111111111111 1797922662\n")
    write(os.path.join(tree, "CMakeLists.txt"), b"project(meses\n    VERSION 1.0\n    LANGUAGES CXX)\n")
    front_env = {k: v for k, v in env_of(home).items()
                 if k not in ("MESES_SIGNING_KEY", "SOURCE_DATE_EPOCH", "MESES_MAINTAINER")}
    front_env.update(LC_ALL="C")
    other = "is a release of meses None; this source is meses 1.0"
    zero = os.path.join(top, "zero")  # read to its end, it would have no end
    os.mkdir(zero)
    write(os.path.join(zero, "SHA256SUMS"), b"SHA256(/dev/zero)= " + b"0" * 64 + b"\n")
    for what, key, args, want_status, want_lines, unwanted in (
        ("a revoked MESES_SIGNING_KEY", revoked, [], 2, [f"tools/release: cannot sign with MESES_SIGNING_KEY {revoked}: gpg: "],
         None),
        ("a MESES_SIGNING_KEY that is no fingerprint", pub[-16:], [], 2, ['tools/release: MESES_SIGNING_KEY is "'], None),
        ("--verify of a good release", None, ["--verify", good, "--keyring", keyring], 0,
         [f"good: SHA256SUMS.asc: by {pub}", f"tools/release: the release in {good} is verified"], None),
        ("--verify of a tampered release", None, ["--verify", bad, "--keyring", keyring], 1,
         ["bad: SHA256SUMS.asc: ", f"tools/release: the release in {bad} is not verified"], None),
        ("--verify with a missing keyring", None, ["--verify", good, "--keyring", "missing.gpg"], 2,
         ["tools/release: cannot read the keyring missing.gpg: No such file or directory"], None),
        ("--check --keyring of a tampered release", None, ["--check", bad, "--keyring", keyring], 1,
         ["bad: SHA256SUMS.asc: ", f"tools/release: the release in {bad} is not checked, since it is not verified"], other),
        ("--check --keyring with a missing keyring", pub, ["--check", good, "--keyring", "missing.gpg"], 2,
         ["cannot read the keyring missing.gpg"], "cannot sign"),
        ("--check --keyring of a good release, read on", None, ["--check", good, "--keyring", keyring], 1,
         [f"tools/release: the release in {good} is verified", other], "not checked"),
        ("--verify of an unsigned list that names /dev/zero", None, ["--verify", zero, "--keyring", keyring], 1,
         ["SHA256SUMS line 1 names no file of a release: SHA256(/dev/zero)= "], None),
    ):
        run_env = dict(front_env, MESES_SIGNING_KEY=key) if key else front_env
        r = subprocess.run([os.path.join(tree, "tools", "release")] + args, cwd=top, env=run_env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           errors="replace", timeout=120)
        print(f"== tools/release {' '.join(args)}, {what} (exit status {r.returncode})")
        print("".join(f"  {line}\n" for line in r.stdout.splitlines()), end="")
        last = r.stdout.rstrip("\n").rsplit("\n", 1)[-1]
        if r.returncode != want_status or not last.startswith("tools/release: "):
            fail(f"tools/release {' '.join(args)}, {what}: exit status {r.returncode}, not {want_status},"
                 " or a last line not its own")
        for line in want_lines:
            if line not in r.stdout:
                fail(f"tools/release {' '.join(args)}, {what}: no line with {line!r}")
        if unwanted and unwanted in r.stdout:
            fail(f"tools/release {' '.join(args)}, {what}: it got as far as {unwanted!r}")
        if os.path.exists(os.path.join(tree, "dist")):
            fail(f"tools/release {' '.join(args)}, {what}: it made dist/")


try:
    main()
finally:
    cleanup()
if os.path.exists(top):
    fail(f"{top} is still there")
print(f"{'FAIL' if failed else 'PASS'}: {len(failed)} failed checks")
sys.exit(1 if failed else 0)
