# Verifying a downloaded release in one command: tools/release --verify DIR
# --keyring KEYRING.  Every SHA256SUMS*.asc in DIR, the publisher's
# SHA256SUMS.asc and each rebuilder's SHA256SUMS.NAME.asc, is checked against
# DIR's SHA256SUMS by gpgv with KEYRING as its only keyring, then each
# artifact of the list that is in DIR by sha256sum -c.  It is what a user
# does with those two commands alone (README.md, "Verifying a download"),
# with every answer of theirs read from their machine-readable forms:
# gpgv's status lines, sha256sum's exit status.
#
# gpgv rather than sqv: it is Debian's own verifier of archive signatures,
# on every system that has apt, which depends on it; it takes a keyring
# file as it is, and its status lines tell a bad signature from one by an
# unknown, expired or revoked key, each by a keyword of its own, where sqv
# has one exit status for all of them and tells them apart only in words.
#
# Each signature is one line on standard output, of one of these forms:
#   good: NAME: FINGERPRINT "USER ID"
#   bad: NAME: KEYID "USER ID": not a signature of this SHA256SUMS
#   unknown key: NAME: FINGERPRINT: made by a key that KEYRING does not hold
#   expired key: NAME: FINGERPRINT "USER ID": made by a key that has expired
#   revoked key: NAME: FINGERPRINT "USER ID": made by a key that has been revoked
#   expired signature: NAME: FINGERPRINT "USER ID": the signature has expired
#   not checked: NAME: WHY                 gpgv could not check it (an algorithm it lacks)
#   not a signature: NAME: WHY             no OpenPGP detached signature, a symlink, a special file
# then each artifact of SHA256SUMS that is in DIR:
#   tools/release: NAME: ok
#   tools/release: NAME: corrupt: ...      its bytes do not have the listed checksum
#   tools/release: NAME: not a regular file: ...   a symlink, folder or special file, never read
#   tools/release: SHA256SUMS line N ...   a line that names no file of the release,
#                                          judged as compare.py judges it
# and last the verdict, "tools/release: the release in DIR is verified: ..."
# (exit status 0) or "... is not verified: ..." (1) on standard output, or
# "... could not be verified: ..." (2) on standard error.  Every name from
# DIR is printed with its control characters escaped.
#
# 0: at least one good signature, no bad one nor any file that poses as a
# signature, and every artifact there has its listed checksum.  A signature
# by a key that KEYRING lacks, such as a rebuilder's that the user has not
# chosen to trust, or by an expired or revoked key, counts neither way.
# 1: a bad signature, no good one, or an artifact that does not match.
# 2: it could not be checked: no SHA256SUMS, a file it cannot read, a
# KEYRING that is missing, no keyring or one of secret keys, or gpgv missing.
#
# What gpgv reads is a copy, taken once and within a size that any list or
# signature of a release keeps to; an artifact is read by sha256sum from the
# descriptor that was checked to be a regular file.  Nothing in DIR is
# changed, and no name there is followed as a symlink.
#
# usage, from the front:
#   sys.exit(verify.verify(DIR, KEYRING, DIR as the user gave it))
# and, for --check DIR --keyring KEYRING, on DIR itself, whose signatures
# the check's copies leave out, before anything is built:
#   status = verify.verify(DIR, KEYRING, DIR, seen); stop with status unless 0
# and give compare.read_release seen[0], the bytes verified, to read the same.

import errno
import fnmatch
import os
import stat
import subprocess
import sys

from . import compare
from .openpgp import ME, escape, program, reason, status, temporary_folder

# Bigger than any list of a release's checksums, and than any detached
# signature or few of them.
MAX_SUMS = 1 << 20
MAX_SIGNATURE = 64 << 10


class _CannotCheck(Exception):
    pass


def _say(line):
    print(line)


def _open_regular(path):
    """A descriptor of PATH, a regular file that is not a symlink; a FIFO
    is opened without waiting for a writer.  OSError, or ValueError with
    what it is instead."""
    fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        raise ValueError(_kind(mode))
    os.set_blocking(fd, True)
    return fd


def _kind(mode):
    for test, what in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISSOCK, "a socket"),
                       (stat.S_ISCHR, "a character device"), (stat.S_ISBLK, "a block device"),
                       (stat.S_ISLNK, "a symlink")):
        if test(mode):
            return what
    return "not a regular file"


def _read_capped(fd, cap):
    """Up to CAP bytes of FD, or None where it holds more."""
    with os.fdopen(fd, "rb") as f:
        data = f.read(cap + 1)
    return None if len(data) > cap else data


def _copy(path, data):
    """Writes DATA into PATH, in the temporary folder."""
    try:
        with open(path, "wb") as f:
            f.write(data)
    except OSError as e:
        raise _CannotCheck(f"cannot write its copies in {escape(os.path.dirname(path))}: {reason(e)}")


