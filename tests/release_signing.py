#!/usr/bin/python3
# Signed releases: the key check that runs before a release is built, the
# signature of SHA256SUMS, a rebuilder's attestation, and the verdicts of
# verify on a small fixture release, each case a row of a table.  Every key
# is made here, in a GNUPGHOME of this test's own under a short temporary
# path (gpg-agent's socket path is limited), which is removed at the end with
# the gpg-agent it started.  Each case's output is printed, so that the
# verbose log shows what a user sees.
# usage: release_signing.py SOURCE_DIR
import base64
import contextlib
import io
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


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
from meses_release import attest, signing, verify  # noqa: E402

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


def captured(function, *args):
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        value = function(*args)
    return value, out.getvalue() + err.getvalue()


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
    env = env_of(home)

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
    # The same, with a pinentry that has no terminal to ask on, as
    # pinentry-curses fails without one: ENOTTY.
    tty_home = new_home("t")
    pinentry = os.path.join(runnable, "pinentry")
    write(pinentry, b"#!/bin/sh\necho 'OK pleased to meet you'\nwhile read -r cmd _; do\n"
          b"\tcase $cmd in\n\tGETPIN) echo 'ERR 83918950 Inappropriate ioctl for device <Pinentry>' ;;\n"
          b"\tBYE) echo OK; exit 0 ;;\n\t*) echo OK ;;\n\tesac\ndone\n")
    os.chmod(pinentry, 0o755)
    write(os.path.join(tty_home, "gpg-agent.conf"), f"pinentry-program {pinentry}\n".encode())
    tty_locked = new_key(tty_home, "No Terminal <t@example.org>", passphrase="not-given")
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env_of(tty_home), capture_output=True)
    subprocess.run(["gpgconf", "--kill", "gpg-agent"], env=env_of(locked_home), capture_output=True)
    # A public key alone, with its secret key elsewhere.
    public_only = new_key(locked_home, "Elsewhere <e@example.org>")
    write(os.path.join(top, "elsewhere.gpg"), gpg(locked_home, "--export", public_only).stdout)
    gpg(home, "--import", os.path.join(top, "elsewhere.gpg"))
    # The same public key, in a home where gpg cannot start gpg-agent.
    no_agent_home = new_home("n")
    write(os.path.join(no_agent_home, "gpg.conf"), b"agent-program /nonexistent/gpg-agent\n")
    gpg(no_agent_home, "--import", os.path.join(top, "elsewhere.gpg"), check=False)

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

    # The keyring a user has: the publisher's and two rebuilders' keys, and
    # those that have expired or been revoked since they signed.
    sigs = os.path.join(top, "sigs")
    os.mkdir(sigs)

    def sig(name, fpr, of=sums_path):
        out = os.path.join(sigs, name)
        signing.sign(fpr, of, out, env)
        return out

    # signing.sign_release: dist/SHA256SUMS.asc, nothing else changed.
    before = {n: read(os.path.join(release, n)) for n in os.listdir(release)}
    old_umask = os.umask(0o022)
    try:
        status, said = captured(signing.sign_release, release, pub, env)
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
    status, said = captured(signing.sign_release, release, None, env)
    if "the release is unsigned" not in said or os.path.exists(sums_path + ".asc"):
        fail(f"an unsigned release: {said!r}")

    sig("stranger.asc", stranger)
    sig("split.asc", split_sub)
    sig("revoked.asc", revoked)
    sig("buildinfo.asc", pub, os.path.join(release, "meses-1.0.buildinfo"))
    gpg(home, "--armor", "--detach-sign", "--local-user", old + "!", "--output",
        os.path.join(sigs, "old.asc"), sums_path, faked=old_time + 60)
    gpg(home, "--armor", "--sign", "--local-user", pub + "!", "--output",
        os.path.join(sigs, "message.asc"), sums_path)
    # A rebuilder whose list differs: one artifact of other bytes.
    other = os.path.join(top, "other-SHA256SUMS")
    write(other, re.sub(rb"^[0-9a-f]{8}", b"00000000", sums, count=1))
    sig("other.asc", reb_b, other)
    # A list that names a file outside the folder, signed as it is.
    outside = os.path.join(top, "outside-SHA256SUMS")
    write(outside, sums + b"0" * 64 + b"  ../escape\n")
    sig("outside.asc", pub, outside)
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
    secret_ring = os.path.join(top, "secret.gpg")
    write(secret_ring, gpg(home, "--pinentry-mode", "loopback", "--passphrase", "", "--export-secret-keys", pub).stdout)
    junk_ring = os.path.join(top, "junk.gpg")
    write(junk_ring, read(keyring) + b"junk after the keys\n")
    armored = os.path.join(top, "keyring.asc")
    write(armored, gpg(home, "--armor", "--export", pub).stdout)

    # sign: the signature verifies with gpgv, and the file it signs is as it was.
    if not gpgv(keyring, os.path.join(sigs, "pub.asc"), sums_path) or read(sums_path) != sums:
        fail("sign's signature does not verify with gpgv, or SHA256SUMS changed")
    # One that cannot be made leaves nothing behind.
    try:
        signing.sign(revoked, sums_path, os.path.join(top, "none.asc"), env)
        fail("sign made a signature with a revoked key")
    except signing.Failed as e:
        print(f"sign with a revoked key: {e}")
    if any(n.startswith(("none.asc", ".none.asc")) for n in os.listdir(top)):
        fail("a failed signature left a file")

    # attest: the list checked, byte for byte, and the rebuilder's signature,
    # which verifies against the published list.
    for fpr, name in ((reb_a, "a"), (reb_b, "b")):
        out = os.path.join(top, f"attestation-{name}")
        status, said = captured(attest.attest, sums_path, fpr, out, env, "their-release")
        print(said, end="")
        if read(os.path.join(out, "SHA256SUMS")) != sums:
            fail("the attestation's SHA256SUMS is not the release's")
        if not gpgv(keyring, os.path.join(out, "SHA256SUMS.asc"), sums_path):
            fail("the attestation's signature does not verify against the release's SHA256SUMS")
        if "their-release" not in said or "SHA256SUMS.NAME.asc" not in said:
            fail(f"attest said: {said!r}")
        shutil.copy(os.path.join(out, "SHA256SUMS.asc"), os.path.join(sigs, f"{name}.asc"))
    os.symlink(sums_path, os.path.join(top, "linked-SHA256SUMS"))
    for verdict, words in ((1, "not reproduced"), (2, "could not be checked")):
        status, said = captured(attest.withheld, verdict, "their-release")
        print(said, end="")
        if words not in said or "no attestation" not in said:
            fail(f"no attestation after verdict {verdict}: {said!r}")
    out = os.path.join(top, "attestation-linked")
    try:
        attest.attest(os.path.join(top, "linked-SHA256SUMS"), reb_a, out, env)
        fail("attest followed a symlinked SHA256SUMS")
    except signing.Failed as e:
        print(f"attest from a symlink: {e}")
        if os.path.exists(out):
            fail("a failed attestation left its folder")

    # An attestation that a signal ends, here while it is signed, leaves
    # nothing, and the list is never in place without its signature.
    class Interrupt(BaseException):
        pass

    real_sign, seen = attest.signing.sign, []

    def interrupted_sign(fpr, path, out_path, env):
        seen.append(os.path.exists(os.path.join(out, "SHA256SUMS")))
        real_sign(fpr, path, out_path, env)
        raise Interrupt()

    out = os.path.join(top, "attestation-interrupted")
    attest.signing.sign = interrupted_sign
    try:
        attest.attest(sums_path, reb_a, out, env)
        fail("an interrupted attestation went on")
    except Interrupt:
        pass
    finally:
        attest.signing.sign = real_sign
    if os.path.exists(out):
        fail(f"an interrupted attestation left {os.listdir(out)} in its folder")
    if seen != [False]:
        fail("SHA256SUMS of an attestation was in place before its signature")

    # check_key: each key that cannot sign now is refused with its reason.
    keyid = pub[-16:]
    for what, fpr, key_home, want in (
        ("a good key", pub, home, None),
        ("a key id, not a fingerprint", keyid, home, "full fingerprint"),
        ("a fingerprint with blanks", " ".join(re.findall("....", pub)), home, "full fingerprint"),
        ("an unknown key", "0" * 40, home, "no key 0000"),
        ("a public key without its secret key", public_only, home, "not its secret key"),
        ("a gpg-agent that cannot start", public_only, no_agent_home,
         "gpg cannot list the secret keys of " + no_agent_home + ": error running '/nonexistent/gpg-agent'"),
        ("an expired key", old, home, "has expired"),
        ("a revoked key", revoked, home, "is revoked"),
        ("a key that can only certify", cert_only, home, "no signing capability"),
        ("a passphrase no pinentry can ask for", locked, locked_home, "has a passphrase"),
        ("a passphrase with no terminal for the pinentry", tty_locked, tty_home, "has a passphrase, and gpg-agent has no pinentry"),
        ("a key that signs with a subkey", split, home, f"give its signing subkey's fingerprint: {split_sub}"),
        ("the signing subkey", split_sub, home, None),
        ("a good key of another keyring", pub, locked_home, "no key"),
    ):
        try:
            signing.check_key(fpr, env_of(key_home))
            got = None
        except signing.Refused as e:
            got = str(e)
        print(f"check_key, {what}: {got or 'can sign'}")
        if (want is None) != (got is None) or (want is not None and want not in got):
            fail(f"check_key, {what}: {got!r}, not {want!r}")
    for value, want in ((None, None), ("", "full fingerprint"), (pub.lower(), pub)):
        e = dict(env)
        e.pop("MESES_SIGNING_KEY", None)
        if value is not None:
            e["MESES_SIGNING_KEY"] = value
        try:
            got = signing.release_key(e)
        except signing.Refused as r:
            got = str(r)
        if (want is None and got is not None) or (want is not None and (got is None or want not in got)):
            fail(f"release_key with MESES_SIGNING_KEY={value!r}: {got!r}")

    # verify: each case is a release folder made from the fixture.
    def put(folder, source, name="SHA256SUMS.asc"):
        shutil.copy(os.path.join(sigs, source), os.path.join(folder, name))

    def tampered_body(folder):
        # Another signature value, with the armor's checksum left out, as
        # one who forges it would: gpgv gets to the signature itself.
        text = read(os.path.join(sigs, "pub.asc")).decode()
        body = "".join(l for l in text.split("\n")[2:] if l and not l.startswith(("=", "-")))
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
        evil = b"evil bytes\n"
        write(os.path.join(folder, "meses-evil"), evil)
        with open(os.path.join(folder, "SHA256SUMS"), "ab") as f:
            f.write(subprocess.run(["sha256sum", "meses-evil"], cwd=folder, capture_output=True).stdout)

    def listed(folder, source):
        shutil.copy(source, os.path.join(folder, "SHA256SUMS"))

    def rm(folder, *names):
        for n in names:
            os.unlink(os.path.join(folder, n))

    pub_line = f'good: SHA256SUMS.asc: {pub} "Publisher <release@example.org>"'
    control = "SHA256SUMS.\x1b[2J\r.asc"
    cases = (
        # what, change to the fixture, keyring, exit status, lines
        ("a good signature", lambda d: put(d, "pub.asc"), keyring, 0,
         [pub_line, "meses_1.0_amd64.deb: ok", "is verified: SHA256SUMS has 1 good signature, the 4 artifacts"]),
        ("a tampered SHA256SUMS", lambda d: (put(d, "pub.asc"), tampered_list(d)), keyring, 1,
         ["bad: SHA256SUMS.asc: ", "1 bad signature"]),
        ("a tampered signature", lambda d: tampered_body(d), keyring, 1, ["bad: SHA256SUMS.asc: "]),
        ("a signature broken in its armor", lambda d: tampered_armor(d), keyring, 1,
         ["not a signature: SHA256SUMS.asc: gpgv finds no OpenPGP signature"]),
        ("a signature by a key not in the keyring", lambda d: put(d, "stranger.asc"), keyring, 1,
         [f"unknown key: SHA256SUMS.asc: {stranger}: made by a key that {keyring} does not hold",
          "no good signature by a key of"]),
        ("a rebuilder the keyring lacks, beside the publisher",
         lambda d: (put(d, "pub.asc"), put(d, "stranger.asc", "SHA256SUMS.s.asc")), keyring, 0,
         [pub_line, f"unknown key: SHA256SUMS.s.asc: {stranger}"]),
        ("a good signature and one the keyring lacks, in one file", lambda d: put(d, "pub-and-stranger.sig"),
         keyring, 0, [pub_line, f"unknown key: SHA256SUMS.asc: {stranger}", "1 good signature"]),
        ("an expired key", lambda d: put(d, "old.asc"), keyring, 1,
         [f'expired key: SHA256SUMS.asc: {old} "Old <old@example.org>": made by a key that has expired']),
        ("a revoked key", lambda d: put(d, "revoked.asc"), keyring, 1,
         [f'revoked key: SHA256SUMS.asc: {revoked} "Revoked <r@example.org>"']),
        ("a signature by a signing subkey", lambda d: put(d, "split.asc"), keyring, 0,
         [f'good: SHA256SUMS.asc: {split} "Split <split@example.org>"']),
        ("a signature of another file", lambda d: put(d, "buildinfo.asc"), keyring, 1,
         [f'bad: SHA256SUMS.asc: {pub[-16:]} "Publisher <release@example.org>"']),
        ("a signed message, not a detached signature", lambda d: put(d, "message.asc"), keyring, 1,
         ["not a signature: SHA256SUMS.asc: "]),
        ("garbage in an .asc", lambda d: write(os.path.join(d, "SHA256SUMS.asc"), b"garbage\n"), keyring, 1,
         ["not a signature: SHA256SUMS.asc: gpgv finds no OpenPGP signature in it"]),
        ("two rebuilders who agree",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "b.asc", "SHA256SUMS.b.asc")),
         keyring, 0,
         [pub_line, f'good: SHA256SUMS.a.asc: {reb_a} "Rebuilder A', f'good: SHA256SUMS.b.asc: {reb_b} "Rebuilder B',
          "3 good signatures"]),
        ("and one whose list differs",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "other.asc", "SHA256SUMS.b.asc")),
         keyring, 1, [f'bad: SHA256SUMS.b.asc: {reb_b[-16:]} "Rebuilder B']),
        ("a mismatching artifact",
         lambda d: (put(d, "pub.asc"), write(os.path.join(d, "meses_1.0_amd64.deb"), b"other\n")), keyring, 1,
         ["meses_1.0_amd64.deb: corrupt: its bytes do not have the checksum", "1 artifact or line"]),
        ("an artifact that is a symlink to /dev/zero",
         lambda d: (put(d, "pub.asc"), rm(d, "meses-1.0.tar.gz"), os.symlink("/dev/zero", os.path.join(d, "meses-1.0.tar.gz"))),
         keyring, 1, ["meses-1.0.tar.gz: not a regular file: a symlink"]),
        ("an artifact that is a FIFO",
         lambda d: (put(d, "pub.asc"), rm(d, "meses-1.0.tar.gz"), os.mkfifo(os.path.join(d, "meses-1.0.tar.gz"))),
         keyring, 1, ["meses-1.0.tar.gz: not a regular file: a FIFO"]),
        ("a signed list that names a file outside the folder",
         lambda d: (listed(d, outside), put(d, "outside.asc")), keyring, 1,
         ["SHA256SUMS line 5 names ../escape, which is not a file of a release"]),
        ("only the list and its signature", lambda d: (put(d, "pub.asc"), rm(d, *artifacts)), keyring, 0,
         ["none of the 4 artifacts it lists is there"]),
        ("no .asc at all", lambda d: None, keyring, 1, ["no signature of SHA256SUMS"]),
        ("a huge .asc", lambda d: (put(d, "pub.asc"), write(os.path.join(d, "SHA256SUMS.x.asc"), b"A" * (1 << 20))),
         keyring, 1, ["not a signature: SHA256SUMS.x.asc: over 65536 bytes"]),
        ("a FIFO named SHA256SUMS.x.asc", lambda d: (put(d, "pub.asc"), os.mkfifo(os.path.join(d, "SHA256SUMS.x.asc"))),
         keyring, 1, ["not a signature: SHA256SUMS.x.asc: a FIFO"]),
        ("an .asc that is a symlink to /dev/zero",
         lambda d: (put(d, "pub.asc"), os.symlink("/dev/zero", os.path.join(d, "SHA256SUMS.x.asc"))),
         keyring, 1, ["not a signature: SHA256SUMS.x.asc: a symlink"]),
        ("a name with control characters",
         lambda d: (put(d, "pub.asc"), write(os.path.join(d, control), b"x")), keyring, 1,
         ["not a signature: SHA256SUMS.\\x1b[2J\\x0d.asc: "]),
        ("a missing keyring", lambda d: put(d, "pub.asc"), os.path.join(top, "missing.gpg"), 2,
         ["could not be verified: the keyring"]),
        ("a keyring that is a folder", lambda d: put(d, "pub.asc"), top, 2, ["is a folder"]),
        ("an armored key as the keyring", lambda d: put(d, "pub.asc"), armored, 2, ["gpg --dearmor"]),
        ("a keyring that is no keyring", lambda d: put(d, "pub.asc"), sums_path, 2, ["not an OpenPGP keyring"]),
        ("a secret key export as the keyring", lambda d: put(d, "pub.asc"), secret_ring, 2,
         [f"the keyring {secret_ring} holds secret keys, not public ones: export the public key with gpg --export"]),
        ("a keyring of keys and junk", lambda d: put(d, "pub.asc"), junk_ring, 2,
         [f"the keyring {junk_ring} is not an OpenPGP keyring: after a key"]),
        ("no SHA256SUMS", lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS")), keyring, 2, ["has no SHA256SUMS"]),
        ("SHA256SUMS a symlink",
         lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS"), os.symlink(sums_path, os.path.join(d, "SHA256SUMS"))),
         keyring, 2, ["SHA256SUMS is a symlink"]),
    )
    outputs = []
    for n, (what, change, ring, want_status, want_lines) in enumerate(cases):
        folder = os.path.join(top, f"case{n}")
        shutil.copytree(release, folder)
        change(folder)
        status, said = captured(verify.verify, folder, ring, "DIR")
        outputs.append(folder)
        print(f"== {what} (exit status {status})")
        print("".join(f"  {line}\n" for line in said.splitlines()), end="")
        if status != want_status:
            fail(f"verify, {what}: exit status {status}, not {want_status}")
        for line in want_lines:
            if line not in said:
                fail(f"verify, {what}: no line with {line!r}")
        if re.search(r"[\x00-\x08\x0b-\x1f\x7f]", said):
            fail(f"verify, {what}: a control character in its output")

    # A TMPDIR that is set but unusable is said, not silently left for /tmp.
    gone = os.path.join(top, "no-such-tmp")
    saved_tmpdir = os.environ.get("TMPDIR")
    os.environ["TMPDIR"] = gone
    try:
        status, said = captured(verify.verify, os.path.join(top, "case0"), keyring, "DIR")
        try:
            signing.check_key(pub, env)
            refused = None
        except signing.Refused as e:
            refused = str(e)
    finally:
        if saved_tmpdir is None:
            del os.environ["TMPDIR"]
        else:
            os.environ["TMPDIR"] = saved_tmpdir
    print(f"verify with TMPDIR {gone}: {said.strip()}\ncheck_key with it: {refused}")
    if status != 2 or gone not in said:
        fail(f"verify with an unusable TMPDIR: exit status {status}: {said!r}")
    if refused is None or gone not in refused:
        fail(f"check_key with an unusable TMPDIR: {refused!r}")

    # The front, tools/release, in a tree of its programs alone that git
    # cannot read: whatever gets past the signatures and the key stops
    # there, before a build.
    tree = os.path.join(runnable, "tree")
    shutil.copytree(os.path.join(sys.argv[1], "tools"), os.path.join(tree, "tools"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(os.path.join(tree, "packaging"))
    write(os.path.join(tree, "packaging", "commit"), b"$Format:%H %ct$\n")
    # Who changes a release's SHA256SUMS once its signatures are verified,
    # before it is read to be compared: here the tree's verify does, for
    # the folder of that name.
    with open(os.path.join(tree, "tools", "meses_release", "verify.py"), "a") as f:
        f.write("\n\n_verified = verify\n\n\ndef verify(folder, *rest):\n"
                "    status = _verified(folder, *rest)\n"
                "    if os.path.basename(folder) == 'swapped':\n"
                "        with open(os.path.join(folder, 'SHA256SUMS'), 'ab') as f:\n"
                "            f.write(b'0' * 64 + b'  meses-swapped\\n')\n"
                "    return status\n")
    swapped = os.path.join(top, "swapped")
    shutil.copytree(os.path.join(top, "case0"), swapped)
    write(os.path.join(tree, "CMakeLists.txt"), b"project(meses\n    VERSION 1.0\n    LANGUAGES CXX)\n")
    front_env = {k: v for k, v in env.items()
                 if k not in ("MESES_SIGNING_KEY", "SOURCE_DATE_EPOCH", "MESES_MAINTAINER")}
    front_env.update(GIT_CEILING_DIRECTORIES=runnable, LC_ALL="C")
    good, bad = os.path.join(top, "case0"), os.path.join(top, "case1")
    not_git = "not a git repository"
    for what, key, args, want_status, want_lines, unwanted in (
        ("a revoked MESES_SIGNING_KEY", revoked, [], 2,
         [f"tools/release: cannot sign with MESES_SIGNING_KEY: the key {revoked} is revoked"], not_git),
        ("a MESES_SIGNING_KEY that is no fingerprint", keyid, [], 2,
         ["tools/release: cannot sign with MESES_SIGNING_KEY: MESES_SIGNING_KEY is"], not_git),
        ("a MESES_SIGNING_KEY that can sign", pub, [], 2, [not_git], "cannot sign"),
        ("--verify of a good release", None, ["--verify", good, "--keyring", keyring], 0,
         [pub_line, f"tools/release: the release in {good} is verified"], None),
        ("--verify of a tampered release", None, ["--verify", bad, "--keyring", keyring], 1,
         ["bad: SHA256SUMS.asc: ", f"tools/release: the release in {bad} is not verified"], None),
        ("--verify with a missing keyring", None, ["--verify", good, "--keyring", "missing.gpg"], 2,
         [f"tools/release: the release in {good} could not be verified: the keyring missing.gpg"], None),
        ("--check --keyring of a tampered release", None, ["--check", bad, "--keyring", keyring], 1,
         ["bad: SHA256SUMS.asc: ", f"tools/release: the release in {bad} is not checked, since it is not verified"],
         "lacks its Version"),
        ("--check --keyring with a missing keyring", pub, ["--check", good, "--keyring", "missing.gpg"], 2,
         ["could not be verified: the keyring", "is not checked, since it is not verified"], "cannot sign"),
        ("--check --keyring of a release whose list changes once verified", None,
         ["--check", swapped, "--keyring", keyring], 2,
         [f"tools/release: the release in {swapped} is verified",
          f"tools/release: {swapped}/SHA256SUMS changed while it was checked"], "lacks its Version"),
        ("--check --keyring of a good release, read on", None, ["--check", good, "--keyring", keyring], 2,
         [f"tools/release: the release in {good} is verified", "lacks its Version"], "not checked"),
    ):
        run_env = dict(front_env, MESES_SIGNING_KEY=key) if key else front_env
        r = subprocess.run([os.path.join(tree, "tools", "release")] + args, cwd=top, env=run_env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           errors="replace")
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

    # No secret key reached what a release or a check leaves.
    for folder in outputs + [sigs, release] + [os.path.join(top, f"attestation-{n}") for n in "ab"]:
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path) and b"PRIVATE KEY" in read(path):
                fail(f"{path} holds a private key block")


try:
    main()
finally:
    cleanup()
if os.path.exists(top):
    fail(f"{top} is still there")
print(f"{'FAIL' if failed else 'PASS'}: {len(failed)} failed checks")
sys.exit(1 if failed else 0)
