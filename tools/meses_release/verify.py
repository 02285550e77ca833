"""Verifies a release as a user would: each SHA256SUMS*.asc by gpgv, KEYRING its only
keyring, then the files by sha256sum.  A signature is good, bad or not counted."""

import os
import re

from . import check
from .steps import Stop, run, say

# MD5, SHA-1 and RIPEMD-160, which gpgv 2.2 still accepts on a signature.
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
        elif g.get("ERRSIG", [])[5:6] == ["9"]:
            verdicts.append(("not counted", "the keyring has no key that made it", None))
        else:
            verdicts.append(("cannot check", "", None))
    return verdicts


def verify(theirs, keyring, keyring_shown, shown):
    """A line for each signature and file, and the verdict: 0 verified, 1 not, 2 cannot check."""
    try:
        open(keyring, "rb").close()
    except OSError as e:
        raise Stop(f"cannot read the keyring {keyring_shown}: {e.strerror}") from None
    home, keys, kinds = theirs.folder + ".gnupg", set(), []  # gpgv makes nothing there
    for name in (n for n in theirs.names if re.fullmatch(r"SHA256SUMS.*\.asc", n, re.S)):
        _, out, err = run(["gpgv", "--homedir", home, "--status-fd", "1", "--keyring", keyring, "--",
                           os.path.join(theirs.folder, name), os.path.join(theirs.folder, "SHA256SUMS")],
                          env={"PATH": os.environ.get("PATH", os.defpath), "LC_ALL": "C"}, capture=True)
        unusable = [line for line in err.splitlines() if "keydb_search failed" in line]
        if unusable:
            raise Stop(f"cannot use the keyring {keyring_shown}: {unusable[0]}")
        for kind, why, key in judge(out):
            say(f"{kind}: {name}: {why}".rstrip(": "), own=False)
            keys, kinds = keys | {key} - {None}, kinds + [kind]
        for line in err.splitlines() if kinds[-1] != "good" else []:
            say(f"  {line}", own=False)
    if theirs.apt:
        say("apt/ is not verified here: apt checks it itself, with the keyring that its Signed-By names", own=False)
    found, problems = check.present(theirs)
    for line in problems:
        say(line, own=False)
    if "cannot check" in kinds and not keys and "bad" not in kinds:
        raise Stop(f"the release in {shown} could not be verified: gpgv could not check it, as it says above")
    bad, n, keyring = kinds.count("bad"), len(problems), keyring_shown
    checked = [f for f in found if found[f] == {"OK"}]
    wrong = [f"{bad} bad signature{'s' * (bad > 1)}"] * bool(bad) + [
        f"{n} {'file or line that does' if n == 1 else 'files or lines that do'} not match SHA256SUMS"] * bool(n)
    wrong += [f"no good signature by a key of {keyring}"] * (not keys)
    wrong += ["no file there has a line in SHA256SUMS, so none was checked"] * (not checked)
    if wrong:
        say(f"the release in {shown} is not verified: {'; '.join(wrong)}")
        return 1
    info = sum(n.endswith(".buildinfo") for n in checked)
    source = sum(bool(re.fullmatch(r"meses-[0-9.]+\.tar\.gz", n)) for n in checked)
    say(f"the release in {shown} is verified: SHA256SUMS has good signatures by {len(keys)} key{'s' * (len(keys) > 1)}"
        f" of {keyring}, and {len(checked) - info - source} artifacts{', the source archive' * source}"
        f"{' and the buildinfo' * info} there have the checksums that it lists")
    return 0
