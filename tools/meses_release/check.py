"""The check of a downloaded release, copied once for every step to read, against this source's."""

import difflib
import hashlib
import os
import pathlib
import re
import shutil
import stat
import tarfile
import types
import zlib

from . import artifacts, buildinfo, signing, steps
from .steps import Stop, counted, put, reason, run, say

DIFFOSCOPE_SECONDS = 300
SHOWN_LINES = 20
# The most bytes of a file of a release that is copied: the artifacts of a program of 13
# lines are each under a MiB, and so hundreds of times less; yet a file past it, such as a
# sparse one of a TiB, would fill the temporary folder that the copy is made in.
LARGEST = 256 << 20


# The one form of a line that tools/release writes, sha256sum's of a name of its own, each
# beginning with meses, of the ASCII that its names and versions are made of: any other form
# that sha256sum -c reads the same, or any other name, such as "-", which sha256sum reads as
# its standard input, would make the list one this source never made.
LINE = re.compile(rb"([0-9a-f]{64})  (meses[0-9A-Za-z._+~-]*)\n")


def entries(sums):
    """The (checksum, name) of each line of SUMS, or None and the problem of its first line not
    in the one form: such a list is not one that tools/release wrote, and a problem for each
    file that it then fails to list would say no more."""
    listed = []
    for n, line in enumerate(re.findall(rb"[^\n]*\n|[^\n]+$", sums), 1):
        match = LINE.fullmatch(line)
        if not match or match[2] in (b".", b".."):
            text = line.removesuffix(b"\n").decode(errors="surrogateescape")
            return None, [f"SHA256SUMS line {n} is not in the form that tools/release writes: {text}"]
        listed.append((match[1].decode(), match[2].decode()))
    return listed, []


def copy(dir_, into, shown):
    """The release in DIR_ copied into INTO: SHA256SUMS, what it names, the signatures, the
    buildinfo and apt/, the repository.  Any other file is a problem, and so is one that is not a
    regular file, or the end where it is SHA256SUMS or the buildinfo."""
    try:
        names = sorted(os.listdir(dir_), key=os.fsencode)
    except OSError as e:
        raise Stop(f"cannot read {shown}: {reason(e)}") from None
    if "SHA256SUMS" not in names:
        raise Stop(f"{shown} has no SHA256SUMS, the list of the release's checksums")
    steps.now = f"copying the release in {shown}"
    try:
        os.mkdir(into)
    except OSError as e:
        raise Stop(f"cannot make {into}, where the release is copied: {e.strerror}") from None
    theirs, unread = types.SimpleNamespace(folder=into, problems=[], names=[], apt=None, unread=[]), []
    for name in ["SHA256SUMS"] + [n for n in names if n != "SHA256SUMS"]:
        found = os.lstat(os.path.join(dir_, name))
        # The apt repository, which SHA256SUMS does not list: repository.check compares it.
        if name == "apt" and stat.S_ISDIR(found.st_mode):
            theirs.apt = {p: _take(dir_, f"apt/{p}", f, into, shown) for p, f in walk(f"{dir_}/apt", unread)}
            theirs.unread = [f"cannot read {os.path.relpath(e.filename, dir_)}: {e.strerror}" for e in unread]
            continue
        info = name.startswith("meses") and name.endswith(".buildinfo")
        listed = name == "SHA256SUMS" or theirs.listed is None or name in {n for _, n in theirs.listed}
        if not listed and not re.fullmatch(r"SHA256SUMS.*\.asc", name, re.S):
            theirs.problems.append(f"not listed: {name}: it is there, but SHA256SUMS does not list it")
            if not info:  # read all the same: the buildinfo tells what built the release
                continue
        problem = _take(dir_, name, found, into, shown)
        if problem and (name == "SHA256SUMS" or name.endswith(".buildinfo")):
            raise Stop(f"{shown}/{name} is {problem[0]}{problem[1]}")
        if problem:
            theirs.problems.append(f"{problem[0]}: {name}{problem[1]}")
            continue
        theirs.names.append(name)
        if name == "SHA256SUMS":
            theirs.sums = pathlib.Path(into, name).read_bytes()
            theirs.listed, problems = entries(theirs.sums)
            theirs.problems += problems
    infos = [n for n in theirs.names if n.startswith("meses") and n.endswith(".buildinfo")]
    theirs.buildinfo_name = (infos + [None])[0]
    theirs.buildinfo = pathlib.Path(into, infos[0]).read_bytes() if len(infos) == 1 else b""
    return theirs


