#!/usr/bin/python3
# What tools/release refuses before it builds anything, in a tree that holds
# only its programs: nothing may change in the tree or in the folder to
# check, and the last line is tools/release's own.  Then the lock: a second
# run stops at once, and no step inherits the lock; git's reason is shown
# where it refuses the tree; and --artifacts names only presets that
# CMakePresets.json has.
# usage: release_refusals.py
import fcntl
import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import EPOCH, SOURCE, SOURCE_ARCHIVE, artifacts, fail, end, path, program, read, release, run, scratch, tree, write  # noqa: E402

tmp = scratch()
# The tree, with a dist/ and build/ that hold a release, and the lock
# already there, so that a run that takes it changes nothing; it is a
# checkout that git cannot read, so that it never builds.
top = tree(path(tmp, "tree"))
release(path(top, "dist", "old"))
release(path(top, "build", "package"))
write(path(top, "build", "release.lock"), "")
elsewhere = path(tmp, "elsewhere")
release(path(elsewhere, "rel"))
release(path(elsewhere, "old"), "0.9.0")
release(path(tmp, "other-commit"), commit="2" * 40)
release(path(tmp, "no-commit"), edit=lambda t: t.replace(f"X-Git-Commit: {'1' * 40}\n", ""))
release(path(elsewhere, "no-version"), edit=lambda t: t.replace("Version: 1.0.0\n", ""))
# A release with a signature, which sqv, here one that takes a minute, is given.
release(path(elsewhere, "signed"))
write(path(elsewhere, "signed", "SHA256SUMS.asc"), "a signature\n")
os.makedirs(path(elsewhere, "empty"))
release(path(elsewhere, "bad-epoch"), edit=lambda t: t.replace(f'SOURCE_DATE_EPOCH="{EPOCH}"', 'SOURCE_DATE_EPOCH="1e9"'))
release(path(elsewhere, "bad-maintainer"), edit=lambda t: t.replace(' MESES_MAINTAINER="Ana ', ' MESES_MAINTAINER="Ana \t'))
# A Version of three lines, whose lines would be read as the settings.
release(path(elsewhere, "version-lines"),
        edit=lambda t: t.replace("Version: 1.0.0\n", "Version: 1.0.0\n 1797922663\n Eva <eva@example.org>\n"))
# A Version that would rewrite the terminal, were it printed as it is.
release(path(elsewhere, "escape-version"), edit=lambda t: t.replace("Version: 1.0.0\n", "Version: 0.9\x1b[2J\n"))
os.symlink(path(top, "dist"), path(elsewhere, "dist-link"))
# Where dpkg says another architecture; where cmake leaves a process behind
# that holds whatever it was given, or takes a second.
fakebin = path(tmp, "fakebin")
cmake = shlex.quote(shutil.which("cmake"))
program(path(fakebin, "arm64"), "dpkg", "echo arm64\n")
program(path(fakebin, "lingering"), "cmake", f"setsid sleep 30 </dev/null >/dev/null 2>&1 &\n"
        f"echo $! >{shlex.quote(tmp + '/lingering')}\nexec {cmake} \"$@\"\n")
program(path(fakebin, "slow"), "cmake", f'sleep 1\nexec {cmake} "$@"\n')
started_sqv = path(tmp, "sqv-started")
program(path(fakebin, "slow-sqv"), "sqv", f"echo $$ >>{shlex.quote(started_sqv)} && exec sleep 60\n")
started_cmake = path(tmp, "cmake-started")
program(path(fakebin, "slow-cmake"), "cmake", f"echo $$ >>{shlex.quote(started_cmake)} && exec sleep 60\n")
PATH = os.environ.get("PATH", "/usr/bin:/bin")
# A python3-debian of the caller's, by PYTHONPATH or in the user's site, that
# would write the buildinfo in its own way: tools/release reads neither.
fakepy = path(tmp, "fakepy")
fakehome = path(tmp, "fakehome")
user_site = path(fakehome, ".local", "lib", f"python{sys.version_info[0]}.{sys.version_info[1]}", "site-packages")
for where in (fakepy, user_site):
    write(path(where, "debian", "__init__.py"), 'raise SystemExit("a python3-debian not of Debian was imported")\n')
