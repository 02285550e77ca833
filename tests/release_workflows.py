#!/usr/bin/python3
# How tools/release runs its workflows, in a tree whose presets are each a
# configure of a project of no language: side by side, each with its own
# log; what a full disk, a failing workflow and a signal do to them; and its
# signatures, with a gpg on PATH that fills the disk or asks for a minute.
# usage: release_workflows.py
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import artifacts, end, fail, path, program, quiet_env, run, scratch, signalled, tree, write  # noqa: E402

tmp = scratch()
base_env = quiet_env(tmp)
fakebin = path(tmp, "fakebin")
PATH = os.environ.get("PATH", "/usr/bin:/bin")

# The workflows run side by side, each with its output in its own log, on
# the release's presets, each a configure of a project of no language.
# First each ends at once with its artifact, many at the same moment: each
# is made, and counted once (the run then stops, as no workflow left a
# record of what built it).  Then where one fails, the others, here each
# asleep for a minute, are ended at once, and the run ends with the end of
# the failed one's log.  On one CPU they run one at a time, and none sleeps.
pool = tree(path(tmp, "pool"), commit="1" * 40)
pool_release = path(pool, "tools", "release")
nap = 60 if len(os.sched_getaffinity(0)) > 1 else 0
pids = path(tmp, "sleepers")
made = [("source", "")] + artifacts.built("1.0.0")
write(path(pool, "CMakePresets.json"), json.dumps(
    {"version": 6,
     "configurePresets": [{"name": p, "binaryDir": "${sourceDir}/build/${presetName}",
                           "cacheVariables": {"MESES_PRESET": p, "MESES_ARTIFACT": n}} for p, n in made],
     "workflowPresets": [{"name": p, "steps": [{"type": "configure", "name": p}]} for p, _ in made]}))
write(path(pool, "CMakeLists.txt"), f"""cmake_minimum_required(VERSION 3.25)
project(meses
    VERSION 1.0.0
    LANGUAGES NONE)
message(STATUS "the output of the ${{MESES_PRESET}} workflow")
if(MESES_ARTIFACT)
    file(WRITE "${{CMAKE_BINARY_DIR}}/${{MESES_ARTIFACT}}" "")
endif()
if(EXISTS "${{CMAKE_SOURCE_DIR}}/failing" AND MESES_PRESET STREQUAL "package")
    execute_process(COMMAND sleep 1)
    message(FATAL_ERROR "the package workflow fails")
elseif(EXISTS "${{CMAKE_SOURCE_DIR}}/failing" AND NOT MESES_PRESET STREQUAL "source")
    execute_process(COMMAND sh -c "echo $$ >>{shlex.quote(pids)} && exec sleep {nap}")
elseif(EXISTS "${{CMAKE_SOURCE_DIR}}/large" AND MESES_PRESET STREQUAL "package")
    execute_process(COMMAND dd if=/dev/zero of=${{CMAKE_BINARY_DIR}}/${{MESES_ARTIFACT}} bs=64k count=4)
elseif(EXISTS "${{CMAKE_SOURCE_DIR}}/filling" AND MESES_PRESET STREQUAL "package")
    execute_process(COMMAND dd if=/dev/zero of=${{CMAKE_BINARY_DIR}}/fill bs=64k count=256 RESULT_VARIABLE r)
    if(r)
        message(FATAL_ERROR "the package workflow fills its disk")
    endif()
elseif(EXISTS "${{CMAKE_SOURCE_DIR}}/sleeping" AND NOT MESES_PRESET STREQUAL "source")
    execute_process(COMMAND sh -c "echo $$ >>{shlex.quote(pids)} && exec sleep 60")
endif()
""")


def left_running(listing, within):
    """The processes of LISTING, pids a line, still running after WITHIN s: one that was just
    ended may be there for a moment, a zombie its parent has not yet reaped."""
    deadline = time.monotonic() + within
    while True:
        with open(listing, "a+") as f:
            f.seek(0)
            left = [pid for pid in map(int, f.read().split()) if os.path.exists(f"/proc/{pid}")]
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.1)


def unreadable(folder):
    """Each entry under FOLDER, and FOLDER, that is not 644, or 755 for a folder, with its mode."""
    wrong = []
    for top_, _, names in os.walk(folder):
        for p in [top_] + [path(top_, n) for n in names]:
            mode = os.lstat(p).st_mode & 0o7777
            wrong += [f"{mode:o} {p}"] * (mode != (0o755 if p == top_ else 0o644))
    return wrong


