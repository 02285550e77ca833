#!/usr/bin/python3
# The verdict of tools/release --check, from tools/meses_release/compare.py,
# on small fixture releases: a release made "here" and a downloaded one, the
# same or spoiled in one way each.  Then that its reader of SHA256SUMS takes
# each line as sha256sum -c --strict takes it.
# usage: release_compare.py SOURCE_DIR
import contextlib
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import debian.deb822  # noqa: F401
except ImportError as e:
    print(f"SKIP: python3-debian is missing: {e}; the release is read by Debian's parser, in Debian's package python3-debian")
    sys.exit(77)

# The source tree is not written to: no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(sys.argv[1], "tools"))
from meses_release import artifacts, buildinfo, compare  # noqa: E402

tmp = tempfile.mkdtemp()
failed = False


def fail(message, output=""):
    global failed
    failed = True
    print("FAIL: " + message)
    for line in output.splitlines():
        print("  " + line)


V = "1.0.0"
DEB = f"meses_{V}_amd64.deb"
INFO = artifacts.buildinfo(V)
COMMIT = "1" * 40
DISTRIBUTION = "debian 12 (bookworm)"
MAINTAINER = 'Ana "A." Lima <ana@example.org>'
PACKAGES = [("cmake", "amd64", "3.25.1-1"), ("libc6", "amd64", "2.36-9+deb12u14"),
            ("linux-libc-dev", "amd64", "6.1.187-1"), ("zlib1g", "amd64", "1:1.2.13.dfsg-1"),
            ("libc6-arm64-cross", "all", "2.36-8cross1")]
# The same, on a machine where zlib1g has moved on and linux-libc-dev has
# become "Architecture: all".
DRIFTED = [{"zlib1g": ("zlib1g", "amd64", "1:1.3.dfsg-3"),
            "linux-libc-dev": ("linux-libc-dev", "all", "6.12.122-1")}.get(p[0], p) for p in PACKAGES]
# One package fewer, and one more, than were used here.
FEWER = [p for p in PACKAGES if p[0] != "cmake"]
MORE = PACKAGES + [("libfoo1", "amd64", "1.0-1")]


def path(t, name):
    return os.path.join(t, name)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def release(d, v=V, packages=PACKAGES, commit=COMMIT, distribution=DISTRIBUTION, source=True):
    """A fixture release in D, each artifact a line of text, with its
    buildinfo and SHA256SUMS; source=False leaves out the source archive,
    as a release made in an unpacked source archive does."""
    os.makedirs(d, exist_ok=True)
    names = [name for _, name in artifacts.built(v)]
    if source:
        names.append(artifacts.source_archive(v))
    for name in names:
        with open(path(d, name), "w") as f:
            f.write(f"the bytes of {name}\n")
    buildinfo.write(path(d, artifacts.buildinfo(v)), version=v, commit=commit, origin="Debian", arch="amd64",
                    distribution=distribution, packages=packages, artifacts=[path(d, n) for n in names],
                    epoch=1797922662, maintainer=MAINTAINER)
    relist(d)


def listing(t, *options):
    names = sorted(n for n in os.listdir(t) if n.startswith("meses"))
    return subprocess.run(["sha256sum", *options, "--", *names], cwd=t, check=True,
                          stdout=subprocess.PIPE).stdout


# Ways to spoil a copy of the release in the folder t.
def relist(t, *options):
    with open(path(t, "SHA256SUMS"), "wb") as f:
        f.write(listing(t, *options))


def tamper(t):
    with open(path(t, DEB), "a") as f:
        f.write("tampered\n")


def edit(t, name, old, new, count=1):
    with open(path(t, name), "rb") as f:
        data = f.read()
    old, new = (x.encode() if isinstance(x, str) else x for x in (old, new))
    if old not in data:
        raise AssertionError(f"{name} has no {old!r}")
    with open(path(t, name), "wb") as f:
        f.write(data.replace(old, new, count))


def append(t, name, data):
    with open(path(t, name), "ab") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def sums_lines(t):
    with open(path(t, "SHA256SUMS"), "rb") as f:
        return f.read().splitlines(keepends=True)


