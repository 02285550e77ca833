"""The artifacts of a release, the one list of them that every part reads: a .deb and a
static tarball of each architecture of cmake/architectures.txt, the Windows program, and
where the source publishes its key and its address, the package that gives them to apt."""

import os

from .signing import PUBLISHED

ADDRESS = "packaging/address"
APT_SOURCE = "meses-apt-source"

with open(os.path.join(os.path.dirname(__file__), "..", "..", "cmake", "architectures.txt"), encoding="utf-8") as f:
    ARCHITECTURES = [line.split() for line in f if line.strip() and not line.startswith("#")]
# Each Linux architecture: Debian's name of it, the CPU as uname -m names it there, the
# triplet of its cross compiler or -, the preset of its .deb and that of its static tarball.
LINUX = tuple((arch, cpu, triplet, *(("package", "static") if triplet == "-" else (arch, f"{arch}-static")))
              for arch, cpu, triplet, *_ in ARCHITECTURES)
# (preset, file name with {v} for the version, Debian architecture), in build order.
BUILT = (tuple((deb, f"meses_{{v}}_{arch}.deb", arch) for arch, _, _, deb, _ in LINUX)
         + tuple((tar, f"meses-{{v}}-{cpu}-linux.tar.gz", arch) for arch, cpu, _, _, tar in LINUX)
         + (("windows", "meses-{v}-x86_64-windows.zip", "amd64"),))


def built(version):
    """(preset, name) of each artifact that a preset makes, in build order."""
    return [(preset, name.format(v=version)) for preset, name, _ in BUILT]


def source_archive(version):
    return f"meses-{version}.tar.gz"


def buildinfo(version):
    return f"meses-{version}.buildinfo"


def apt_source(version, tree):
    """(name, None) of the package that gives apt the release's repository and key, which
    packaging/package.cmake makes of the source tree TREE; or (None, why there is none) where
    TREE publishes no key, or no address on the one line of packaging/address."""
    if not os.path.lexists(os.path.join(tree, PUBLISHED)):
        return None, f"this source publishes no key in {PUBLISHED}"
    try:
        with open(os.path.join(tree, ADDRESS), encoding="utf-8") as f:
            address = f.read()
    except FileNotFoundError:
        return None, f"{ADDRESS} is not there"
    if address.removesuffix("\n") == "none":
        return None, f"{ADDRESS} is none"
    return apt_source_name(version), None


def apt_source_name(version):
    return f"{APT_SOURCE}_{version}_all.deb"