# Under umask 077 too, what dist/ holds is readable by all, as it is served.
status, out = run("tools/release, its workflows all ending at once, umask 077",
                  ["sh", "-c", 'umask 077 && exec "$0"', pool_release], 2, "none to go", cwd=pool, env=base_env,
                  scratch=tmp)
if out.count(" to go\n") != len(made) or not all(os.path.exists(path(pool, "dist", n)) for _, n in made[1:]):
    fail("tools/release, its workflows all ending at once, did not make each once", out)
if unreadable(path(pool, "dist")):
    fail("tools/release with umask 077 made a dist/ that not all can read", "\n".join(unreadable(path(pool, "dist"))))


def filled(folder, listing, argv):
    """ARGV run with FOLDER a small empty file system of its own, whose files are then listed in LISTING."""
    return ["unshare", "-rm", "sh", "-c", 'l=$1 && shift && mount -t tmpfs -o size=64k tmpfs "$0" && "$@"; s=$?; '
            '(cd "$0" && find . -type f) >"$l"; exit $s', folder, listing, *argv]


mounts = shutil.which("unshare") and subprocess.run(["unshare", "-rm", "true"]).returncode == 0


# dist/ a mount point, which only emptying makes anew; build/ a small file system that the
# package workflow fills, which the last line says, though the log may not.
empty = path(tmp, "empty-dist")
os.mkdir(empty)
if shutil.which("unshare") and subprocess.run(["unshare", "-rm", "true"]).returncode == 0:
    run("tools/release, dist/ a mount point",
        ["unshare", "-rm", "sh", "-c", 'mount --bind "$1" dist && exec "$0"', pool_release, empty], 2, "none to go",
        cwd=pool, env=base_env, scratch=tmp)
    write(path(pool, "filling"), "")
    run("tools/release, build/ filled",
        ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs -o size=4m tmpfs build && exec "$0"', pool_release], 2,
        ("tools/release: the package workflow failed", "build/release is full: No space left on device"),
        cwd=pool, env=base_env, scratch=tmp)
    os.remove(path(pool, "filling"))
    # dist/ too small for an artifact: the line names the file of dist/, of which nothing is left.
    write(path(pool, "large"), "")
    deb = dict(artifacts.built("1.0.0"))["package"]
    run("tools/release, dist/ filled as an artifact is copied", filled("dist", path(tmp, "listing"), [pool_release]),
        2, f"tools/release: cannot write dist/{deb}: No space left on device", cwd=pool, env=base_env, scratch=tmp)
    if f"./{deb}" in open(path(tmp, "listing")).read().split("\n"):
        fail(f"tools/release, dist/ filled as an artifact is copied, left a part of dist/{deb}")
    os.remove(path(pool, "large"))
write(path(pool, "failing"), "")
started = time.monotonic()
status, out = run("tools/release with a failing workflow", [pool_release], 2,
                  ("the package workflow fails", "tools/release: the package workflow failed (status ",
                   "build/release/package.log"), unwanted="the output of the source workflow",
                  cwd=pool, env=base_env, scratch=tmp)
took = time.monotonic() - started
left = left_running(pids, 5)
if took > 30 or left or "the output of the source workflow" not in \
        open(path(pool, "build", "release", "source.log")).read():
    fail(f"tools/release with a failing workflow took {took:.0f} s, left {left} running, "
         "or kept no log of the source workflow")

# SIGQUIT, as Ctrl-\ sends, ends every workflow that runs, as the other
# signals do, and says so: here workflows asleep for a minute.
os.remove(path(pool, "failing"))
write(path(pool, "sleeping"), "")
started = time.monotonic()
if os.path.exists(pids):
    os.remove(pids)
run("tools/release, sent SIGQUIT while its workflows run", signalled(signal.SIGQUIT, [pool_release], pids), 131,
    "tools/release: interrupted by SIGQUIT while running the ", cwd=pool, env=base_env, scratch=tmp)
took = time.monotonic() - started
left = left_running(pids, 5)
if took > 30 or left:
    fail(f"tools/release, sent SIGQUIT, took {took:.0f} s, or left {left} running")

