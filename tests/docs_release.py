#!/usr/bin/python3
"""Checks that the documents follow what a release is, so that neither can
drift from it:
  - each apt-get line of HACKING.md's two recipes, "Make a release" and
    "Rebuild and vouch for a release", is in the one form that they run as
    root, "apt-get update && apt-get install --no-install-recommends", and
    installs exactly the packages that
    cmake/tools.txt gives every build, tools/release, the presets that make
    the artifacts and the tests they run, but those that every minimal
    Debian root has;
  - README.md's table under "Download and verify" names the files of the
    release that tools/release --artifacts prints, meses-apt-source's too,
    with SHA256SUMS and its signature, each once, and every file name of a
    release in README.md is of this version;
  - packaging/keys/meses-release-key.asc is one public key alone, as gpg
    --armor --export writes it and tools/release wants it, and its
    fingerprint is the key= of the first line of README.md's install and
    verification, none where no key is published, beside the address=
    of packaging/address;
    each rebuilder's key, one public key alone too, is on its own row of
    the table of packaging/keys/rebuilders/README.md, with its fingerprint,
    and each signature of packaging/attestations/VERSION/ is a listed
    rebuilder's; no text shows another fingerprint.
usage: docs_release.py SOURCE-DIR"""
import os
import re
import subprocess
import sys
import tempfile

# The source tree is not written to: no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from meses_release.artifacts import ADDRESS, apt_source_name  # noqa: E402
from meses_release.signing import certificate  # noqa: E402
from meses_release.steps import Stop  # noqa: E402

me = "docs-release"
INSTALL = "apt-get update && apt-get install --no-install-recommends "
PUBLISHED = os.path.join("packaging", "keys", "meses-release-key.asc")
REBUILDERS = os.path.join("packaging", "keys", "rebuilders")
DOWNLOAD = "## Download and verify"
FIRST = re.compile(r"address=(\S+) key=(\S+)(?: |$)")
FINGERPRINT = re.compile(r"\b[0-9A-Fa-f]{40}\b")
RECIPES = ("## Make a release", "## Rebuild and vouch for a release")


def sections(path):
    """The lines of each "## " section of the Markdown file path."""
    found, name = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("## "):
                name = line
                found[name] = []
            elif name is not None:
                found[name].append(line)
    return found


def code(lines):
    """The lines of LINES inside fenced code blocks."""
    inside = False
    for line in lines:
        if line.strip().startswith("```"):
            inside = not inside
        elif inside:
            yield line


def release_packages(tools, presets):
    """The packages of tools.txt that a release needs, but the minbase ones."""
    wanted = set()
    with open(tools, encoding="utf-8") as f:
        for line in f:
            fields = line.split()
            if not fields or fields[0].startswith("#") or len(fields) < 3:
                continue
            package, users = fields[1], fields[2:]
            if "minbase" in users:
                continue
            if any(u in ("build", "tools/release", "ARCH", "ARCH-static") or u in presets or u.startswith("test:")
                   for u in users):
                wanted.add(package)
    return wanted


def diff(want, got):
    return ", ".join([f"lacks {p}" for p in sorted(want - got)] + [f"has {p} too" for p in sorted(got - want)])


def main(source):
    listing = subprocess.run([os.path.join(source, "tools", "release"), "--artifacts"],
                             capture_output=True, text=True, check=True).stdout
    artifacts = [line.split()[1] for line in listing.splitlines()]
    presets = {line.split()[0] for line in listing.splitlines()} - {"-"}
    want = release_packages(os.path.join(source, "cmake", "tools.txt"), presets)
    failed = False

    hacking = sections(os.path.join(source, "HACKING.md"))
    for recipe in RECIPES:
        lines = [line.strip()[len(INSTALL):] for line in hacking.get(recipe, []) if line.strip().startswith(INSTALL)]
        if not lines:
            print(f"FAIL: HACKING.md's {recipe[3:]!r} has no line that begins {INSTALL.strip()!r}")
            failed = True
        for line in code(hacking.get(recipe, [])):
            if "apt-get" in line and not line.strip().startswith(INSTALL):
                print(f"FAIL: HACKING.md's {recipe[3:]!r} has an apt-get line not of the form {INSTALL.strip()!r}: "
                      f"{line.strip()}")
                failed = True
        for line in lines:
            got = set(line.split())
            if got != want:
                print(f"FAIL: HACKING.md's {recipe[3:]!r}: its apt-get line {diff(want, got)} "
                      "(cmake/tools.txt gives what a release needs)")
                failed = True

    version = subprocess.run([os.path.join(source, "tools", "release"), "--version"],
                             capture_output=True, text=True, check=True).stdout.strip()
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for other in re.findall(r"\bmeses[-_](\d+(?:\.\d+)+)", line):
                if other != version:
                    print(f"FAIL: README.md line {number} names a file of meses {other}, not of this "
                          f"version, {version}")
                    failed = True

    readme = sections(os.path.join(source, "README.md"))
    # A cell names files where it begins with them, in backquotes.
    rows = [[n for cell in line.split("|") if re.match(r"\s*`", cell) for n in re.findall(r"`([^`]+)`", cell)]
            for line in readme.get(DOWNLOAD, []) if line.startswith("| ")]
    named = [name for row in rows for name in row]
    # The package of the apt source is named where no release makes it yet, as the address
    # that serves it is the publisher's to give.
    files = sorted(set(artifacts) | {apt_source_name(version)}) + ["SHA256SUMS", "SHA256SUMS.asc"]
    if sorted(named) != sorted(files):
        print("FAIL: README.md's files under Download are not the release's:")
        print(f"  README.md:   {' '.join(named)}")
        print(f"  the release: {' '.join(files)}")
        failed = True
    return 1 if keys_held(source, readme) or failed else 0


