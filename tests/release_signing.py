#!/usr/bin/python3
# Signed releases: the trial of the key that runs before a release is
# built, the signature of SHA256SUMS, a rebuilder's attestation, and the
# verdicts of --verify on the fixture release, each case a row of a table.  Every key
# is made here, in gpg homes of this test's own in TMPDIR, which are removed
# at the end with the gpg-agents they started.  Each case's output is
# printed, so that the verbose log shows what a user sees.
# usage: release_signing.py
import base64
import os
import re
import shutil
import subprocess
import sys
import time
import types

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import (BUILT, DEB, INFO, SOURCE_ARCHIVE, V, GpgHomes, as_user, end, fail, path, read,  # noqa: E402
                             relative, release, run, scratch, sign, skip, tree, write)

for tool, package in (("gpg", "gnupg"), ("gpgconf", "gnupg"), ("gpgv", "gpgv"), ("sqv", "sqv"), ("sha256sum", "coreutils")):
    if shutil.which(tool) is None:
        skip(f"{tool} is missing: it is in Debian's package {package}")
from meses_release import check, signing, verify  # noqa: E402


gnupg = GpgHomes("ms.")
top = gnupg.top
# What the test runs, the front's tree, is in the build tree.
runnable = scratch()


def gpg(home, *args, faked=None, check=True, input=None):
    argv = ["gpg", "--batch", "--quiet"]
    if faked:
        argv += ["--faked-system-time", f"{faked}!"]
    r = subprocess.run(argv + list(args), env=dict(os.environ, GNUPGHOME=home), capture_output=True, input=input)
    if check and r.returncode != 0:
        raise RuntimeError(f"gpg {' '.join(args)} failed: {r.stderr.decode(errors='replace')}")
    return r


def new_key(home, uid, usage="sign", passphrase="", faked=None, expiry="1d"):
    gpg(home, "--pinentry-mode", "loopback", "--passphrase", passphrase,
        "--quick-gen-key", uid, "ed25519", usage, expiry, faked=faked)
    listing = gpg(home, "--with-colons", "--list-secret-keys", "=" + uid).stdout.decode()
    return re.search(r"^fpr:+([0-9A-F]+):", listing, re.M).group(1)


def env_of(home):
    return dict(os.environ, GNUPGHOME=home)


def gpgv(keyring, asc, data):
    r = subprocess.run(["gpgv", "--status-fd", "1", "--keyring", keyring, asc, data], capture_output=True)
    return r.returncode == 0 and b"[GNUPG:] GOODSIG " in r.stdout


def captured(name, body, want, lines=(), home=None, cwd=None, watch=()):
    """BODY(a temporary folder) run as tools/release runs its steps, with
    gpg's home HOME, by the shared runner."""
    env = dict(os.environ, GNUPGHOME=home) if home else None
    return run(name, body, want, lines, cwd=cwd, env=env, watch=watch, scratch=runnable)


def cleanup():
    gnupg.close()
    shutil.rmtree(runnable, ignore_errors=True)