# SIGKILL, which no program can catch, ends its workflows all the same: the kernel tells
# each one's first process that tools/release is gone.  Its temporary folder stays.
os.remove(pids)
killed = subprocess.run(signalled(signal.SIGKILL, [pool_release], pids), cwd=pool, capture_output=True,
                        env=dict(base_env, TMPDIR=tempfile.mkdtemp(dir=tmp)))
left = left_running(pids, 10)
if killed.returncode != 128 + signal.SIGKILL or left:
    fail(f"tools/release, sent SIGKILL, exited {killed.returncode} and left {left} running")
for pid in left:
    os.kill(pid, signal.SIGKILL)

# A signature as tools/release's own functions make and write it, with a gpg on PATH that
# signs at once, or asks a passphrase for a minute: a dist/ that the signature fills, where
# the line names the file of dist/ that could not be written, of which nothing is left; a
# signal while gpg signs, where the line names what it signs.
started_gpg = path(tmp, "gpg-started")
GPG = ('while [ $# -gt 0 ]; do\n'
       '    case $1 in --output) out=$2 ;; --local-user) key=${2%!} ;; --clear-sign) kind="C 22 8 01" ;; esac\n'
       '    shift\ndone\n')
full, quiet, key = path(tmp, "full"), path(tmp, "quiet"), "A" * 40
for folder in (full, quiet):
    os.mkdir(folder)
program(path(fakebin, "filling-gpg"), "gpg", GPG + 'echo "a signature" >"$out"\n'
        f'dd if=/dev/zero of={shlex.quote(full)}/fill bs=4k 2>/dev/null\n'
        'echo "[GNUPG:] SIG_CREATED ${kind:-D 22 8 00} 1797922662 $key"\n')
program(path(fakebin, "asking-gpg"), "gpg", 'case " $* " in *" --list-keys "*) exit 2 ;; esac\n'
        f"echo $$ >>{shlex.quote(started_gpg)} && exec sleep 60\n")
# The function of tools/release, its module, name and arguments, run as tools/release runs it.
STEP = ("import importlib, sys\nsys.path.insert(0, sys.argv[1])\nfrom meses_release import steps\n"
        "f = getattr(importlib.import_module('meses_release.' + sys.argv[2]), sys.argv[3])\n"
        "def body(_):\n    f(*sys.argv[4:], steps.temporary_folder())\n    return 0\n"
        "sys.exit(steps.main(body, []))")
stepped = [sys.executable, "-c", STEP, path(pool, "tools")]
inrelease = "apt/dists/meses/InRelease"
# name, the gpg, the function, exit status, its line, a file of the folder that must not be left
SIGNING = [
    ("dist/ full as SHA256SUMS.asc is written", "filling-gpg", ["signing", "sign_release", full, key], 2,
     f"tools/release: cannot write {full}/SHA256SUMS.asc: No space left on device", "SHA256SUMS.asc"),
    ("dist/ full as InRelease is written", "filling-gpg", ["repository", "sign", f"{full}/apt", key], 2,
     f"tools/release: cannot write {full}/{inrelease}: No space left on device", inrelease),
    ("SIGINT while SHA256SUMS is signed", "asking-gpg", ["signing", "sign_release", quiet, key], 130,
     f"tools/release: interrupted by SIGINT while signing {quiet}/SHA256SUMS into {quiet}/SHA256SUMS.asc", None),
    ("SIGINT while InRelease is signed", "asking-gpg", ["repository", "sign", f"{quiet}/apt", key], 130,
     f"tools/release: interrupted by SIGINT while signing {quiet}/apt/dists/meses/Release into {quiet}/{inrelease}",
     None),
    ("SIGINT while the key is tried", "asking-gpg", ["signing", "trial", key], 130,
     f"tools/release: interrupted by SIGINT while making a trial signature by MESES_SIGNING_KEY {key}", None),
]
listing = path(tmp, "listing")
for name, gpg, function, want, line, left in SIGNING:
    if left and not mounts:
        continue
    if os.path.exists(started_gpg):
        os.remove(started_gpg)
    argv = filled(full, listing, stepped + function) if left else signalled(signal.SIGINT, stepped + function,
                                                                            started_gpg)
    run(f"tools/release's signature, {name}", argv, want, line, env=dict(base_env, PATH=f"{fakebin}/{gpg}:{PATH}"),
        watch=[quiet], scratch=tmp)
    if left and f"./{left}" in open(listing).read().split("\n"):
        fail(f"tools/release's signature, {name}: it left a part of {left}")

end(tmp)