def write_sums(t, lines):
    with open(path(t, "SHA256SUMS"), "wb") as f:
        f.write(b"".join(lines))


def the_same(t):
    pass


def corrupt(t):
    tamper(t)


def another_size(t):
    os.truncate(path(t, DEB), 1 << 30)


def crlf(t):
    write_sums(t, [line.replace(b"\n", b"\r\n") for line in sums_lines(t)])


def crlf_tampered(t):
    tamper(t)
    relist(t)
    crlf(t)


def binary_form(t):
    relist(t, "-b")


def binary_tampered(t):
    tamper(t)
    relist(t, "-b")


def tag_form(t):
    relist(t, "--tag")


def tag_tampered(t):
    tamper(t)
    relist(t, "--tag")


def openssl_form(t):
    """The list as openssl dgst -sha256 writes it, which sha256sum -c reads too."""
    names = sorted(n for n in os.listdir(t) if n.startswith("meses"))
    lines = []
    for name in names:
        with open(path(t, name), "rb") as f:
            lines.append(f"SHA256({name})= {sha256(f.read())}\n".encode())
    write_sums(t, lines)


def openssl_tampered(t):
    tamper(t)
    openssl_form(t)


def dot_slash_names(t):
    write_sums(t, [line.replace(b"  ", b"  .//", 1) for line in sums_lines(t)])


def a_line_of_blanks(t):
    append(t, "SHA256SUMS", "   \n")


def escaped_backslash_before_n(t):
    append(t, "SHA256SUMS", "\\" + "0" * 64 + "  meses\\\\nx\n")


def unwritten_escape(t):
    append(t, "SHA256SUMS", "\\" + "0" * 64 + "  meses\\\\nx\\t\n")


def upper_case(t):
    write_sums(t, [line[:64].upper() + line[64:] for line in sums_lines(t)])


def short_list_tampered(t):
    tamper(t)
    relist(t)
    write_sums(t, [line for line in sums_lines(t) if DEB.encode() not in line])


def one_line(t):
    write_sums(t, sums_lines(t)[:1])


def not_a_checksum(t):
    append(t, "SHA256SUMS", "not a checksum\n")


def listed_twice(t):
    append(t, "SHA256SUMS", sums_lines(t)[-1])


def random_bytes(t):
    write_sums(t, [os.urandom(2000)])


def field_twice(t):
    edit(t, INFO, "Format: 1.0\n", "Format: 1.0\nVersion: 9.9.9\n")


def symlinked_sums(t):
    os.rename(path(t, "SHA256SUMS"), path(t, "sums"))
    os.symlink("sums", path(t, "SHA256SUMS"))


def buildinfo_to_dev_zero(t):
    os.remove(path(t, INFO))
    os.symlink("/dev/zero", path(t, INFO))


def only_sums(t):
    for name in os.listdir(t):
        if name.startswith("meses"):
            os.remove(path(t, name))


def empty_folder(t):
    for name in os.listdir(t):
        os.remove(path(t, name))


def rebuildinfo(**what):
    def spoil(t):
        shutil.rmtree(t)
        release(t, **what)
    return spoil


def drifted_tampered(t):
    rebuildinfo(packages=DRIFTED)(t)
    tamper(t)
    relist(t)


def another_version(t):
    empty_folder(t)
    release(t, "0.9.0")


def another_epoch(t):
    edit(t, INFO, 'SOURCE_DATE_EPOCH="1797922662"', 'SOURCE_DATE_EPOCH="1797922663"')
    relist(t)


def epoch_twice(t):
    append(t, INFO, ' SOURCE_DATE_EPOCH="1"\n')
    relist(t)


def version_of_three_lines(t):
    """A Version whose lines would be read as the settings that follow it."""
    edit(t, INFO, f"Version: {V}\n", f"Version: {V}\n 1797922663\n Eva <eva@example.org>\n")
    relist(t)


def two_paragraphs(t):
    append(t, INFO, "\nEssential: yes\n")
    relist(t)


