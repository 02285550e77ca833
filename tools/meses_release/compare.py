# TEMPORARY stand-in, over tools/compare-release, until the real module is
# merged; removed before the branch is handed over.
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Unusable(Exception):
    pass


class Release:
    pass


def read_release(folder, shown, into):
    r = subprocess.run([os.path.join(HERE, "..", "compare-release"), "--settings", folder, shown],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode:
        raise Unusable(r.stderr.strip().removeprefix("compare-release: "))
    rel = Release()
    rel.version, rel.epoch, rel.maintainer = r.stdout.split("\n")[:3]
    os.makedirs(into, exist_ok=True)
    rel.sums_path = os.path.join(into, "SHA256SUMS")
    shutil.copyfile(os.path.join(folder, "SHA256SUMS"), rel.sums_path)
    name = [n for n in os.listdir(folder) if n.endswith(".buildinfo")][0]
    rel.buildinfo_path = os.path.join(into, name)
    shutil.copyfile(os.path.join(folder, name), rel.buildinfo_path)
    rel.problems = []
    rel.folder = folder
    return rel


def compare(theirs, mine, shown, source_made):
    sys.stdout.flush()
    r = subprocess.run([os.path.join(HERE, "..", "compare-release"), theirs.folder, mine, shown],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    for line in r.stdout.splitlines():
        print(line.replace("compare-release: ", "tools/release: ", 1) if line.startswith("compare-release: ") else line)
    return r.returncode