def main():
    home = gnupg.home("h")
    # A key with a passphrase, in a home whose gpg-agent has no pinentry.
    locked_home = gnupg.home("p", "pinentry-program /nonexistent/pinentry\n")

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
    conf_home = gnupg.home("c")
    conf_key = new_key(conf_home, "Configured <conf@example.org>")
    write(os.path.join(conf_home, "gpg.conf"),
          b"textmode\ndigest-algo SHA1\npersonal-digest-preferences SHA1\ndefault-sig-expire 1d\n"
          b"sig-notation note@example.org=x\n")

    # The fixture release, unsigned.
    fixture = path(top, "release")
    release(fixture)
    artifacts = sorted(n for n in os.listdir(fixture) if n.startswith("meses"))
    sums_path = path(fixture, "SHA256SUMS")
    sums = read(sums_path)
    sigs = path(top, "sigs")
    os.mkdir(sigs)

    def sig(name, fpr, of=sums_path, key_home=home):
        out = path(sigs, name)
        captured(f"signing.sign by {fpr} of {os.path.basename(of)}",
                 lambda tmp: signing.sign(fpr, of, tmp, out), 0, home=key_home)
        return out

    # sign_release: dist/SHA256SUMS.asc, readable by all whatever the umask, nothing else changed.
    before = {n: read(path(fixture, n)) for n in os.listdir(fixture)}
    old_umask = os.umask(0o077)
    try:
        captured("sign_release with a key", lambda tmp: signing.sign_release(fixture, pub, tmp), 0,
                 f"SHA256SUMS.asc is the signature of {fixture}/SHA256SUMS by {pub}", home)
    finally:
        os.umask(old_umask)
    shutil.move(path(fixture, "SHA256SUMS.asc"), path(sigs, "pub.asc"))
    if {n: read(path(fixture, n)) for n in os.listdir(fixture)} != before:
        fail("signing the release changed a file of it")
    if os.stat(path(sigs, "pub.asc")).st_mode & 0o777 != 0o644:
        fail("the signature is not readable by all with umask 077")
    captured("sign_release with no key", lambda tmp: signing.sign_release(fixture, None, tmp), 0,
             "the release is unsigned", home, watch=[fixture])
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
    sig("buildinfo.asc", pub, path(fixture, INFO))
    sign(sigs, old, home, "old.asc", sums_path, ["--faked-system-time", f"{old_time + 60}!"])
    gpg(home, "--armor", "--sign", "--local-user", pub + "!", "--output", path(sigs, "message.asc"), sums_path)
    sign(sigs, pub, home, "sha1.asc", sums_path, ["--digest-algo", "SHA1"])
    sign(sigs, pub, home, "md5.asc", sums_path, ["--digest-algo", "MD5", "--allow-weak-digest-algos"])
    # A rebuilder whose list differs: one artifact of other bytes.
    other = os.path.join(top, "other-SHA256SUMS")
    write(other, re.sub(rb"^[0-9a-f]{8}", b"00000000", sums, count=1))
    sig("other.asc", reb_b, other)
    # Signed lists that check nothing, or a file outside the folder.
    hostname = subprocess.run(["sha256sum", "--tag", "/etc/hostname"], capture_output=True, check=True).stdout
    lists = {"outside": sums + b"0" * 64 + b"  ../escape\n", "empty": b"", "comments": b"# nothing\n",
             "upper": sums.replace(b"meses", b"MESES"), "hostname": hostname.replace(b"SHA256 (", b"SHA256(").replace(b") = ", b")= "),
             "stdin": subprocess.run(["sha256sum", "-"], input=b"", capture_output=True, check=True).stdout,
             "backslash": sums.replace(f"  {DEB}".encode(), f"  \\{DEB}".encode()),
             "sha512": sums + subprocess.run(["sha512sum", "--tag", DEB], cwd=fixture, capture_output=True,
                                             check=True).stdout}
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
    extensions()
    lasting = new_key(home, "Lasting <lasting@example.org>", expiry="2y")
    publishing(home, {"pub": pub, "lasting": lasting, "stranger": stranger, "split": split, "split_sub": split_sub,
                      "old": old, "revoked": revoked, "elsewhere": public_only})

    # The attestation: the list checked, byte for byte, and the rebuilder's
    # signature of it, only for a release reproduced line by line.
    theirs = types.SimpleNamespace(sums=sums, folder=fixture)
    publish = "publish it beside that release as SHA256SUMS.YOURNAME.asc, YOURNAME your key's name in"
    for fpr, name in ((reb_a, "a"), (reb_b, "b")):
        out = path(top, f"attestation-{name}")
        write(path(out, "dist", "SHA256SUMS"), sums)
        captured(f"an attestation by rebuilder {name.upper()}",
                 lambda tmp: check.attest(0, theirs, fpr, "their-release", True, tmp), 0,
                 ("their-release", publish), home, out)
        out = path(out, "dist", "attestation")
        if read(path(out, "SHA256SUMS")) != sums:
            fail("the attestation's SHA256SUMS is not the release's")
        if not gpgv(keyring, path(out, "SHA256SUMS.asc"), sums_path):
            fail("the attestation's signature does not verify against the release's SHA256SUMS")
        shutil.copy(path(out, "SHA256SUMS.asc"), path(sigs, f"{name}.asc"))
    # A key that cannot sign leaves no list without its signature; and none
    # is written for a release not reproduced, or not wholly checked, or
    # whose list is not the one made here, though it lists the same files.
    for what, status, key, checkout, made, words in (
        ("a revoked key", 0, revoked, True, sums, "cannot sign with MESES_SIGNING_KEY"),
        ("verdict 1, in a checkout", 1, reb_a, True, sums, "it is not reproduced"),
        ("verdict 0, not in a checkout", 0, reb_a, False, sums, "its source archive is not made here"),
        ("verdict 0, a list made here of other bytes", 0, reb_a, True, sums + sums.splitlines(keepends=True)[0],
         "its SHA256SUMS is not byte for byte the dist/SHA256SUMS made here"),
    ):
        out = path(top, f"withheld-{len(os.listdir(top))}")
        write(path(out, "dist", "SHA256SUMS"), made)
        captured(f"an attestation after {what}",
                 lambda tmp: check.attest(status, theirs, key, "their-release", checkout, tmp),
                 2 if key == revoked else status, words, home, out, watch=[out])

    folders = verifications(fixture, sigs, keyring, armored, sums_path, artifacts, pub, reb_a, reb_b, split, stranger, old, revoked)
    front(home, keyring, pub, revoked, folders["a good signature"], folders["a tampered SHA256SUMS"])

    # No secret key reached what a release or a check leaves.
    for folder in list(folders.values()) + [sigs, fixture] + [path(top, f"attestation-{n}", "dist", "attestation")
                                                             for n in "ab"]:
        for name in os.listdir(folder):
            p = path(folder, name)
            if os.path.isfile(p) and not os.path.islink(p) and b"PRIVATE KEY" in read(p):
                fail(f"{p} holds a private key block")


