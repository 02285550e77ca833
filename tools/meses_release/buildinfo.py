# The buildinfo of a release: a deb-buildinfo(5) file, so that Debian's
# tools read it, which says what the release holds and what made it.
#
#   Checksums-Md5, -Sha1, -Sha256   each artifact, with its size
#   Build-Origin, Build-Architecture, X-Build-Distribution
#                                   the Debian that built it
#   X-Git-Commit                    the commit it was built from
#   Installed-Build-Depends         each package that went into the artifacts
#                                   or shaped their bytes, with its version
#   Environment                     SOURCE_DATE_EPOCH and MESES_MAINTAINER, the
#                                   only settings that reach the build
#
# It holds no build path and no build date, which would differ from one
# build of the same commit to the next.  A package is named as
# dpkg-genbuildinfo names it: with its architecture only when that is neither
# the build's own nor "all", so that a package that became "Architecture:
# all" from one Debian release to the next is still one name.

import hashlib
import io
import logging
import os
import stat

from debian import deb822

# deb822 logs what it cannot parse, such as a crafted package relation, with
# the crafted bytes as they are; what is read here is judged, and printed
# escaped, by the caller.
logging.getLogger("debian").addHandler(logging.NullHandler())
logging.getLogger("debian").propagate = False

from . import artifacts as release_artifacts

FIELDS = ("Format", "Source", "Binary", "Architecture", "Version",
          "Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256",
          "Build-Origin", "Build-Architecture", "X-Build-Distribution",
          "X-Git-Commit", "Installed-Build-Depends", "Environment")
VARIABLES = ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER")
CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
             ("Checksums-Sha256", "sha256"))

# A buildinfo of this source is a few kilobytes; a bigger one is not read
# into memory.
MOST = 1 << 20


class Refused(Exception):
    """A value that a buildinfo cannot hold; str() says which."""


class Unreadable(ValueError):
    """A buildinfo that cannot be read as this source writes it."""


def _word(what, value):
    # A field's value, or a part of one, is one word: a blank would split a
    # checksum line or a package into more parts than it has.
    if not value or any(c.isspace() or ord(c) < 0x20 or ord(c) == 0x7f for c in value):
        raise Refused(f"{what} is {value!r}, which is not one word of printable characters")
    return value


def _line(what, value):
    if not value or value != value.strip() or any(ord(c) < 0x20 or ord(c) == 0x7f for c in value):
        raise Refused(f"{what} is {value!r}, which is not one line of printable characters")
    return value


def _quoted(name, value):
    # As dpkg-genbuildinfo writes the Environment and python3-debian reads
    # it: in double quotes, the double quotes escaped.  Neither reads a
    # backslash or a line end in it.
    if not value or "\\" in value or any(ord(c) < 0x20 or ord(c) == 0x7f for c in value):
        raise Refused(f"{name} is {value!r}; a buildinfo holds neither a backslash nor a control character there")
    escaped = value.replace('"', '\\"')
    return f'{name}="{escaped}"'


def _sums(path):
    hashes = [hashlib.md5(), hashlib.sha1(), hashlib.sha256()]
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            size += len(chunk)
            for h in hashes:
                h.update(chunk)
    return [h.hexdigest() for h in hashes], size


