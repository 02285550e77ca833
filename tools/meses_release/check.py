"""The check of a downloaded release against the one made here.  The
release is copied once, and every step reads the copy; sha256sum -c
--strict judges the files against its SHA256SUMS, in its own words."""

import difflib
import fnmatch
import os
import re
import shutil
import stat
import types

from . import artifacts, buildinfo, signing
from .steps import Stop, held, reason, run, say

DIFFOSCOPE_SECONDS = 300
DIFFOSCOPE_LINES = 20


def copy(dir_, into, shown):
    """The release in DIR_, copied into INTO: its SHA256SUMS, signatures and
    every meses* file.  A file there that is not a regular one is a problem,
    and SHA256SUMS or the buildinfo so is one that cannot be checked."""
    try:
        names = sorted(os.listdir(dir_), key=os.fsencode)
    except OSError as e:
        raise Stop(f"cannot read {shown}: {reason(e)}") from None
    os.mkdir(into)
    theirs = types.SimpleNamespace(folder=into, problems=[], names=[], buildinfo=None)
    for name in names:
        if not (name.startswith("meses") or fnmatch.fnmatchcase(name, "SHA256SUMS*")):
            continue
        path = os.path.join(dir_, name)
        if not stat.S_ISREG(os.lstat(path).st_mode):
            if name == "SHA256SUMS" or name.endswith(".buildinfo"):
                raise Stop(f"{shown}/{name} is not a regular file")
            theirs.problems.append(f"not a regular file: {name}")
            continue
        shutil.copyfile(path, os.path.join(into, name))
        theirs.names.append(name)
    if "SHA256SUMS" not in theirs.names:
        raise Stop(f"{shown} has no SHA256SUMS, the list of the release's checksums")
    with open(os.path.join(into, "SHA256SUMS"), "rb") as f:
        theirs.sums = f.read()
    infos = [n for n in theirs.names if n.endswith(".buildinfo")]
    if len(infos) == 1:
        with open(os.path.join(into, infos[0]), "rb") as f:
            theirs.buildinfo_name, theirs.buildinfo = infos[0], f.read()
    return theirs


def sha256sum(theirs, folder, env):
    """sha256sum -c --strict of the release's list, run in FOLDER: {name:
    results}, and the problems of the lines that it cannot read.  A line
    that names a path or holds a NUL names no file of a release, and is
    not given to sha256sum."""
    problems, lines = [], theirs.sums.split(b"\n")
    for n, line in enumerate(lines, 1):
        if b"\0" in line or b"/" in line.partition(b" ")[2]:
            problems.append(f"SHA256SUMS line {n} names no file of a release: {line.decode(errors='surrogateescape')}")
            lines[n - 1] = b"#"
    listed = os.path.join(os.path.dirname(theirs.folder), "list", "SHA256SUMS")
    os.makedirs(os.path.dirname(listed), exist_ok=True)
    with open(listed, "wb") as f:
        f.write(b"\n".join(lines))
    _, out, err = run(["sha256sum", "-c", "--strict", "--warn", "--", listed], env=dict(env, LC_ALL="C"),
                      cwd=folder, capture=True)
    found = {}
    for line in out.split("\n"):
        m = re.fullmatch(r"(\\?)(.*): (OK|FAILED|FAILED open or read)", line)
        if m:
            name = m[2] if not m[1] else re.sub(r"\\(.)", lambda e: {"n": "\n", "r": "\r"}.get(e[1], e[1]), m[2])
            found.setdefault(name, set()).add(m[3])
    problems += [line.replace(listed, "SHA256SUMS").removeprefix("sha256sum: ") for line in err.splitlines()
                 if listed in line]
    return found, problems


def present(theirs, env):
    """The release's files against its list: their sha256sum results, and
    the problems, each a line.  An artifact of the list may be missing; one
    there must match, and every meses* file there must be listed."""
    found, problems = sha256sum(theirs, theirs.folder, env)
    problems += theirs.problems
    for name in sorted(found, key=os.fsencode):
        if "FAILED" in found[name]:
            problems.append(f"corrupt: {name}: its bytes do not have the checksum that SHA256SUMS lists")
    for name in theirs.names:
        if name.startswith("meses") and name not in found:
            problems.append(f"not listed: {name}: it is there, but SHA256SUMS does not list it")
    return found, problems


def what_built(theirs_info, mine_info):
    """The lines that say where what built the release differs from here."""
    lines = [f"  {f}: {theirs_info.get(f, 'none')} in the release, {mine_info.get(f, 'none')} here"
             for f in ("Build-Origin", "X-Build-Distribution") if theirs_info.get(f) != mine_info.get(f)]
    t, m = ({(p[0], p[1]): p[2] for p in buildinfo.packages(i, "amd64")} for i in (theirs_info, mine_info))
    for key in sorted(set(t) | set(m)):
        name = key[0] if key[1] in ("amd64", "all") else ":".join(key)
        if t.get(key) != m.get(key):
            lines.append(f"  package {name}: {t.get(key, 'not used')} in the release, {m.get(key, 'not used')} here")
    return lines