def trials(home, locked_home, pub, cert_only, old, revoked, locked, public_only, split, split_sub):
    """The trial signature before a build: each key that cannot sign now is
    refused, with gpg's own last line for why."""
    for what, fpr, key_home, want, why in (
        ("a good key", pub, home, 0, ""),
        ("a good key, in lower case", pub.lower(), home, 0, ""),
        ("a key id, not a fingerprint", pub[-16:], home, 2, "it must be the full fingerprint"),
        ("a fingerprint with blanks", " ".join(re.findall("....", pub)), home, 2, "it must be the full fingerprint"),
        ("an empty value", "", home, 2, "it must be the full fingerprint"),
        ("an unknown key", "0" * 40, home, 2, "No secret key"),
        ("a public key without its secret key", public_only, home, 2, "No secret key"),
        ("an expired key", old, home, 2, f"the key {old} expired on "),
        ("a revoked key", revoked, home, 2, f"the key {revoked} is revoked in your keyring"),
        ("a key that can only certify", cert_only, home, 2, "gpg: "),
        ("a passphrase no pinentry can ask for", locked, locked_home, 2, "gpg: "),
        ("a primary key that does not sign, with a signing subkey", split, home, 2, "gpg: "),
        ("the signing subkey", split_sub, home, 0, ""),
        ("a good key of another keyring", pub, locked_home, 2, "No secret key"),
    ):
        _, said = captured(f"trial, {what}", lambda tmp: signing.trial(fpr, tmp) and None, want, (), key_home)
        if why not in (said.splitlines() or [""])[-1]:
            fail(f"trial, {what}: its last line does not say {why!r}")


def extensions():
    """The command that the refusal of an expired key gives, for a primary key and for a signing
    subkey, moves that key's expiry two years on, 730 days as gpg counts 2y, from the one it had,
    days ago, as gpg lists it before and after: not from the day it runs."""
    home = gnupg.home("x")
    past = int(time.time()) - 3 * 86400
    gone = new_key(home, "Gone <gone@example.org>", faked=past)
    split = new_key(home, "Split Gone <split-gone@example.org>", usage="cert", faked=past, expiry="3y")
    gpg(home, "--pinentry-mode", "loopback", "--passphrase", "", "--quick-add-key", split, "ed25519", "sign", "1d",
        faked=past)
    _, _, before, _ = signing.keys(["--list-keys"], home)
    sub = next(fpr for fpr, (_, _, primary) in before.items() if primary == split != fpr)
    for what, fpr in (("a primary key", gone), ("a signing subkey", sub)):
        validity, expiry, primary = before[fpr]
        why = signing.unusable(fpr, validity, expiry, primary, "") or ""
        command = re.search(r"extend it with gpg (--quick-set-expire \S+ \S+(?: [0-9A-F]{40})?) and ", why)
        if not command:
            fail(f"the refusal of {what} that expired names no gpg --quick-set-expire: {why}")
        gpg(home, "--pinentry-mode", "loopback", "--passphrase", "", *command.group(1).split())
        after = signing.keys(["--list-keys"], home)[2][fpr][1]
        print(f"== extension of {what}: gpg {command.group(1)}: from {signing.when(expiry)} to {signing.when(after)}")
        if after - expiry != 730 * 86400:
            fail(f"gpg {command.group(1)} moved the expiry of {what} by {after - expiry} s, not 730 days")


