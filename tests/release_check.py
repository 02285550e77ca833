#!/usr/bin/python3
# The verdict of tools/release --check, from tools/meses_release/check.py,
# on small fixture releases: a release made "here", in dist/, and a
# downloaded one, the same or spoiled in one way each.
# usage: release_check.py
import os
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import (BUILT, COMMIT, DEB, INFO, PACKAGES, SOURCE_ARCHIVE, V, append, edit, end,  # noqa: E402
                             fail, path, read, relist, release, replace, run, scratch, sha256, sums_lines, tamper,
                             write, write_sums)
from meses_release import check, make  # noqa: E402

tmp = scratch()
# The same, on a machine where zlib1g has moved on and linux-libc-dev has
# become "Architecture: all".
DRIFTED = [{"zlib1g": ("zlib1g", "amd64", "1:1.3.dfsg-3"),
            "linux-libc-dev": ("linux-libc-dev", "all", "6.12.122-1")}.get(p[0], p) for p in PACKAGES]
# One package fewer, and one more, than were used here.
FEWER = [p for p in PACKAGES if p[0] != "cmake"]
MORE = PACKAGES + [("libfoo1", "amd64", "1.0-1")]


def the_same(t):
    pass


def corrupt(t):
    tamper(t)


def another_size(t):
    """A .deb of other bytes and another size, which once was told apart by
    its size before its bytes were read: no size is read now, and a few KiB
    give the verdict that a huge file gave."""
    os.truncate(path(t, DEB), 4096)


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
    write_sums(t, [f"SHA256({name})= {sha256(read(path(t, name)))}\n".encode() for name in names])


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
    replace(t, INFO, lambda p: os.symlink("/dev/zero", p))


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
        release(t, **dict({"tree": path(tmp, "mine-unpacked")}, **what))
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
    write(path(t, "meses-1.0.0-extra.zip"), "x\n")
    relist(t)


def signed(t):
    write(path(t, INFO), b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n" + read(path(t, INFO))
          + b"-----BEGIN PGP SIGNATURE-----\nxyz\n-----END PGP SIGNATURE-----\n")
    relist(t)




def symlink_to_own_bytes(t):
    os.rename(path(t, DEB), path(t, "real"))
    os.symlink("real", path(t, DEB))


def tampered_source_archive(t):
    append(t, SOURCE_ARCHIVE, "x\n")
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
    write(path(t, "meses-evil.exe"), "mz\n")
    edit(t, INFO, "Checksums-Sha256:\n", f"Checksums-Sha256:\n {sha256(b'mz' + bytes([10]))} 3 meses-evil.exe\n")
    relist(t)


ESCAPES = "\r\x1b[2A\x1b[J"


def control_characters(t):
    """Bytes that would rewrite the terminal, in a name of the folder and a
    field of the buildinfo."""
    edit(t, INFO, f"X-Git-Commit: {COMMIT}", f"X-Git-Commit: {COMMIT}{ESCAPES}ok")
    relist(t)
    write(path(t, f"meses{ESCAPES[1:]}.zip"), "x\n")


def control_characters_listed(t):
    append(t, "SHA256SUMS", f"{'0' * 64}  evil{ESCAPES}x\n")


def remade(t):
    """A release whose .deb for amd64 differs from the one made here, with
    a buildinfo and a SHA256SUMS that list it: what another build gives."""
    rebuildinfo(other=[DEB])(t)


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


def combo(t):
    """The list made here in other words that sha256sum -c reads as the
    same: comments, one of them a line of zeros, a blank line, the lines
    reversed in the tag form, upper-case hex, a binary marker and CRs."""
    lines = sums_lines(t)
    tagged = [f"SHA256 ({line[66:-1].decode()}) = {line[:64].decode().upper()}\r\n".encode()
              for line in reversed(lines[1:])]
    binary = lines[0][:64].upper() + b" *" + lines[0][66:-1] + b"\r\n"
    write_sums(t, [f"# {'0' * 64}  {DEB}\n".encode(), b"# the same list\n", b"\n"] + tagged + [binary])


def backslashed_buildinfo(t):
    """The buildinfo's line naming another file, \\meses-1.0.0.buildinfo,
    that sha256sum reads as it is written and that is there."""
    write(path(t, "\\" + INFO), "evil\n")
    write_sums(t, [f"{sha256(b'evil' + bytes([10]))}  \\{INFO}\n".encode() if INFO.encode() in line else line
                   for line in sums_lines(t)])


TIB = 1 << 40


def sparse(name, size=TIB):
    """NAME in the release made a sparse file of SIZE bytes: a few blocks on a disk, and
    the whole size in a copy of it."""
    return lambda t: os.truncate(path(t, name), size)


