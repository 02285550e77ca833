# What signing, attesting and verifying a release share: how a name from a
# folder of the user's is printed, and how GnuPG's status lines are read.
# GnuPG's status output (gpg --status-fd, doc/DETAILS in GnuPG's source) is
# the form it keeps for programs; its other output is for people and changes
# with its version and the locale, so nothing here reads it.

import contextlib
import os
import re
import shutil
import signal
import tempfile

ME = "tools/release"

# A full fingerprint: 40 hexadecimal digits for a v4 key, 64 for a v5 one.
# A short or long key id names a key that anyone can make a second of.
_FINGERPRINT = re.compile(r"(?:[0-9A-Fa-f]{40}|[0-9A-Fa-f]{64})")


def full_fingerprint(value):
    """VALUE in upper case if it is a full fingerprint, else None."""
    if _FINGERPRINT.fullmatch(value):
        return value.upper()
    return None


def escape(text):
    """TEXT as it may be printed on a terminal: a control character, an
    undecodable byte (kept by os.listdir as a lone surrogate) and a
    backslash are written as escapes, so that a crafted name can neither
    move the cursor nor pass for another."""
    out = []
    for ch in text:
        code = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif 0xDC80 <= code <= 0xDCFF:
            out.append(f"\\x{code - 0xDC00:02x}")
        elif code < 0x20 or 0x7F <= code < 0xA0 or 0xD800 <= code <= 0xDFFF:
            out.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        elif code in (0x2028, 0x2029, 0x200E, 0x200F) or 0x202A <= code <= 0x202E or 0x2066 <= code <= 0x2069:
            # Line separators and the marks that reorder text on screen.
            out.append(f"\\u{code:04x}")
        else:
            out.append(ch)
    return "".join(out)


def unpercent(text):
    """A status line's argument with its %XX escapes undone, as text."""
    raw = re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode("utf-8", "surrogateescape"))
    return raw.decode("utf-8", "replace")


def status(output):
    """GnuPG's status output as (KEYWORD, [ARG...]) pairs, the last argument
    of each line kept whole for those keywords whose last one is a user id."""
    lines = []
    for line in output.decode("utf-8", "surrogateescape").splitlines():
        if not line.startswith("[GNUPG:] "):
            continue
        keyword, _, rest = line[len("[GNUPG:] "):].partition(" ")
        if keyword in ("GOODSIG", "BADSIG", "EXPSIG", "EXPKEYSIG", "REVKEYSIG"):
            # KEYID USER-ID, the user id with blanks in it.
            keyid, _, uid = rest.partition(" ")
            lines.append((keyword, [keyid, unpercent(uid)]))
        else:
            lines.append((keyword, rest.split()))
    return lines


def program(name, env):
    """The path of the program NAME on the PATH of ENV, or None."""
    return shutil.which(name, path=env.get("PATH", os.defpath))


def reason(error):
    """An OSError's reason, in lower case as this tool's lines are."""
    text = error.strerror or str(error)
    return text[:1].lower() + text[1:]


@contextlib.contextmanager
def signals_held():
    """Holds SIGINT, SIGTERM and SIGHUP until the block ends, so that what
    it makes or removes is not left half done."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM, signal.SIGHUP})
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


@contextlib.contextmanager
def temporary_folder(prefix):
    """A temporary folder in TMPDIR, removed at the end even where a signal
    ends it.  OSError where it cannot be made: Python's own choice would go
    over to /tmp without a word where TMPDIR is set but unusable."""
    with signals_held():
        path = tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("TMPDIR") or "/tmp")
    try:
        yield path
    finally:
        with signals_held():
            shutil.rmtree(path, ignore_errors=True)
