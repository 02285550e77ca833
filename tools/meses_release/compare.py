# The check of a release: a release of meses as downloaded, read in place
# before anything is built, and then compared with the release of the same
# source made here, in words.
#
# Each problem is one line:
#   corrupt: NAME          a file of the download that does not have its
#                          checksum in the download's own SHA256SUMS, or
#                          another size than its buildinfo lists
#   not a regular file: NAME  a listed name that is there as a symlink, a
#                          folder or a special file, which is never opened
#   not listed: NAME       an artifact made here that the SHA256SUMS leaves out
#   differs: NAME          an artifact made here with another checksum
#   not made here: NAME    an artifact of the release that this source does
#                          not make
#   SHA256SUMS line N ...  a line that sha256sum -c --strict does not read, or
#                          one that names no file of a release
#   buildinfo FIELD: ...   a field of the buildinfo that says the release is
#                          not of this source, or not made with its settings,
#                          or that this source's buildinfo never has
# The source archive is the one artifact that may be missing here: it is made
# only from a git checkout, and a release checked in an unpacked source
# archive has none.
#
# Every value taken from the download is printed with its control
# characters escaped, so that crafted bytes cannot rewrite the terminal.

import errno
import fnmatch
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import unicodedata

from . import artifacts
from . import buildinfo

# The SHA256SUMS of a release has a line an artifact; a list bigger than this
# is not read into memory.
MOST = 1 << 20
# A listed file that the buildinfo does not list is hashed only up to this
# size: it cannot be an artifact, and it may be as big as anything.
MOST_UNLISTED = 1 << 30
# How long diffoscope may take to say how an artifact differs.
DIFFOSCOPE_SECONDS = 300
# How much of its report is printed; the rest is in the report's file.
DIFFOSCOPE_LINES = 20


class Unusable(Exception):
    """The release cannot be checked; str() says why."""


class Release:
    """A downloaded release, as read_release found it.

    version, epoch, maintainer: what its buildinfo says it was made with;
    sums_path, buildinfo_path: the copies of its SHA256SUMS and buildinfo;
    problems: the problem lines found in place, in the download itself."""

    def __init__(self):
        self.version = self.epoch = self.maintainer = None
        self.sums_path = self.buildinfo_path = None
        self.problems = []
        self.folder = None
        self.buildinfo_name = None
        self.info = None
        # Each listed name, by its SHA-256 checksum in lower case, and those
        # whose bytes in the folder were found to have it.
        self.sums = {}
        self.present = set()


def escaped(value):
    """VALUE, str or bytes, with each character that could drive a terminal
    written as \\xNN or \\uNNNN; printable text, backslashes too, is kept."""
    if isinstance(value, bytes):
        value = os.fsdecode(value)
    out = []
    for c in str(value):
        o = ord(c)
        if 0xdc80 <= o <= 0xdcff:
            # A byte that is not UTF-8, kept by surrogateescape.
            out.append(f"\\x{o - 0xdc00:02x}")
        elif o < 0x20 or 0x7f <= o < 0xa0:
            out.append(f"\\x{o:02x}")
        elif unicodedata.category(c) in ("Cf", "Cs", "Zl", "Zp"):
            # Bidirectional overrides and the like reorder what follows.
            out.append(f"\\u{o:04x}" if o <= 0xffff else f"\\U{o:08x}")
        else:
            out.append(c)
    return "".join(out)


def _say(line):
    print(escaped(line), flush=True)


# A line of a checksum list, judged as sha256sum -c --strict of GNU coreutils
# judges it (split_3, bsd_split_3 and filename_unescape of its md5sum.c), so
# that a list reads here as it reads there: (checksum, name), or None where
# sha256sum calls the line improperly formatted.  The name is given whole,
# though sha256sum ends it at a NUL byte: the caller refuses a NUL.
_HEX = frozenset(b"0123456789abcdefABCDEF")
_DIGITS = 64