def walk(top, unread, prune=()):
    """(path under TOP, lstat) of each entry under TOP but its folders and those of PRUNE in it, a
    symlink not followed; the error of each folder that cannot be read goes into UNREAD."""
    for folder, dirs, names in os.walk(top, onerror=unread.append):
        dirs[:] = [d for d in dirs if folder != top or d not in prune]
        for name in dirs + names:
            path = os.path.join(folder, name)
            found = os.lstat(path)
            if not stat.S_ISDIR(found.st_mode):
                yield os.path.relpath(path, top), found


def _take(dir_, name, found, into, shown):
    """None where DIR_/NAME, whose lstat is FOUND, is copied to INTO/NAME; else (problem, detail):
    one that is not a regular file, or has, or grows to, more than LARGEST bytes, is not."""
    if not stat.S_ISREG(found.st_mode):
        return "not a regular file", ""
    target = os.path.join(into, name)
    if found.st_size <= LARGEST:
        os.makedirs(os.path.dirname(target), exist_ok=True)
        try:
            with open(os.path.join(dir_, name), "rb") as f, open(target, "wb") as t:
                left = LARGEST + 1
                while left and (data := f.read(min(left, 1 << 20))):
                    t.write(data)
                    left -= len(data)
        except OSError as e:
            raise Stop(f"cannot copy {shown}/{name} into {into}: {e.strerror}") from None
        if left:
            return None
        os.remove(target)
    return "too large", f": {found.st_size} bytes, and no file of a release has more than {LARGEST}"


def results(theirs, folder):
    """{name: results} of the files of FOLDER against the lines of their list, by hashlib:
    a user runs sha256sum -c, and its output here would depend on the folder's path.  A
    copy of the run's own that cannot be read is the run's failure, not the download's."""
    found, own = {}, folder == theirs.folder
    for checksum, name in theirs.listed or ():
        result = "FAILED open or read"  # not there, or not copied
        try:
            if name in theirs.names or not own:
                with open(os.path.join(folder, name), "rb") as f:
                    result = "OK" if hashlib.file_digest(f, "sha256").hexdigest() == checksum else "FAILED"
        except OSError as e:
            if own:
                raise Stop(f"cannot read {folder}/{name}, the run's copy of it: {e.strerror}") from None
        found.setdefault(name, set()).add(result)
    return found


def present(theirs):
    """The release's files against its list, and the problems: a listed file may be
    missing, but one there must match, and every file there must be listed."""
    found = results(theirs, theirs.folder)
    return found, theirs.problems + [f"corrupt: {n}: its bytes do not have the checksum that SHA256SUMS lists"
                                     for n in sorted(found, key=os.fsencode) if "FAILED" in found[n]]


def _archived(archive, prefix):
    """{name in PREFIX: what it is} of the tar.gz ARCHIVE, read, never unpacked, and the
    lines for a member twice or outside PREFIX; ValueError where it unpacks past LARGEST."""
    members, lines, total = {}, [], 0
    with tarfile.open(archive, "r:gz") as tar:
        for m in tar:
            name = m.name.removeprefix(prefix)
            total += m.size
            if total > LARGEST:
                raise ValueError(f"it unpacks to more than {LARGEST} bytes")
            if m.isdir():
                continue
            if name == m.name or name in members:
                lines.append(f"source archive: {'twice' if name in members else f'not in {prefix}'}: {m.name}")
            members[name] = ("file", hashlib.file_digest(tar.extractfile(m), "sha256").hexdigest()) if m.isreg() \
                else ("symlink", m.linkname) if m.issym() else ("other", m.type)
    return members, lines