def verifications(fixture, sigs, keyring, armored, sums_path, artifacts, pub, reb_a, reb_b, split, stranger, old, revoked):
    """--verify on copies of the fixture release, each changed one way."""
    def put(folder, source, name="SHA256SUMS.asc"):
        shutil.copy(os.path.join(sigs, source), os.path.join(folder, name))

    def tampered_body(folder):
        # Another signature value, with the armor's checksum left out, as
        # one who forges it would: sqv gets to the signature itself.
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

    # A second for a FIFO's writer, not the ten that a user's pipe has.
    verify.KEYRING_SECONDS = 1
    fifo = path(top, "keyring.fifo")
    os.mkfifo(fifo)
    good = f"good: SHA256SUMS.asc: by {pub}"
    control = "SHA256SUMS.\x1b[2J\r.asc"
    verified = f"is verified: SHA256SUMS has good signatures by 1 key of KEYRING, and {BUILT} artifacts, the source " \
        "archive and the buildinfo there have the checksums that it lists"
    cases = (
        # what, change to the fixture, keyring, exit status, lines
        ("a good signature", lambda d: put(d, "pub.asc"), keyring, 0, [good, verified]),
        ("a tampered SHA256SUMS", lambda d: (put(d, "pub.asc"), tampered_list(d)), keyring, 1,
         ["bad: SHA256SUMS.asc: Verifying signature: Message has been manipulated", "1 bad signature"]),
        ("a tampered signature", tampered_body, keyring, 1, ["bad: SHA256SUMS.asc: "]),
        # Where the byte falls, sqv finds another signature, or one by another key.
        ("a signature broken in its armor", tampered_armor, keyring, 1, [": SHA256SUMS.asc: ", "is not verified"]),
        ("a signature by a key not in the keyring", lambda d: put(d, "stranger.asc"), keyring, 1,
         [f"not counted: SHA256SUMS.asc: Missing key {stranger}, which is needed", "no good signature by a key of KEYRING"]),
        ("a rebuilder the keyring lacks, beside the publisher",
         lambda d: (put(d, "pub.asc"), put(d, "stranger.asc", "SHA256SUMS.s.asc")), keyring, 0,
         [good, f"not counted: SHA256SUMS.s.asc: Missing key {stranger}", verified]),
        ("a good signature and one the keyring lacks, in one file", lambda d: put(d, "pub-and-stranger.sig"),
         keyring, 0, [good, verified]),
        # Made while the key was valid, as sqv and apt judge it.
        ("a key expired since it signed", lambda d: put(d, "old.asc"), keyring, 0, [f"good: SHA256SUMS.asc: by {old}"]),
        ("a revoked key", lambda d: put(d, "revoked.asc"), keyring, 1,
         [f'bad: SHA256SUMS.asc: Signing key on {revoked} is bad: Invalid key: "certificate is revoked"']),
        ("a signature made with SHA-1", lambda d: put(d, "sha1.asc"), keyring, 1,
         ["bad: SHA256SUMS.asc: Verifying signature: Policy rejected", "because: SHA1 is not considered secure"]),
        ("a signature made with MD5", lambda d: put(d, "md5.asc"), keyring, 1,
         ["because: MD5 is not considered secure", "no good signature by a key of KEYRING"]),
        ("a signature by a signing subkey", lambda d: put(d, "split.asc"), keyring, 0, [f"good: SHA256SUMS.asc: by {split}"]),
        ("a signature of another file", lambda d: put(d, "buildinfo.asc"), keyring, 1,
         ["bad: SHA256SUMS.asc: Verifying signature: Message has been manipulated"]),
        ("a signed message, not a detached signature", lambda d: put(d, "message.asc"), keyring, 1,
         ["bad: SHA256SUMS.asc: Error: Malformed Message: Expected signature, got Compressed Data Packet"]),
        ("garbage in an .asc", lambda d: write(os.path.join(d, "SHA256SUMS.asc"), b"garbage\n"), keyring, 1,
         ["bad: SHA256SUMS.asc: Error: Reading", "EOF"]),
        ("two rebuilders who agree",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "b.asc", "SHA256SUMS.b.asc")),
         keyring, 0, [good, f"good: SHA256SUMS.a.asc: by {reb_a}", f"good: SHA256SUMS.b.asc: by {reb_b}",
                      "good signatures by 3 keys of KEYRING"]),
        ("one signature under three names",
         lambda d: (put(d, "pub.asc"), put(d, "pub.asc", "SHA256SUMS.alice.asc"), put(d, "pub.asc", "SHA256SUMS.bob.asc")),
         keyring, 0, [verified]),
        ("and one rebuilder whose list differs",
         lambda d: (put(d, "pub.asc"), put(d, "a.asc", "SHA256SUMS.a.asc"), put(d, "other.asc", "SHA256SUMS.b.asc")),
         keyring, 1, ["bad: SHA256SUMS.b.asc: Verifying signature: Message has been manipulated"]),
        ("a mismatching artifact",
         lambda d: (put(d, "pub.asc"), write(path(d, DEB), b"other\n")), keyring, 1,
         [f"corrupt: {DEB}: its bytes do not have the checksum", "1 file or line that does not match"]),
        ("a package of another version beside the release",
         lambda d: (put(d, "pub.asc"), write(os.path.join(d, "meses_1.0.1_amd64.deb"), b"other\n")), keyring, 1,
         ["not listed: meses_1.0.1_amd64.deb: it is there, but SHA256SUMS does not list it"]),
        ("an artifact that is a symlink to /dev/zero",
         lambda d: (put(d, "pub.asc"), rm(d, SOURCE_ARCHIVE), os.symlink("/dev/zero", path(d, SOURCE_ARCHIVE))),
         keyring, 1, [f"not a regular file: {SOURCE_ARCHIVE}"]),
        ("an artifact that is a FIFO",
         lambda d: (put(d, "pub.asc"), rm(d, SOURCE_ARCHIVE), os.mkfifo(path(d, SOURCE_ARCHIVE))),
         keyring, 1, [f"not a regular file: {SOURCE_ARCHIVE}"]),
        ("a signed list that names a file outside the folder", lambda d: signed_list(d, "outside"), keyring, 1,
         [f"SHA256SUMS line {BUILT + 3} is not in the form that tools/release writes: " + "0" * 64 + "  ../escape"]),
        ("a signed list that is empty", lambda d: signed_list(d, "empty"), keyring, 1,
         [f"not listed: {DEB}: it is there", "none was checked"]),
        ("a signed list of comments", lambda d: signed_list(d, "comments"), keyring, 1, ["none was checked"]),
        ("a signed list that names a file outside in the tag form", lambda d: signed_list(d, "hostname"), keyring, 1,
         ["SHA256SUMS line 1 is not in the form that tools/release writes: SHA256(/etc/hostname)= ",
          "none was checked"]),
        ("a signed list that names standard input", lambda d: signed_list(d, "stdin"), keyring, 1,
         ["none was checked"]),
        ("a signed list of names in another case", lambda d: signed_list(d, "upper"), keyring, 1,
         ["is not in the form that tools/release writes: ", "is not verified"]),
        ("a signed list that names \\" + DEB + ", the folder's one of other bytes",
         lambda d: (signed_list(d, "backslash"), write(path(d, DEB), b"EVIL")), keyring, 1,
         ["is not in the form that tools/release writes: ", f"  \\\\{DEB}", "is not verified"]),
        ("a file the list does not name, not a meses one",
         lambda d: (put(d, "pub.asc"), write(path(d, "install.sh"), b"x")), keyring, 1,
         ["not listed: install.sh: it is there, but SHA256SUMS does not list it", "is not verified"]),
        # Each count agrees with its number.
        ("one artifact there", lambda d: (put(d, "pub.asc"), rm(d, *(a for a in artifacts if a != DEB))), keyring, 0,
         ["SHA256SUMS has good signatures by 1 key of KEYRING, and 1 artifact there has the checksum that it lists"]),
        ("the buildinfo alone there", lambda d: (put(d, "pub.asc"), rm(d, *(a for a in artifacts if a != INFO))),
         keyring, 0, ["of KEYRING, and the buildinfo there has the checksum that it lists"]),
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
        ("an armored key as the keyring, which sqv reads", lambda d: put(d, "pub.asc"), armored, 0, [good, verified]),
        ("an empty keyring", lambda d: put(d, "pub.asc"), os.devnull, 2, ["the keyring KEYRING holds no key"]),
        ("a keyring that is a FIFO no one writes", lambda d: put(d, "pub.asc"), fifo, 2,
         [f"the keyring KEYRING had no end within {verify.KEYRING_SECONDS} s"]),
        ("a keyring that has no end", lambda d: put(d, "pub.asc"), "/dev/zero", 2,
         ["the keyring KEYRING holds more than 64 MiB"]),
        ("a keyring that is no keyring", lambda d: put(d, "pub.asc"), sums_path, 2, ["cannot use the keyring KEYRING: Error: Failed to parse keyring"]),
        ("no SHA256SUMS", lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS")), keyring, 2, ["DIR has no SHA256SUMS"]),
        ("SHA256SUMS a symlink",
         lambda d: (put(d, "pub.asc"), rm(d, "SHA256SUMS"), os.symlink(sums_path, os.path.join(d, "SHA256SUMS"))),
         keyring, 2, ["DIR/SHA256SUMS is not a regular file"]),
    )
    folders = {}
    for n, (what, change, ring, want_status, want_lines) in enumerate(cases):
        folder = folders[what] = path(top, f"case{n}")
        shutil.copytree(fixture, folder)
        change(folder)
        captured(f"verify, {what}", lambda tmp: verify.verify(check.copy(folder, path(tmp, "theirs"), "DIR"),
                                                              ring, "KEYRING", "DIR"),
                 want_status, want_lines, watch=[folder])
    # The verdict is the same whatever TMPDIR's name, one that sha256sum
    # would quote or escape in a path too.
    odd = path(runnable, "caf\u00e9 $[x")
    os.mkdir(odd)
    for where in (runnable, odd):
        folder = path(top, f"sha512-{len(os.listdir(top))}")
        shutil.copytree(fixture, folder)
        signed_list(folder, "sha512")
        run(f"verify, a signed list with a SHA512 line, TMPDIR in {where}",
            lambda tmp: verify.verify(check.copy(folder, path(tmp, "theirs"), "DIR"), keyring, "KEYRING", "DIR"), 1,
            [f"SHA256SUMS line {BUILT + 3} is not in the form that tools/release writes: SHA512 ({DEB}) = "],
            watch=[folder], scratch=where)
    return folders


