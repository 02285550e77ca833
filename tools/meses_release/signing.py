# Signing a release: dist/SHA256SUMS.asc, a detached armored OpenPGP
# signature of dist/SHA256SUMS by the key that MESES_SIGNING_KEY names, made
# with the caller's own gpg, keyring (GNUPGHOME) and gpg-agent.  The key is
# checked before anything is built, with a trial signature, so that a key
# that cannot sign, or whose passphrase the agent cannot get, stops the
# release at its start, not after the builds.  The passphrase is asked by
# gpg-agent's pinentry, or taken from its cache; this tool never reads it.
#
# The signature is not an artifact: SHA256SUMS does not list it and no
# artifact's bytes depend on it.
#
# usage, from the front:
#   key = signing.release_key(env)      # before anything is built
#   ... the build, dist/SHA256SUMS ...
#   signing.sign_release("dist", key, env)

import contextlib
import os
import subprocess
import sys
import tempfile

from .openpgp import ME, escape, full_fingerprint, program, reason, signals_held, status, temporary_folder


class Refused(Exception):
    """The key cannot sign: str() says why, in one line."""


class Failed(Exception):
    """A signature could not be made or did not verify: str() says why."""


# The reasons of gpg's FAILURE and INV_SGNR lines that a caller can act on,
# by libgpg-error code and by INV_SGNR reason.
_ERRORS = {
    11: "the passphrase given to gpg-agent was wrong",
    17: "its secret key is not in the keyring",
    54: "gpg finds its secret key unusable: expired, revoked or unable to sign",
    85: "its secret key has a passphrase, and gpg-agent has no pinentry to ask for it"
        " (set pinentry-program in gpg-agent.conf, or give it to the agent first,"
        " e.g. with gpg-preset-passphrase)",
    86: "its secret key has a passphrase, and gpg-agent's pinentry failed to ask for it"
        " (for a terminal pinentry, export GPG_TTY=$(tty))",
    99: "the passphrase was not given: the pinentry was cancelled",
}
# libgpg-error's GPG_ERR_ENOTTY, a system error.
_ENOTTY = 0x8066
_INVALID_SIGNER = {
    "1": "it is not in the keyring",
    "3": "it is not the key of a signer",
    "4": "it is revoked",
    "5": "it is expired",
    "9": "gpg finds no usable secret key to sign with",
    "10": "it is not certified",
    "11": "its secret key is missing",
    "12": "it is not trusted",
}


def _gpg(env):
    gpg = program("gpg", env)
    if gpg is None:
        raise Refused("gpg is missing: it is in Debian's package gnupg")
    return gpg


def _env(env):
    """ENV for gpg: a pinentry on the caller's terminal needs its name."""
    env = dict(env)
    if "GPG_TTY" not in env:
        try:
            env["GPG_TTY"] = os.ttyname(0)
        except OSError:
            pass
    return env


def _gpg_said(stderr):
    """gpg's own lines, for a failure that has no status code of its own."""
    lines = [escape(line) for line in stderr.decode("utf-8", "replace").splitlines() if line.strip()]
    return "; ".join(lines[-3:]) if lines else "it said nothing"


def _gpg_first(stderr):
    """The first line that gpg said, as the reason of its failure."""
    for line in stderr.decode("utf-8", "replace").splitlines():
        line = line.strip()
        if line.startswith("gpg: "):
            line = line[len("gpg: "):]
        if line:
            return escape(line)
    return "it said nothing"


def _run(argv, env, timeout=None):
    try:
        return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Refused(f"{os.path.basename(argv[0])} did not answer within {timeout} seconds")
    except OSError as e:
        raise Refused(f"cannot run {argv[0]}: {reason(e)}")


def fingerprint(value):
    """VALUE as a fingerprint in upper case, or Refused that says what is wanted."""
    fpr = full_fingerprint(value)
    if fpr is None:
        raise Refused(
            f"MESES_SIGNING_KEY is \"{escape(value)}\"; it must be the key's full fingerprint, 40 hexadecimal"
            " digits (64 for a v5 key) with no blank, as on the fpr line of"
            " gpg --with-colons --list-secret-keys: a key id can name another key")
    return fpr


