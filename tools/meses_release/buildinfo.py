"""The buildinfo, a deb-buildinfo(5) file: the artifacts' checksums, the Debian, commit, packages
and two settings that made them, but no path or date, which differ between builds.  A package
has its architecture where it is neither the build's nor "all", as dpkg-genbuildinfo writes."""

import hashlib
import logging
import os
import pathlib

from debian import deb822

from . import artifacts
from .steps import put

# deb822 logs what it cannot parse, such as a crafted package relation, with
# the bytes as they are: the caller judges what is read, and prints it escaped.
logging.getLogger("debian").addHandler(logging.NullHandler())
logging.getLogger("debian").propagate = False

CHECKSUMS = (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"), ("Checksums-Sha256", "sha256"))


class Refused(Exception):
    """A value that a buildinfo cannot hold; str() says which."""


def _held(what, value, word=True):
    """VALUE, where the file holds it: one line, and one word where a blank
    would split a checksum line or a package into more parts."""
    value = str(value)
    if (not value or value != value.strip() or any(ord(c) < 0x20 or ord(c) == 0x7f for c in value)
            or (word and any(c.isspace() for c in value))):
        raise Refused(f"{what} is {value!r}, which is not one {'word' if word else 'line'} of printable characters")
    return value


def sums(path):
    """The entry of the file PATH: (size, md5, sha1, sha256)."""
    data = pathlib.Path(path).read_bytes()
    return (str(len(data)), *(hashlib.new(kind, data).hexdigest() for _, kind in CHECKSUMS))


def text(*, version, commit, origin, arch, distribution, packages, entries, epoch, maintainer):
    """The bytes.  PACKAGES: (name, arch, version); ENTRIES: {name: (size, md5, sha1, sha256)}."""
    environment = []
    # As dpkg-genbuildinfo writes it and python3-debian reads it: in double
    # quotes, those escaped; neither reads a backslash there.
    for name, value in (("MESES_MAINTAINER", maintainer), ("SOURCE_DATE_EPOCH", epoch)):
        if "\\" in _held(name, value, False):
            raise Refused(f"{name} is {value!r}; a buildinfo holds no backslash there")
        environment.append(f'\n {name}="{str(value).replace(chr(34), chr(92) + chr(34))}"')
    try:
        depends = set()
        for name, architecture, package_version in ((_held("a package's field", p) for p in ps) for ps in packages):
            depends.add(f"{name}{'' if architecture in (arch, 'all') else ':' + architecture} (= {package_version})")
        # In the order of their bytes, the same in every locale.
        names = sorted((_held("an artifact's name", n) for n in entries), key=os.fsencode)
        # "source" where the source archive is in the release, then the artifacts' own, and
        # "all" where the package of the apt source is, which is one more binary package.
        apt = artifacts.apt_source_name(version) in names
        arches = ["source"] * (artifacts.source_archive(version) in names) + [a for _, _, a in artifacts.BUILT] \
            + ["all"] * apt
        info = deb822.BuildInfo()
        binary = "meses" + f" {artifacts.APT_SOURCE}" * apt
        for field, value in (("Format", "1.0"), ("Source", "meses"), ("Binary", binary),
                             ("Architecture", " ".join(dict.fromkeys(arches))), ("Version", version)):
            info[field] = value
        for i, (field, kind) in enumerate(CHECKSUMS, 1):
            info[field] = [{kind: entries[n][i], "size": entries[n][0], "name": n} for n in names]
        for field, value in (("Build-Origin", _held("the origin", origin, False)), ("Build-Architecture", arch),
                             ("X-Build-Distribution", _held("the distribution", distribution, False)),
                             ("X-Git-Commit", commit),
                             ("Installed-Build-Depends", ",".join(f"\n {d}" for d in sorted(depends, key=os.fsencode))),
                             ("Environment", "".join(environment))):
            info[field] = value
        return info.dump().encode("utf-8")
    except (UnicodeEncodeError, ValueError) as e:
        raise Refused(f"the buildinfo cannot hold what it was given: {e}") from None


def write(path, *, artifacts, **fields):
    """Writes into PATH the buildinfo of the files ARTIFACTS."""
    put(path, text(entries={a.rsplit("/", 1)[-1]: sums(a) for a in artifacts}, **fields))


def read(data):
    """The buildinfo of the bytes DATA, as deb822 reads it."""
    return deb822.BuildInfo(data.decode("utf-8").splitlines(keepends=True))


def packages(info, arch):
    """The Installed-Build-Depends of INFO as text() takes them, but for one given otherwise
    than as NAME[:ARCH] (= VERSION): a buildinfo made again from them differs there."""
    return [(p["name"], p.get("archqual") or arch, p["version"][1])
            for alternatives in info.relations.get("installed-build-depends", [])
            for p in alternatives if len(alternatives) == 1 and (p.get("version") or "")[:1] == ("=",)]


def entry(info, name):
    """The entry that INFO's Checksums fields give the artifact NAME, or None."""
    found = [[e for e in info.get(field, []) if not isinstance(e, str) and e.get("name") == name]
             for field, _ in CHECKSUMS]
    if all(len(lines) == 1 for lines in found):
        return (found[0][0].get("size", ""), *(lines[0].get(kind, "") for lines, (_, kind) in zip(found, CHECKSUMS)))