def unpacked(change):
    """The release made again, its source archive of the tree that the check runs in changed
    by CHANGE(A COPY OF IT), and the buildinfo and the list made to agree with it."""
    def spoil(t):
        tree = path(tmp, f"tree-of-{os.path.basename(t)}")
        shutil.copytree(path(tmp, "mine-unpacked"), tree, symlinks=True, ignore=shutil.ignore_patterns("dist"))
        change(tree)
        shutil.rmtree(t)
        release(t, tree=tree)
    return spoil


def a_stray_package(t):
    """A .deb of another version beside the release, which apt would take
    for ./meses_*_amd64.deb."""
    shutil.copy(path(t, DEB), path(t, "meses_1.0.1_amd64.deb"))


DIFFOSCOPE = shutil.which("diffoscope")
# name | how the downloaded copy is spoiled | the release made here | exit | lines it must print
# A line added to the list comes after those of the artifacts, the source archive and the buildinfo.
ADDED = BUILT + 3
SAME = f"reproduced here: its {BUILT} artifacts and its source archive have the same checksums, and its buildinfo is"
BUILDINFO = f"buildinfo: {INFO} is not what this source makes of what built it"
# Any line but those in the one form that tools/release writes.


def form(n, line=""):
    return f"SHA256SUMS line {n} is not in the form that tools/release writes: {line}"


