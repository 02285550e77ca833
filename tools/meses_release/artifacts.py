"""The artifacts of a release, the one list of them that every part reads:
a target is a line here and its preset in CMakePresets.json."""

# Each Linux target: Debian's name of its architecture, the CPU as uname -m names it
# there, the preset of its .deb and the preset of its static tarball.
LINUX = (("amd64", "x86_64", "package", "static"), ("arm64", "aarch64", "arm64", "arm64-static"),
         ("armel", "armv5tel", "armel", "armel-static"), ("armhf", "armv7l", "armhf", "armhf-static"),
         ("i386", "i686", "i386", "i386-static"), ("ppc64el", "ppc64le", "ppc64el", "ppc64el-static"),
         ("riscv64", "riscv64", "riscv64", "riscv64-static"), ("s390x", "s390x", "s390x", "s390x-static"))
# (preset, file name with {v} for the version, Debian architecture), in build order.
BUILT = (tuple((deb, f"meses_{{v}}_{arch}.deb", arch) for arch, _, deb, _ in LINUX)
         + tuple((tar, f"meses-{{v}}-{cpu}-linux.tar.gz", arch) for arch, cpu, _, tar in LINUX)
         + (("windows", "meses-{v}-x86_64-windows.zip", "amd64"),))


def built(version):
    """(preset, name) of each artifact that a preset makes, in build order."""
    return [(preset, name.format(v=version)) for preset, name, _ in BUILT]


def source_archive(version):
    return f"meses-{version}.tar.gz"


def buildinfo(version):
    return f"meses-{version}.buildinfo"