def _keyring(keyring, shown):
    """KEYRING as an absolute path, after checking that it is a file of
    OpenPGP keys: gpgv takes a keyring that it cannot read as an empty one,
    and would call every signature one of an unknown key."""
    path = os.path.abspath(keyring)
    try:
        st = os.stat(path)
    except OSError as e:
        raise _CannotCheck(f"the keyring {shown} cannot be used: {reason(e)}")
    if not stat.S_ISREG(st.st_mode):
        raise _CannotCheck(f"the keyring {shown} is {_kind(st.st_mode)}, not a file of OpenPGP public keys")
    try:
        with open(path, "rb") as f:
            data = f.read(MAX_KEYRING + 1)
    except OSError as e:
        raise _CannotCheck(f"cannot read the keyring {shown}: {reason(e)}")
    head = data[:64]
    if not head:
        raise _CannotCheck(f"the keyring {shown} is empty")
    if head.lstrip().startswith(b"-----BEGIN PGP"):
        raise _CannotCheck(
            f"the keyring {shown} is an armored key, which gpgv does not read;"
            f" make a keyring of it with: gpg --dearmor <{shown} >KEYRING.gpg")
    if head[8:12] == b"KBXf":
        # A keybox, gpg's pubring.kbx, whose first blob says "KBXf".
        return path
    # A keyring file is a run of whole OpenPGP packets, from a key's on:
    # gpgv stops at a secret key, and takes one that it cannot read on to
    # the end for no key at all, so that a signature would be one of an
    # unknown key.
    tags = _packet_tags(data) if len(data) <= MAX_KEYRING else _packet_tags(head, whole=False)
    if not tags or tags[0] not in (5, 6):
        raise _CannotCheck(f"the keyring {shown} is not an OpenPGP keyring: it does not begin with a key")
    if 5 in tags or 7 in tags:
        raise _CannotCheck(f"the keyring {shown} holds secret keys, not public ones:"
                           " export the public key with gpg --export")
    if tags[-1] is None:
        raise _CannotCheck(f"the keyring {shown} is not an OpenPGP keyring: after a key, it holds what is no"
                           " OpenPGP packet, which gpgv would not read")
    return path


# A keyring bigger than this is only checked at its start.
MAX_KEYRING = 64 << 20


def _packet_tags(data, whole=True):
    """The tags of the OpenPGP packets (RFC 4880, 4.2) that DATA is a run
    of, with None last where what follows is not a whole packet; where
    WHOLE is false, DATA is the start of the file and a last packet may
    end past it."""
    tags, i = [], 0
    while i < len(data):
        first = data[i]
        if not first & 0x80:
            return tags + [None]
        if first & 0x40:
            tag, octets = first & 0x3F, data[i + 1:i + 6]
            if not octets:
                return tags + [None]
            if octets[0] < 192:
                length, i = octets[0], i + 2
            elif octets[0] < 224 and len(octets) >= 2:
                length, i = ((octets[0] - 192) << 8) + octets[1] + 192, i + 3
            elif octets[0] == 255 and len(octets) == 5:
                length, i = int.from_bytes(octets[1:5], "big"), i + 6
            else:
                # A partial length, which no key packet has, or cut short.
                return tags + [tag, None]
        else:
            tag, kind = (first >> 2) & 0x0F, first & 0x03
            size = 1 << kind if kind < 3 else 0
            if kind == 3 or i + 1 + size > len(data):
                return tags + [tag, None]
            length, i = int.from_bytes(data[i + 1:i + 1 + size], "big"), i + 1 + size
        tags.append(tag)
        if i + length > len(data):
            return tags if not whole else tags + [None]
        i += length
    return tags


