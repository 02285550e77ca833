#!/usr/bin/python3
# The verdict of tools/release --check, from tools/meses_release/check.py,
# on small fixture releases: a release made "here", in dist/, and a
# downloaded one, the same or spoiled in one way each.
# usage: release_check.py SOURCE_DIR
import hashlib
import os
import shutil
import signal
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
from meses_release import artifacts, buildinfo, check, make, steps  # noqa: E402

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


def path(t, *names):
    return os.path.join(t, *names)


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
    bare = path(tmp, "bin-without-diffoscope")
    if not os.path.isdir(bare):
        os.mkdir(bare)
        os.symlink(shutil.which("sha256sum"), path(bare, "sha256sum"))
    return {"PATH": bare}


def buildinfo_renamed(new):
    """The buildinfo under another name, and its listed line made wrong:
    only the one of its own name is the release's."""
    def spoil(t):
        os.rename(path(t, INFO), path(t, new))
        write_sums(t, [b"0" * 64 + line[64:] if INFO.encode() in line else line for line in sums_lines(t)])
    return spoil


def not_utf8(t):
    edit(t, INFO, "Source: meses", b"Source: meses\xff")
    relist(t)


def a_stray_package(t):
    """A .deb of another version beside the release, which apt would take
    for ./meses_*_amd64.deb."""
    shutil.copy(path(t, DEB), path(t, "meses_1.0.1_amd64.deb"))


