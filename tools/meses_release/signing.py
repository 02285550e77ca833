"""Signatures by the caller's gpg: detached and binary, or clear-signed, SHA-256, with no expiry and no
notation, whatever the caller's gpg.conf says, which gpg is told not to read."""

import os
import pathlib
import re
import stat
import time

from .steps import Stop, held, reason, run, say

PUBLISHED = "packaging/keys/meses-release-key.asc"
PUBLISH = "as HACKING.md's \"The release key\" says"
SOON = 90 * 86400       # a key that expires sooner than this is renewed before it signs
LONGER = 730 * 86400    # an extension: two years, as gpg counts the 2y that HACKING.md's key is made with


def keys(argv, home=None):
    """(status, stderr, {fingerprint: (validity, expiry, its primary key)} of each key and
    subkey that gpg's ARGV lists, the primary keys' fingerprints), from gpg's records (DETAILS
    in gnupg's doc), with the gpg home HOME, or the caller's."""
    env = dict(os.environ, LC_ALL="C", **({"GNUPGHOME": home} if home else {}))
    status, out, err = run(["gpg", "--batch", "--no-options", "--with-colons", *argv], capture=True, env=env)
    found, primary, last = {}, [], None
    for fields in (line.split(":") for line in out.splitlines()):
        if fields[0] in ("pub", "sub"):
            last = fields
        elif fields[0] == "fpr" and last is not None:
            primary += [fields[9]] * (last[0] == "pub")
            found[fields[9]] = (last[1], int(last[6] or 0), primary[-1] if primary else fields[9])
            last = None
    return status, err, found, primary


def when(expiry):
    return time.strftime("%Y-%m-%d", time.gmtime(expiry))


def extend(fpr, primary, expiry):
    """The command that moves the expiry of the key FPR two years on from EXPIRY, its own, whenever
    it is run, as HACKING.md's lines do: gpg's 2y would count from the day it runs.  A subkey is
    named after its primary."""
    until = time.strftime("%Y%m%dT%H%M%S", time.gmtime(expiry + LONGER))
    return f"gpg --quick-set-expire {primary} {until}" + (f" {fpr}" if fpr != primary else "")


def unusable(fpr, validity, expiry, primary, where):
    """Why the key FPR, as WHERE has it, cannot sign a release, or None."""
    if validity == "r":
        return (f"the key {fpr} is revoked{where}: sign with a new key, published {PUBLISH}")
    if validity == "e" or (expiry and expiry <= time.time()):
        return (f"the key {fpr} expired on {when(expiry)}{where}: extend it with {extend(fpr, primary, expiry)}"
                f" and publish it again, {PUBLISH}")
    return None


def published(tmp):
    """The fingerprints of the key that this source publishes, primary first, with their
    validity, expiry and primary; None where it publishes none."""
    try:
        mode = os.lstat(PUBLISHED).st_mode
        data = pathlib.Path(PUBLISHED).read_bytes() if stat.S_ISREG(mode) else None
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Stop(f"cannot read {PUBLISHED}: {reason(e)}") from None
    # One armored block, as gpg --armor --export writes it: gpg would read the first of several
    # alone, and a revocation appended after it would go unseen.
    if data is None or data.count(b"-----BEGIN PGP PUBLIC KEY BLOCK-----") != 1:
        raise Stop(f"{PUBLISHED} must be a regular file of one armored public key block, as gpg --armor --export"
                   " writes it")
    # A home of the run's own: showing a file's keys reads no keyring, and writes none of the caller's.
    home = os.path.join(tmp, "gnupg-show")
    os.makedirs(home, mode=0o700, exist_ok=True)
    status, err, found, primary = keys(["--show-keys", "--", PUBLISHED], home)
    if status != 0 or len(primary) != 1:
        said = [line for line in err.splitlines() if line.strip()]
        raise Stop(f"{PUBLISHED} must hold one public key, the publisher's, and gpg finds {len(primary)}"
                   + (f": {said[-1]}" if said and status else ""))
    return {primary[0]: found.pop(primary[0]), **found}