def _describe(fpr, env):
    """Refused where the (sub)key FPR of the caller's secret keyring cannot
    sign now, as its listing says."""
    gpg = _gpg(env)
    listing = _run([gpg, "--batch", "--status-fd", "1", "--with-colons", "--fixed-list-mode", "--list-secret-keys",
                    "--", fpr], env, 120)
    # Records of the colon listing (doc/DETAILS): a sec or ssb line, then its
    # fpr line; field 2 is the validity, 7 the expiry, 12 the capabilities
    # (lower case: the key's own; upper case on sec: the whole key's usable
    # ones), 15 "#" where the secret part is not here.
    keys, current = [], None
    for line in listing.stdout.decode("utf-8", "surrogateescape").splitlines():
        f = line.split(":") + [""] * 20
        if f[0] in ("sec", "ssb"):
            current = {"kind": f[0], "validity": f[1], "caps": f[11], "secret": f[14]}
            keys.append(current)
        elif f[0] == "fpr" and current is not None and "fpr" not in current:
            current["fpr"] = f[9]
    if not keys:
        home = env.get("GNUPGHOME") or "~/.gnupg"
        # ERROR keylist.getkey CODE: 17 is no secret key; any other code,
        # such as a gpg-agent that cannot start, is gpg's own to say.
        errors = [int(args[1]) & 0xFFFF for keyword, args in status(listing.stdout)
                  if keyword == "ERROR" and len(args) > 1 and args[1].isdigit()]
        if listing.returncode != 0 and any(code != 17 for code in errors):
            raise Refused(f"gpg cannot list the secret keys of {escape(home)}: {_gpg_first(listing.stderr)}")
        public = _run([gpg, "--batch", "--with-colons", "--list-keys", "--", fpr], env, 120)
        if public.returncode == 0 and b"\nfpr:" in b"\n" + public.stdout:
            raise Refused(f"the key {fpr} is in the keyring of {escape(home)}, but not its secret key")
        said = f" ({_gpg_said(listing.stderr)})" if listing.returncode != 0 else ""
        raise Refused(f"no key {fpr} in the keyring of {escape(home)}{said}")
    primary = keys[0]
    key = next((k for k in keys if k.get("fpr") == fpr), None)
    if key is None:
        raise Refused(f"gpg lists a key for {fpr}, but not with that fingerprint")
    for k in [primary] if key is primary else [primary, key]:
        what = "the key" if k is primary else "the subkey"
        if k["validity"] == "r":
            raise Refused(f"{what} {k['fpr']} is revoked")
        if k["validity"] == "e":
            raise Refused(f"{what} {k['fpr']} has expired")
        if k["validity"] == "i":
            raise Refused(f"{what} {k['fpr']} is invalid: gpg cannot use it")
    if "s" not in key["caps"]:
        signers = [k["fpr"] for k in keys[1:] if "s" in k["caps"] and k["validity"] not in ("r", "e")]
        also = f"; give its signing subkey's fingerprint: {', '.join(signers)}" if signers else ""
        raise Refused(f"the key {fpr} cannot sign: it has no signing capability{also}")
    if key["secret"] == "#":
        raise Refused(f"the secret part of {fpr} is not in the keyring, only a stub of it")


