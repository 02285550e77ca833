"""Verifies a release as a user would: each SHA256SUMS*.asc by sqv, KEYRING its only
keyring, then the files by their checksums.  A signature is good, not counted where its key
is not in the keyring, or bad."""

import os
import re
import select
import time

from . import check, steps
from .steps import Stop, counted, listed, run, say

KEYRING_SECONDS = 10    # for a pipe's writer to end the keyring
KEYRING_MOST = 64 << 20


def signers(keyring, sig, data, doing):
    """The fingerprints of the keys of KEYRING that made good signatures of DATA in SIG, as sqv
    finds them, or none and sqv's words, made one line, which say why: sqv decides, by Debian's
    policy of what is too weak to count, a revoked key among what it refuses."""
    status, out, err = run(["sqv", "--keyring", keyring, "--", sig, data], capture=True, doing=doing,
                           env={"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C"})
    return (out.split() if status == 0 else []), " ".join(err.split()) or f"sqv failed (status {status})"


def read_keyring(keyring, shown, into):
    """KEYRING, a file, /dev/stdin or a pipe, read once into INTO, where sqv, which has
    no input of the caller's, reads it for every signature: an empty one is refused in words
    that sqv does not give."""
    try:
        fd = os.open(keyring, os.O_RDONLY | os.O_NONBLOCK)  # a FIFO with no writer yet
    except OSError as e:
        raise Stop(f"cannot read the keyring {shown}: {e.strerror}") from None
    try:
        with open(into, "wb") as f:
            _copy_until(fd, f, shown)
    except OSError as e:  # the run's copy of it, which the caller's read never names
        raise Stop(f"cannot copy the keyring {shown} into {e.filename or into}: {e.strerror}") from None
    finally:
        os.close(fd)
    with open(into, "rb") as f:
        start = f.read(64).lstrip()
    if not start:
        raise Stop(f"the keyring {shown} holds no key")
    return into


def _copy_until(fd, f, shown):
    """FD's bytes into F to their end, which a pipe must reach within KEYRING_SECONDS."""
    poller, deadline, size = select.poll(), time.monotonic() + KEYRING_SECONDS, 0
    poller.register(fd, select.POLLIN)
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not poller.poll(left * 1000):
            raise Stop(f"the keyring {shown} had no end within {KEYRING_SECONDS} s: nothing wrote it whole")
        try:
            data = os.read(fd, 1 << 16)
        except BlockingIOError:  # a writer there, that has not written yet
            continue
        except OSError as e:
            raise Stop(f"cannot read the keyring {shown}: {e.strerror}") from None
        if not data:
            return
        size += len(data)
        if size > KEYRING_MOST:
            raise Stop(f"the keyring {shown} holds more than {KEYRING_MOST >> 20} MiB, more than any keyring")
        f.write(data)


def verify(theirs, keyring, keyring_shown, shown):
    """A line for each signature and file, and the verdict: 0 verified, 1 not, 2 cannot check."""
    steps.now = f"reading the keyring {keyring_shown}"
    # Kept for the check of apt/'s signatures, which a pipe, read once, could not give again.
    keyring = theirs.keyring = read_keyring(keyring, keyring_shown,
                                            os.path.join(os.path.dirname(theirs.folder), "keyring.gpg"))
    keys, kinds = set(), []
    for name in (n for n in theirs.names if re.fullmatch(r"SHA256SUMS.*\.asc", n, re.S)):
        found, why = signers(keyring, os.path.join(theirs.folder, name), os.path.join(theirs.folder, "SHA256SUMS"),
                             f"verifying the signatures of {shown} with sqv")
        if "Failed to parse keyring" in why:
            raise Stop(f"cannot use the keyring {keyring_shown}: {why}")
        # A key that is not in the keyring, a rebuilder's the user does not know, does not count;
        # any other signature that sqv refuses makes the release not verified.
        kind = "good" if found else "not counted" if why.startswith("Missing key") else "bad"
        say(f"{kind}: {name}: " + (f"by {', '.join(found)}" if found else why), own=False)
        keys, kinds = keys | set(found), kinds + [kind]
    if theirs.apt is not None:
        say("apt/ is not verified here: apt checks it itself, with the keyring that its Signed-By names", own=False)
    steps.now = f"checking the files of {shown} against its SHA256SUMS"
    found, problems = check.present(theirs)
    for line in problems:
        say(line, own=False)
    bad, n, keyring = kinds.count("bad"), len(problems), keyring_shown
    checked = [f for f in found if found[f] == {"OK"}]
    wrong = [counted(bad, "bad signature")] * bool(bad) + [
        f"{n} {'file or line that does' if n == 1 else 'files or lines that do'} not match SHA256SUMS"] * bool(n)
    wrong += [f"no good signature by a key of {keyring}"] * (not keys)
    wrong += ["no file there has a line in SHA256SUMS, so none was checked"] * (not checked)
    if wrong:
        say(f"the release in {shown} is not verified: {'; '.join(wrong)}")
        return 1
    info = sum(n.endswith(".buildinfo") for n in checked)
    source = sum(bool(re.fullmatch(r"meses-[0-9.]+\.tar\.gz", n)) for n in checked)
    others = len(checked) - info - source
    what = listed([counted(others, "artifact")] * bool(others) + ["the source archive"] * source
                  + ["the buildinfo"] * info)
    has = "has the checksum" if len(checked) == 1 else "have the checksums"
    say(f"the release in {shown} is verified: SHA256SUMS has good signatures by {counted(len(keys), 'key')}"
        f" of {keyring}, and {what} there {has} that it lists")
    return 0
