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
import logging
import os

from debian import deb822

from . import artifacts as release_artifacts

# deb822 logs what it cannot parse, such as a crafted package relation, with
# the crafted bytes as they are: the caller judges what is read, and prints
# it escaped.
logging.getLogger("debian").addHandler(logging.NullHandler())
logging.getLogger("debian").propagate = False

FIELDS = ("Format", "Source", "Binary", "Architecture", "Version",
          "Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256",
          "Build-Origin", "Build-Architecture", "X-Build-Distribution",
          "X-Git-Commit", "Installed-Build-Depends", "Environment")
CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256"))


class Refused(Exception):
    """A value that a buildinfo cannot hold; str() says which."""


def _printable(what, value, blanks):
    # A value is one line, and a word where a blank would split a checksum
    # line or a package into more parts than it has.
    if (not value or value != value.strip() or any(ord(c) < 0x20 or ord(c) == 0x7f for c in value)
            or (not blanks and any(c.isspace() for c in value))):
        kind = "one line" if blanks else "one word"
        raise Refused(f"{what} is {value!r}, which is not {kind} of printable characters")
    return value


def _quoted(name, value):
    # As dpkg-genbuildinfo writes the Environment and python3-debian reads
    # it: in double quotes, the double quotes escaped.  Neither reads a
    # backslash or a line end in it.
    if not value or "\\" in value or any(ord(c) < 0x20 or ord(c) == 0x7f for c in value):
        raise Refused(f"{name} is {value!r}; a buildinfo holds neither a backslash nor a control character there")
    escaped = value.replace('"', '\\"')
    return f'{name}="{escaped}"'


def sums(path):
    """The entry of the file PATH: (size, md5, sha1, sha256)."""
    hashes = [hashlib.md5(), hashlib.sha1(), hashlib.sha256()]
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            size += len(chunk)
            for h in hashes:
                h.update(chunk)
    return (str(size), *(h.hexdigest() for h in hashes))


def text(*, version, commit, origin, arch, distribution, packages, entries, epoch, maintainer):
    """The buildinfo's bytes.  PACKAGES: (name, architecture, version);
    ENTRIES: {artifact name: (size, md5, sha1, sha256)}."""
    _printable("the version", version, False)
    _printable("the commit", commit, False)
    _printable("the origin", origin, True)
    _printable("the architecture", arch, False)
    _printable("the distribution", distribution, True)
    environment = [_quoted("MESES_MAINTAINER", str(maintainer)), _quoted("SOURCE_DATE_EPOCH", str(epoch))]
    depends = set()
    for package in packages:
        if len(package) != 3:
            raise Refused(f"a package is {package!r}, not a name, an architecture and a version")
        name, architecture, package_version = (_printable("a package's field", str(p), False) for p in package)
        if architecture not in (arch, "all"):
            name += ":" + architecture
        depends.add(f"{name} (= {package_version})")
    # In the order of the names' bytes, the same in every locale.
    names = sorted(entries, key=lambda n: n.encode("utf-8", "surrogateescape"))
    for name in names:
        _printable("an artifact's name", name, False)
    with_source = release_artifacts.source_archive(version) in names
    info = deb822.BuildInfo()
    info["Format"] = "1.0"
    info["Source"] = "meses"
    info["Binary"] = "meses"
    info["Architecture"] = " ".join(release_artifacts.architectures(with_source))
    info["Version"] = version
    for i, (field, kind) in enumerate(CHECKSUMS, 1):
        info[field] = [{kind: entries[n][i], "size": entries[n][0], "name": n} for n in names]
    info["Build-Origin"] = origin
    info["Build-Architecture"] = arch
    info["X-Build-Distribution"] = distribution
    info["X-Git-Commit"] = commit
    ordered = sorted(depends, key=lambda d: d.encode("utf-8", "surrogateescape"))
    info["Installed-Build-Depends"] = "".join(f"\n {d}," for d in ordered).rstrip(",")
    info["Environment"] = "".join(f"\n {e}" for e in environment)
    try:
        return info.dump().encode("utf-8")
    except (UnicodeEncodeError, ValueError) as e:
        raise Refused(f"the buildinfo cannot hold what it was given: {e}") from None


def write(path, *, artifacts, **fields):
    """Writes into PATH the buildinfo of the files ARTIFACTS (paths), with
    the fields of text()."""
    data = text(entries={os.path.basename(a): sums(a) for a in artifacts}, **fields)
    with open(path, "wb") as f:
        f.write(data)


def read(data):
    """The buildinfo of the bytes DATA, as deb822 reads it."""
    return deb822.BuildInfo(data.decode("utf-8", "surrogateescape").splitlines(keepends=True))


def packages(info, arch):
    """The Installed-Build-Depends of INFO as text() takes them; a package
    given otherwise than as NAME[:ARCH] (= VERSION) is left out, so that a
    buildinfo remade from these differs from INFO there."""
    found = []
    for alternatives in info.relations.get("installed-build-depends", []):
        for p in alternatives:
            if len(alternatives) == 1 and p.get("version") and p["version"][0] == "=":
                found.append((p["name"], p.get("archqual") or arch, p["version"][1]))
    return found


def entry(info, name):
    """The entry that INFO's Checksums fields give the artifact NAME, or None."""
    found = []
    for field, kind in CHECKSUMS:
        lines = [e for e in info.get(field, []) if not isinstance(e, str) and e.get("name") == name]
        if len(lines) != 1:
            return None
        found.append(lines[0])
    return (found[0].get("size", ""), *(e.get(k, "") for e, (_, k) in zip(found, CHECKSUMS)))
