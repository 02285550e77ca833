#!/usr/bin/python3
# What tools/release refuses before it builds anything, in a tree that holds
# only its programs: nothing may appear in the tree but the lock, nothing in
# the folder to check may change, and the last line is tools/release's own.
# Then the lock: a second run stops at once, and no step inherits the lock;
# git's reason is shown where it refuses the tree; and --artifacts names only
# presets that CMakePresets.json has.
# usage: release_refusals.py SOURCE_DIR
import fcntl
import hashlib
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
src = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(src, "tools"))
try:
    import debian.deb822  # noqa: F401
except ImportError:
    print("SKIP: python3-debian is missing: the buildinfo is written and read with Debian's parser, "
          "in Debian's package python3-debian")
    sys.exit(77)
from meses_release import artifacts, buildinfo  # noqa: E402

# In the build tree, where the test runs, not in TMPDIR, which may be
# mounted noexec: the programs placed here must run.
tmp = tempfile.mkdtemp(prefix="tmp.", dir=os.getcwd())
failures = []
EPOCH = "1797922662"
MAINTAINER = 'Ana "A." Lima <ana@example.org>'
PACKAGES = [("cmake", "amd64", "3.25.1-1"), ("libc6", "amd64", "2.36-9+deb12u14")]


def release(folder, version, edit=None, commit="1" * 40):
    """A fixture release in FOLDER, each artifact a line of text, with its
    buildinfo and SHA256SUMS; EDIT, if given, rewrites the buildinfo's text
    after it is written."""
    os.makedirs(folder, exist_ok=True)
    names = [n for _, n in artifacts.built(version)] + [artifacts.source_archive(version)]
    for name in names:
        with open(os.path.join(folder, name), "w") as f:
            f.write(f"the bytes of {name}\n")
    info = os.path.join(folder, artifacts.buildinfo(version))
    buildinfo.write(info, version=version, commit=commit, origin="Debian", arch="amd64",
                    distribution="debian 12 (bookworm)", packages=PACKAGES,
                    artifacts=[os.path.join(folder, n) for n in names], epoch=EPOCH, maintainer=MAINTAINER)
    if edit:
        with open(info) as f:
            text = edit(f.read())
        with open(info, "w") as f:
            f.write(text)
    with open(os.path.join(folder, "SHA256SUMS"), "w") as f:
        subprocess.run(["sha256sum", "--"] + sorted(names + [os.path.basename(info)]),
                       cwd=folder, stdout=f, check=True)