def extra_field(t):
    edit(t, INFO, "Format: 1.0\n", "Format: 1.0\nX-Extra: yes\n")
    relist(t)


def no_format(t):
    edit(t, INFO, "Format: 1.0\n", "")


def extra_artifact(t):
    with open(path(t, "meses-1.0.0-extra.zip"), "w") as f:
        f.write("x\n")
    relist(t)


def signed(t):
    with open(path(t, INFO)) as f:
        text = f.read()
    with open(path(t, INFO), "w") as f:
        f.write("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n" + text
                + "-----BEGIN PGP SIGNATURE-----\nxyz\n-----END PGP SIGNATURE-----\n")
    relist(t)


def folder_as_artifact(t):
    os.remove(path(t, DEB))
    os.mkdir(path(t, DEB))


def fifo_as_artifact(t):
    os.remove(path(t, DEB))
    os.mkfifo(path(t, DEB))


def dangling_symlink(t):
    os.remove(path(t, DEB))
    os.symlink("nowhere", path(t, DEB))


def symlink_to_dev_zero(t):
    os.remove(path(t, DEB))
    os.symlink("/dev/zero", path(t, DEB))


def symlink_to_own_bytes(t):
    os.rename(path(t, DEB), path(t, "real"))
    os.symlink("real", path(t, DEB))


def tampered_source_archive(t):
    append(t, artifacts.source_archive(V), "x\n")
    relist(t)


def nul_in_a_name(t):
    append(t, "SHA256SUMS", b"0" * 64 + b"  meses\0.zip\n")


def a_name_too_long(t):
    append(t, "SHA256SUMS", b"0" * 64 + b"  " + b"x" * 300 + b"\n")


def checksums_twice(t):
    """The .deb listed a second time in Checksums-Sha256, with other values,
    which a reader that keeps the last line would take."""
    edit(t, INFO, "Checksums-Sha256:\n", f"Checksums-Sha256:\n {'9' * 64} 5 {DEB}\n")
    relist(t)


def extra_environment(t):
    append(t, INFO, ' LD_PRELOAD="/tmp/evil.so"\n PATH="/tmp/evil:/usr/bin"\n CMAKE_CXX_FLAGS="-O0"\n')
    relist(t)


def extra_checksums(t):
    """evil.exe in the buildinfo's lists, and not in SHA256SUMS."""
    for field in ("Checksums-Md5:\n", "Checksums-Sha256:\n"):
        edit(t, INFO, field, field + f" {'0' * 64} 3 evil.exe\n")
    relist(t)


def extra_checksums_listed(t):
    """evil.exe in the buildinfo, in SHA256SUMS and in the folder."""
    with open(path(t, "meses-evil.exe"), "w") as f:
        f.write("mz\n")
    edit(t, INFO, "Checksums-Sha256:\n", f"Checksums-Sha256:\n {sha256(b'mz' + bytes([10]))} 3 meses-evil.exe\n")
    relist(t)


ESCAPES = "\r\x1b[2A\x1b[J"


def control_characters(t):
    """Bytes that would rewrite the terminal, in a listed name, a name of the
    folder and a field of the buildinfo."""
    edit(t, INFO, f"X-Git-Commit: {COMMIT}", f"X-Git-Commit: {COMMIT}{ESCAPES}ok")
    with open(path(t, f"meses{ESCAPES[1:]}.zip"), "w") as f:
        f.write("x\n")
    relist(t)
    append(t, "SHA256SUMS", f"{'0' * 64}  evil{ESCAPES}x\n")


def remade(t):
    """A release whose .deb for amd64 differs from the one made here, with
    a buildinfo and a SHA256SUMS that list it: what another build gives."""
    with open(path(t, DEB), "w") as f:
        f.write(f"the other bytes of {DEB}\n")
    names = sorted(n for n in os.listdir(t) if n.startswith("meses") and n != INFO)
    buildinfo.write(path(t, INFO), version=V, commit=COMMIT, origin="Debian", arch="amd64",
                    distribution=DISTRIBUTION, packages=PACKAGES, artifacts=[path(t, n) for n in names],
                    epoch=1797922662, maintainer=MAINTAINER)
    relist(t)