def publishing(home, k):
    """The key that signs a release is the one that its source publishes, or none where it
    publishes none, refused before a build in words that say what to do; whatever gets past
    it stops for want of cmake, which PATH lacks."""
    bin_ = path(top, "gpg-bin")
    os.mkdir(bin_)
    for tool in ("gpg", "gpgconf", "gpg-agent", "dpkg"):
        os.symlink(shutil.which(tool), path(bin_, tool))
    passed = "tools/release: cmake is missing"
    published = "packaging/keys/meses-release-key.asc"
    for what, keys, key, lines, unwanted, *away in (
        ("unsigned, with no key published", None, None, [passed], "warning"),
        ("signed, with no key published", None, "pub", ["this source publishes no key in packaging/keys/"], passed),
        ("signed by the published key", ["lasting"], "lasting", [passed], "warning"),
        ("unsigned, with a key published", ["lasting"], None,
         [f"in {published}, and its README accepts only a release signed by it: set MESES_SIGNING_KEY={k['lasting']}"],
         passed),
        ("signed by a key not the published one", ["lasting"], "stranger",
         [f"MESES_SIGNING_KEY is {k['stranger']}, not the key {k['lasting']} that {published} publishes"], passed),
        ("signed by a published key that expires in a day", ["pub"], "pub",
         [f"tools/release: warning: the key {k['pub']}, as {published} has it, expires on ", passed], ()),
        ("signed by the signing subkey of the published key", ["split"], "split_sub", [passed], ()),
        ("signed by an expired key", ["old"], "old", [f"the key {k['old']} expired on "], passed),
        ("signed by a key revoked in the signer's keyring too", ["revoked"], "revoked",
         [f"the key {k['revoked']} is revoked in your keyring"], passed),
        # HACKING.md's stolen key: the release that brings apt users the revocation.
        ("signed by a key revoked only as published", "revoked only", "lasting",
         [f"tools/release: the key {k['lasting']} is revoked, as {published} has it: this release carries the"
          " revocation to apt users, and nothing it signs verifies", passed], "warning"),
        ("two keys published", ["lasting", "stranger"], "lasting",
         [f"{published} must be one public key alone, as gpg --armor --export writes it, and gpg finds 2 keys"],
         passed),
        # Debian 13's sqv takes a secret key for a certificate, where gpg lists it as sec, not pub.
        ("a published key with a stranger's secret key in its armored block", "secret", "lasting",
         [f"{published} must be one public key alone, as gpg --armor --export writes it, and gpg finds 2 keys"],
         passed),
        ("the publisher's secret key published", "own secret", "lasting",
         [f"{published} must be one public key alone, as gpg --armor --export writes it, and it is not gpg's"
          f" export of {k['lasting']}"], passed),
        ("a published file that holds no key", [], "lasting",
         [f"{published} must be one public key alone, as gpg --armor --export writes it, and gpg finds 0 keys"],
         passed),
        ("a published key with its revocation appended, in a second armored block", "revocation", "lasting",
         [f"{published} must be one public key alone, as gpg --armor --export writes it, and it is not gpg's"
          f" export of {k['lasting']}"], passed),
        ("a published key that is a symlink", "symlink", "lasting",
         [f"{published} must be a regular file, as gpg --armor --export writes it"], passed),
        # Refused before the trial, which would ask for its passphrase, or find no secret.
        ("signed by a key not published, whose secret is elsewhere", ["lasting"], "elsewhere",
         [f"MESES_SIGNING_KEY is {k['elsewhere']}, not the key {k['lasting']}"], ("No secret key", passed)),
        # The caller's gpg home, named from the caller's folder, not from the tree.
        ("signed by the published key, GNUPGHOME relative", ["lasting"], "lasting", [passed], "warning",
         True),
    ):
        t = tree(path(runnable, f"published-{len(os.listdir(runnable))}"), commit="1" * 40)
        write(path(t, "build", "release.lock"), "")
        lasting = gpg(home, "--armor", "--export", k["lasting"]).stdout
        secret = ("--pinentry-mode", "loopback", "--passphrase", "")
        if keys == "revocation":
            rev = read(path(home, "openpgp-revocs.d", f"{k['lasting']}.rev")).replace(b"\n:-----", b"\n-----")
            write(path(t, published), lasting + rev)
        elif keys == "revoked only":
            write(path(t, published), revoked_only(home, k["lasting"]))
        elif keys == "own secret":
            write(path(t, published), gpg(home, *secret, "--armor", "--export-secret-keys", k["lasting"]).stdout)
        elif keys == "secret":
            write(path(top, "secret.gpg"), gpg(home, "--export", k["lasting"]).stdout
                  + gpg(home, *secret, "--export-secret-keys", k["stranger"]).stdout)
            armored = gpg(home, "--enarmor", "--output", "-", path(top, "secret.gpg")).stdout
            write(path(t, published), re.sub(rb"Comment: .*\n", b"", armored).replace(b"ARMORED FILE", b"PUBLIC KEY BLOCK"))
        elif keys == "symlink":
            write(path(t, "lasting.asc"), lasting)
            os.makedirs(path(t, "packaging", "keys"))
            os.symlink(path(t, "lasting.asc"), path(t, published))
        elif keys is not None:
            write(path(t, published), gpg(home, "--armor", "--export", *(k[n] for n in keys)).stdout
                  if keys else "no key\n")
        env = dict(env_of(home), PATH=bin_, LC_ALL="C")
        env.pop("MESES_SIGNING_KEY", None)
        env.update({"MESES_SIGNING_KEY": k[key]} if key else {})
        argv = [path(t, "tools", "release")]
        argv = relative(top, ["GNUPGHOME"], argv) if away else argv
        run(f"tools/release, {what}", argv, 2, lines, cwd=t, env=env, watch=[t], unwanted=unwanted, scratch=runnable)