def _make(fpr, path, out_path, env):
    """Signs PATH into OUT_PATH, through a temporary file beside it that only
    a complete, verified signature replaces it with; returns the primary
    key's fingerprint.  Raises Refused where gpg would not sign, Failed where
    it fails otherwise."""
    gpg = _gpg(env)
    env = _env(env)
    folder = os.path.dirname(out_path) or "."
    # A signal between making the temporary file and knowing its name
    # would leave it behind.
    try:
        with signals_held():
            fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(out_path) + ".", dir=folder)
            os.close(fd)
    except OSError as e:
        raise Failed(f"cannot write in {escape(folder)}: {reason(e)}")
    try:
        # --pinentry-mode ask leaves the passphrase to gpg-agent even where a
        # gpg.conf says loopback, which would have gpg read it from here.
        made = subprocess.run(
            [gpg, "--batch", "--status-fd", "1", "--pinentry-mode", "ask", "--yes", "--armor",
             "--detach-sign", "--local-user", fpr + "!", "--output", tmp, "--", path],
            env=env, stdin=subprocess.DEVNULL, capture_output=True)
        said = status(made.stdout)
        created = [args for keyword, args in said if keyword == "SIG_CREATED"]
        if made.returncode != 0 or len(created) != 1:
            for keyword, args in said:
                if keyword == "INV_SGNR" and args and args[0] in _INVALID_SIGNER and args[0] != "9":
                    raise Refused(f"the key {fpr} cannot sign: {_INVALID_SIGNER[args[0]]}")
            for keyword, args in said:
                if keyword == "FAILURE" and len(args) > 1 and args[1].isdigit():
                    code = int(args[1]) & 0xFFFF
                    # A terminal pinentry with no terminal to ask on.
                    if code == _ENOTTY:
                        code = 85
                    if code in _ERRORS:
                        raise Refused(f"the key {fpr} cannot sign: {_ERRORS[code]}")
            raise Failed(f"gpg could not sign {escape(path)} with {fpr} (status {made.returncode}): {_gpg_said(made.stderr)}")
        # SIG_CREATED TYPE ALGO HASH CLASS TIME FPR: a detached one, by FPR.
        if created[0][0] != "D" or len(created[0]) < 6 or created[0][5].upper() != fpr:
            raise Failed(f"gpg made another signature than a detached one by {fpr}: {' '.join(created[0])}")
        checked = subprocess.run(
            [gpg, "--batch", "--status-fd", "1", "--no-auto-key-retrieve", "--verify", "--", tmp, path],
            env=env, stdin=subprocess.DEVNULL, capture_output=True)
        said = status(checked.stdout)
        valid = [args for keyword, args in said if keyword == "VALIDSIG"]
        good = [args for keyword, args in said if keyword == "GOODSIG"]
        if (checked.returncode != 0 or len(valid) != 1 or len(good) != 1 or valid[0][0].upper() != fpr
                or any(k in ("BADSIG", "ERRSIG", "PLAINTEXT") for k, _ in said)):
            raise Failed(f"the signature that gpg made of {escape(path)} does not verify: {_gpg_said(checked.stderr)}")
        primary = valid[0][-1].upper()
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        with open(tmp, "rb") as f:
            os.fsync(f.fileno())
        with signals_held():
            os.replace(tmp, out_path)
            tmp = None
        return primary
    except OSError as e:
        raise Failed(f"cannot write {escape(out_path)}: {reason(e)}")
    finally:
        if tmp is not None:
            with signals_held():
                try:
                    os.unlink(tmp)
                except OSError:
                    pass


def check_key(fingerprint_, env):
    """Raises Refused, with one line that says why, unless the key
    FINGERPRINT_ of ENV's gpg keyring can sign now: known with its secret
    key, neither expired nor revoked, able to sign, and its passphrase, if it
    has one, within gpg-agent's reach.  The last is found out by signing a
    throwaway text."""
    fpr = fingerprint(fingerprint_)
    _describe(fpr, env)
    with contextlib.ExitStack() as stack:
        try:
            tmp = stack.enter_context(temporary_folder("meses-sign."))
        except OSError as e:
            where = escape(os.fsdecode(e.filename)) if e.filename else "TMPDIR"
            raise Refused(f"cannot make a temporary folder for a trial signature: {where}: {reason(e)}")
        text = os.path.join(tmp, "trial")
        with open(text, "w") as f:
            f.write("a trial signature, made before a release of meses is built\n")
        try:
            _make(fpr, text, text + ".asc", env)
        except Failed as e:
            raise Refused(f"a trial signature failed: {e}")


def sign(fingerprint_, path, out_path, env):
    """Writes OUT_PATH, a detached armored signature of PATH by the key
    FINGERPRINT_, once gpg said it made it and it verifies; returns the
    primary key's fingerprint.  Raises Refused or Failed, OUT_PATH left as
    it was."""
    fpr = fingerprint(fingerprint_)
    try:
        return _make(fpr, path, out_path, env)
    except Refused as e:
        raise Failed(str(e))


def release_key(env):
    """The key of MESES_SIGNING_KEY in ENV, checked by check_key, or None
    where it is not set.  Set and empty is refused: it is more likely a
    secret that did not reach the release than a wish for no signature."""
    value = env.get("MESES_SIGNING_KEY")
    if value is None:
        return None
    fpr = fingerprint(value)
    check_key(fpr, env)
    return fpr


def sign_release(dist, key, env):
    """Writes DIST/SHA256SUMS.asc with KEY, as release_key gave it, and says
    so; with no key, says the release is unsigned.  Raises Failed."""
    if key is None:
        print(f"{ME}: MESES_SIGNING_KEY is not set, so the release is unsigned: {dist}/SHA256SUMS has no signature")
        return
    sums = os.path.join(dist, "SHA256SUMS")
    primary = sign(key, sums, sums + ".asc", env)
    by = key if primary == key else f"{key}, a subkey of {primary}"
    print(f"{ME}: {dist}/SHA256SUMS.asc is the signature of {dist}/SHA256SUMS by {by}")
    sys.stdout.flush()