def _unescape(s):
    out = bytearray()
    i = 0
    while i < len(s):
        c = s[i]
        if c == 0x5c:
            if i == len(s) - 1:
                return None
            i += 1
            e = {0x6e: 0x0a, 0x72: 0x0d, 0x5c: 0x5c}.get(s[i])
            if e is None:
                return None
            out.append(e)
        elif c == 0:
            return None
        else:
            out.append(c)
        i += 1
    return bytes(out)


def _hex_digits(s, i):
    digits = s[i:i + _DIGITS]
    return (len(digits) == _DIGITS and all(c in _HEX for c in digits)
            and (len(s) == i + _DIGITS or s[i + _DIGITS] == 0))


class _Lines:
    def __init__(self):
        # Whether the list is in the form of "md5 -r", a checksum, one blank
        # and the name: sha256sum takes it from the first line it reads and
        # holds every later line to it.
        self.reversed = None

    def split(self, s):
        def at(i):
            return s[i] if i < len(s) else 0

        i = 0
        while at(i) in (0x20, 0x09):
            i += 1
        escape = at(i) == 0x5c
        if escape:
            i += 1
        if s.startswith(b"SHA256", i):
            i += 6
            if at(i) == 0x20:
                i += 1
            if at(i) != 0x28:
                return None
            return self._tagged(s[i + 1:], escape)
        if len(s) - i < _DIGITS + 2 + (at(i) == 0x5c):
            return None
        digest = s[i:i + _DIGITS]
        i += _DIGITS
        if at(i) not in (0x20, 0x09):
            return None
        i += 1
        if not all(c in _HEX for c in digest):
            return None
        if len(s) - i == 1 or at(i) not in (0x20, 0x2a):
            if self.reversed is False:
                return None
            self.reversed = True
        elif self.reversed is not True:
            self.reversed = False
            i += 1
        name = s[i:]
        if escape:
            name = _unescape(name)
            if name is None:
                return None
        return digest, name

    @staticmethod
    def _tagged(s, escape):
        if not s:
            return None
        i = len(s) - 1
        while i and s[i] != 0x29:
            i -= 1
        if s[i] != 0x29:
            return None
        name = s[:i]
        if escape:
            name = _unescape(name)
            if name is None:
                return None
        i += 1
        while i < len(s) and s[i] in (0x20, 0x09):
            i += 1
        if i >= len(s) or s[i] != 0x3d:
            return None
        i += 1
        while i < len(s) and s[i] in (0x20, 0x09):
            i += 1
        if not _hex_digits(s, i):
            return None
        return s[i:i + _DIGITS], name


def _excerpt(line, most=100):
    # A line of a crafted list may be as long as the list.
    return escaped(line[:most]) + ("..." if len(line) > most else "")


def sum_lines(data):
    """Each line of the checksum list DATA that is not blank or a comment,
    as sha256sum -c --strict reads it: (line number, name, checksum in
    lower case) for one that names a file of the folder, and (line number,
    None, why) for one that does not, WHY going on from "SHA256SUMS line N"."""
    seen = set()
    lines = _Lines()
    for n, line in enumerate(data.split(b"\n"), 1):
        if line.startswith(b"#"):
            continue
        if line.endswith(b"\r"):
            line = line[:-1]
        if not line:
            continue
        # Versions of sha256sum read a NUL byte differently: coreutils 9.1
        # ends the line there, 9.7 refuses the line.  Either way the name
        # that a user's sha256sum checks is not the one written, so such a
        # line is refused here whatever follows.
        if b"\0" in line:
            yield n, None, f"has a NUL byte, where sha256sum ends the line or refuses it: {_excerpt(line)}"
            continue
        split = lines.split(line)
        if split is None:
            yield n, None, f"is not a SHA-256 checksum line that sha256sum -c --strict reads: {_excerpt(line)}"
            continue
        digest, name = split
        # "./NAME", ".//NAME" and "././NAME" all name NAME in the folder.
        while name.startswith(b"./"):
            name = name[2:].lstrip(b"/")
        if not name or name in (b".", b"..") or any(c in name for c in b"/\n\r"):
            yield n, None, f"names {_excerpt(name)}, which is not a file of a release"
            continue
        # No file system holds a longer name.
        if len(name) > 255:
            yield n, None, f"names a file of {len(name)} bytes, longer than any file name: {_excerpt(name)}"
            continue
        name = os.fsdecode(name)
        if name in seen:
            yield n, None, f"lists {escaped(name)} a second time"
            continue
        seen.add(name)
        yield n, name, digest.decode("ascii").lower()