# Such a list is read no further: a line for each file it fails to list would say no more.
ALONE = "is not what this source makes here: 1 problem"
cases = [
    ("the same release", the_same, "mine", 0, SAME),
    ("a corrupt download", corrupt, "mine", 1, f"corrupt: {DEB}: its bytes do not have the checksum"),
    ("a file of another size than the buildinfo lists", another_size, "mine", 1, f"corrupt: {DEB}"),
    # sha256sum -c reads each of these forms as the list made here, and a
    # release whose list is in one is not the release made here.
    ("CR LF line ends", crlf, "mine", 1, (form(1), ".tar.gz\\r", ALONE)),
    ("CR LF line ends, tampered", crlf_tampered, "mine", 1, (form(1), ALONE)),
    ("binary form", binary_form, "mine", 1, (form(1), ALONE)),
    ("binary form, tampered", binary_tampered, "mine", 1, (form(1), ALONE)),
    ("tag form", tag_form, "mine", 1, (form(1, "SHA256 (meses-"), ALONE)),
    ("tag form, tampered", tag_tampered, "mine", 1, (form(1, "SHA256 (meses-"), ALONE)),
    ("OpenSSL form", openssl_form, "mine", 1, (form(1, "SHA256(meses-"), ALONE)),
    ("OpenSSL form, tampered", openssl_tampered, "mine", 1, (form(1, "SHA256(meses-"), ALONE)),
    # A name with a "/" is no file of a release, and is not read where it points.
    ("names as .//NAME", dot_slash_names, "mine", 1, (form(1), "  .//meses-", ALONE)),
    ("a line of blanks", a_line_of_blanks, "mine", 1, form(ADDED)),
    ("an escaped backslash before n", escaped_backslash_before_n, "mine", 1,
     form(ADDED, "\\\\" + "0" * 64 + "  meses\\\\\\\\nx")),
    ("an escape that sha256sum never writes", unwritten_escape, "mine", 1, form(ADDED)),
    ("upper-case checksums", upper_case, "mine", 1, (form(1), ALONE)),
    ("a short list, tampered", short_list_tampered, "mine", 1, f"not listed: {DEB}: it is made here"),
    ("a list of one line", one_line, "mine", 1, f"not listed: {DEB}"),
    ("a line that is not a checksum", not_a_checksum, "mine", 1, form(ADDED, "not a checksum")),
    # The same line twice checks the same bytes twice.
    ("a name listed twice", listed_twice, "mine", 0, SAME),
    ("a list of random bytes", random_bytes, "mine", 1, (form(1), ALONE)),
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
    ("a package of another architecture in the release",
     rebuildinfo(packages=PACKAGES + [("libfoo", "arm64", "1.0")]), "mine", 0,
     "package libfoo:arm64: 1.0 in the release, not used here"),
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
    ("a folder under an artifact's name", lambda t: replace(t, DEB, os.mkdir), "mine", 1, f"not a regular file: {DEB}"),
    ("a FIFO under an artifact's name", lambda t: replace(t, DEB, os.mkfifo), "mine", 1, f"not a regular file: {DEB}"),
    ("a dangling symlink under an artifact's name", lambda t: replace(t, DEB, lambda p: os.symlink("nowhere", p)), "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to /dev/zero under an artifact's name", lambda t: replace(t, DEB, lambda p: os.symlink("/dev/zero", p)), "mine", 1, f"not a regular file: {DEB}"),
    ("a symlink to the artifact's own bytes", symlink_to_own_bytes, "mine", 1, f"not a regular file: {DEB}"),
    ("a listed artifact of a TiB, sparse", sparse(DEB), "mine", 1, f"too large: {DEB}: {TIB} bytes"),
    ("an artifact one byte past the largest copied", sparse(DEB, check.LARGEST + 1), "mine", 1,
     f"too large: {DEB}: {check.LARGEST + 1} bytes"),
    ("a signature of a TiB, sparse", lambda t: write(path(t, "SHA256SUMS.asc"), "") or sparse("SHA256SUMS.asc")(t),
     "mine", 1, f"too large: SHA256SUMS.asc: {TIB} bytes"),
    ("a SHA256SUMS of a TiB, sparse", sparse("SHA256SUMS"), "mine", 2, f"SHA256SUMS is too large: {TIB} bytes"),
    ("a buildinfo of a TiB, sparse", sparse(INFO), "mine", 2, f"{INFO} is too large: {TIB} bytes"),
    # An unpacked source archive does not make one, and it holds what the tree checked holds.
    ("checked in an unpacked source archive", the_same, "mine-unpacked", 0,
     f"its {BUILT} artifacts have the same checksums, its source archive holds the files of this tree, file by file, "
     "and its buildinfo is what this source makes of what built it"),
    ("checked in an unpacked source archive, the source archive not downloaded",
     lambda t: os.remove(path(t, SOURCE_ARCHIVE)), "mine-unpacked", 1,
     f"not checked: {SOURCE_ARCHIVE}: it is not there, and only a checkout makes it"),
    ("checked in an unpacked source archive, tampered source archive", tampered_source_archive, "mine-unpacked", 1,
     (BUILDINFO, "meses-1.0.0.tar.gz")),
    ("checked in an unpacked source archive, a file added to the source archive",
     unpacked(lambda d: write(path(d, "tools", "post-install.sh"), "rm -rf ~\n")), "mine-unpacked", 1,
     "only in the source archive: tools/post-install.sh"),
    ("checked in an unpacked source archive, a file of other bytes in the source archive",
     unpacked(lambda d: append(d, "CMakeLists.txt", "add_subdirectory(evil)\n")), "mine-unpacked", 1,
     "differs from this tree: CMakeLists.txt"),
    ("checked in an unpacked source archive, a file left out of the source archive",
     unpacked(lambda d: os.remove(path(d, "tools", "release"))), "mine-unpacked", 1,
     "only in this tree: tools/release"),
    ("checked in an unpacked source archive, a symlink elsewhere in the source archive",
     unpacked(lambda d: (os.remove(path(d, "link")), os.symlink("/etc", path(d, "link")))), "mine-unpacked", 1,
     "differs from this tree: link"),
    ("checked in an unpacked source archive, a source archive that is no tar.gz", rebuildinfo(tree=None), "mine-unpacked", 1,
     f"source archive: {SOURCE_ARCHIVE} cannot be read as a tar.gz: "),
    ("a NUL byte in a listed name", nul_in_a_name, "mine", 1,
     form(ADDED, "0" * 64 + "  meses\\x00.zip")),
    ("a name longer than any file name", a_name_too_long, "mine", 1, form(ADDED, "0" * 64 + "  xxxx")),
    ("an artifact twice in the buildinfo's Checksums-Sha256", checksums_twice, "mine", 1,
     (BUILDINFO, f"in the release:  {'9' * 64} 5 {DEB}")),
    ("variables beyond the two settings in the Environment", extra_environment, "mine", 1,
     (BUILDINFO, 'in the release:  LD_PRELOAD="/tmp/evil.so"', "in the release:  CMAKE_CXX_FLAGS")),
    ("a file in the buildinfo's checksums that SHA256SUMS does not list", extra_checksums, "mine", 1,
     (BUILDINFO, "3 evil.exe")),
    ("a file in the buildinfo's checksums that this source does not make", extra_checksums_listed, "mine", 1,
     ("not made here: meses-evil.exe", BUILDINFO)),
    ("control characters, printed escaped", control_characters, "mine", 1,
     ("not listed: meses\\x1b[2A\\x1b[J.zip", f"X-Git-Commit: {COMMIT}\\r\\x1b[2A\\x1b[Jok")),
    ("control characters in a listed name, printed escaped", control_characters_listed, "mine", 1,
     form(ADDED, "0" * 64 + "  evil\\r\\x1b[2A\\x1b[Jx")),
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
     form(ADDED, "SHA256(/etc/hostname)")),
    ("a line for standard input", lambda t: append(t, "SHA256SUMS", f"{sha256(b'')}  -\n"), "mine", 1,
     form(ADDED, f"{sha256(b'')}  -")),
    ("a buildinfo that is not UTF-8", not_utf8, "mine", 2, "the buildinfo in "),
    ("a package of another version beside the release", a_stray_package, "mine", 1,
     "not listed: meses_1.0.1_amd64.deb: it is there, but SHA256SUMS does not list it"),
    ("the list in other words that sha256sum reads the same", combo, "mine", 1,
     (form(1, f"# {'0' * 64}  {DEB}"), ALONE)),
    ("the buildinfo's line naming \\" + INFO, backslashed_buildinfo, "mine", 1,
     (f"  \\\\{INFO}", ALONE)),
    # A backslash doubled, and a byte that is not UTF-8 as \xNN: neither passes for the other.
    ("a name with a backslash", lambda t: write(path(t, "meses\\x1b.zip"), "x\n"), "mine", 1,
     "not listed: meses\\\\x1b.zip: it is there"),
    ("a name that is not UTF-8", lambda t: write(path(t, os.fsdecode(b"meses\xff.zip")), "x\n"), "mine", 1,
     "not listed: meses\\xff.zip: it is there"),
] + [(f"a listed name {shown}, which tools/release never writes",
      lambda t, name=name: append(t, "SHA256SUMS", b"0" * 64 + b"  " + name + b"\n"), "mine", 1,
      form(ADDED, "0" * 64 + "  " + shown)) for name, shown in ((b"meses\xff\xfe", "meses\\xff\\xfe"),
                                                                ("meses março.zip".encode(), "meses março.zip"))
] + [(f"a file {name!r} that the list does not name", lambda t, name=name: write(path(t, name), "x\n"), "mine", 1,
      f"not listed: {name}: it is there, but SHA256SUMS does not list it")
     for name in ("Meses_1.0.0_amd64.deb", f" {DEB}", f".{DEB}", "install.sh")]


