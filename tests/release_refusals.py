#!/usr/bin/python3
# What tools/release refuses before it builds anything, in a tree that holds
# only its programs: nothing may change in the tree or in the folder to
# check, and the last line is tools/release's own.  Then the lock: a second
# run stops at once, and no step inherits the lock; git's reason is shown
# where it refuses the tree; and --artifacts names only presets that
# CMakePresets.json has.
# usage: release_refusals.py
import fcntl
import os
import shlex
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import EPOCH, SOURCE, end, fail, path, program, quiet_env, read, release, run, scratch, signalled, tree, write  # noqa: E402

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
base_env = quiet_env(tmp)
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

# A signal that the caller ignores, as nohup ignores SIGHUP, does not end it:
# here while the maintainer's check runs a cmake that takes a second.
run("tools/release with SIGHUP ignored, sent SIGHUP",
    ["sh", "-c", 'trap "" HUP; "$0" & sleep 0.5; kill -HUP $!; wait $!', release_of], 2, "not a git repository",
    cwd=top, env=dict(base_env, PATH=f"{fakebin}/slow:{PATH}", **maintainer), watch=[top], scratch=tmp)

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


end(tmp)