DIFFOSCOPE = shutil.which("diffoscope")
# name | how the downloaded copy is spoiled | the release made here | exit | lines it must print
BUILT = len(artifacts.built(V))
# A line added to the list comes after those of the artifacts, the source archive and the buildinfo.
ADDED = BUILT + 3
SAME = f"reproduced here: its {BUILT} artifacts and its source archive have the same checksums, and its buildinfo is"
BUILDINFO = f"buildinfo: {INFO} is not what this source makes of what built it"
IMPROPER = f"SHA256SUMS: {ADDED}: improperly formatted SHA256 checksum line"
cases = [
    ("the same release", the_same, "mine", 0, SAME),
    ("a corrupt download", corrupt, "mine", 1, f"corrupt: {DEB}: its bytes do not have the checksum"),
    ("a file of another size than the buildinfo lists", another_size, "mine", 1, f"corrupt: {DEB}"),
    ("CR LF line ends", crlf, "mine", 0, SAME),
    ("CR LF line ends, tampered", crlf_tampered, "mine", 1, f"differs: {DEB}"),
    ("binary form", binary_form, "mine", 0, SAME),
    ("binary form, tampered", binary_tampered, "mine", 1, f"differs: {DEB}"),
    ("tag form", tag_form, "mine", 0, SAME),
    ("tag form, tampered", tag_tampered, "mine", 1, f"differs: {DEB}"),
    ("OpenSSL form", openssl_form, "mine", 0, SAME),
    ("OpenSSL form, tampered", openssl_tampered, "mine", 1, f"differs: {DEB}"),
    # A name with a "/" is no file of a release, and is not read where it points.
    ("names as .//NAME", dot_slash_names, "mine", 1, f"SHA256SUMS line {BUILT + 1} names no file of a release: "),
    ("a line of blanks", a_line_of_blanks, "mine", 1, IMPROPER),
    ("an escaped backslash before n", escaped_backslash_before_n, "mine", 1, "not made here: meses\\nx"),
    ("an escape that sha256sum never writes", unwritten_escape, "mine", 1, IMPROPER),
    ("upper-case checksums", upper_case, "mine", 0, SAME),
    ("a short list, tampered", short_list_tampered, "mine", 1, f"not listed: {DEB}: it is made here"),
    ("a list of one line", one_line, "mine", 1, f"not listed: {DEB}"),
    ("a line that is not a checksum", not_a_checksum, "mine", 1, IMPROPER),
    # The same line twice checks the same bytes twice.
    ("a name listed twice", listed_twice, "mine", 0, SAME),
    ("a list of random bytes", random_bytes, "mine", 1, f"not listed: {DEB}"),
    ("a buildinfo with a field twice", field_twice, "mine", 1, (BUILDINFO, "  in the release: Version: 9.9.9")),
    ("a symlinked SHA256SUMS", symlinked_sums, "mine", 2, "SHA256SUMS is not a regular file"),
    ("a buildinfo that is a symlink to /dev/zero", buildinfo_to_dev_zero, "mine", 2,
     "meses-1.0.0.buildinfo is not a regular file"),
    ("only SHA256SUMS", only_sums, "mine", 2, "has no buildinfo"),
    ("an empty folder", empty_folder, "mine", 2, "has no SHA256SUMS"),
    ("packages drifted, artifacts the same", rebuildinfo(packages=DRIFTED), "mine", 0,
     ("package zlib1g: 1:1.3.dfsg-3 in the release, 1:1.2.13.dfsg-1 here", SAME)),
    ("a package not used there", rebuildinfo(packages=FEWER), "mine", 0,
     "package cmake: not used in the release, 3.25.1-1 here"),
    ("a package not used here", rebuildinfo(packages=MORE), "mine", 0,
     "package libfoo1: 1.0-1 in the release, not used here"),
    ("packages drifted, tampered", drifted_tampered, "mine", 1, "build it with what built it"),
    ("another Debian release, artifacts the same", rebuildinfo(distribution="debian 13 (trixie)"), "mine", 0,
     "X-Build-Distribution: debian 13 (trixie) in the release, debian 12 (bookworm) here"),
    ("another commit", rebuildinfo(commit="2" * 40), "mine", 1, (BUILDINFO, f"in the release: X-Git-Commit: {'2' * 40}")),
    ("another version", another_version, "mine", 1, "is a release of meses 0.9.0; this source is meses 1.0.0"),
    ("another SOURCE_DATE_EPOCH", another_epoch, "mine", 1, (BUILDINFO, 'SOURCE_DATE_EPOCH="1797922663"')),
    ("SOURCE_DATE_EPOCH twice in the Environment", epoch_twice, "mine", 2, 'has SOURCE_DATE_EPOCH "1"'),
    ("a Version of more than one line", version_of_three_lines, "mine", 1, "is a release of meses 1.0.0\\n"),
    ("a buildinfo of two paragraphs", two_paragraphs, "mine", 1, (BUILDINFO, "in the release: Essential: yes")),
    ("a field that this source never writes", extra_field, "mine", 1, (BUILDINFO, "in the release: X-Extra: yes")),
    ("a buildinfo that is not deb-buildinfo 1.0", no_format, "mine", 1, (BUILDINFO, "made here: Format: 1.0")),
    ("an artifact this source does not make", extra_artifact, "mine", 1, "not made here: meses-1.0.0-extra.zip"),
    ("a signed buildinfo", signed, "mine", 1, (BUILDINFO, "in the release: -----BEGIN PGP SIGNED MESSAGE-----")),
    ("a folder under an artifact's name", folder_as_artifact, "mine", 1, f"not a regular file: {DEB}"),
    ("a FIFO under an artifact's name", fifo_as_artifact, "mine", 1, f"not a regular file: {DEB}"),
    ("a dangling symlink under an artifact's name", dangling_symlink, "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to /dev/zero under an artifact's name", symlink_to_dev_zero, "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to the artifact's own bytes", symlink_to_own_bytes, "mine", 1, f"not a regular file: {DEB}"),
    ("checked in an unpacked source archive", the_same, "mine-unpacked", 0,
     f"its {BUILT} artifacts have the same checksums, and its buildinfo is what this source makes of what built it, and "
     "its source archive is not made here"),
    ("checked in an unpacked source archive, the source archive not downloaded",
     lambda t: os.remove(path(t, artifacts.source_archive(V))), "mine-unpacked", 0,
     f"its {BUILT} artifacts have the same checksums"),
    ("checked in an unpacked source archive, tampered source archive", tampered_source_archive, "mine-unpacked", 1,
     (BUILDINFO, "meses-1.0.0.tar.gz")),
    ("a NUL byte in a listed name", nul_in_a_name, "mine", 1,
     f"SHA256SUMS line {ADDED} names no file of a release: " + "0" * 64 + "  meses\\x00.zip"),
    ("a name longer than any file name", a_name_too_long, "mine", 1, "not made here: xxxx"),
    ("an artifact twice in the buildinfo's Checksums-Sha256", checksums_twice, "mine", 1,
     (BUILDINFO, f"in the release:  {'9' * 64} 5 {DEB}")),
    ("variables beyond the two settings in the Environment", extra_environment, "mine", 1,
     (BUILDINFO, 'in the release:  LD_PRELOAD="/tmp/evil.so"', "in the release:  CMAKE_CXX_FLAGS")),
    ("a file in the buildinfo's checksums that SHA256SUMS does not list", extra_checksums, "mine", 1,
     (BUILDINFO, "3 evil.exe")),
    ("a file in the buildinfo's checksums that this source does not make", extra_checksums_listed, "mine", 1,
     ("not made here: meses-evil.exe", BUILDINFO)),
    ("control characters, printed escaped", control_characters, "mine", 1,
     ("not made here: evil\\r\\x1b[2A\\x1b[Jx", "not made here: meses\\x1b[2A\\x1b[J.zip",
      f"X-Git-Commit: {COMMIT}\\r\\x1b[2A\\x1b[Jok")),
    ("an artifact that differs, diffoscope there" if DIFFOSCOPE else
     "an artifact that differs, diffoscope missing here (Debian's package diffoscope-minimal)",
     remade, "mine", 1,
     ("diffoscope's report is in", f"differs: {DEB}") if DIFFOSCOPE else "package diffoscope-minimal"),
    ("an artifact that differs, no diffoscope", without_diffoscope, "mine", 1,
     "  diffoscope would say how: it is in Debian's package diffoscope-minimal"),
    ("the buildinfo renamed SHA256SUMS.buildinfo", buildinfo_renamed("SHA256SUMS.buildinfo"), "mine", 2,
     "has no buildinfo"),
    ("the buildinfo renamed meses-other.buildinfo", buildinfo_renamed("meses-other.buildinfo"), "mine", 2,
     "has its buildinfo as meses-other.buildinfo, not meses-1.0.0.buildinfo"),
    ("a name in the tag form that is a path outside",
     lambda t: append(t, "SHA256SUMS", f"SHA256(/etc/hostname)= {'0' * 64}\n"), "mine", 1,
     f"SHA256SUMS line {ADDED} names no file of a release: SHA256(/etc/hostname)"),
    ("a line for standard input", lambda t: append(t, "SHA256SUMS", f"{sha256(b'')}  -\n"), "mine", 1,
     "not made here: -"),
    ("a buildinfo that is not UTF-8", not_utf8, "mine", 2, "the buildinfo in "),
    ("a package of another version beside the release", a_stray_package, "mine", 1,
     "not listed: meses_1.0.1_amd64.deb: it is there, but SHA256SUMS does not list it"),
]


