#!/usr/bin/python3
"""Holds each list of the Linux architectures that is not read from
cmake/architectures.txt to that file, so that a line added there names
every place that lacks it:
  - each architecture's two presets, as cmake reads them: ARCH, or package
    for the native one, with cmake/TRIPLET.cmake as its toolchain file, or
    none, and ARCH-static, or static, the same with MESES_PORTABLE ON, each
    a workflow that configures, builds and tests it, then packages it; and
    cmake/tools.txt gives TRIPLET-g++ to both;
  - README.md's Download and verify: one row with the .deb and the static tarball of each;
  - HACKING.md: the Presets table, with a row for every workflow preset but
    the cross-built architectures' own, which its rows ARCH and ARCH-static
    stand for; the first table under Architectures, a row of each in the
    file's order, its CPU and its cross compiler's package; the second, of
    their hardening, each but the native one once.
usage: architectures.py CMAKE SOURCE-DIR"""
import itertools
import json
import os
import re
import subprocess
import sys

# The source tree is not written to: no __pycache__ there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from docs_release import sections  # noqa: E402
from meses_release.artifacts import LINUX  # noqa: E402

me = "architectures"
failed = []


def variables(cmake, source, preset):
    """The toolchain file and MESES_PORTABLE that cmake gives the configure preset PRESET, read
    without configuring it: the toolchain's real path, or "", and "ON", or "", or None where it has none."""
    r = subprocess.run([cmake, "--preset", preset, "-N"], cwd=source, capture_output=True, text=True)
    if r.returncode:
        failed.append(f"cmake has no configure preset {preset}: {r.stderr.strip()}")
        return None
    got = dict(re.findall(r'^  ([^:=]+)(?::[A-Z]+)?="(.*)"$', r.stdout, re.M))
    toolchain = got.get("CMAKE_TOOLCHAIN_FILE")
    return os.path.realpath(toolchain) if toolchain else "", got.get("MESES_PORTABLE", "")


def tools(source):
    """The programs of cmake/tools.txt, each with its package and its users."""
    with open(os.path.join(source, "cmake", "tools.txt"), encoding="utf-8") as f:
        return {fields[0]: fields[1:] for fields in (line.split() for line in f if not line.startswith("#")) if fields}


def presets(cmake, source, programs):
    """Each architecture's presets held to it; gives the names of the workflow presets."""
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        steps = {w["name"]: [s["name"] for s in w["steps"]] for w in json.load(f).get("workflowPresets", [])}
    for arch, _, triplet, *kinds in LINUX:
        toolchain = "" if triplet == "-" else os.path.realpath(os.path.join(source, "cmake", f"{triplet}.cmake"))
        for preset, portable in zip(kinds, ("", "ON")):
            got = variables(cmake, source, preset)
            if got and got != (toolchain, portable):
                failed.append(f"the preset {preset} of {arch} has the toolchain file {got[0] or 'none'} and "
                              f"MESES_PORTABLE {got[1] or 'unset'}, not {toolchain or 'none'} and "
                              f"{portable or 'unset'}")
            if steps.get(preset) != [preset] * 3 + [f"{preset}-package"]:
                failed.append(f"the workflow {preset} of {arch} is not configure, build and test {preset}, "
                              f"then build {preset}-package: {steps.get(preset, 'no workflow')}")
            if triplet != "-" and preset not in programs.get(f"{triplet}-g++", [])[1:]:
                failed.append(f"cmake/tools.txt does not give {triplet}-g++ to the preset {preset}")
    return steps


def rows(lines, header):
    """The cells of each row of the table in LINES whose first row begins HEADER."""
    found, inside = [], False
    for line in lines:
        inside = line.startswith(header) or (inside and line.startswith("|"))
        if inside and not line.startswith(header) and not line.startswith("|---"):
            found.append([cell.strip() for cell in line.strip().strip("|").split("|")])
    return found


def readme(source):
    # A cell names a file where it begins with one, in backquotes.
    download = [[m.group(1) for cell in row if (m := re.match(r"`([^`]+)`", cell))]
                for row in rows(sections(os.path.join(source, "README.md")).get("## Download and verify", []), "| system |")]
    for arch, cpu, *_ in LINUX:
        deb, tar = f"_{arch}.deb", f"-{cpu}-linux.tar.gz"
        if not any(any(n.endswith(deb) for n in row) and any(n.endswith(tar) for n in row) for row in download):
            failed.append(f"README.md's Download and verify has no row with both the .deb of {arch} and the {cpu} tarball")


def hacking(source, workflows, programs):
    text = sections(os.path.join(source, "HACKING.md"))
    cross = {p for arch, _, triplet, *kinds in LINUX if triplet != "-" for p in kinds}
    want = sorted(set(workflows) - cross | {"ARCH", "ARCH-static"})
    got = sorted(row[0].strip("`") for row in rows(text.get("## Presets", []), "| preset |"))
    if got != want:
        failed.append(f"HACKING.md's Presets table names {' '.join(got)}, not {' '.join(want)}")
    want = [[arch, cpu, "this machine's g++" if triplet == "-" else f"`{programs.get(f'{triplet}-g++', ['?'])[0]}`"]
            for arch, cpu, triplet, *_ in LINUX]
    got = [row[:3] for row in rows(text.get("## Architectures", []), "| architecture | CPU |")]
    for mine, theirs in itertools.zip_longest(got, want):
        if mine != theirs:
            failed.append(f"HACKING.md's table of Architectures has the row {' | '.join(mine or ['none'])}, "
                          f"where cmake/architectures.txt gives {' | '.join(theirs or ['none'])}")
    hardening = rows(text.get("## Architectures", []), "| architecture | beside")
    got = sorted(arch for row in hardening for arch in row[0].split(", "))
    want = sorted(arch for arch, _, triplet, *_ in LINUX if triplet != "-")
    if got != want:
        failed.append(f"HACKING.md's table of hardening names {' '.join(got)}, not each of {' '.join(want)} once")


def main(cmake, source):
    programs = tools(source)
    workflows = presets(cmake, source, programs)
    readme(source)
    hacking(source, workflows, programs)
    for line in failed:
        print(f"FAIL: {line}")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(f"{me}: usage: architectures.py CMAKE SOURCE-DIR")
    sys.exit(main(*sys.argv[1:]))
