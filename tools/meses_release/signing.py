"""Signatures by the caller's gpg: detached and binary, or clear-signed, SHA-256, with no expiry and no
notation, whatever the caller's gpg.conf says, which gpg is told not to read."""

import os
import pathlib
import re
import stat
import time

from . import steps
from .steps import Stop, reason, run, say

PUBLISHED = "packaging/keys/meses-release-key.asc"
# The key that the publisher announces, for the release that meses-apt-source's next version
# comes in: apt takes it only where the installed version already trusts its signer.
NEXT = "packaging/keys/meses-next-key.asc"
PUBLISH = "as HACKING.md's \"The release key\" says"
SOON = 90 * 86400       # a key that expires sooner than this is renewed before it signs
LONGER = 730 * 86400    # an extension: two years, as gpg counts the 2y that HACKING.md's key is made with


def keys(argv, home=None):
    """(status, stderr, {fingerprint: (validity, expiry, its primary key)} of each key and
    subkey that gpg's ARGV lists, public or secret, the primary keys' fingerprints), from gpg's
    records (DETAILS in gnupg's doc), with the gpg home HOME, or the caller's."""
    env = dict(os.environ, LC_ALL="C", **({"GNUPGHOME": home} if home else {}))
    status, out, err = run(["gpg", "--batch", "--no-options", "--with-colons", *argv], capture=True, env=env)
    found, primary, last = {}, [], None
    for fields in (line.split(":") for line in out.splitlines()):
        if fields[0] in ("pub", "sub", "sec", "ssb"):
            last = fields
        elif fields[0] == "fpr" and last is not None:
            primary += [fields[9]] * (last[0] in ("pub", "sec"))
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


def certificate(path, home, shown=None):
    """The keys of the key file PATH, as keys() gives them, and its primary key, where PATH is
    byte for byte what gpg --armor --export writes of that key once imported into HOME, an
    empty gpg home: one public key, in one armored block, and nothing else that apt, gpgv or
    sqv would read, no other key, no secret one; else a Stop that says what gpg finds there,
    naming the file SHOWN."""
    shown = shown or path
    # No agent: a secret key would be handed to one.
    _, _, found, primary = keys(["--no-autostart", "--import", "--import-options", "import-show", "--", path], home)
    if len(primary) != 1:
        raise Stop(f"{shown} must be one public key alone, as gpg --armor --export writes it, and gpg finds"
                   f" {len(primary)} keys there")
    status, again, _ = run(["gpg", "--batch", "--no-options", "--armor", "--export", "--", primary[0]], capture=True,
                           env=dict(os.environ, LC_ALL="C", GNUPGHOME=home))
    if status != 0 or again.encode(errors="surrogateescape") != pathlib.Path(path).read_bytes():
        raise Stop(f"{shown} must be one public key alone, as gpg --armor --export writes it, and it is not"
                   f" gpg's export of {primary[0]}, the key that it holds")
    return found, primary[0]


def published(tmp, source, name=PUBLISHED):
    """The fingerprints of the key that the source in the folder SOURCE publishes in NAME,
    primary first, with their validity, expiry and primary; None where it publishes none."""
    where = os.path.join(source, name)
    try:
        regular = stat.S_ISREG(os.lstat(where).st_mode)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Stop(f"cannot read {name}: {e.strerror}") from None
    if not regular:
        raise Stop(f"{name} must be a regular file, as gpg --armor --export writes it")
    # A home of the run's own for each file, which its key alone is imported into, so that none
    # of the caller's is written.
    home = os.path.join(tmp, f"gnupg-{os.path.basename(name)}")
    os.makedirs(home, mode=0o700, exist_ok=True)
    found, fpr = certificate(where, home, name)
    return {fpr: found.pop(fpr), **found}


def publisher_key(value, tmp, source):
    """The fingerprint that signs the release: MESES_SIGNING_KEY, which must be the key that the
    source in SOURCE publishes, as the README's verification accepts no other, and is needed
    where one is published."""
    value = value if value is None else fingerprint(value)
    keys_ = published(tmp, source)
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
    if keys_[fpr][0] == "r":
        # The revocation reaches installed machines only in a meses-apt-source that apt still
        # takes: one signed by the key while the signer's own keyring does not hold it revoked.
        key = trial(value, tmp)
        say(f"the key {fpr} is revoked{where}: this release carries the revocation to apt users, and nothing"
            " it signs verifies")
        return key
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


def sign(fpr, path, tmp, into=None, clear=False):
    """The signature of PATH by FPR, detached and armored, or with CLEAR the clear-signed text
    that apt reads as InRelease, written into INTO, or with none a trial; gpg-agent asks for its
    passphrase on the terminal of GPG_TTY, for as long as the user takes."""
    env = dict(os.environ)
    if "GPG_TTY" not in env and os.isatty(0):
        env["GPG_TTY"] = os.ttyname(0)
    made = os.path.join(tmp, "signature.asc")
    # What a signal names, which may come while the passphrase is asked.
    doing = f"signing {path} into {into}" if into else f"making a trial signature by MESES_SIGNING_KEY {fpr}"
    status, out_, err = run(["gpg", "--batch", "--no-options", "--status-fd", "1", "--pinentry-mode", "ask",
                             *(["--clear-sign"] if clear else ["--armor", "--detach-sign"]), "--digest-algo",
                             "SHA256", "--local-user", fpr + "!", "--yes", "--output", made, "--", path],
                            env=env, capture=True, doing=doing)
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
    if into:
        steps.copy(made, into)


def sign_release(dist, key, tmp):
    if key is None:
        return say(f"MESES_SIGNING_KEY is not set, so the release is unsigned: {dist}/SHA256SUMS has no signature")
    sign(key, f"{dist}/SHA256SUMS", tmp, f"{dist}/SHA256SUMS.asc")
    say(f"{dist}/SHA256SUMS.asc is the signature of {dist}/SHA256SUMS by {key}")