def publisher_key(value, tmp):
    """The fingerprint that signs the release: MESES_SIGNING_KEY, which must be the published
    key, as the README's verification accepts no other, and is needed where one is published."""
    value = value if value is None else fingerprint(value)
    keys_ = published(tmp)
    if keys_ is None and value is not None:
        raise Stop("this source publishes no key in packaging/keys/, so its README tells downloaders that no release"
                   f" is signed: publish yours first, {PUBLISH}, or leave MESES_SIGNING_KEY unset")
    if keys_ is None:
        return None
    fpr = next(iter(keys_))
    if value is None:
        raise Stop(f"this source publishes the key {fpr} in {PUBLISHED}, and its README accepts only a release"
                   f" signed by it: set MESES_SIGNING_KEY={fpr}")
    # Before the trial, which would ask for the passphrase of a key that is then refused.
    if value not in keys_:
        raise Stop(f"MESES_SIGNING_KEY is {value}, not the key {fpr} that {PUBLISHED} publishes, the only one that"
                   f" the README accepts: sign with that key, or publish yours in its place {PUBLISH}")
    where = f", as {PUBLISHED} has it"
    why = unusable(fpr, *keys_[fpr], where) or unusable(value, *keys_[value], where)
    if why:
        raise Stop(why)
    key = trial(value, tmp)
    soon = [(e, k) for k, e in ((fpr, keys_[fpr][1]), (key, keys_[key][1])) if e and e < time.time() + SOON]
    if soon:
        expiry, k = min(soon)
        say(f"warning: the key {k}, as {PUBLISHED} has it, expires on {when(expiry)}, and every release"
            f" signed by it stops verifying then: extend it with {extend(k, fpr, expiry)} and publish it"
            f" again, {PUBLISH}")
    return key


def fingerprint(value):
    if not re.fullmatch(r"[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64}", value):
        raise Stop(f'MESES_SIGNING_KEY is "{value}"; it must be the full fingerprint of a key of your gpg'
                   " keyring, as gpg --list-secret-keys --with-colons gives it on its fpr line")
    return value.upper()


def trial(value, tmp):
    """The key's fingerprint, once a trial signature shows that it signs."""
    fpr = fingerprint(value)
    status, _, found, _ = keys(["--list-keys", "--", fpr])
    if status == 0 and fpr in found:
        why = unusable(fpr, *found[fpr], " in your keyring")
        if why:
            raise Stop(why)
    sign(fpr, os.devnull, tmp)
    return fpr


def sign(fpr, path, tmp, clear=False):
    """The signature of PATH by FPR, detached and armored, or with CLEAR the clear-signed text
    that apt reads as InRelease; gpg-agent asks for its passphrase on the terminal of GPG_TTY."""
    env = dict(os.environ)
    if "GPG_TTY" not in env and os.isatty(0):
        env["GPG_TTY"] = os.ttyname(0)
    made = os.path.join(tmp, "signature.asc")
    status, out_, err = run(["gpg", "--batch", "--no-options", "--status-fd", "1", "--pinentry-mode", "ask",
                             *(["--clear-sign"] if clear else ["--armor", "--detach-sign"]), "--digest-algo",
                             "SHA256", "--local-user", fpr + "!", "--yes", "--output", made, "--", path],
                            env=env, capture=True)
    # SIG_CREATED type pubkey-algo hash-algo class time fingerprint, of
    # DETAILS in gnupg's doc: a detached (D) binary (00) signature, or a
    # clear-signed (C) text (01) one, SHA-256 (8) or a stronger SHA-2, by
    # the key asked for.
    kind = ("C", "01") if clear else ("D", "00")
    created = [line.split()[2:] for line in out_.splitlines() if line.startswith("[GNUPG:] SIG_CREATED ")]
    good = (status == 0 and len(created) == 1 and created[0][0] == kind[0] and int(created[0][2]) in (8, 9, 10)
            and created[0][3] == kind[1] and created[0][5].upper() == fpr)
    if not good:
        said = [line for line in err.splitlines() if line.strip()]
        what = "clear-signed" if clear else "detached binary"
        raise Stop(f"cannot sign with MESES_SIGNING_KEY {fpr}: "
                   + (said[-1] if said else f"gpg made no {what} SHA-256 signature (status {status})"))
    return pathlib.Path(made).read_bytes()


def sign_release(dist, key, tmp):
    if key is None:
        return say(f"MESES_SIGNING_KEY is not set, so the release is unsigned: {dist}/SHA256SUMS has no signature")
    signature = sign(key, f"{dist}/SHA256SUMS", tmp)
    with held(), open(f"{dist}/SHA256SUMS.asc", "wb") as f:
        f.write(signature)
    say(f"{dist}/SHA256SUMS.asc is the signature of {dist}/SHA256SUMS by {key}")