def _read_sums(data):
    """The names of the checksum list DATA, each with its checksum in lower
    case, and the problem lines of the lines that give none."""
    sums, problems = {}, []
    for n, name, value in sum_lines(data):
        if name is None:
            problems.append(f"SHA256SUMS line {n} {value}")
        else:
            sums[name] = value
    return sums, problems


def _entries(info, field):
    """The lines of a Checksums field of INFO, each a dict of its parts."""
    value = info.get(field)
    if value is None or isinstance(value, str):
        return []
    if hasattr(value, "keys"):
        return [value]
    return list(value)


def _listed(info, field, kind):
    """A Checksums field of INFO as {name: "CHECKSUM SIZE"}, the first line
    of each name."""
    listed = {}
    for e in _entries(info, field):
        name = e.get("name")
        if name is not None and name not in listed:
            listed[name] = f"{str(e.get(kind, '')).lower()} {e.get('size', '')}"
    return listed


def _regular(dfd, name, shown):
    """Opens NAME in the folder DFD, where it must be a regular file: the
    descriptor and its stat, or None where it is not one.  A symlink is not
    followed and a FIFO does not block."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=dfd)
    except OSError as e:
        if e.errno in (errno.ELOOP, errno.ENXIO, errno.EISDIR):
            return None
        raise Unusable(f"cannot read {shown}: {e.strerror}") from None
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        return None
    return fd, st


def _slurp(dfd, name, shown, most):
    """The bytes of the file NAME in the folder DFD, or None where it is not
    there.  It must be a regular file, not a symlink, of at most MOST bytes."""
    try:
        st = os.stat(name, dir_fd=dfd, follow_symlinks=False)
    except FileNotFoundError:
        return None
    except OSError as e:
        raise Unusable(f"cannot read {shown}: {e.strerror}") from None
    if stat.S_ISLNK(st.st_mode):
        raise Unusable(f"{shown} is a symlink, which the check does not follow; copy the file itself there")
    opened = _regular(dfd, name, shown) if stat.S_ISREG(st.st_mode) else None
    if opened is None:
        raise Unusable(f"{shown} is not a regular file")
    with os.fdopen(opened[0], "rb") as f:
        try:
            data = f.read(most + 1)
        except OSError as e:
            raise Unusable(f"cannot read {shown}: {e.strerror}") from None
    if len(data) > most:
        raise Unusable(f"{shown} is bigger than {most} bytes, which no such file of a release is")
    return data


def _copy(data, into, name):
    path = os.path.join(into, name)
    try:
        with open(path, "xb") as f:
            f.write(data)
    except OSError as e:
        raise Unusable(f"cannot copy {name} into {into}: {e.strerror}") from None
    return path


def _sha256(fd):
    h = hashlib.sha256()
    while chunk := os.read(fd, 1 << 20):
        h.update(chunk)
    return h.hexdigest()


def read_release(folder, shown, into, verified=None):
    """Reads the release in FOLDER, named SHOWN in what it says, in place
    and changing nothing there: a Release, with the copies of its SHA256SUMS
    and buildinfo in the folder INTO.  VERIFIED, where given, is the bytes
    of SHA256SUMS whose signatures were verified: a list that is not those
    bytes now is refused.  Raises Unusable where it cannot be checked."""
    try:
        return _read_release(folder, shown, into, verified)
    except (Unusable, buildinfo.Unreadable) as e:
        raise Unusable(escaped(str(e))) from None


def _read_release(folder, shown, into, verified):
    r = Release()
    r.folder = folder
    try:
        dfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    except NotADirectoryError:
        raise Unusable(f"{shown} is not a folder") from None
    except OSError as e:
        raise Unusable(f"cannot enter {shown}: {e.strerror}") from None
    try:
        data = _slurp(dfd, "SHA256SUMS", f"{shown}/SHA256SUMS", MOST)
        if data is None:
            raise Unusable(f"{shown} has no SHA256SUMS, the list of the release's checksums, so there is nothing to check")
        # What is compared, and attested, must be the list verified.
        if verified is not None and data != verified:
            raise Unusable(f"{shown}/SHA256SUMS changed while it was checked")
        # The buildinfo is the one in the folder: its name has the release's
        # version, which may not be this source's.
        try:
            found = sorted(n for n in os.listdir(dfd) if fnmatch.fnmatchcase(n, "meses-*.buildinfo"))
        except OSError as e:
            raise Unusable(f"cannot list {shown}: {e.strerror}") from None
        if not found:
            raise Unusable(f"{shown} has no buildinfo (meses-VERSION.buildinfo) beside its SHA256SUMS; it says how the release was made, and the check needs it")
        if len(found) > 1:
            raise Unusable(f"{shown} has more than one buildinfo: {' '.join(found)}")
        name = found[0]
        shown_info = f"{shown}/{name}"
        info_data = _slurp(dfd, name, shown_info, buildinfo.MOST)
        if info_data is None:
            raise Unusable(f"{shown_info} went away while it was read")
        r.sums_path = _copy(data, into, "SHA256SUMS")
        r.buildinfo_path = _copy(info_data, into, name)
        r.buildinfo_name = name
        r.info = info = buildinfo.read(r.buildinfo_path, escaped(shown_info))

        env = dict(info.environment)
        values = (("Version", info.get("Version", "")),
                  ("SOURCE_DATE_EPOCH", env.get("SOURCE_DATE_EPOCH", "")),
                  ("MESES_MAINTAINER", env.get("MESES_MAINTAINER", "")))
        for label, value in values:
            if not value:
                raise Unusable(f"{shown_info} lacks its Version, or SOURCE_DATE_EPOCH or MESES_MAINTAINER in its Environment")
            # One a line: a value of more lines would be read as the next
            # setting by whoever prints them a line each.
            if "\n" in value or "\r" in value:
                raise Unusable(f"{shown_info} has a {label} of more than one line")
        r.version, r.epoch, r.maintainer = (v for _, v in values)

        r.sums, r.problems = _read_sums(data)
        if not r.sums:
            r.problems.append(f"SHA256SUMS in {escaped(shown)} lists no file")
        sizes = {n: v.split(" ")[1] for n, v in _listed(info, "Checksums-Sha256", "sha256").items()}
        # The files that are there must have the checksums of their own list.
        # A file of another size than the buildinfo lists is not hashed: it
        # cannot be the artifact, and it may be as big as anything.
        for listed in sorted(r.sums):
            where = f"{shown}/{listed}"
            try:
                st = os.stat(listed, dir_fd=dfd, follow_symlinks=False)
            except FileNotFoundError:
                continue
            except OSError as e:
                raise Unusable(f"cannot read {where}: {e.strerror}") from None
            opened = _regular(dfd, listed, where) if stat.S_ISREG(st.st_mode) else None
            if opened is None:
                r.problems.append(f"not a regular file: {escaped(listed)}: it is in {escaped(shown)} as a symlink, a folder or a special file")
                continue
            fd, st = opened
            try:
                size = sizes.get(listed)
                if size is not None and str(st.st_size) != size:
                    r.problems.append(f"corrupt: {escaped(listed)}: it is {st.st_size} bytes in {escaped(shown)}, and its buildinfo lists {escaped(size)}")
                    continue
                if size is None and st.st_size > MOST_UNLISTED:
                    r.problems.append(f"corrupt: {escaped(listed)}: it is {st.st_size} bytes in {escaped(shown)}, which no file of a release is, and its buildinfo does not list it")
                    continue
                try:
                    digest = _sha256(fd)
                except OSError as e:
                    raise Unusable(f"cannot read {where}: {e.strerror}") from None
            finally:
                os.close(fd)
            if digest == r.sums[listed]:
                r.present.add(listed)
            else:
                r.problems.append(f"corrupt: {escaped(listed)}: its bytes in {escaped(shown)} do not have the checksum that its SHA256SUMS lists")
    finally:
        os.close(dfd)
    return r


def _own(folder):
    """The release made here in FOLDER: its checksums by name and its
    buildinfo."""
    try:
        with open(os.path.join(folder, "SHA256SUMS"), "rb") as f:
            sums, problems = _read_sums(f.read())
    except OSError as e:
        raise Unusable(f"cannot read {folder}/SHA256SUMS: {e.strerror}") from None
    if problems:
        raise Unusable(f"{folder}/SHA256SUMS cannot be read: {' '.join(problems)}")
    names = [n for n in sums if n.endswith(".buildinfo")]
    if len(names) != 1:
        raise Unusable(f"{folder} has no one buildinfo in its SHA256SUMS")
    try:
        info = buildinfo.read(os.path.join(folder, names[0]), f"{folder}/{names[0]}")
    except buildinfo.Unreadable as e:
        raise Unusable(str(e)) from None
    return sums, info


def _packages(info):
    """Each package of INFO's Installed-Build-Depends: {(name, qualifier):
    version}."""
    packages = {}
    for alternatives in info.relations.get("installed-build-depends", []):
        for p in alternatives:
            version = p.get("version")
            packages[(p["name"], p.get("archqual"))] = version[1] if version else "no version"
    return packages


def _package_notes(theirs, mine):
    """The lines of the packages that differ.  A package whose architecture
    qualifier alone changed, the one of its name on each side, is one line."""
    t, m = _packages(theirs), _packages(mine)
    only_t = {k for k in t if k not in m}
    only_m = {k for k in m if k not in t}
    paired = {}
    for name in {k[0] for k in only_t} & {k[0] for k in only_m}:
        a = [k for k in only_t if k[0] == name]
        b = [k for k in only_m if k[0] == name]
        if len(a) == 1 and len(b) == 1:
            paired[a[0]] = b[0]
            only_m.discard(b[0])

    def spelled(key):
        return key[0] + (":" + key[1] if key[1] else "")

    def sort_key(key):
        return spelled(key).encode("utf-8", "surrogateescape")

    notes = []
    for key in sorted(set(t) | only_m, key=sort_key):
        if key in paired:
            other = paired[key]
            a = t[key] + (f" ({key[1]})" if key[1] else "")
            b = m[other] + (f" ({other[1]})" if other[1] else "")
            notes.append(f"package {key[0]}: {a} in the release, {b} here")
        elif key not in m:
            notes.append(f"package {spelled(key)}: {t[key]} in the release, not used here")
        elif key not in t:
            notes.append(f"package {spelled(key)}: not in the release's buildinfo, {m[key]} here")
        elif t[key] != m[key]:
            notes.append(f"package {spelled(key)}: {t[key]} in the release, {m[key]} here")
    return notes


def _diffoscope(theirs, name, mine_path, reports, hinted):
    """The lines that say how the artifact NAME differs: diffoscope's report,
    kept whole in the folder REPORTS, or how to get diffoscope."""
    program = shutil.which("diffoscope")
    if program is None:
        if hinted:
            return []
        return ["  diffoscope would say how it differs: it is in Debian's package diffoscope-minimal (apt-get install diffoscope-minimal)"]
    if name not in theirs.present:
        return []
    # diffoscope reads a copy of the bytes that were checked, not the name
    # in the download, which may have changed since.
    copies = os.path.join(reports, "theirs")
    copy = os.path.join(copies, name)
    report = os.path.join(reports, f"diffoscope-{name}.txt")
    try:
        os.makedirs(copies, exist_ok=True)
        dfd = os.open(theirs.folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        try:
            opened = _regular(dfd, name, name)
        finally:
            os.close(dfd)
        if opened is None:
            return [f"  diffoscope was not run: {name} is no longer a regular file in the release's folder"]
        h = hashlib.sha256()
        with os.fdopen(opened[0], "rb") as f, open(copy, "wb") as out:
            while chunk := f.read(1 << 20):
                h.update(chunk)
                out.write(chunk)
        if h.hexdigest() != theirs.sums[name]:
            return [f"  diffoscope was not run: {name} changed in the release's folder since it was checked"]
    except (OSError, Unusable) as e:
        return [f"  diffoscope was not run: cannot copy the release's {name} into {reports}: {getattr(e, 'strerror', None) or e}"]
    child = subprocess.Popen([program, "--text", report, mine_path, copy], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = child.communicate(timeout=DIFFOSCOPE_SECONDS)
    except subprocess.TimeoutExpired:
        return [f"  diffoscope did not end within {DIFFOSCOPE_SECONDS} seconds; what it wrote is in {report}"]
    finally:
        # What diffoscope started ends with it, on a time out or a signal too.
        try:
            os.killpg(child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        child.wait()
    if child.returncode not in (0, 1):
        last = err.decode("utf-8", "replace").strip().splitlines()[-1:] or ["no message"]
        return [f"  diffoscope failed (status {child.returncode}): {last[0]}"]
    try:
        with open(report, encoding="utf-8", errors="replace") as f:
            head = [line.rstrip("\n") for _, line in zip(range(DIFFOSCOPE_LINES), f)]
    except OSError as e:
        return [f"  diffoscope wrote no report {report}: {e.strerror}"]
    return [f"  diffoscope's report is in {report}; its first lines:"] + ["    " + line for line in head]


def compare(theirs, mine, shown, source_made, reports=None):
    """Compares the release THEIRS, as read_release gave it, with the one
    made here in the folder MINE, and prints the problems, what differs in
    what built it, and the verdict, its last line.  SHOWN names the release
    in what it prints; SOURCE_MADE says whether the source archive was made
    here.  diffoscope's reports go into the folder REPORTS, by default
    build/release beside MINE.  Returns 0 where it is reproduced, 1 where
    not; raises Unusable where the release made here cannot be read.  MINE
    may be a Release too, read from that folder."""
    if isinstance(mine, Release):
        mine = mine.folder
    if reports is None:
        reports = os.path.join(os.path.dirname(os.path.abspath(mine)), "build", "release")
    if hasattr(sys.stdout, "reconfigure"):
        sys.stdout.reconfigure(errors="backslashreplace")
    mine_sums, mine_info = _own(mine)
    t_info = theirs.info
    source_archive = artifacts.source_archive(mine_info.get("Version", ""))
    problems = 0

    def problem(line):
        nonlocal problems
        _say(line)
        problems += 1

    for line in theirs.problems:
        problem(line)

    # Every artifact made here, and with the same bytes.
    same = 0
    hinted = False
    for name in sorted(mine_sums):
        if name not in theirs.sums:
            problem(f"not listed: {name}: it is made here, but the release's SHA256SUMS does not list it")
        elif name == theirs.buildinfo_name:
            pass  # compared field by field below
        elif theirs.sums[name] != mine_sums[name]:
            problem(f"differs: {name}")
            lines = _diffoscope(theirs, name, os.path.join(mine, name), reports, hinted)
            hinted = hinted or bool(lines)
            for line in lines:
                _say(line)
        else:
            same += 1
    not_made = ""
    for name in sorted(theirs.sums):
        if name in mine_sums or name == theirs.buildinfo_name:
            continue
        if name == source_archive and not source_made:
            not_made = f"; {name} is not made here, as it is made only from a git checkout"
        else:
            problem(f"not made here: {name}: the release lists it, but this source does not make it")

    # The buildinfo, field by field.  These say what the release is and how
    # it was made: any difference means that it is not this source's release.
    for field in ("Source", "Binary", "Version", "Architecture", "X-Git-Commit"):
        a, b = t_info.get(field, ""), mine_info.get(field, "")
        if field == "Architecture":
            a, b = a.split(), b.split()
            if not_made:
                a = [w for w in a if w != "source"]
            a, b = " ".join(a), " ".join(b)
        if a != b:
            problem(f"buildinfo {field}: {a or 'none'} in the release, {b or 'none'} here")
    t_env, m_env = dict(t_info.environment), dict(mine_info.environment)
    for variable in buildinfo.VARIABLES:
        a, b = t_env.get(variable, ""), m_env.get(variable, "")
        if a != b:
            problem(f"buildinfo Environment {variable}: {a or 'none'} in the release, {b or 'none'} here")
    # It holds what this source's buildinfo holds and nothing else: a
    # setting such as LD_PRELOAD or CMAKE_CXX_FLAGS never reaches a build
    # here, so a release that says it was made with one is not this one.
    for variable, _ in t_info.environment:
        if variable not in buildinfo.VARIABLES:
            problem(f"buildinfo Environment {variable}: a variable that this source's buildinfo never has")
    if t_info.second_paragraph:
        problem("buildinfo: a second paragraph after the fields, which this source's buildinfo never has")
    known = {f.lower() for f in buildinfo.FIELDS}
    for field in t_info.spelled:
        if field.lower() not in known:
            problem(f"buildinfo {field}: a field that this source's buildinfo never has")

    # Its checksums are those of its own SHA256SUMS, of files that this
    # source makes, and those made here where the artifact is the same.
    t_lists = {f: _listed(t_info, f, k) for f, k in buildinfo.CHECKSUMS}
    # A reader that takes the last line of a name would see other values
    # than the first line, which is the one compared here.
    for field, _ in buildinfo.CHECKSUMS:
        names = [e.get("name") for e in _entries(t_info, field)]
        for name in sorted({n for n in names if n is not None and names.count(n) > 1}):
            problem(f"buildinfo {field}: {name} is listed there more than once")
    m_lists = {f: _listed(mine_info, f, k) for f, k in buildinfo.CHECKSUMS}
    for name in sorted(theirs.sums):
        a = t_lists["Checksums-Sha256"].get(name)
        if a is not None and a.split(" ")[0] != theirs.sums[name]:
            problem(f"buildinfo Checksums-Sha256: {name} has another checksum there than in the release's SHA256SUMS")
    extra = {}
    for field, _ in buildinfo.CHECKSUMS:
        for name in t_lists[field]:
            if name not in theirs.sums or not (name in mine_sums or (name == source_archive and not source_made)):
                extra.setdefault(name, []).append(field)
    for name in sorted(extra):
        where = "the release's SHA256SUMS does not list it" if name not in theirs.sums \
            else "this source does not make it"
        problem(f"buildinfo {', '.join(extra[name])}: {name} is listed there, but {where}")
    for field, _ in buildinfo.CHECKSUMS:
        for name, b in sorted(m_lists[field].items()):
            if theirs.sums.get(name) != mine_sums.get(name):
                continue
            a = t_lists[field].get(name, "missing")
            if a != b:
                problem(f"buildinfo {field}: {name} is {a} in the release, {b} here")

    # What the machine that built it had, against this one.
    notes = []
    for field in ("Build-Origin", "Build-Architecture", "X-Build-Distribution"):
        a, b = t_info.get(field, ""), mine_info.get(field, "")
        if a != b:
            notes.append(f"{field}: {a or 'none'} in the release, {b or 'none'} here")
    notes += _package_notes(t_info, mine_info)
    if notes:
        _say("what built the release, where it differs from what built it here:")
        for line in notes:
            _say("  " + line)

    where = escaped(shown)
    if problems == 0:
        also = "; what differs above in what built it did not change them" if notes else ""
        _say(f"tools/release: the release in {where} is reproduced here: {same} artifacts with the same checksums{not_made}{also}")
        return 0
    why = "; to make it again, build it with what built it, listed above" if notes else ""
    count = "1 problem" if problems == 1 else f"{problems} problems"
    _say(f"tools/release: the release in {where} is not what this source makes here: {count}{why}")
    return 1