def _signature(gpgv, keyring, kshown, sums, asc, home):
    """Each signature in the file ASC, checked against SUMS: (kind, text)
    pairs, kind one of good, bad, unknown key, expired key, revoked key,
    expired signature, not checked, not a signature."""
    run = subprocess.run([gpgv, "--status-fd", "1", "--keyring", keyring, "--", asc, sums],
                         env={"PATH": os.environ.get("PATH", os.defpath), "GNUPGHOME": home, "LC_ALL": "C"},
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    said = status(run.stdout)
    if any(k == "PLAINTEXT" for k, _ in said):
        return [("not a signature", "a signed message, not a detached signature")]
    # One group of lines for each signature, from its NEWSIG on.
    groups = []
    for keyword, args in said:
        if keyword == "NEWSIG":
            groups.append({})
        elif groups:
            groups[-1].setdefault(keyword, args)
    results = []
    for g in groups:
        valid = g.get("VALIDSIG")
        fpr = valid[-1].upper() if valid else None
        for keyword, kind, why in (("EXPKEYSIG", "expired key", "made by a key that has expired"),
                                   ("REVKEYSIG", "revoked key", "made by a key that has been revoked"),
                                   ("EXPSIG", "expired signature", "the signature has expired")):
            if keyword in g:
                keyid, uid = g[keyword]
                results.append((kind, f"{fpr or keyid} \"{escape(uid)}\": {why}"))
                break
        else:
            if "BADSIG" in g:
                keyid, uid = g["BADSIG"]
                results.append(("bad", f"{keyid} \"{escape(uid)}\": not a signature of this SHA256SUMS"))
            elif "GOODSIG" in g and valid:
                # Each signature by its own lines: gpgv's exit status is
                # not 0 where another one of the file is by an unknown key.
                results.append(("good", f"{fpr} \"{escape(g['GOODSIG'][1])}\""))
            elif "GOODSIG" in g:
                results.append(("not checked", "gpgv said good but gave no VALIDSIG"))
            elif "ERRSIG" in g:
                args = g["ERRSIG"]
                who = args[6].upper() if len(args) > 6 and args[6] != "-" else args[0] if args else "?"
                if "NO_PUBKEY" in g or (len(args) > 5 and args[5] == "9"):
                    results.append(("unknown key", f"{who}: made by a key that {kshown} does not hold"))
                else:
                    rc = args[5] if len(args) > 5 else "?"
                    why = "an algorithm that gpgv lacks" if rc == "4" else f"gpgv's error {rc}"
                    results.append(("not checked", f"{who}: {why}"))
            else:
                results.append(("not a signature", "gpgv gave no verdict on it"))
    if not results:
        results.append(("not a signature", "gpgv finds no OpenPGP signature in it"))
    return results


def verify(folder, keyring, shown, seen=None):
    """Checks the release in FOLDER, named SHOWN in what it prints, with the
    keys of the file KEYRING; prints a line per signature and artifact and
    the verdict, and returns the exit status: 0 verified, 1 not, 2 it could
    not be checked.  The bytes of SHA256SUMS that were checked are added to
    the list SEEN, where it is given, so that a caller that reads the list
    again can tell whether it is still the one verified."""
    shown = escape(shown)
    try:
        with temporary_folder("meses-verify.") as tmp:
            return _verify(folder, keyring, shown, escape(keyring), tmp, seen)
    except _CannotCheck as e:
        sys.stdout.flush()
        print(f"{ME}: the release in {shown} could not be verified: {e}", file=sys.stderr)
        return 2
    except BrokenPipeError:
        # Its output closed: the caller's to report, as for a signal.
        raise
    except OSError as e:
        # The temporary folder, or a program that cannot be run.
        where = f"{escape(os.fsdecode(e.filename))}: " if e.filename else ""
        sys.stdout.flush()
        print(f"{ME}: the release in {shown} could not be verified: {where}{reason(e)}", file=sys.stderr)
        return 2
    except subprocess.TimeoutExpired as e:
        sys.stdout.flush()
        print(f"{ME}: the release in {shown} could not be verified: {os.path.basename(e.cmd[0])} did not end"
              f" within {e.timeout:.0f} seconds", file=sys.stderr)
        return 2


def _verify(folder, keyring, shown, kshown, tmp, seen):
    env = dict(os.environ)
    gpgv = program("gpgv", env)
    if gpgv is None:
        raise _CannotCheck("gpgv is missing: it is in Debian's package gpgv")
    sha256sum = program("sha256sum", env)
    if sha256sum is None:
        raise _CannotCheck("sha256sum is missing: it is in Debian's package coreutils")
    keyring = _keyring(keyring, kshown)
    if not os.path.isdir(folder):
        raise _CannotCheck(f"{shown} is not a folder")

    try:
        fd = _open_regular(os.path.join(folder, "SHA256SUMS"))
        data = _read_capped(fd, MAX_SUMS)
    except FileNotFoundError:
        raise _CannotCheck(f"{shown} has no SHA256SUMS, the list of the release's checksums that its signatures sign")
    except OSError as e:
        if e.errno == errno.ELOOP:  # a symlink, with O_NOFOLLOW
            raise _CannotCheck(f"{shown}/SHA256SUMS is a symlink, which is not followed; put the file itself there")
        raise _CannotCheck(f"cannot read {shown}/SHA256SUMS: {reason(e)}")
    except ValueError as e:
        raise _CannotCheck(f"{shown}/SHA256SUMS is {e}, not a regular file")
    if data is None:
        raise _CannotCheck(f"{shown}/SHA256SUMS is over {MAX_SUMS} bytes, more than a list of a release's checksums")
    if seen is not None:
        seen.append(data)
    sums = os.path.join(tmp, "SHA256SUMS")
    _copy(sums, data)
    home = os.path.join(tmp, "gnupg")
    os.mkdir(home, 0o700)

    try:
        names = os.listdir(folder)
    except OSError as e:
        raise _CannotCheck(f"cannot list {shown}: {reason(e)}")
    names = sorted((n for n in names if fnmatch.fnmatchcase(n, "SHA256SUMS*.asc")), key=os.fsencode)

    counts = {}
    good_by = []
    for i, name in enumerate(names):
        path = os.path.join(folder, name)
        try:
            fd = _open_regular(path)
            signature = _read_capped(fd, MAX_SIGNATURE)
        except OSError as e:
            if e.errno == errno.ELOOP:
                results = [("not a signature", "a symlink, which is not followed")]
            elif e.errno == errno.ENOENT:
                continue
            else:
                raise _CannotCheck(f"cannot read {shown}/{escape(name)}: {reason(e)}")
        except ValueError as e:
            results = [("not a signature", f"{e}, not a regular file")]
        else:
            if signature is None:
                results = [("not a signature", f"over {MAX_SIGNATURE} bytes, more than a detached signature")]
            else:
                copy = os.path.join(tmp, f"{i}.asc")
                _copy(copy, signature)
                results = _signature(gpgv, keyring, kshown, sums, copy, home)
        for kind, text in results:
            counts[kind] = counts.get(kind, 0) + 1
            if kind == "good":
                good_by.append(text)
            _say(f"{kind}: {escape(name)}: {text}")

    # The artifacts: each one there, read from the descriptor that was found
    # to be a regular file, so that no symlink is followed and no FIFO waits.
    bad_files = unreadable = present = 0
    listed = 0
    line_list = os.path.join(tmp, "stdin.sha256")
    for n, name, digest in compare.sum_lines(data):
        if name is None:
            _say(f"{ME}: SHA256SUMS line {n} {digest}")
            bad_files += 1
            continue
        listed += 1
        try:
            fd = _open_regular(os.path.join(folder, name))
        except FileNotFoundError:
            continue
        except OSError as e:
            if e.errno == errno.ELOOP:
                _say(f"{ME}: {escape(name)}: not a regular file: a symlink, which is not followed")
                bad_files += 1
            else:
                _say(f"{ME}: {escape(name)}: cannot be read: {reason(e)}")
                unreadable += 1
            continue
        except ValueError as e:
            _say(f"{ME}: {escape(name)}: not a regular file: {e}")
            bad_files += 1
            continue
        present += 1
        _copy(line_list, f"{digest}  -\n".encode())
        try:
            run = subprocess.run([sha256sum, "-c", "--strict", "--ignore-missing", "--status", line_list],
                                 cwd=folder, stdin=fd, capture_output=True, env=dict(env, LC_ALL="C"))
        finally:
            os.close(fd)
        if run.returncode == 0:
            _say(f"{ME}: {escape(name)}: ok")
        elif run.returncode == 1 and not run.stderr:
            _say(f"{ME}: {escape(name)}: corrupt: its bytes do not have the checksum that SHA256SUMS lists")
            bad_files += 1
        else:
            _say(f"{ME}: {escape(name)}: cannot be read: sha256sum exited with status {run.returncode}")
            unreadable += 1

    return _verdict(shown, kshown, names, counts, good_by, listed, present, bad_files, unreadable)


def _plural(n, one, many=None):
    return f"{n} {one}" if n == 1 else f"{n} {many or one + 's'}"


def _verdict(shown, kshown, names, counts, good_by, listed, present, bad_files, unreadable):
    sys.stdout.flush()
    wrong = []
    if counts.get("bad"):
        wrong.append(_plural(counts["bad"], "bad signature"))
    if counts.get("not a signature"):
        wrong.append(_plural(counts["not a signature"], "file that is named as a signature but is none",
                             "files that are named as signatures but are none"))
    if bad_files:
        wrong.append(_plural(bad_files, "artifact or line of SHA256SUMS that does not match",
                             "artifacts or lines of SHA256SUMS that do not match"))
    if not names:
        wrong.append("no signature of SHA256SUMS (SHA256SUMS.asc, SHA256SUMS.NAME.asc) is there")
    elif not good_by:
        wrong.append(f"no good signature by a key of {kshown}")
    if wrong:
        print(f"{ME}: the release in {shown} is not verified: {'; '.join(wrong)}")
        return 1
    if unreadable:
        print(f"{ME}: the release in {shown} could not be verified: "
              f"{_plural(unreadable, 'artifact')} could not be read", file=sys.stderr)
        return 2
    signed = f"SHA256SUMS has {_plural(len(good_by), 'good signature')}"
    if present:
        files = f"the {_plural(present, 'artifact')} there of the {listed} it lists have their checksums"
    else:
        files = f"none of the {listed} artifacts it lists is there, so only the list is verified"
    print(f"{ME}: the release in {shown} is verified: {signed}, {files}")
    return 0