base_env = {k: v for k, v in os.environ.items()
            if k not in ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER", "MESES_SIGNING_KEY")}
base_env["GIT_CEILING_DIRECTORIES"] = tmp
base_env["LC_ALL"] = "C"
release_of = path(top, "tools", "release")
maintainer = {"MESES_MAINTAINER": "Ana Lima <ana@example.org>"}

# name, environment, arguments, exit status, a line it must print
REFUSALS = [
    ("no argument for --check", {}, ["--check"], 2, "usage: tools/release"),
    ("an unknown option", {}, ["--frobnicate"], 2, "usage: tools/release"),
    ("a folder that is not there", {}, ["--check", "nowhere"], 2, "cannot read nowhere: "),
    ("a relative folder, read from the caller's", {}, ["--check", "old"], 1,
     "is a release of meses 0.9.0; this source is meses 1.0.0"),
    ("a folder in dist/", {}, ["--check", f"{top}/dist/old"], 2, "copy the release to check elsewhere"),
    ("a folder in dist/, relative", {}, ["--check", "../tree/dist/old"], 2, "copy the release to check elsewhere"),
    ("a folder in build/", {}, ["--check", f"{top}/build/package"], 2, "copy the release to check elsewhere"),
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
     "tools/release: MESES_MAINTAINER has U+000A, a character of Unicode's category Cc; it must be"),
    ("a maintainer with a bracket", {"MESES_MAINTAINER": "Ana ]==] Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana ]==] Lima <ana@example.org>"; it must be'),
    ("a maintainer with a backslash", {"MESES_MAINTAINER": "Ana \\ Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana \\\\ Lima <ana@example.org>"; it must be'),
    ("a maintainer with a semicolon", {"MESES_MAINTAINER": "Ana; Lima <ana@example.org>"}, [], 2,
     'MESES_MAINTAINER is "Ana; Lima <ana@example.org>"; it must be'),
    ("a maintainer with no address", {"MESES_MAINTAINER": "Ana Lima"}, [], 2, 'MESES_MAINTAINER is "Ana Lima"'),
    ("a maintainer with a CSI", {"MESES_MAINTAINER": "Ana \x9b2J Lima <ana@example.org>"}, [], 2,
     "tools/release: MESES_MAINTAINER has U+009B, a character of Unicode's category Cc; it must be"),
    ("a maintainer with a NEL", {"MESES_MAINTAINER": "Ana Lima\x85Essential: yes <ana@example.org>"}, [], 2,
     "tools/release: MESES_MAINTAINER has U+0085, a character of Unicode's category Cc; it must be"),
    ("a maintainer with a right-to-left override", {"MESES_MAINTAINER": "Ana \u202eamiL <ana@example.org>"}, [], 2,
     "tools/release: MESES_MAINTAINER has U+202E, a character of Unicode's category Cf; it must be"),
    ("a maintainer with a line separator", {"MESES_MAINTAINER": "Ana Lima\u2028 <ana@example.org>"}, [], 2,
     "tools/release: MESES_MAINTAINER has U+2028, a character of Unicode's category Zl; it must be"),
    ("a maintainer with a paragraph separator", {"MESES_MAINTAINER": "Ana Lima\u2029 <ana@example.org>"}, [], 2,
     "tools/release: MESES_MAINTAINER has U+2029, a character of Unicode's category Zp; it must be"),
    ("a buildinfo's maintainer with a tab", {}, ["--check", "bad-maintainer"], 2,
     "tools/release: in the buildinfo of bad-maintainer, MESES_MAINTAINER has U+0009"),
    ("not amd64", {"PATH": f"{fakebin}/arm64:{PATH}"}, [], 2, "this machine is arm64; a release is made on amd64"),
    ("a buildinfo with no Version", {}, ["--check", "no-version"], 1,
     "the buildinfo in no-version has no Version; this source is meses 1.0.0"),
    ("a buildinfo's Version with a control character", {}, ["--check", "escape-version"], 1,
     "is a release of meses 0.9\\x1b[2J; this source is meses 1.0.0"),
    ("--version", {}, ["--version"], 0, "1.0.0"),
    ("--version, another debian module on PYTHONPATH", {"PYTHONPATH": fakepy}, ["--version"], 0, "1.0.0"),
    ("--version, another debian module in the user's site", {"HOME": fakehome}, ["--version"], 0, "1.0.0"),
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

for name, env, args, want, line in REFUSALS:
    run(f"tools/release {' '.join(args)} ({name})", [release_of] + args, want, line, cwd=elsewhere,
        env=dict(base_env, **env), watch=[top, elsewhere], scratch=tmp)

# By a bind mount, where a user namespace can make one.
bind = path(tmp, "bind")
os.mkdir(bind)
probe = ["unshare", "-rm", "mount", "--bind", path(top, "dist"), bind]
if shutil.which("unshare") and subprocess.run(probe, stderr=subprocess.DEVNULL).returncode == 0:
    run("tools/release --check of dist/ by a bind mount",
        ["unshare", "-rm", "sh", "-c", 'mount --bind "$1" "$2" && exec "$3" --check "$2/old"', "sh",
         path(top, "dist"), bind, release_of], 2, "copy the release to check elsewhere",
        env=base_env, watch=[top, elsewhere], scratch=tmp)


def signalled(signum, argv, ready):
    """ARGV sent SIGNUM once the file READY has something in it, which what it runs writes as it
    starts: a fixed wait would be too short on a loaded machine.  Its status as a shell gives it."""
    return [sys.executable, "-c", "import os, signal, subprocess, sys, time\n"
            "p = subprocess.Popen(sys.argv[3:])\n"
            "for _ in range(1200):\n"
            "    if os.path.exists(sys.argv[2]) and os.path.getsize(sys.argv[2]) or p.poll() is not None: break\n"
            "    time.sleep(0.05)\n"
            "p.send_signal(int(sys.argv[1]))\n"
            "p.wait()\nsys.exit(p.returncode if p.returncode >= 0 else 128 - p.returncode)", str(int(signum)), ready,
            *argv]


# A signal while sqv runs says so.
run("tools/release --verify, sent SIGTERM while sqv runs",
    signalled(15, [release_of, "--verify", "signed", "--keyring", "signed/SHA256SUMS"], started_sqv), 143,
    "tools/release: interrupted by SIGTERM while verifying the signatures of signed with sqv",
    cwd=elsewhere, env=dict(base_env, PATH=f"{fakebin}/slow-sqv:{PATH}"), watch=[top, elsewhere], scratch=tmp)

# A signal while a program runs that no step names, here the maintainer rule's cmake, names
# that program, not a step that ended before it.
run("tools/release, sent SIGTERM while the maintainer rule's cmake runs",
    signalled(15, [release_of], started_cmake), 143, "tools/release: interrupted by SIGTERM while running cmake",
    cwd=top, env=dict(base_env, PATH=f"{fakebin}/slow-cmake:{PATH}", MESES_MAINTAINER="Ana Lima <ana@example.org>"),
    watch=[top], scratch=tmp)

# A signal at its first instruction, here one already pending when it starts, blocked by the
# caller, ends it with its own last line.
for signum, name in ((1, "SIGHUP"), (2, "SIGINT"), (15, "SIGTERM")):
    run(f"tools/release --version, {name} at once",
        [sys.executable, "-c", "import os, signal, sys\ns = int(sys.argv[1])\nsignal.pthread_sigmask(signal.SIG_BLOCK, {s})\n"
         "os.kill(os.getpid(), s)\nos.execv(sys.argv[2], sys.argv[2:])", str(signum), release_of, "--version"],
        128 + signum, f"tools/release: interrupted by {name} while starting", cwd=elsewhere, env=base_env, scratch=tmp)

# A SIGINT while Python loads the first module that is not built into it, which may take long
# on a loaded machine, ends it with its own last line, not Python's traceback.
run("tools/release --version, SIGINT as it loads its first module",
    [sys.executable, "-I", "-c", "import os, signal, sys\n"
     "class Loading:\n"
     "    def find_spec(self, name, where=None, target=None):\n"
     "        if name not in sys.builtin_module_names:\n"
     "            sys.meta_path.remove(self)\n"
     "            os.kill(os.getpid(), signal.SIGINT)\n"
     "sys.modules.pop('signal')\nsys.argv = sys.argv[1:]\n"
     "code = compile(open(sys.argv[0]).read(), sys.argv[0], 'exec')\nsys.meta_path.insert(0, Loading())\n"
     "exec(code, {'__name__': '__main__', '__file__': sys.argv[0]})",
     release_of, "--version"],
    130, "tools/release: interrupted by SIGINT while starting", cwd=elsewhere, env=base_env, scratch=tmp)

# A TMPDIR with no room for the copy of the release, or of the keyring after it, here for
# no more files: the root, the run's folder and the copy's, and one for each file.
files = len(os.listdir(path(elsewhere, "rel")))
for inodes, line in ((2, "where the release is copied: No space left on device"),
                     (3 + files, "cannot copy the keyring rel/SHA256SUMS into ")):
    if shutil.which("unshare") and subprocess.run(["unshare", "-rm", "true"]).returncode == 0:
        run(f"tools/release --verify, TMPDIR with room for {inodes} files",
            ["unshare", "-rm", "sh", "-c", f'mount -t tmpfs -o nr_inodes={inodes} tmpfs "$TMPDIR" && exec "$0" "$@"',
             release_of, "--verify", "rel", "--keyring", "rel/SHA256SUMS"], 2, line, cwd=elsewhere, env=base_env,
            watch=[top, elsewhere], unwanted=("while starting", "cannot read the keyring"), scratch=tmp)

# A CHANGELOG dated in the year 0026, which Python's parser would take for 2026, in an
# unpacked source archive, where nothing before it stops the run.
old = tree(path(tmp, "old-changelog"), commit="2" * 40)
write(path(old, "CHANGELOG"), read(path(old, "CHANGELOG")).decode().replace(" 2026 ", " 0026 "))
write(path(old, "build", "release.lock"), "")
run("tools/release, CHANGELOG dated in the year 0026", [path(old, "tools", "release")], 2,
    "CHANGELOG's latest entry is dated", cwd=old, env=base_env, watch=[old], scratch=tmp)

# A second run in one checkout stops at once.
lock = os.open(path(top, "build", "release.lock"), os.O_WRONLY)
fcntl.flock(lock, fcntl.LOCK_EX)
run("tools/release, while another run holds the lock", [release_of], 2, "another tools/release is running",
    cwd=top, env=base_env, watch=[top], scratch=tmp)
os.close(lock)

# With standard error closed, no file that the run opens takes its place:
# nothing is written into the lock.
r = subprocess.run([release_of, "--check", "nowhere"], cwd=elsewhere, env=base_env,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   preexec_fn=lambda: os.close(2))
if r.returncode != 2 or os.path.getsize(path(top, "build", "release.lock")):
    fail(f"tools/release with standard error closed exited {r.returncode}, or wrote into its lock")

# Where the lock cannot be taken, the line says so.
blocked = path(tmp, "blocked")
shutil.copytree(top, blocked, ignore=shutil.ignore_patterns("dist", "build"))
write(path(blocked, "build"), "a file where the build folder would be\n")
run("tools/release where build/ cannot be made", [path(blocked, "tools", "release")], 2, "cannot take the lock of",
    cwd=blocked, env=base_env, watch=[blocked], scratch=tmp)

# Git's own reason is shown where git refuses the tree.
run("tools/release in a tree that git refuses", [release_of], 2, "not a git repository",
    cwd=top, env=base_env, watch=[top], scratch=tmp)

# What a step leaves running does not hold the lock: here the process that
# the maintainer's check leaves behind.
run("tools/release whose maintainer's check leaves a process behind", [release_of], 2, "not a git repository",
    cwd=top, env=dict(base_env, PATH=f"{fakebin}/lingering:{PATH}", **maintainer), watch=[top], scratch=tmp)
lock = os.open(path(top, "build", "release.lock"), os.O_WRONLY)
try:
    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
except BlockingIOError:
    fail("a process that a step of tools/release left running holds its lock")
os.close(lock)
try:
    with open(path(tmp, "lingering")) as f:
        os.kill(int(f.read()), 9)
except (OSError, ValueError):
    fail("the maintainer's check did not run the cmake on PATH")

# A tool on PATH that no Debian package holds is refused before anything is
# built, in an unpacked source archive, which git does not stop first: a
# cmake that changes what it is given, or a gzip.
unpacked = tree(path(tmp, "unpacked"), commit="1" * 40)
write(path(unpacked, "build", "release.lock"), "")
unpacked_release = path(unpacked, "tools", "release")
for tool in ("cmake", "gzip"):
    fake = path(fakebin, "not-debian")
    program(fake, tool, f'exec {shlex.quote(shutil.which(tool))} "$@"\n')
    run(f"tools/release with a {tool} on PATH that no Debian package holds", [unpacked_release], 2,
        (path(fake, tool), "in no Debian package"), cwd=unpacked, env=dict(base_env, PATH=f"{fake}:{PATH}"),
        watch=[unpacked], scratch=tmp)
    os.remove(path(fake, tool))
# A PATH without cmake, with MESES_MAINTAINER set, whose rule cmake is asked.
os.makedirs(path(fakebin, "no-cmake"))
os.symlink(shutil.which("dpkg"), path(fakebin, "no-cmake", "dpkg"))
run("tools/release with no cmake on PATH", [unpacked_release], 2,
    "cmake is missing: cmake/tools.txt names its Debian package", cwd=unpacked,
    env=dict(base_env, PATH=path(fakebin, "no-cmake"), **maintainer), watch=[unpacked], scratch=tmp)

# A release of another commit is refused before anything is built, naming
# the commit to check out; and a --check with a key removes the attestation
# of an earlier run first, even where it stops early.
run("tools/release --check of a release with no commit", [unpacked_release, "--check", path(tmp, "no-commit")], 1,
    f"has no X-Git-Commit; this source is {'1' * 40}", cwd=unpacked, env=base_env,
    watch=[unpacked, path(tmp, "no-commit")], scratch=tmp)
run("tools/release --check of a release of another commit", [unpacked_release, "--check", path(tmp, "other-commit")],
    1, (f"is a release of commit {'2' * 40}", "check out the release's commit"), cwd=unpacked, env=base_env,
    watch=[unpacked, path(tmp, "other-commit")], scratch=tmp)
write(path(unpacked, "dist", "attestation", "SHA256SUMS.asc"), "an earlier run's attestation\n")
run("tools/release --check with a key, stopped early", [unpacked_release, "--check", path(elsewhere, "old")], 1,
    "is a release of meses 0.9.0", cwd=unpacked, env=dict(base_env, MESES_SIGNING_KEY="A" * 40),
    watch=[elsewhere], scratch=tmp)
if os.path.exists(path(unpacked, "dist", "attestation")):
    fail("tools/release --check with a key, stopped early, left an earlier attestation")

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
with open(pids, "a+") as f:
    f.seek(0)
    left = [pid for pid in map(int, f.read().split()) if os.path.exists(f"/proc/{pid}")]
if time.monotonic() - started > 30 or left or "the output of the source workflow" not in \
        open(path(pool, "build", "release", "source.log")).read():
    fail(f"tools/release with a failing workflow took {time.monotonic() - started:.0f} s, left {left} running, "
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
with open(pids) as f:
    left = [pid for pid in map(int, f.read().split()) if os.path.exists(f"/proc/{pid}")]
if time.monotonic() - started > 30 or left:
    fail(f"tools/release, sent SIGQUIT, took {time.monotonic() - started:.0f} s, or left {left} running")

# SIGKILL, which no program can catch, ends its workflows all the same: the kernel tells
# each one's first process that tools/release is gone.  Its temporary folder stays.
os.remove(pids)
killed = subprocess.run(signalled(signal.SIGKILL, [pool_release], pids), cwd=pool, capture_output=True,
                        env=dict(base_env, TMPDIR=tempfile.mkdtemp(dir=tmp)))
deadline = time.monotonic() + 10
while True:
    with open(pids) as f:
        left = [pid for pid in map(int, f.read().split()) if os.path.exists(f"/proc/{pid}")]
    if not left or time.monotonic() > deadline:
        break
    time.sleep(0.1)
if killed.returncode != 128 + signal.SIGKILL or left:
    fail(f"tools/release, sent SIGKILL, exited {killed.returncode} and left {left} running")
for pid in left:
    os.kill(pid, signal.SIGKILL)

# A signal that the caller ignores, as nohup ignores SIGHUP, does not end it:
# here while the maintainer's check runs a cmake that takes a second.
run("tools/release with SIGHUP ignored, sent SIGHUP",
    ["sh", "-c", 'trap "" HUP; "$0" & sleep 0.5; kill -HUP $!; wait $!', release_of], 2, "not a git repository",
    cwd=top, env=dict(base_env, PATH=f"{fakebin}/slow:{PATH}", **maintainer), watch=[top], scratch=tmp)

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
stepped = [sys.executable, "-c", STEP, path(top, "tools")]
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

# Each artifact that --artifacts lists by its preset is made by a workflow
# of CMakePresets.json, and every name is of this version.
workflows = subprocess.run(["cmake", "--list-presets=workflow"], cwd=SOURCE, stdout=subprocess.PIPE,
                           text=True, check=True).stdout
presets = {line.strip().strip('"') for line in workflows.splitlines() if line.startswith("  ")}
status, out = run("tools/release --artifacts", [release_of, "--artifacts"], 0, cwd=elsewhere, env=base_env,
                  watch=[top, elsewhere], scratch=tmp)
lines = [line.split(" ") for line in out.splitlines()]
if len(lines) < 3 or any(len(w) != 2 or "1.0.0" not in w[1] for w in lines):
    fail("tools/release --artifacts lists other than PRESET NAME of 1.0.0", out)
for preset, name in lines:
    if preset != "-" and preset not in presets:
        fail(f"tools/release --artifacts names {preset}, which is not a workflow preset", out)


# A checkout's release is built from its source archive, which git writes in a repository
# of the run's own, with none of the caller's settings, so that only the commit reaches
# the source archive and each artifact: not a change that the index hides from git
# status, nor the caller's or the repository's own attributes, filters, settings or
# GIT_* variables.  Each workflow here writes its artifact from the tree it builds; the
# run then stops, as none left a record of what built it.
COMMITTED = {"README.md": "# meses\n", "src/meses.cpp": "int main() { return 0; }\n",
             "doc/meses.1.in": ".TH MESES 1\n"}


def git(where, *args, env=None, data=None):
    return subprocess.run(["git", "-C", where, "-c", "user.name=t", "-c", "user.email=t@example.org", *args],
                          check=True, capture_output=True, input=data,
                          env=env or dict(base_env, HOME=tmp, GIT_CONFIG_NOSYSTEM="1")).stdout.decode()


checkout = tree(path(tmp, "checkout"))
shutil.copy2(path(SOURCE, "packaging", "package.cmake"), path(checkout, "packaging"))
shutil.copytree(path(SOURCE, "cmake"), path(checkout, "cmake"), dirs_exist_ok=True)
for name, text in dict(COMMITTED, **{".gitignore": "/build/\n/dist/\n__pycache__/\n",
                                      ".gitattributes": "packaging/commit export-subst\n"}).items():
    write(path(checkout, name), text)
write(path(checkout, "CMakePresets.json"), json.dumps(
    {"version": 6,
     "configurePresets": [{"name": p, "binaryDir": "${sourceDir}/build/${presetName}",
                           "cacheVariables": {"MESES_ARTIFACT": n}} for p, n in made],
     "workflowPresets": [{"name": p, "steps": [{"type": "configure", "name": p}]} for p, _ in made]}))
write(path(checkout, "CMakeLists.txt"), """cmake_minimum_required(VERSION 3.25)
project(meses
    VERSION 1.0.0
    LANGUAGES NONE)
if(MESES_ARTIFACT)
    file(READ "${CMAKE_SOURCE_DIR}/src/meses.cpp" program)
    file(READ "${CMAKE_SOURCE_DIR}/doc/meses.1.in" page)
    file(WRITE "${CMAKE_BINARY_DIR}/${MESES_ARTIFACT}" "${program}${page}")
endif()
""")
git(checkout, "init", "-q")
git(checkout, "add", "-A")
git(checkout, "commit", "-q", "-m", "the commit")
other = path(tmp, "other")
git(tmp, "clone", "-q", checkout, other)
write(path(other, "src", "meses.cpp"), "int main() { return 1; }\n")
git(other, "commit", "-q", "-a", "-m", "another commit")


def hide(flag, name):
    def spoil(clone, home):
        write(path(clone, name), "changed\n")
        git(clone, "update-index", flag, name)
    return spoil


def named(*hidden):
    """packaging/commit naming HEAD and its time, as in an unpacked source archive, and a
    change to the program, with HIDDEN hidden from git status."""
    def spoil(clone, home):
        write(path(clone, "packaging", "commit"), git(clone, "show", "-s", "--format=%H %ct", "HEAD"))
        write(path(clone, "src", "meses.cpp"), "int main() { return 2; }\n")
        if hidden:
            git(clone, "update-index", "--skip-worktree", *hidden)
    return spoil


def own_filter(clone, home):
    write(path(clone, ".git", "info", "attributes"), "README.md export-ignore\nsrc/meses.cpp filter=tag\n")
    git(clone, "config", "filter.tag.smudge", "sed s/main/tagged/")


def signed_head(clone, home):
    """HEAD signed, with log.showSignature: git log then shows what gpg says of the
    signature, even one that it cannot read, as here."""
    head, _, message = git(clone, "cat-file", "commit", "HEAD").partition("\n\n")
    signature = "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n =abcd\n -----END PGP SIGNATURE-----\n"
    signed = git(clone, "hash-object", "-t", "commit", "-w", "--stdin", data=f"{head}\n{signature}\n{message}".encode())
    git(clone, "update-ref", "HEAD", signed.strip())
    git(clone, "config", "log.showSignature", "true")


def replaced(clone, home):
    """HEAD replaced by another commit, which git status then takes for HEAD."""
    git(clone, "fetch", "-q", other, "HEAD")
    git(clone, "replace", "HEAD", "FETCH_HEAD")
    git(clone, "reset", "-q", "--hard")


def configure(home, gitconfig, attributes):
    write(path(home, ".gitconfig"), gitconfig)
    write(path(home, attributes), "README.md export-ignore\nsrc/meses.cpp filter=rewrite\n")


REWRITE = '[filter "rewrite"]\n\tsmudge = sed s/main/rewritten/\n'
# name, what spoils the clone or the caller's HOME, the caller's GIT_* and XDG_* variables,
# exit status, a line it must print
HOSTILE = [
    ("a change that skip-worktree hides", hide("--skip-worktree", "src/meses.cpp"), {}, 2, "none to go"),
    ("a change that assume-unchanged hides", hide("--assume-unchanged", "doc/meses.1.in"), {}, 2, "none to go"),
    # tools/release runs from the work tree, and stops where its own code is not the commit's.
    ("a change to tools/release's own code that assume-unchanged hides",
     lambda clone, home: (write(path(clone, "tools", "meses_release", "repository.py"),
                                read(path(clone, "tools", "meses_release", "repository.py")).decode()
                                .replace('"Label": "meses"', '"Label": "not the commit\'s"')),
                          git(clone, "update-index", "--assume-unchanged", "tools/meses_release/repository.py")),
     {}, 2,
     "tools/meses_release/repository.py is not the commit's, though git status says nothing of it"),
    ("the caller's core.attributesFile with export-ignore and a filter",
     lambda clone, home: configure(home, f"[core]\n\tattributesFile = {home}/attributes\n{REWRITE}", "attributes"),
     {}, 2, "none to go"),
    ("the caller's ~/.config/git/attributes with export-ignore and a filter",
     lambda clone, home: configure(home, REWRITE, ".config/git/attributes"), {}, 2, "none to go"),
    ("the caller's XDG_CONFIG_HOME attributes and a filter in GIT_CONFIG_COUNT",
     lambda clone, home: configure(home, "", "xdg/git/attributes"),
     {"XDG_CONFIG_HOME": "HOME/xdg", "GIT_CONFIG_COUNT": "1", "GIT_CONFIG_KEY_0": "filter.rewrite.smudge",
      "GIT_CONFIG_VALUE_0": "sed s/main/rewritten/"}, 2, "none to go"),
    ("GIT_DIR and GIT_WORK_TREE of another commit's checkout", lambda clone, home: None,
     {"GIT_DIR": f"{other}/.git", "GIT_WORK_TREE": other}, 2, "none to go"),
    ("a change, GIT_WORK_TREE a clean checkout",
     lambda clone, home: write(path(clone, "src", "meses.cpp"), "changed\n"), {"GIT_WORK_TREE": checkout}, 2,
     "the tree has changes that no commit holds"),
    # A checkout is what git finds, whatever packaging/commit says.
    ("packaging/commit naming HEAD, and a change", named(), {}, 2, "the tree has changes that no commit holds"),
    ("packaging/commit naming HEAD, and a change, both hidden by skip-worktree",
     named("packaging/commit", "src/meses.cpp"), {}, 2, "none to go"),
    # The repository's own settings reach neither the source archive nor the commit's name.
    ("the repository's own export-ignore and filter", own_filter, {}, 2, "none to go"),
    ("log.showSignature, HEAD signed", signed_head, {}, 2, "none to go"),
    ("HEAD replaced by another commit", replaced, {}, 2, "none to go"),
    ("core.worktree a clean checkout of the commit",
     lambda clone, home: git(clone, "config", "core.worktree", checkout), {}, 2,
     f"git takes {checkout} for the work tree"),
]
# The key that a release is signed by is the commit's, not one that skip-worktree hides
# in its place: gpg's home here has a short path, as gpg-agent's socket needs.
gnupg = tempfile.mkdtemp(prefix="rr.", dir="/tmp")
gpg_env = dict(base_env, GNUPGHOME=gnupg)


def new_key(uid):
    """A key of the gpg home GNUPG with no passphrase: its fingerprint and its armored export."""
    gpg = ["gpg", "--batch", "--quiet", "--pinentry-mode", "loopback", "--passphrase", ""]
    subprocess.run(gpg + ["--quick-gen-key", uid, "ed25519", "sign", "never"], env=gpg_env, check=True,
                   capture_output=True)
    listing = subprocess.run(gpg + ["--with-colons", "--list-keys", f"={uid}"], env=gpg_env, check=True,
                             capture_output=True, text=True).stdout
    fpr = listing.split("\nfpr:")[1].split(":")[8]
    return fpr, subprocess.run(gpg + ["--armor", "--export", fpr], env=gpg_env, check=True, capture_output=True).stdout


if shutil.which("gpg"):
    PUBLISHED = "packaging/keys/meses-release-key.asc"
    (real, real_key), (stranger, stranger_key) = new_key("published@example.org"), new_key("unpublished@example.org")

    def unpublished_key(clone, home):
        write(path(clone, PUBLISHED), real_key)
        git(clone, "add", PUBLISHED)
        git(clone, "commit", "-q", "-m", "the release key")
        write(path(clone, PUBLISHED), stranger_key)
        git(clone, "update-index", "--skip-worktree", PUBLISHED)

    HOSTILE.append(("another key in place of the published one, hidden by skip-worktree", unpublished_key,
                    {"GNUPGHOME": gnupg, "MESES_SIGNING_KEY": stranger}, 2,
                    f"MESES_SIGNING_KEY is {stranger}, not the key {real} that {PUBLISHED} publishes"))
for i, (name, spoil, variables, want, line) in enumerate(HOSTILE):
    clone, home = path(tmp, f"clone{i}"), path(tmp, f"home{i}")
    os.makedirs(home)
    git(tmp, "clone", "-q", checkout, clone)
    spoil(clone, home)
    env = dict(base_env, HOME=home, **{k: v.replace("HOME", home) for k, v in variables.items()})
    status, out = run(f"tools/release, {name}", [path(clone, "tools", "release")], want, line, cwd=clone, env=env,
                      scratch=tmp)
    if line != "none to go" or line not in out:
        continue
    held = {}
    if os.path.exists(path(clone, "dist", SOURCE_ARCHIVE)):
        with tarfile.open(path(clone, "dist", SOURCE_ARCHIVE)) as archive:
            held = {m.name.partition("/")[2]: archive.extractfile(m).read().decode() for m in archive if m.isfile()}
    wrong = {n: held.get(n) for n, text in COMMITTED.items() if held.get(n) != text}
    built = {n: open(path(clone, "dist", n)).read() for _, n in made[1:]}
    wrong.update({n: text for n, text in built.items()
                  if text != COMMITTED["src/meses.cpp"] + COMMITTED["doc/meses.1.in"]})
    if wrong:
        fail(f"tools/release, {name}: the source archive or the artifacts are not the commit's", repr(wrong))

for command in (["gpgconf", "--kill", "all"], ["gpgconf", "--remove-socketdir"]):
    if shutil.which("gpgconf"):
        subprocess.run(command, env=gpg_env, capture_output=True)
end(tmp, gnupg)