def _tree():
    """{name: what it is} of the files of the tree the run is in, but its build/ and dist/, which
    a run makes: as _archived() gives them, a symlink to a folder among them."""
    files = {}
    for name, found in walk(".", [], prune=("build", "dist")):
        mode = found.st_mode
        if stat.S_ISREG(mode):
            with open(name, "rb") as f:
                files[name] = ("file", hashlib.file_digest(f, "sha256").hexdigest())
        else:
            files[name] = ("symlink", os.readlink(name)) if stat.S_ISLNK(mode) else ("other", stat.S_IFMT(mode))
    return files


def source_tree(theirs, found, version):
    """The problems of the listed source archive against the tree the check runs in, an
    unpacked one, which does not make it again: each file by its name and bytes; none where
    the list's checksum is not its own, a problem already."""
    source = artifacts.source_archive(version)
    if found.get(source) != {"OK"}:
        return [] if "FAILED" in found[source] else [f"not checked: {source}: it is not there, and only a checkout makes it"]
    try:
        archived, lines = _archived(os.path.join(theirs.folder, source), f"meses-{version}/")
    except (OSError, EOFError, ValueError, tarfile.TarError, zlib.error) as e:
        return [f"source archive: {source} cannot be read as a tar.gz: {e}"]
    tree = _tree()
    for name in sorted(set(archived) | set(tree), key=os.fsencode):
        if name not in tree:
            lines.append(f"only in the source archive: {name}")
        elif name not in archived:
            lines.append(f"only in this tree: {name}")
        elif archived[name] != tree[name]:
            lines.append(f"differs from this tree: {name}")
    return lines


def diffoscope(name, theirs, found, env):
    """Says how their NAME, the one their list names, differs from the one made here."""
    if found.get(name) != {"OK"}:
        return
    if shutil.which("diffoscope", path=env.get("PATH")) is None:
        return say("  diffoscope would say how: it is in Debian's package diffoscope-minimal", own=False)
    report = f"build/release/diffoscope-{name}.txt"
    os.makedirs("build/release", exist_ok=True)
    status, _, err = run(["diffoscope", "--text", report, os.path.join(theirs.folder, name), f"dist/{name}"],
                         env=env, capture=True, timeout=DIFFOSCOPE_SECONDS)
    lines = [f"  diffoscope failed ({f'status {status}' if status else 'no end in 300 s'}): {err.strip()[-200:]}"]
    if status in (0, 1):
        lines = [f"  diffoscope's report is in {report}; its first lines:"] + \
            pathlib.Path(report).read_text(errors="surrogateescape").split("\n")[:SHOWN_LINES]
    for line in lines:
        say(line, own=False)


def remade(theirs, info, mine, entries):
    """The lines where the release's buildinfo INFO differs from what this source makes of
    its Build-Origin, X-Build-Distribution and packages, with the ENTRIES made here."""
    env = dict(mine.get_environment())
    try:
        ours = buildinfo.text(version=mine["Version"], commit=mine["X-Git-Commit"], arch="amd64", entries=entries,
                              origin=info.get("Build-Origin", ""), distribution=info.get("X-Build-Distribution", ""),
                              packages=buildinfo.packages(info, "amd64"), epoch=env["SOURCE_DATE_EPOCH"],
                              maintainer=env["MESES_MAINTAINER"])
    except buildinfo.Refused as e:
        return [f"  {e}"]
    diff = difflib.unified_diff(*(b.decode(errors="surrogateescape").split("\n") for b in (theirs.buildinfo, ours)),
                                lineterm="", n=0)
    return [f"  {'in the release' if d[0] == '-' else 'made here':>14}: {d[1:]}" for d in list(diff)[2:]
            if d[:1] in "-+"]


def what_built(theirs, mine):
    """The lines that say where what built the release differs from here."""
    lines = [f"  {f}: {theirs.get(f, 'none')} in the release, {mine.get(f, 'none')} here"
             for f in ("Build-Origin", "X-Build-Distribution") if theirs.get(f) != mine.get(f)]
    t, m = ({(p[0], p[1]): p[2] for p in buildinfo.packages(i, "amd64")} for i in (theirs, mine))
    for key in sorted(set(t) | set(m)):
        if t.get(key) != m.get(key):
            name = key[0] if key[1] in ("amd64", "all") else ":".join(key)
            lines.append(f"  package {name}: {t.get(key, 'not used')} in the release, {m.get(key, 'not used')} here")
    return lines