def snapshot(folder):
    """Every file under FOLDER, with the checksum of its bytes."""
    found = {}
    for d, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(d, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


# The tree: tools/release and the rest of tools/, the rule of the maintainer, a
# CMakeLists.txt that says the version, and a dist/ and build/ that hold a
# release.  It is a checkout that git cannot read, so that it never builds.
tree = os.path.join(tmp, "tree")
elsewhere = os.path.join(tmp, "elsewhere")
shutil.copytree(os.path.join(src, "tools"), os.path.join(tree, "tools"),
                ignore=shutil.ignore_patterns("__pycache__"))
os.makedirs(os.path.join(tree, "packaging"))
shutil.copy2(os.path.join(src, "packaging", "maintainer.cmake"), os.path.join(tree, "packaging"))
with open(os.path.join(tree, "packaging", "commit"), "w") as f:
    f.write("$Format:%H %ct$\n")
with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
    f.write("project(meses\n    VERSION 1.0.0\n    LANGUAGES CXX)\n")
release(os.path.join(tmp, "mine"), "1.0.0")
release(os.path.join(tree, "dist", "old"), "1.0.0")
release(os.path.join(tree, "build", "package"), "1.0.0")
release(os.path.join(elsewhere, "rel"), "1.0.0")
release(os.path.join(elsewhere, "old"), "0.9.0")
release(os.path.join(tmp, "other-commit"), "1.0.0", commit="2" * 40)
os.makedirs(os.path.join(elsewhere, "empty"))
release(os.path.join(elsewhere, "bad-epoch"), "1.0.0",
        lambda t: t.replace(f'SOURCE_DATE_EPOCH="{EPOCH}"', 'SOURCE_DATE_EPOCH="1e9"'))
release(os.path.join(elsewhere, "bad-maintainer"), "1.0.0",
        lambda t: t.replace(' MESES_MAINTAINER="Ana ', ' MESES_MAINTAINER="Ana \t'))
# A Version of three lines, whose lines would be read as the settings.
release(os.path.join(elsewhere, "version-lines"), "1.0.0",
        lambda t: t.replace("Version: 1.0.0\n", "Version: 1.0.0\n 1797922663\n Eva <eva@example.org>\n"))
# A Version that would rewrite the terminal, were it printed as it is.
release(os.path.join(elsewhere, "escape-version"), "1.0.0",
        lambda t: t.replace("Version: 1.0.0\n", "Version: 0.9\x1b[2J\n"))
# Where dpkg says another architecture, and where cmake leaves a process
# behind that holds whatever it was given.
fakebin = os.path.join(tmp, "fakebin")
os.makedirs(os.path.join(fakebin, "arm64"))
os.makedirs(os.path.join(fakebin, "lingering"))
with open(os.path.join(fakebin, "arm64", "dpkg"), "w") as f:
    f.write("#!/bin/sh\necho arm64\n")
cmake = shutil.which("cmake")
with open(os.path.join(fakebin, "lingering", "cmake"), "w") as f:
    f.write(f'#!/bin/sh\nsetsid sleep 30 </dev/null >/dev/null 2>&1 &\necho $! >{shlex.quote(tmp + "/lingering")}\n'
            f'exec {shlex.quote(cmake)} "$@"\n')
for name in ("arm64/dpkg", "lingering/cmake"):
    os.chmod(os.path.join(fakebin, name), 0o755)
PATH = os.environ.get("PATH", "/usr/bin:/bin")
base_env = {k: v for k, v in os.environ.items()
            if k not in ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER", "MESES_SIGNING_KEY")}
base_env["GIT_CEILING_DIRECTORIES"] = tmp
base_env["LC_ALL"] = "C"

# name, environment, arguments, exit status, a line it must print
REFUSALS = [
    ("no argument for --check", {}, ["--check"], 2, "usage: tools/release"),
    ("an unknown option", {}, ["--frobnicate"], 2, "usage: tools/release"),
    ("a folder that is not there", {}, ["--check", "nowhere"], 2, "cannot read nowhere: "),
    ("a relative folder, read from the caller's", {}, ["--check", "old"], 1,
     "is a release of meses 0.9.0; this source is meses 1.0.0"),
    ("a folder in dist/", {}, ["--check", f"{tree}/dist/old"], 2, "copy the release to check elsewhere"),
    ("a folder in dist/, relative", {}, ["--check", "../tree/dist/old"], 2, "copy the release to check elsewhere"),
    ("a folder in build/", {}, ["--check", f"{tree}/build/package"], 2, "copy the release to check elsewhere"),
    ("a folder in dist/ by a symlink", {}, ["--check", "dist-link/old"], 2,
     "copy the release to check elsewhere"),
    ("an empty folder", {}, ["--check", "empty"], 2, "has no SHA256SUMS"),
    ("SOURCE_DATE_EPOCH not a number", {"SOURCE_DATE_EPOCH": "garbage"}, [], 2,
     'SOURCE_DATE_EPOCH is "garbage"; it must be a whole number'),
    ("SOURCE_DATE_EPOCH before 1980", {"SOURCE_DATE_EPOCH": "100"}, [], 2, 'SOURCE_DATE_EPOCH is "100"'),
    ("SOURCE_DATE_EPOCH with a leading zero", {"SOURCE_DATE_EPOCH": "01797922662"}, [], 2,
     'SOURCE_DATE_EPOCH is "01797922662"'),
    ("SOURCE_DATE_EPOCH past 2107", {"SOURCE_DATE_EPOCH": "99999999999"}, [], 2,
     'SOURCE_DATE_EPOCH is "99999999999"'),
    ("SOURCE_DATE_EPOCH in other digits", {"SOURCE_DATE_EPOCH": "\u0661\u0667\u0669\u0667\u0669\u0662\u0662\u0666\u0666\u0662"},
     [], 2, "SOURCE_DATE_EPOCH is"),
    ("SOURCE_DATE_EPOCH empty", {"SOURCE_DATE_EPOCH": ""}, [], 2, 'SOURCE_DATE_EPOCH is ""'),
    ("a buildinfo's SOURCE_DATE_EPOCH not a number", {}, ["--check", "bad-epoch"], 2,
     'has SOURCE_DATE_EPOCH "1e9"'),
    ("a buildinfo's Version of more than one line", {}, ["--check", "version-lines"], 1,
     "is a release of meses 1.0.0\\n 1797922663\\n Eva <eva@example.org>; this source is meses 1.0.0"),
    ("a maintainer of two lines", {"MESES_MAINTAINER": "Ana Lima\nEssential: yes <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana Lima\\nEssential: yes <ana@example.org>"; it must be'),
    ("a maintainer with a bracket", {"MESES_MAINTAINER": "Ana ]==] Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana ]==] Lima <ana@example.org>"; it must be'),
    ("a maintainer with a backslash", {"MESES_MAINTAINER": "Ana \\ Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana \\ Lima <ana@example.org>"; it must be'),
    ("a maintainer with a semicolon", {"MESES_MAINTAINER": "Ana; Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana; Lima <ana@example.org>"; it must be'),
    ("a maintainer with no address", {"MESES_MAINTAINER": "Ana Lima"}, [], 2, 'MESES_MAINTAINER is "Ana Lima"'),
    ("a buildinfo's maintainer with a tab", {}, ["--check", "bad-maintainer"], 2,
     "the buildinfo in bad-maintainer has MESES_MAINTAINER"),
    ("not amd64", {"PATH": f"{fakebin}/arm64:{PATH}"}, [], 2, "this machine is arm64; a release is made on amd64"),
    ("a buildinfo's Version with a control character", {}, ["--check", "escape-version"], 1,
     "is a release of meses 0.9\\x1b[2J; this source is meses 1.0.0"),
    ("--version", {}, ["--version"], 0, "1.0.0"),
    ("--verify with no keyring", {}, ["--verify", "rel"], 2, "usage: tools/release"),
    ("--check with --keyring and no keyring", {}, ["--check", "rel", "--keyring"], 2, "usage: tools/release"),
    ("--verify with a missing keyring", {}, ["--verify", "rel", "--keyring", "missing.gpg"], 2,
     "cannot read the keyring missing.gpg: No such file or directory"),
    ("--check with a missing keyring", {}, ["--check", "rel", "--keyring", "missing.gpg"], 2,
     "cannot read the keyring missing.gpg: No such file or directory"),
    ("a MESES_SIGNING_KEY that is no fingerprint", {"MESES_SIGNING_KEY": "release@example.org"}, [], 2,
     'MESES_SIGNING_KEY is "release@example.org"; it must be the full fingerprint'),
    ("an empty MESES_SIGNING_KEY", {"MESES_SIGNING_KEY": ""}, [], 2,
     'MESES_SIGNING_KEY is ""; it must be the full fingerprint'),
]

os.symlink(os.path.join(tree, "dist"), os.path.join(elsewhere, "dist-link"))
tree_before = snapshot(tree)
elsewhere_before = snapshot(elsewhere)


def run(args, env, cwd):
    r = subprocess.run([os.path.join(tree, "tools", "release")] + args, cwd=cwd, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       errors="replace")
    return r.returncode, r.stdout


def run_in(top, args, env):
    r = subprocess.run([os.path.join(top, "tools", "release")] + args, cwd=top, env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       errors="replace")
    return r.returncode, r.stdout


def fail(what, out):
    failures.append(what + ":\n" + "".join(f"  {line}\n" for line in out.splitlines()))


for name, env, args, want, line in REFUSALS:
    status, out = run(args, dict(base_env, **env), elsewhere)
    last = out.rstrip("\n").rsplit("\n", 1)[-1]
    if status != want or line not in out or not (last.startswith("tools/release: ") or line in last) \
            or "\x1b" in out:
        fail(f"tools/release {' '.join(args)} ({name}): want exit {want} and a last line of its own "
             f"with {line!r}; got exit {status}", out)
    after = snapshot(tree)
    after.pop("build/release.lock", None)
    if after != tree_before:
        fail(f"tools/release {' '.join(args)} ({name}) changed the tree",
             "\n".join(sorted(set(after.items()) ^ set(tree_before.items()))))
    if snapshot(elsewhere) != elsewhere_before:
        fail(f"tools/release {' '.join(args)} ({name}) changed the folders to check", "")

# By a bind mount, where a user namespace can make one.
bind = os.path.join(tmp, "bind")
os.mkdir(bind)
probe = ["unshare", "-rm", "mount", "--bind", os.path.join(tree, "dist"), bind]
if shutil.which("unshare") and subprocess.run(probe, stderr=subprocess.DEVNULL).returncode == 0:
    r = subprocess.run(["unshare", "-rm", "sh", "-c", 'mount --bind "$1" "$2" && exec "$3" --check "$2/old"', "sh",
                        os.path.join(tree, "dist"), bind, os.path.join(tree, "tools", "release")],
                       env=base_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, errors="replace")
    if r.returncode != 2 or "copy the release to check elsewhere" not in r.stdout:
        fail(f"tools/release --check of dist/ by a bind mount exited {r.returncode}", r.stdout)

# A second run in one checkout stops at once.
lock = os.open(os.path.join(tree, "build", "release.lock"), os.O_WRONLY | os.O_CREAT)
fcntl.flock(lock, fcntl.LOCK_EX)
status, out = run([], base_env, tree)
if status != 2 or "another tools/release is running" not in out:
    fail(f"tools/release, while another run holds the lock, exited {status}", out)
os.close(lock)

# With standard error closed, no file that the run opens takes its place:
# nothing is written into the lock.
r = subprocess.run([os.path.join(tree, "tools", "release"), "--check", "nowhere"], cwd=elsewhere, env=base_env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=lambda: os.close(2))
if r.returncode != 2 or os.path.getsize(os.path.join(tree, "build", "release.lock")):
    fail(f"tools/release with standard error closed exited {r.returncode}, or wrote into its lock", "")

# Where the lock cannot be taken, the line says so.
blocked = os.path.join(tmp, "blocked")
shutil.copytree(tree, blocked, ignore=shutil.ignore_patterns("dist", "build"))
with open(os.path.join(blocked, "build"), "w") as f:
    f.write("a file where the build folder would be\n")
status, out = run_in(blocked, [], base_env)
if status != 2 or "cannot take the lock of" not in out:
    fail(f"tools/release where build/ cannot be made exited {status}", out)

# Git's own reason is shown where git refuses the tree.
status, out = run([], base_env, tree)
if status != 2 or "not a git repository" not in out:
    fail(f"tools/release in a tree that git refuses exited {status}, without git's reason", out)

# What a step leaves running does not hold the lock: here the process that
# the maintainer's check leaves behind.
status, out = run([], dict(base_env, PATH=f"{fakebin}/lingering:{PATH}",
                           MESES_MAINTAINER="Ana Lima <ana@example.org>"), tree)
lock = os.open(os.path.join(tree, "build", "release.lock"), os.O_WRONLY)
try:
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except BlockingIOError:
    fail("a process that a step of tools/release left running holds its lock", out)
os.close(lock)
try:
    with open(os.path.join(tmp, "lingering")) as f:
        os.kill(int(f.read()), 9)
except (OSError, ValueError):
    fail("the maintainer's check did not run the cmake on PATH", out)

# A tool on PATH that no Debian package holds is refused before anything is
# built, in an unpacked source archive, which git does not stop first: a
# cmake that changes what it is given, or a gzip.
unpacked = os.path.join(tmp, "unpacked")
shutil.copytree(tree, unpacked, ignore=shutil.ignore_patterns("dist", "build"))
with open(os.path.join(unpacked, "packaging", "commit"), "w") as f:
    f.write(f"{'1' * 40} {EPOCH}\n")
for program in ("cmake", "gzip"):
    fake = os.path.join(fakebin, "not-debian", program)
    os.makedirs(os.path.dirname(fake), exist_ok=True)
    with open(fake, "w") as f:
        f.write(f'#!/bin/sh\nexec {shlex.quote(shutil.which(program))} "$@"\n')
    os.chmod(fake, 0o755)
    status, out = run_in(unpacked, [], dict(base_env, PATH=f"{os.path.dirname(fake)}:{PATH}"))
    os.remove(fake)
    if status != 2 or fake not in out or "in no Debian package" not in out \
            or os.path.exists(os.path.join(unpacked, "dist")):
        fail(f"tools/release with a {program} on PATH that no Debian package holds exited {status}", out)

# A release of another commit is refused before anything is built, naming
# the commit to check out; and a --check with a key removes the attestation
# of an earlier run first, even where it stops early.
status, out = run_in(unpacked, ["--check", os.path.join(tmp, "other-commit")], base_env)
if status != 1 or f"is a release of commit {'2' * 40}" not in out or "check out the release's commit" not in out \
        or os.path.exists(os.path.join(unpacked, "dist")):
    fail(f"tools/release --check of a release of another commit exited {status}", out)
os.makedirs(os.path.join(unpacked, "dist", "attestation"))
with open(os.path.join(unpacked, "dist", "attestation", "SHA256SUMS.asc"), "w") as f:
    f.write("an earlier run's attestation\n")
status, out = run_in(unpacked, ["--check", os.path.join(elsewhere, "old")], dict(base_env, MESES_SIGNING_KEY="A" * 40))
if status != 1 or os.path.exists(os.path.join(unpacked, "dist", "attestation")):
    fail(f"tools/release --check with a key, stopped early (exit {status}), left an earlier attestation", out)

# The workflows run side by side, each with its output in its own log, on
# the release's presets, each a configure of a project of no language.
# First each ends at once with its artifact, many at the same moment: each
# is made, and counted once.  Then where one fails, the others, here each
# asleep for a minute, are ended at once, and the run ends with the end of
# the failed one's log.  On one CPU they run one at a time, and none sleeps.
pool = os.path.join(tmp, "pool")
nap = 60 if len(os.sched_getaffinity(0)) > 1 else 0
shutil.copytree(unpacked, pool, ignore=shutil.ignore_patterns("dist", "build"))
pids = os.path.join(tmp, "sleepers")
made = [("source", "")] + artifacts.built("1.0.0")
with open(os.path.join(pool, "CMakePresets.json"), "w") as f:
    json.dump({"version": 6,
               "configurePresets": [{"name": p, "binaryDir": "${sourceDir}/build/${presetName}",
                                     "cacheVariables": {"MESES_PRESET": p, "MESES_ARTIFACT": n}} for p, n in made],
               "workflowPresets": [{"name": p, "steps": [{"type": "configure", "name": p}]} for p, _ in made]}, f)
with open(os.path.join(pool, "CMakeLists.txt"), "w") as f:
    f.write(f"""cmake_minimum_required(VERSION 3.25)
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
endif()
""")
status, out = run_in(pool, [], base_env)
if out.count(" to go\n") != len(made) or "none to go\n" not in out \
        or not all(os.path.exists(os.path.join(pool, "dist", n)) for _, n in made[1:]):
    fail(f"tools/release, its workflows all ending at once, exited {status} without each made once", out)
open(os.path.join(pool, "failing"), "w").close()
started = time.monotonic()
status, out = run_in(pool, [], base_env)
last = out.rstrip("\n").rsplit("\n", 1)[-1]
with open(os.path.join(pool, "build", "release", "source.log")) as f:
    source_log = f.read()
with open(pids, "a+") as f:
    f.seek(0)
    left = [pid for pid in map(int, f.read().split()) if os.path.exists(f"/proc/{pid}")]
if status != 2 or not last.startswith("tools/release: the package workflow failed (status ") \
        or "build/release/package.log" not in last or "the package workflow fails" not in out \
        or "the output of the source workflow" in out or "the output of the source workflow" not in source_log \
        or time.monotonic() - started > 30 or left:
    fail(f"tools/release with a failing workflow exited {status}, in {time.monotonic() - started:.0f} s, "
         f"leaving {left}", out)

# A signal that the caller ignores, as nohup ignores SIGHUP, does not end it:
# here while the maintainer's check runs a cmake that takes a second.
slow = os.path.join(fakebin, "slow", "cmake")
os.makedirs(os.path.dirname(slow))
with open(slow, "w") as f:
    f.write(f'#!/bin/sh\nsleep 1\nexec {shlex.quote(cmake)} "$@"\n')
os.chmod(slow, 0o755)
p = subprocess.Popen([os.path.join(tree, "tools", "release")], cwd=tree,
                     env=dict(base_env, PATH=f"{os.path.dirname(slow)}:{PATH}", MESES_MAINTAINER="Ana Lima <ana@example.org>"),
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, errors="replace",
                     preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
time.sleep(0.5)
p.send_signal(signal.SIGHUP)
out = p.communicate()[0]
if p.returncode != 2 or "not a git repository" not in out:
    fail(f"tools/release with SIGHUP ignored, sent SIGHUP, exited {p.returncode}", out)

# Each artifact that --artifacts lists by its preset is made by a workflow
# of CMakePresets.json, and every name is of this version.
workflows = subprocess.run(["cmake", "--list-presets=workflow"], cwd=src, stdout=subprocess.PIPE,
                           text=True, check=True).stdout
presets = {line.strip().strip('"') for line in workflows.splitlines() if line.startswith("  ")}
status, out = run(["--artifacts"], base_env, elsewhere)
lines = [line.split(" ") for line in out.splitlines()]
if status != 0 or len(lines) < 3 or any(len(w) != 2 or "1.0.0" not in w[1] for w in lines):
    fail(f"tools/release --artifacts exited {status}", out)
for preset, name in lines:
    if preset != "-" and preset not in presets:
        fail(f"tools/release --artifacts names {preset}, which is not a workflow preset", out)

shutil.rmtree(tmp)
for f in failures:
    print("FAIL: " + f, end="")
sys.exit(1 if failures else 0)