def revoked_only(home, fpr):
    """FPR's public key with its revocation, as a gpg home of its own exports it, HOME's untouched."""
    other = gnupg.home(f"r{len(gnupg.homes)}")
    rev = read(path(home, "openpgp-revocs.d", f"{fpr}.rev")).replace(b"\n:-----", b"\n-----")
    gpg(other, "--import", input=gpg(home, "--export", fpr).stdout)
    gpg(other, "--import", input=rev)
    return gpg(other, "--armor", "--export", fpr).stdout


def ordinary_user(good, keyring, tool):
    """Copies of GOOD and KEYRING beside the tree, and whether an ordinary user reaches them
    and runs TOOL, which nobody does where the test runs as root in a folder closed to others."""
    os.chmod(runnable, 0o711)
    mine = path(runnable, "user")
    shutil.copytree(good, path(mine, "release"))
    shutil.copy(keyring, path(mine, "keyring.gpg"))
    probe = as_user(0o022, ["/bin/sh", "-c", 'test -r "$0" && test -x "$1" && test -w "$TMPDIR"',
                            path(mine, "keyring.gpg"), tool])
    users = subprocess.run(probe, env=dict(os.environ, TMPDIR=mine)).returncode == 0
    if not users:
        print(f"not run, as nobody cannot reach {runnable}: --verify by an ordinary user")
    return users, path(mine, "release"), path(mine, "keyring.gpg")