def compare(theirs, made, version, shown, env, apt=([], "")):
    """Prints each problem of THEIRS against the files MADE here, the buildinfo last, what
    built it where it differs, and the verdict; gives 0 reproduced, 1 not.  APT is the
    problems of its apt repository, printed first, and what the verdict says of it."""
    found, problems = present(theirs)
    problems = apt[0] + problems
    here = results(theirs, "dist")
    source = artifacts.source_archive(version)
    for line in problems:
        say(line, own=False)
    for name in made if theirs.listed is not None else ():
        if name not in here:
            problems.append(f"not listed: {name}: it is made here, but the release's SHA256SUMS does not list it")
        elif here[name] != {"OK"} and name != made[-1]:
            problems.append(f"differs: {name}")
        else:
            continue
        say(problems[-1], own=False)
        if problems[-1].startswith("differs"):
            diffoscope(name, theirs, found, env)
    for name in sorted(set(here) - set(made) - {source}, key=os.fsencode):
        problems.append(f"not made here: {name}: the release lists it, but this source does not make it")
        say(problems[-1], own=False)
    for line in source_tree(theirs, found, version) if source in here and source not in made else []:
        problems.append(line)
        say(line, own=False)
    info, mine = buildinfo.read(theirs.buildinfo), buildinfo.read(pathlib.Path(f"dist/{made[-1]}").read_bytes())
    entries = {n: buildinfo.sums(f"dist/{n}") for n in made[:-1]}
    if source not in made:  # from its bytes where they are the listed ones, or else its buildinfo
        entry = buildinfo.entry(info, source)
        entry = buildinfo.sums(f"{theirs.folder}/{source}") if found.get(source) == {"OK"} else entry
        entries.update({source: entry} if entry else {})
    lines = remade(theirs, info, mine, entries)
    if lines:
        problems.append(f"buildinfo: {made[-1]} is not what this source makes of what built it")
        for line in [problems[-1] + "; the lines that differ:"] + lines[:SHOWN_LINES]:
            say(line, own=False)
    notes = what_built(info, mine)
    for line in ["what built the release, where it differs from what built it here:"] * bool(notes) + notes:
        say(line, own=False)
    count, source_made = len(problems), source in made
    if count:
        why = "; to make it again, build it with what built it, listed above" if notes else ""
        say(f"the release in {shown} is not what this source makes here: {counted(count, 'problem')}{why}")
        return 1
    what = f"its {counted(len(made) - 1 - source_made, 'artifact')}{' and its source archive' * source_made}"
    tree = ", its source archive holds the files of this tree, file by file," * (source in here and not source_made)
    note = ", and it lists no source archive" * (source not in here)
    also = "; what differs above in what built it did not change them" if notes else ""
    say(f"the release in {shown} is reproduced here: {what} have the same checksums{tree or ','} and its buildinfo is what "
        f"this source makes of what built it{note}{apt[1]}{also}")
    return 0


def attest(status, theirs, key, shown, checkout, tmp):
    """With KEY, dist/attestation/: the list, checked line by line, and the rebuilder's signature."""
    why = "it is not reproduced" if status else None if checkout else \
        "its source archive is not made here, only compared with this tree, so dist/SHA256SUMS is not its SHA256SUMS"
    if key is not None and not why and theirs.sums != pathlib.Path("dist/SHA256SUMS").read_bytes():
        why = "its SHA256SUMS is not byte for byte the dist/SHA256SUMS made here"
    if key is None or why:
        if key is not None:
            say(f"no attestation is written for the release in {shown}: {why}")
        return status
    # The signature first: a key that cannot sign leaves no list without it.
    signing.sign(key, os.path.join(theirs.folder, "SHA256SUMS"), tmp, "dist/attestation/SHA256SUMS.asc")
    put("dist/attestation/SHA256SUMS", theirs.sums)
    say(f"dist/attestation/SHA256SUMS.asc signs the SHA256SUMS of {shown}, which this source made again: publish it "
        "beside that release as SHA256SUMS.YOURNAME.asc, YOURNAME your key's name in packaging/keys/rebuilders/")
    return 0
