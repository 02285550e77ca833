"""Verifies a release as a user would: each SHA256SUMS*.asc by gpgv, KEYRING its only
keyring, then the files by sha256sum.  A signature is good, bad or not counted."""

import os
import re
import select
import time

from . import check, steps
from .steps import Stop, counted, listed, run, say

KEYRING_SECONDS = 10    # for a pipe's writer to end the keyring
KEYRING_MOST = 64 << 20

# MD5, SHA-1 and RIPEMD-160: gpgv 2.2 still accepts the last two on a signature, and refuses MD5.
WEAK = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}
# What gpgv's status lines say of a signature, where it is not good.
SAID = {"BADSIG": ("bad", "it is not a signature of this SHA256SUMS"),
        "EXPKEYSIG": ("not counted", "its key has expired"), "REVKEYSIG": ("not counted", "its key is revoked"),
        "EXPSIG": ("not counted", "it has expired")}


def judge(out):
    """(kind, why, key) for each signature of one file, from gpgv's status lines."""
    groups, seen, verdicts = [], set(), []
    for words in (line.split()[1:] for line in out.splitlines() if line.startswith("[GNUPG:] ")):
        seen |= set(words[:1])
        if words[:1] == ["NEWSIG"]:
            groups.append({})
        elif words and groups:
            groups[-1].setdefault(words[0], words[1:])
    if not groups or "PLAINTEXT" in seen:
        return [("bad", "gpgv finds no detached signature in it", None)]
    for g in groups:
        valid, good = g.get("VALIDSIG", []), "GOODSIG" in g and len(g.get("VALIDSIG", [])) >= 10
        if any(k in g for k in SAID):
            verdicts.append((*next(SAID[k] for k in SAID if k in g), None))
        elif good and valid[7] in WEAK:
            verdicts.append(("not counted", f"it is made with {WEAK[valid[7]]}, which anyone may forge", None))
        elif good:
            verdicts.append(("good", f"by {valid[9]}", valid[9]))
        elif g.get("ERRSIG", [])[2:3] and g["ERRSIG"][2] in WEAK:  # refused by gpgv, as MD5 is
            verdicts.append(("not counted", f"it is made with {WEAK[g['ERRSIG'][2]]}, which anyone may forge", None))
        elif g.get("ERRSIG", [])[5:6] == ["9"]:
            verdicts.append(("not counted", "the keyring has no key that made it", None))
        else:
            verdicts.append(("cannot check", "", None))
    return verdicts


def read_keyring(keyring, shown, into):
    """KEYRING, a file, /dev/stdin or a pipe, read once into INTO, where gpgv, which has
    no input of the caller's, reads it for every signature: one that is armored or empty
    is refused in words that gpgv does not give."""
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
    if start.startswith(b"-----BEGIN PGP"):
        raise Stop(f"the keyring {shown} is armored, and gpgv reads a binary one: make a keyring of it with"
                   " gpg --dearmor")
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
    keyring = read_keyring(keyring, keyring_shown, os.path.join(os.path.dirname(theirs.folder), "keyring.gpg"))
    home, keys, kinds = theirs.folder + ".gnupg", set(), []  # gpgv makes nothing there
    for name in (n for n in theirs.names if re.fullmatch(r"SHA256SUMS.*\.asc", n, re.S)):
        _, out, err = run(["gpgv", "--homedir", home, "--status-fd", "1", "--keyring", keyring, "--",
                           os.path.join(theirs.folder, name), os.path.join(theirs.folder, "SHA256SUMS")],
                          env={"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C"}, capture=True,
                          doing=f"verifying the signatures of {shown} with gpgv")
        unusable = [line for line in err.splitlines() if "keydb_search failed" in line]
        if unusable:
            raise Stop(f"cannot use the keyring {keyring_shown}: {unusable[0]}")
        for kind, why, key in judge(out):
            say(f"{kind}: {name}: {why}".rstrip(": "), own=False)
            keys, kinds = keys | {key} - {None}, kinds + [kind]
        for line in err.splitlines() if kinds[-1] != "good" else []:
            say(f"  {line}", own=False)
    if theirs.apt is not None:
        say("apt/ is not verified here: apt checks it itself, with the keyring that its Signed-By names", own=False)
    steps.now = f"checking the files of {shown} against its SHA256SUMS"
    found, problems = check.present(theirs)
    for line in problems:
        say(line, own=False)
    if "cannot check" in kinds and not keys and "bad" not in kinds:
        raise Stop(f"the release in {shown} could not be verified: gpgv could not check it, as it says above")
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