def write(path, *, version, commit, origin, arch, distribution, packages, artifacts, epoch, maintainer):
    """Writes the buildinfo into PATH.  PACKAGES: (name, architecture,
    version) as dpkg-query gives them; ARTIFACTS: the paths of the files
    whose checksums and sizes it lists."""
    _word("the version", version)
    _word("the commit", commit)
    _line("the origin", origin)
    _word("the architecture", arch)
    _line("the distribution", distribution)
    environment = [_quoted("MESES_MAINTAINER", str(maintainer)), _quoted("SOURCE_DATE_EPOCH", str(epoch))]

    depends = set()
    for package in packages:
        if len(package) != 3:
            raise Refused(f"a package is {package!r}, not a name, an architecture and a version")
        name, architecture, package_version = (_word("a package's field", str(p)) for p in package)
        if architecture not in (arch, "all"):
            name += ":" + architecture
        depends.add(f"{name} (= {package_version})")

    # The artifacts in the order of their names, the same in every locale.
    named = sorted(((_word("an artifact's name", os.path.basename(a)), a) for a in artifacts),
                   key=lambda pair: pair[0].encode("utf-8", "surrogateescape"))
    if len({name for name, _ in named}) != len(named):
        raise Refused("two artifacts have the same name")
    with_source = release_artifacts.source_archive(version) in (name for name, _ in named)
    info = deb822.BuildInfo()
    info["Format"] = "1.0"
    info["Source"] = "meses"
    info["Binary"] = "meses"
    info["Architecture"] = " ".join(release_artifacts.architectures(with_source))
    info["Version"] = version
    lists = {field: [] for field, _ in CHECKSUMS}
    for name, artifact in named:
        sums, size = _sums(artifact)
        for (field, kind), sum_ in zip(CHECKSUMS, sums):
            lists[field].append({kind: sum_, "size": str(size), "name": name})
    for field, _ in CHECKSUMS:
        info[field] = lists[field]
    info["Build-Origin"] = origin
    info["Build-Architecture"] = arch
    info["X-Build-Distribution"] = distribution
    info["X-Git-Commit"] = commit
    ordered = sorted(depends, key=lambda d: d.encode("utf-8", "surrogateescape"))
    info["Installed-Build-Depends"] = "".join(f"\n {d}," for d in ordered).rstrip(",")
    info["Environment"] = "".join(f"\n {e}" for e in environment)
    try:
        text = info.dump().encode("utf-8")
    except (UnicodeEncodeError, ValueError) as e:
        raise Refused(f"the buildinfo cannot hold what it was given: {e}") from None
    with open(path, "wb") as f:
        f.write(text)


class _Checked(deb822.BuildInfo):
    """deb822's BuildInfo, which notes each field given twice where deb822
    itself keeps the last one."""

    def _internal_parser(self, sequence, fields=None, strict=None):
        self.twice = []
        self.spelled = []
        self._parsing = True
        try:
            super()._internal_parser(sequence, fields, strict)
        finally:
            self._parsing = False

    def __setitem__(self, key, value):
        if getattr(self, "_parsing", False):
            if key in self:
                self.twice.append(key.lower())
            self.spelled.append(key)
        super().__setitem__(key, value)


def read(path, shown):
    """Reads the buildinfo at PATH, which is named SHOWN in what it says.
    Raises Unreadable where it is not one that can be compared: a field or
    an Environment variable given twice, which deb822 takes the last of
    where another reader might take the first, or a Format other than 1.0.
    The BuildInfo it gives has, besides: spelled, each field's name as
    written; second_paragraph, whether anything follows the fields; and
    environment, the (name, value) pairs of its Environment in order."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Unreadable(f"cannot read {shown}: {e.strerror}") from None
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise Unreadable(f"{shown} is not a regular file")
        try:
            data = f.read(MOST + 1)
        except OSError as e:
            raise Unreadable(f"cannot read {shown}: {e.strerror}") from None
    if len(data) > MOST:
        raise Unreadable(f"{shown} is bigger than {MOST} bytes, which no buildinfo of this source is")
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        raise Unreadable(f"{shown} is not UTF-8 text") from None
    lines = iter(io.BytesIO(data))
    info = _Checked(lines)
    if info.twice:
        raise Unreadable(f"{shown} has the field {info.twice[0]} twice")
    # deb822 reads the first paragraph; what is left of the lines follows it.
    info.second_paragraph = any(line.strip() for line in lines)
    if info.get("Format") != "1.0":
        raise Unreadable(f"{shown} is not a buildinfo of format 1.0 (its Format is {info.get('Format', '')!r})")
    try:
        info.environment = list(deb822.BuildInfo._env_deserialise(info.get("Environment", "")))
    except ValueError as e:
        raise Unreadable(f"{shown} has an Environment that cannot be read: {e}") from None
    # A variable given twice would be read one way here and maybe another by
    # another reader of the buildinfo: which one the release was made with
    # is not known.
    seen = set()
    for name, _ in info.environment:
        if name in seen:
            raise Unreadable(f"{shown} gives {name} twice in its Environment, so what the release was made with is not known")
        seen.add(name)
    return info