def without_diffoscope(t):
    remade(t)
    return {"PATH": "/nonexistent"}


DIFFOSCOPE = shutil.which("diffoscope")
# name | how the downloaded copy is spoiled | the release made here | exit | lines it must print
cases = [
    ("the same release", the_same, "mine", 0, "reproduced here: 6 artifacts with the same checksums"),
    ("a corrupt download", corrupt, "mine", 1, f"corrupt: {DEB}"),
    ("a file of another size than the buildinfo lists", another_size, "mine", 1,
     f"corrupt: {DEB}: it is 1073741824 bytes"),
    ("CR LF line ends", crlf, "mine", 0, "reproduced here: 6 artifacts"),
    ("CR LF line ends, tampered", crlf_tampered, "mine", 1, f"differs: {DEB}"),
    ("binary form", binary_form, "mine", 0, "reproduced here: 6 artifacts"),
    ("binary form, tampered", binary_tampered, "mine", 1, f"differs: {DEB}"),
    ("tag form", tag_form, "mine", 0, "reproduced here: 6 artifacts"),
    ("tag form, tampered", tag_tampered, "mine", 1, f"differs: {DEB}"),
    ("OpenSSL form", openssl_form, "mine", 0, "reproduced here: 6 artifacts"),
    ("OpenSSL form, tampered", openssl_tampered, "mine", 1, f"differs: {DEB}"),
    ("names as .//NAME", dot_slash_names, "mine", 0, "reproduced here: 6 artifacts"),
    # sha256sum -c --strict refuses a line of blanks, which is not empty.
    ("a line of blanks", a_line_of_blanks, "mine", 1, "SHA256SUMS line 8 is not a SHA-256 checksum line"),
    ("an escaped backslash before n", escaped_backslash_before_n, "mine", 1, "not made here: meses\\nx"),
    ("an escape that sha256sum never writes", unwritten_escape, "mine", 1,
     "SHA256SUMS line 8 is not a SHA-256 checksum line that sha256sum -c --strict reads"),
    ("upper-case checksums", upper_case, "mine", 0, "reproduced here: 6 artifacts"),
    ("a short list, tampered", short_list_tampered, "mine", 1, f"not listed: {DEB}"),
    ("a list of one line", one_line, "mine", 1, f"not listed: {DEB}"),
    ("a line that is not a checksum", not_a_checksum, "mine", 1,
     "SHA256SUMS line 8 is not a SHA-256 checksum line"),
    ("a name listed twice", listed_twice, "mine", 1, "lists meses_1.0.0_arm64.deb a second time"),
    ("a list of random bytes", random_bytes, "mine", 1, f"not listed: {DEB}"),
    ("a buildinfo with a field twice", field_twice, "mine", 2, "has the field version twice"),
    ("a symlinked SHA256SUMS", symlinked_sums, "mine", 2, "SHA256SUMS is a symlink"),
    ("a buildinfo that is a symlink to /dev/zero", buildinfo_to_dev_zero, "mine", 2,
     "meses-1.0.0.buildinfo is a symlink"),
    ("only SHA256SUMS", only_sums, "mine", 2, "has no buildinfo"),
    ("an empty folder", empty_folder, "mine", 2, "has no SHA256SUMS"),
    ("packages drifted, artifacts the same", rebuildinfo(packages=DRIFTED), "mine", 0,
     "package zlib1g: 1:1.3.dfsg-3 in the release, 1:1.2.13.dfsg-1 here"),
    ("a package not used there", rebuildinfo(packages=FEWER), "mine", 0,
     "package cmake: not in the release's buildinfo, 3.25.1-1 here"),
    ("a package not used here", rebuildinfo(packages=MORE), "mine", 0,
     "package libfoo1: 1.0-1 in the release, not used here"),
    ("packages drifted, tampered", drifted_tampered, "mine", 1, "build it with what built it"),
    ("another Debian release, artifacts the same", rebuildinfo(distribution="debian 13 (trixie)"), "mine", 0,
     "X-Build-Distribution: debian 13 (trixie) in the release, debian 12 (bookworm) here"),
    ("another commit", rebuildinfo(commit="2" * 40), "mine", 1, f"buildinfo X-Git-Commit: {'2' * 40} in the release"),
    ("another version", another_version, "mine", 1, "buildinfo Version: 0.9.0 in the release, 1.0.0 here"),
    ("another SOURCE_DATE_EPOCH", another_epoch, "mine", 1,
     "buildinfo Environment SOURCE_DATE_EPOCH: 1797922663 in the release, 1797922662 here"),
    ("SOURCE_DATE_EPOCH twice in the Environment", epoch_twice, "mine", 2, "gives SOURCE_DATE_EPOCH twice"),
    ("a Version of more than one line", version_of_three_lines, "mine", 2, "has a Version of more than one line"),
    ("a buildinfo of two paragraphs", two_paragraphs, "mine", 1, "buildinfo: a second paragraph"),
    ("a field that this source never writes", extra_field, "mine", 1, "buildinfo X-Extra: a field that"),
    ("a buildinfo that is not deb-buildinfo 1.0", no_format, "mine", 2, "is not a buildinfo of format 1.0"),
    ("an artifact this source does not make", extra_artifact, "mine", 1, "not made here: meses-1.0.0-extra.zip"),
    ("a signed buildinfo", signed, "mine", 0, "reproduced here: 6 artifacts"),
    ("a folder under an artifact's name", folder_as_artifact, "mine", 1, f"not a regular file: {DEB}"),
    ("a FIFO under an artifact's name", fifo_as_artifact, "mine", 1, f"not a regular file: {DEB}"),
    ("a dangling symlink under an artifact's name", dangling_symlink, "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to /dev/zero under an artifact's name", symlink_to_dev_zero, "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to the artifact's own bytes", symlink_to_own_bytes, "mine", 1, f"not a regular file: {DEB}"),
    ("checked in an unpacked source archive", the_same, "mine-unpacked", 0, "meses-1.0.0.tar.gz is not made here"),
    ("checked in an unpacked source archive, tampered source archive", tampered_source_archive, "mine-unpacked", 1,
     "buildinfo Checksums-Sha256: meses-1.0.0.tar.gz has another checksum there than in the release's SHA256SUMS"),
    ("a NUL byte in a listed name", nul_in_a_name, "mine", 1, "SHA256SUMS line 8 has a NUL byte, where sha256sum ends the line"),
    ("a name longer than any file name", a_name_too_long, "mine", 1,
     "SHA256SUMS line 8 names a file of 300 bytes, longer than any file name: xxxx"),
    ("an artifact twice in the buildinfo's Checksums-Sha256", checksums_twice, "mine", 1,
     f"buildinfo Checksums-Sha256: {DEB} is listed there more than once"),
    ("variables beyond the two settings in the Environment", extra_environment, "mine", 1,
     ("buildinfo Environment LD_PRELOAD: a variable that this source's buildinfo never has",
      "buildinfo Environment PATH: a variable", "buildinfo Environment CMAKE_CXX_FLAGS: a variable")),
    ("a file in the buildinfo's checksums that SHA256SUMS does not list", extra_checksums, "mine", 1,
     "buildinfo Checksums-Md5, Checksums-Sha256: evil.exe is listed there, but the release's SHA256SUMS does not list it"),
    ("a file in the buildinfo's checksums that this source does not make", extra_checksums_listed, "mine", 1,
     "buildinfo Checksums-Sha256: meses-evil.exe is listed there, but this source does not make it"),
    ("control characters, printed escaped", control_characters, "mine", 1,
     ("names evil\\x0d\\x1b[2A\\x1b[Jx, which is not a file of a release",
      "not made here: meses\\x1b[2A\\x1b[J.zip",
      f"buildinfo X-Git-Commit: {COMMIT}\\x0d\\x1b[2A\\x1b[Jok in the release")),
    ("an artifact that differs, diffoscope there" if DIFFOSCOPE else
     "an artifact that differs, diffoscope missing here (Debian's package diffoscope-minimal)",
     remade, "mine", 1,
     ("diffoscope's report is in", "    --- ") if DIFFOSCOPE else "apt-get install diffoscope-minimal"),
    ("an artifact that differs, no diffoscope", without_diffoscope, "mine", 1,
     "  diffoscope would say how it differs: it is in Debian's package diffoscope-minimal (apt-get install diffoscope-minimal)"),
]