def judged(t, made, environment=None):
    """What tools/release --check prints on standard error, and its exit
    status, for the release in T and the one made in the folder MADE."""
    here = path(tmp, made)
    names = sorted(n for n in os.listdir(path(here, "dist")) if n not in ("SHA256SUMS", INFO)) + [INFO]
    env = dict(os.environ, **(environment or {}))

    def body(_):
        theirs = check.copy(t, tempfile.mkdtemp(dir=tmp) + "/theirs", t)
        make.theirs_settings(theirs, t, V, {})
        return check.compare(theirs, names, V, t, env)

    cwd, saved = os.getcwd(), os.dup(2)
    # steps.main leaves the signals it takes ignored, which would keep this
    # test from ending when its caller ends it.
    handlers = {s: signal.getsignal(s) for s in steps.SIGNALS}
    with tempfile.TemporaryFile() as out:
        os.chdir(here)
        os.dup2(out.fileno(), 2)
        try:
            status = steps.main(body, [])
        finally:
            os.dup2(saved, 2)
            os.close(saved)
            os.chdir(cwd)
            for s, handler in handlers.items():
                signal.signal(s, handler)
        if status > 128:  # a signal that ended the check ends the test
            signal.raise_signal(status - 128)
        out.seek(0)
        return status, out.read().decode(errors="replace")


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


release(path(tmp, "mine", "dist"))
release(path(tmp, "mine-unpacked", "dist"), source=False)
reports = os.path.join(tmp, "mine", "build", "release")
for n, (name, spoil, made, want, lines) in enumerate(cases, 1):
    t = path(tmp, f"theirs-{n}")
    shutil.copytree(path(tmp, "mine", "dist"), t, symlinks=True)
    environment = spoil(t)
    shutil.rmtree(reports, ignore_errors=True)
    before = tree(t)
    status, out = judged(t, made, environment)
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

# What built the release is information, not a problem: the only lines are
# the note, its lines and the verdict.
for name, packages in (("linux-libc-dev, amd64 here and all in the release", DRIFTED),
                       ("libfoo for arm64 in the release", PACKAGES + [("libfoo", "arm64", "1.0")])):
    t = path(tmp, "theirs-drift")
    shutil.rmtree(t, ignore_errors=True)
    release(t, packages=packages)
    status, out = judged(t, "mine")
    stray = [line for line in out.splitlines() if not line.startswith(("what built the release", "  ", "tools/release: "))]
    if status != 0 or stray or ("libfoo" in name and "package libfoo:arm64: 1.0 in the release, not used here" not in out):
        fail(f"{name}: a drift of packages alone printed problems:", out)

shutil.rmtree(tmp)
sys.exit(1 if failed else 0)