def front(home, keyring, pub, revoked, good, bad):
    """tools/release itself, in a tree of its programs alone that is an
    unpacked source archive: whatever gets past the signatures and the key
    stops at the release's version, before a build."""
    # Of another version than the release, so that a check that reads on
    # past the signatures stops there.
    front_tree = tree(path(runnable, "tree"), "2.0.0", commit="1" * 40)
    write(path(front_tree, "build", "release.lock"), "")
    front_env = {k: v for k, v in env_of(home).items()
                 if k not in ("MESES_SIGNING_KEY", "SOURCE_DATE_EPOCH", "MESES_MAINTAINER")}
    front_env.update(LC_ALL="C")
    other = f"is a release of meses {V}; this source is meses 2.0.0"
    zero = os.path.join(top, "zero")  # read to its end, it would have no end
    os.mkdir(zero)
    write(os.path.join(zero, "SHA256SUMS"), b"SHA256(/dev/zero)= " + b"0" * 64 + b"\n")
    users, user_good, user_keyring = ordinary_user(good, keyring, path(front_tree, "tools", "release"))
    for what, key, args, want_status, want_lines, unwanted in [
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
         ["SHA256SUMS line 1 is not in the form that tools/release writes: SHA256(/dev/zero)= "], None),
        # A keyring that gpgv would read from its own standard input or from a pipe of its own.
        ("--verify of a good release, the keyring piped to /dev/stdin", None,
         lambda tool: ["sh", "-c", 'cat -- "$2" | "$0" --verify "$1" --keyring /dev/stdin', tool, good, keyring], 0,
         [f"tools/release: the release in {good} is verified"], None),
        ("--verify of a good release, the keyring from a process substitution", None,
         lambda tool: ["bash", "-c", 'exec "$0" --verify "$1" --keyring <(cat -- "$2")', tool, good, keyring], 0,
         [f"tools/release: the release in {good} is verified"], None),
        # TMPDIR named from the caller's folder, not from the tree.
        ("--verify of a good release, TMPDIR relative", None,
         lambda tool: relative(runnable, ["TMPDIR"], [tool, "--verify", good, "--keyring", keyring]), 0,
         [f"tools/release: the release in {good} is verified"], "not listed"),
    ] + [
        # Its own copies readable, and its temporary folder removed, whatever the umask.
        (f"--verify of a good release by a user, umask {umask:04o}", None,
         lambda tool, umask=umask: as_user(umask, [tool, "--verify", user_good, "--keyring", user_keyring]), 0,
         [f"tools/release: the release in {user_good} is verified"], None) for umask in (0o477, 0o777) if users
    ]:
        run_env = dict(front_env, MESES_SIGNING_KEY=key) if key else front_env
        tool = path(front_tree, "tools", "release")
        run(f"tools/release, {what}", args(tool) if callable(args) else [tool] + args, want_status,
            want_lines, cwd=top, env=run_env, watch=[front_tree, good, bad, zero], unwanted=unwanted or (),
            scratch=runnable)


try:
    main()
finally:
    cleanup()
if os.path.exists(top):
    fail(f"{top} is still there")
end()