def check(t, made, environment=None):
    """What the check of the release in T against the one in MADE prints,
    and its exit status, as tools/release gives them."""
    out = io.StringIO()
    saved = dict(os.environ)
    os.environ.update(environment or {})
    into = tempfile.mkdtemp(dir=tmp)
    try:
        with contextlib.redirect_stdout(out):
            try:
                theirs = compare.read_release(t, t, into)
                status = compare.compare(theirs, path(tmp, made), t, source_made=made == "mine")
            except compare.Unusable as e:
                print(f"tools/release: {e}")
                status = 2
    finally:
        os.environ.clear()
        os.environ.update(saved)
        shutil.rmtree(into)
    return status, out.getvalue()


def tree(d):
    """Each file under D with its checksum: what must not change."""
    found = {}
    for top, folders, files in os.walk(d):
        for name in files:
            p = os.path.join(top, name)
            if os.path.islink(p) or not os.path.isfile(p):
                found[p] = os.readlink(p) if os.path.islink(p) else "special"
            elif os.path.getsize(p) < 1 << 20:
                with open(p, "rb") as f:
                    found[p] = sha256(f.read())
            else:
                found[p] = os.path.getsize(p)
    return found


release(path(tmp, "mine"))
release(path(tmp, "mine-unpacked"), source=False)
reports = os.path.join(tmp, "build", "release")
for n, (name, spoil, made, want, lines) in enumerate(cases, 1):
    t = path(tmp, f"theirs-{n}")
    shutil.copytree(path(tmp, "mine"), t, symlinks=True)
    environment = spoil(t)
    shutil.rmtree(reports, ignore_errors=True)
    before = tree(t)
    status, out = check(t, made, environment)
    lines = (lines,) if isinstance(lines, str) else lines
    missing = [line for line in lines if line not in out]
    if status != want or missing:
        fail(f"{name}: want exit {want} and lines with {missing or lines}; got exit {status}:", out)
    # The last line is always a verdict, nothing that the release holds can
    # drive the terminal, and the folder is as it was.
    last = out.splitlines()[-1:] or [""]
    if not last[0].startswith("tools/release: "):
        fail(f"{name}: the last line is not tools/release's own:", last[0])
    if any(ord(c) < 0x20 and c != "\n" for c in out):
        fail(f"{name}: it printed a control character:", repr(out))
    if tree(t) != before:
        fail(f"{name}: the check changed the release's folder")
    if spoil is remade and DIFFOSCOPE:
        report = path(reports, f"diffoscope-{DEB}.txt")
        if not os.path.isfile(report) or "the other bytes" not in open(report).read():
            fail(f"{name}: diffoscope's whole report is not in {report}", out)

