"""The artifacts of a release, the one list of them that every part reads: a .deb and a
static tarball of each architecture of cmake/architectures.txt, and the Windows program."""

import os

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