def fingerprints(key):
    """([the fingerprint of the key file KEY's key], None), where KEY holds that public key
    alone as gpg --armor --export writes it, as tools/release wants the published key; else
    ([], what gpg finds there)."""
    with tempfile.TemporaryDirectory() as home:
        try:
            return [certificate(key, home)[1]], None
        except Stop as e:
            return [], str(e)


def keys_held(source, readme):
    """Whether a text fails to follow the published keys."""
    failed = []
    published = os.path.exists(os.path.join(source, PUBLISHED))
    fpr, why = fingerprints(os.path.join(source, PUBLISHED)) if published else (["none"], None)
    failed += [why] if why else []
    holds = f"holds {' '.join(fpr) or 'no key alone'}" if published else "is not there, so it must be key=none"
    # Each block that downloads begins with the line that the publisher's step fills in.
    with open(os.path.join(source, ADDRESS), encoding="utf-8") as f:
        address = f.read().strip()
    for section in ("## Install with apt", DOWNLOAD):
        firsts = [m.groups() for line in readme.get(section, []) if (m := FIRST.match(line))]
        if firsts != [(address, fpr[0] if fpr else "none")]:
            failed.append(f"README.md's {section[3:]} begins with {firsts or 'no line address=... key=...'}; "
                          f"{ADDRESS} holds {address} and {PUBLISHED} {holds}")
    listed = {}
    with open(os.path.join(source, REBUILDERS, "README.md"), encoding="utf-8") as f:
        for cells in (line.strip().strip("|").split("|") for line in f if line.startswith("| ")):
            if len(cells) == 3 and (m := re.fullmatch(r"\s*`?([^`|]+\.asc)`?\s*", cells[0])):
                listed[m.group(1)] = cells[1].strip()
    for name in sorted(set(os.listdir(os.path.join(source, REBUILDERS))) - {"README.md"} | set(listed)):
        key = os.path.join(source, REBUILDERS, name)
        got, why = fingerprints(key) if os.path.exists(key) else ([], None)
        if [listed.get(name)] != got:
            failed.append(why or f"{REBUILDERS}/README.md lists {name} with {listed.get(name, 'no fingerprint')}; "
                          f"gpg reads {' '.join(got) or 'no key'} there")
    attestations = os.path.join(source, "packaging", "attestations")
    for version in sorted(os.listdir(attestations)) if os.path.isdir(attestations) else []:
        for name in sorted(os.listdir(os.path.join(attestations, version))):
            m = re.fullmatch(r"SHA256SUMS\.(.+)\.asc", name)
            if not (m and f"{m.group(1)}.asc" in listed):
                failed.append(f"packaging/attestations/{version}/{name} is not SHA256SUMS.NAME.asc of a rebuilder"
                              f" that {REBUILDERS}/README.md lists")
    shown = set(fpr) | set(listed.values())
    for text in ("README.md", "HACKING.md", os.path.join("packaging", "keys", "README.md")):
        with open(os.path.join(source, text), encoding="utf-8") as f:
            for other in set(FINGERPRINT.findall(f.read())) - shown:
                failed.append(f"{text} shows the fingerprint {other}, which no key of packaging/keys/ has")
    for line in failed:
        print(f"FAIL: {line}")
    return bool(failed)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"{me}: usage: docs_release.py SOURCE-DIR")
    sys.exit(main(sys.argv[1]))
