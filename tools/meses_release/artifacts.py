"""The artifacts of a release, the one list of them that every part reads:
a target is a line here and its preset in CMakePresets.json."""

# (preset, file name with {v} for the version, Debian architecture)
BUILT = (
    ("package", "meses_{v}_amd64.deb", "amd64"),
    ("arm64", "meses_{v}_arm64.deb", "arm64"),
    ("static", "meses-{v}-x86_64-linux.tar.gz", "amd64"),
    ("arm64-static", "meses-{v}-aarch64-linux.tar.gz", "arm64"),
    ("windows", "meses-{v}-x86_64-windows.zip", "amd64"),
)


def built(version):
    """(preset, name) of each artifact that a preset makes, in build order."""
    return [(preset, name.format(v=version)) for preset, name, _ in BUILT]


def source_archive(version):
    return f"meses-{version}.tar.gz"


def buildinfo(version):
    return f"meses-{version}.buildinfo"