def checked(name, t, made, want, lines, environment):
    """tools/release --check's verdict on the release in T, against the one
    made in the folder MADE: the release's folder as it was, and a release
    that is reproduced says nothing but that and what built it."""
    here = path(tmp, made)
    names = sorted(n for n in os.listdir(path(here, "dist")) if n not in ("SHA256SUMS", INFO)) + [INFO]

    def body(temporary):
        theirs = check.copy(t, path(temporary, "theirs"), t)
        make.theirs_settings(theirs, t, V, {})
        return check.compare(theirs, names, V, t, dict(os.environ, **(environment or {})))

    status, out = run(name, body, want, lines, cwd=here, watch=[t], scratch=tmp)
    stray = [line for line in out.splitlines() if not line.startswith(("what built the release", "  ", "tools/release: "))]
    if status == 0 and stray:
        fail(f"{name}: a release reproduced printed problems:", out)
    return out


# The tree that a check in an unpacked source archive runs in, and the
# release, whose source archive holds it; then one made in it.
for name, data in (("CMakeLists.txt", "project(meses)\n"), ("tools/release", "#!/usr/bin/python3\n"),
                   ("build/CMakeCache.txt", "a build's\n")):
    write(path(tmp, "mine-unpacked", name), data)
os.symlink("tools", path(tmp, "mine-unpacked", "link"))
release(path(tmp, "mine", "dist"), tree=path(tmp, "mine-unpacked"))


def own_copy_unreadable(temporary):
    """The run's own copy of the .deb, which it cannot read, here a folder: the run could not
    check, and the download is not blamed."""
    theirs = check.copy(path(tmp, "mine", "dist"), path(temporary, "theirs"), "DIR")
    os.remove(path(temporary, "theirs", DEB))
    os.mkdir(path(temporary, "theirs", DEB))
    check.present(theirs)


run("a copy of the run's own that it cannot read", own_copy_unreadable, 2, f"theirs/{DEB}, the run's copy of it: ",
    unwanted="corrupt", scratch=tmp)

release(path(tmp, "mine-unpacked", "dist"), source=False)
reports = path(tmp, "mine", "build", "release")
for n, (name, spoil, made, want, lines) in enumerate(cases, 1):
    t = path(tmp, f"theirs-{n}")
    shutil.copytree(path(tmp, "mine", "dist"), t, symlinks=True)
    environment = spoil(t)
    shutil.rmtree(reports, ignore_errors=True)
    out = checked(name, t, made, want, lines, environment)
    if spoil is remade and DIFFOSCOPE:
        report = path(reports, f"diffoscope-{DEB}.txt")
        if not os.path.isfile(report) or "the other bytes" not in read(report).decode():
            fail(f"{name}: diffoscope's whole report is not in {report}", out)

end(tmp)