# A package whose architecture qualifier changed is one package, one line;
# and information is not a problem: the only lines are the note and the
# verdict.
for name, packages, lines in (
        ("linux-libc-dev, amd64 here and all in the release", DRIFTED, 1),
        ("libfoo, arm64 in the release and amd64 here", PACKAGES + [("libfoo", "arm64", "1.0")], 1)):
    t = path(tmp, "theirs-arch")
    shutil.rmtree(t, ignore_errors=True)
    release(t, packages=packages)
    mine = path(tmp, "mine-arch")
    shutil.rmtree(mine, ignore_errors=True)
    release(mine, packages=packages if "libfoo" not in name else PACKAGES + [("libfoo", "amd64", "1.0")])
    mine_name = "mine-arch"
    status, out = check(t, mine_name if "libfoo" in name else "mine")
    package = "libfoo" if "libfoo" in name else "linux-libc-dev"
    if sum(package in line for line in out.splitlines()) != lines:
        fail(f"{name}: the package is not one line:", out)
    if "libfoo" in name and "package libfoo: 1.0 (arm64) in the release, 1.0 here" not in out:
        fail(f"{name}: the line does not say which architecture it was:", out)
    stray = [line for line in out.splitlines() if not line.startswith(("what built the release", "  ", "tools/release: "))]
    if status != 0 or stray:
        fail(f"{name}: a drift of packages alone printed problems:", out)

