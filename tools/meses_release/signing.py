"""Signatures by the caller's gpg: binary, detached, SHA-256, with no expiry and no
notation, whatever the caller's gpg.conf says, which gpg is told not to read."""

import os
import pathlib
import re

from .steps import Stop, held, run, say


def trial(value, tmp):
    """The key's fingerprint, once a trial signature shows that it signs."""
    if not re.fullmatch(r"[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64}", value):
        raise Stop(f'MESES_SIGNING_KEY is "{value}"; it must be the full fingerprint of a key of your gpg'
                   " keyring, as gpg --list-secret-keys --with-colons gives it on its fpr line")
    fpr = value.upper()
    sign(fpr, os.devnull, tmp)
    return fpr


def sign(fpr, path, tmp):
    """The signature of PATH by FPR; gpg-agent asks for its passphrase on the terminal of GPG_TTY."""
    env = dict(os.environ)
    if "GPG_TTY" not in env and os.isatty(0):
        env["GPG_TTY"] = os.ttyname(0)
    made = os.path.join(tmp, "signature.asc")
    status, out_, err = run(["gpg", "--batch", "--no-options", "--status-fd", "1", "--pinentry-mode", "ask",
                             "--armor", "--detach-sign", "--digest-algo", "SHA256", "--local-user", fpr + "!",
                             "--yes", "--output", made, "--", path], env=env, capture=True)
    # SIG_CREATED type pubkey-algo hash-algo class time fingerprint, of
    # DETAILS in gnupg's doc: a detached (D) binary (00) signature, SHA-256
    # (8) or a stronger SHA-2, by the key asked for.
    created = [line.split()[2:] for line in out_.splitlines() if line.startswith("[GNUPG:] SIG_CREATED ")]
    good = (status == 0 and len(created) == 1 and created[0][0] == "D" and int(created[0][2]) in (8, 9, 10)
            and created[0][3] == "00" and created[0][5].upper() == fpr)
    if not good:
        said = [line for line in err.splitlines() if line.strip()]
        raise Stop(f"cannot sign with MESES_SIGNING_KEY {fpr}: "
                   + (said[-1] if said else f"gpg made no detached binary SHA-256 signature (status {status})"))
    return pathlib.Path(made).read_bytes()


def sign_release(dist, key, tmp):
    if key is None:
        return say(f"MESES_SIGNING_KEY is not set, so the release is unsigned: {dist}/SHA256SUMS has no signature")
    signature = sign(key, f"{dist}/SHA256SUMS", tmp)
    with held(), open(f"{dist}/SHA256SUMS.asc", "wb") as f:
        f.write(signature)
    say(f"{dist}/SHA256SUMS.asc is the signature of {dist}/SHA256SUMS by {key}")
