"""Verifies a downloaded release, copied by check.copy: each SHA256SUMS*.asc
by gpgv, with KEYRING as its only keyring, and the files by sha256sum, as a
user would with those two commands.  A signature is good, bad, or not
counted, with gpgv's own words for why."""

import os
import re
import shutil

from . import check
from .steps import Stop, run, say

# MD5, SHA-1 and RIPEMD-160, which gpgv 2.2 still accepts on a signature.
WEAK_HASHES = {"1": "MD5", "2": "SHA-1", "3": "RIPEMD-160"}


def judge(out):
    """The verdicts of gpgv's status lines on one file, one per signature in
    it: (kind, why, key)."""
    groups, seen = [], set()
    for line in out.splitlines():
        words = line.split()[1:] if line.startswith("[GNUPG:] ") else []
        seen |= set(words[:1])
        if words[:1] == ["NEWSIG"]:
            groups.append({})
        elif words and groups:
            groups[-1].setdefault(words[0], words[1:])
    if not groups or "PLAINTEXT" in seen:
        return [("bad", "gpgv finds no detached signature in it", None)]
    return [_judged(g) for g in groups]


def _judged(g):
    for keyword, kind, why in (("BADSIG", "bad", "it is not a signature of this SHA256SUMS"),
                               ("EXPKEYSIG", "not counted", "its key has expired"),
                               ("REVKEYSIG", "not counted", "its key is revoked"),
                               ("EXPSIG", "not counted", "it has expired")):
        if keyword in g:
            return kind, why, None
    valid = g.get("VALIDSIG", [])
    if "GOODSIG" in g and len(valid) >= 10:
        if valid[7] in WEAK_HASHES:
            return "not counted", f"it is made with {WEAK_HASHES[valid[7]]}, which anyone may forge", None
        return "good", f"by {valid[9]}", valid[9]
    if g.get("ERRSIG", [""] * 6)[5:6] == ["9"]:
        return "not counted", "the keyring has no key that made it", None
    return "cannot check", "", None


def verify(theirs, keyring, keyring_shown, shown):
    """Prints a line for each signature and file, then the verdict; gives 0
    verified, 1 not; stops with 2 where it cannot check."""
    try:
        open(keyring, "rb").close()
    except OSError as e:
        raise Stop(f"cannot read the keyring {keyring_shown}: {e.strerror}") from None
    if shutil.which("gpgv") is None:
        raise Stop("gpgv is missing: it is in Debian's package gpgv")
    home, keys, kinds = os.path.join(os.path.dirname(theirs.folder), "gnupg"), set(), []
    os.makedirs(home, mode=0o700, exist_ok=True)
    sums = os.path.join(theirs.folder, "SHA256SUMS")
    for name in (n for n in theirs.names if re.fullmatch(r"SHA256SUMS.*\.asc", n, re.S)):
        _, out, err = run(["gpgv", "--homedir", home, "--status-fd", "1", "--keyring", keyring,
                           "--", os.path.join(theirs.folder, name), sums],
                          env={"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C"}, capture=True)
        unusable = [line for line in err.splitlines() if "keydb_search failed" in line]
        if unusable:
            raise Stop(f"cannot use the keyring {keyring_shown}: {unusable[0]}")
        for kind, why, key in judge(out):
            say(f"{kind}: {name}: {why}".rstrip(": "), own=False)
            keys |= {key} - {None}
            kinds.append(kind)
        if kinds[-1] != "good":
            for line in err.splitlines():
                say(f"  {line}", own=False)
    found, problems = check.present(theirs, os.environ)
    for line in problems:
        say(line, own=False)
    return verdict(kinds, keys, found, problems, shown, keyring_shown)


def verdict(kinds, keys, found, problems, shown, keyring):
    checked = [n for n in found if found[n] == {"OK"}]
    wrong = [f"{kinds.count('bad')} bad signature{'s' * (kinds.count('bad') > 1)}"] if "bad" in kinds else []
    wrong += [f"{len(problems)} file{'s' * (len(problems) > 1)} or line{'s' * (len(problems) > 1)} "
              "that do not match SHA256SUMS"] if problems else []
    wrong += [] if keys else [f"no good signature by a key of {keyring}"]
    wrong += [] if checked else ["no file there has a line in SHA256SUMS, so none was checked"]
    if "cannot check" in kinds and not keys and "bad" not in kinds:
        raise Stop(f"the release in {shown} could not be verified: gpgv could not check its signature, "
                   "for the reason above")
    if wrong:
        say(f"the release in {shown} is not verified: {'; '.join(wrong)}")
        return 1
    info = [n for n in checked if n.endswith(".buildinfo")]
    source = [n for n in checked if re.fullmatch(r"meses-[0-9.]+\.tar\.gz", n)]
    parts = [f"{len(checked) - len(info) - len(source)} artifacts"] + ["the source archive"] * len(source)
    say(f"the release in {shown} is verified: SHA256SUMS has good signatures by {len(keys)} "
        f"key{'s' * (len(keys) > 1)} of {keyring}, and {', '.join(parts)}{' and the buildinfo' * len(info)} "
        "there have the checksums that it lists")
    return 0