# The settings are what the buildinfo says, and only SHA256SUMS and the
# buildinfo are copied.
into = tempfile.mkdtemp(dir=tmp)
theirs = compare.read_release(path(tmp, "mine"), "mine", into)
got = (theirs.version, theirs.epoch, theirs.maintainer, sorted(os.listdir(into)))
if got != (V, "1797922662", MAINTAINER, ["SHA256SUMS", INFO]):
    fail(f"read_release gave {got!r}")

# The reader of SHA256SUMS takes each line as sha256sum -c --strict does: it
# refuses the lines that sha256sum calls improperly formatted, and where it
# reads a name, sha256sum finds that file and its checksum.
digest = sha256(b"x").encode()
names = [b"a", b" a", b"*a", b"a b", b"a\\b", b"a\\nb", b"a\\\\b", b"a\\rb", b"a\\tb", b"(a)", b"a)", b"a) = ",
         b"a\0b", b"a\r", b"", b"\\", b"a\\"]
forms = [lambda n: digest + b"  " + n, lambda n: digest + b" *" + n, lambda n: digest + b" " + n,
         lambda n: b"\\" + digest + b"  " + n, lambda n: digest + b"\t" + n, lambda n: b" \t" + digest + b"  " + n,
         lambda n: digest.upper() + b"  " + n, lambda n: digest[:-1] + b"  " + n, lambda n: digest + b"0  " + n,
         lambda n: b"\\\\" + digest + b"  " + n, lambda n: b"SHA256 (" + n + b") = " + digest,
         lambda n: b"SHA256(" + n + b")= " + digest, lambda n: b"\\SHA256 (" + n + b") = " + digest,
         lambda n: b"SHA256  (" + n + b") = " + digest, lambda n: b"SHA256 (" + n + b") = " + digest + b" ",
         lambda n: b"SHA256 (" + n + b")=" + digest + b"\0junk", lambda n: b"sha256 (" + n + b") = " + digest,
         lambda n: b"SHA256 (" + n + b") = " + digest[:-1]]
lines = [form(n) for form in forms for n in names] + [b"   ", b"\t", b"#", b"SHA256 (", b"x", digest + b"  "]
# sha256sum takes the form of "md5 -r" from the first line and holds the
# others to it.
lists = [line + end for line in lines for end in (b"\n", b"\r\n", b"")]
lists += [digest + b" a\n" + digest + b"  b\n", digest + b"  a\n" + digest + b" b\n"]
disagree = []
for data in lists:
    d = tempfile.mkdtemp(dir=tmp)
    sums, problems = compare._read_sums(data)
    # Where a line holds a NUL byte, versions of sha256sum disagree among
    # themselves; the reader refuses every such line.
    if b"\0" in data:
        if sums or len(problems) != data.count(b"\n") + (not data.endswith(b"\n")):
            disagree.append(f"{data!r}: a line with a NUL byte is read here: {sorted(sums)} {problems}")
        shutil.rmtree(d)
        continue
    for name in sums:
        if "/" not in name:
            with open(path(d, name), "wb") as f:
                f.write(b"x")
    run = subprocess.run(["sha256sum", "-c", "--strict", "--warn", "-"], input=data, cwd=d,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    refused = run.stderr.count(b"improperly formatted SHA256 checksum line")
    mine = len([p for p in problems if "is not a SHA-256 checksum line" in p])
    if refused != mine or (sums and not problems and run.returncode != 0):
        disagree.append(f"{data!r}: sha256sum exits {run.returncode} and refuses {refused} lines; here {sorted(sums)} {problems}")
    shutil.rmtree(d)
if disagree:
    fail("the reader of SHA256SUMS and sha256sum -c --strict disagree:", "\n".join(disagree))

shutil.rmtree(tmp)
sys.exit(1 if failed else 0)