def diffoscope(name, theirs, found, hinted, env):
    """Says how their NAME differs from the one made here, where their copy
    is the one that their list names; gives whether the hint was given."""
    if found.get(name) != {"OK"}:
        return hinted
    if shutil.which("diffoscope", path=env.get("PATH")) is None:
        if not hinted:
            say("  diffoscope would say how: it is in Debian's package diffoscope-minimal", own=False)
        return True
    report = f"build/release/diffoscope-{name}.txt"
    os.makedirs("build/release", exist_ok=True)
    status, _, err = run(["diffoscope", "--text", report, os.path.join(theirs.folder, name), f"dist/{name}"],
                         env=env, capture=True, timeout=DIFFOSCOPE_SECONDS)
    if status is None:
        say(f"  diffoscope did not end within {DIFFOSCOPE_SECONDS} seconds; what it wrote is in {report}", own=False)
    elif status not in (0, 1):
        say(f"  diffoscope failed (status {status}): {(err.strip().splitlines() or [''])[-1]}", own=False)
    else:
        with open(report, errors="surrogateescape") as f:
            head = f.read().splitlines()[:DIFFOSCOPE_LINES]
        for line in [f"  diffoscope's report is in {report}; its first lines:"] + head:
            say(line, own=False)
    return hinted


def remade(theirs_info, mine_info, entries):
    """The buildinfo that this source makes from the release's own machine
    fields, Build-Origin, X-Build-Distribution and packages, and from ENTRIES."""
    env = dict(mine_info.get_environment())
    return buildinfo.text(version=mine_info["Version"], commit=mine_info["X-Git-Commit"], arch="amd64",
                          origin=theirs_info.get("Build-Origin", ""),
                          distribution=theirs_info.get("X-Build-Distribution", ""),
                          packages=buildinfo.packages(theirs_info, "amd64"), entries=entries,
                          epoch=env["SOURCE_DATE_EPOCH"], maintainer=env["MESES_MAINTAINER"])


def compare(theirs, made, version, shown, env):
    """Compares the release THEIRS with the one made here in dist/, the
    files MADE, and prints each problem, what built the release where it
    differs from here, and the verdict.  Gives 0 reproduced, 1 not."""
    found, problems = present(theirs, env)
    here, _ = sha256sum(theirs, "dist", env)
    info, source = artifacts.buildinfo(version), artifacts.source_archive(version)
    for line in problems:
        say(line, own=False)
    count, same, hinted = len(problems), [], False
    for name in made:
        if name not in here:
            say(f"not listed: {name}: it is made here, but the release's SHA256SUMS does not list it", own=False)
        elif here[name] == {"OK"} or name == info:  # the buildinfo is judged below
            same.append(name)
            continue
        else:
            say(f"differs: {name}", own=False)
            hinted = diffoscope(name, theirs, found, hinted, env)
        count += 1
    for name in sorted(set(here) - set(made) - {info, source}, key=os.fsencode):
        say(f"not made here: {name}: the release lists it, but this source does not make it", own=False)
        count += 1
    theirs_info = buildinfo.read(theirs.buildinfo)
    with open(f"dist/{info}", "rb") as f:
        mine_info = buildinfo.read(f.read())
    entries = {n: buildinfo.sums(f"dist/{n}") for n in made if n != info}
    if source not in made and (source in here or buildinfo.entry(theirs_info, source)):
        entries[source] = buildinfo.sums(os.path.join(theirs.folder, source)) if found.get(source) == {"OK"} \
            else buildinfo.entry(theirs_info, source)
    try:
        ours = remade(theirs_info, mine_info, entries)
    except buildinfo.Refused as e:
        ours = str(e).encode()
    if ours != theirs.buildinfo:
        count += 1
        say(f"buildinfo: {info} is not what this source makes of what built it; the lines that differ:", own=False)
        diff = difflib.unified_diff(*(b.decode(errors="surrogateescape").split("\n") for b in (theirs.buildinfo, ours)),
                                    lineterm="", n=0)
        for line in [d for d in list(diff)[2:] if d[:1] in "-+"][:DIFFOSCOPE_LINES]:
            say(f"  {'in the release' if line[0] == '-' else 'made here':>14}: {line[1:]}", own=False)
    notes = what_built(theirs_info, mine_info)
    if notes:
        say("what built the release, where it differs from what built it here:", own=False)
        for line in notes:
            say(line, own=False)
    return verdict(count, same, notes, source in made, shown)


def verdict(count, same, notes, source_made, shown):
    if count:
        why = "; to make it again, build it with what built it, listed above" if notes else ""
        say(f"the release in {shown} is not what this source makes here: "
            f"{count} problem{'s' if count > 1 else ''}{why}")
        return 1
    built = [n for n in same if not n.endswith(".buildinfo")]
    what = f"its {len(built) - source_made} artifacts{' and its source archive' if source_made else ''}"
    note = "" if source_made else ", and its source archive is not made here, since only a git checkout makes it"
    also = "; what differs above in what built it did not change them" if notes else ""
    say(f"the release in {shown} is reproduced here: {what} have the same checksums, and its buildinfo is what "
        f"this source makes of what built it{note}{also}")
    return 0


def attest(status, theirs, key, shown, checkout, tmp):
    """With KEY, the rebuilder's signature of the list that was checked,
    in dist/attestation/, only for a release reproduced line by line."""
    if key is None:
        return status
    why = ("it is not reproduced" if status else None if checkout else
           "its source archive is not made here, so its line in SHA256SUMS is not checked")
    if why:
        say(f"no attestation is written for the release in {shown}: {why}")
        return status
    with held():
        os.mkdir("dist/attestation")
        with open("dist/attestation/SHA256SUMS", "wb") as f:
            f.write(theirs.sums)
    signing.sign(key, "dist/attestation/SHA256SUMS", "dist/attestation/SHA256SUMS.asc", tmp)
    say(f"dist/attestation/SHA256SUMS.asc is your signature of the SHA256SUMS of the release in {shown}, which "
        "this source made again here: publish it beside that release as SHA256SUMS.YOURNAME.asc")
    return 0
