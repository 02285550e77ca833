"""The artifacts of a release, the one list of them that every part reads:
a target is a line here and its preset in CMakePresets.json."""

# (preset, file name with {v} for the version, Debian architecture)
BUILT = (
    ("package", "meses_{v}_amd64.deb", "amd64"),
    ("arm64", "meses_{v}_arm64.deb", "arm64"),
    ("armhf", "meses_{v}_armhf.deb", "armhf"),
    ("ppc64el", "meses_{v}_ppc64el.deb", "ppc64el"),
    ("riscv64", "meses_{v}_riscv64.deb", "riscv64"),
    ("s390x", "meses_{v}_s390x.deb", "s390x"),
    ("static", "meses-{v}-x86_64-linux.tar.gz", "amd64"),
    ("arm64-static", "meses-{v}-aarch64-linux.tar.gz", "arm64"),
    ("armhf-static", "meses-{v}-armv7l-linux.tar.gz", "armhf"),
    ("ppc64el-static", "meses-{v}-ppc64le-linux.tar.gz", "ppc64el"),
    ("riscv64-static", "meses-{v}-riscv64-linux.tar.gz", "riscv64"),
    ("s390x-static", "meses-{v}-s390x-linux.tar.gz", "s390x"),
    ("windows", "meses-{v}-x86_64-windows.zip", "amd64"),
)


def built(version):
    """(preset, name) of each artifact that a preset makes, in build order."""
    return [(preset, name.format(v=version)) for preset, name, _ in BUILT]


def source_archive(version):
    return f"meses-{version}.tar.gz"


def buildinfo(version):
    return f"meses-{version}.buildinfo"
