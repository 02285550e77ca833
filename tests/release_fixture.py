#!/usr/bin/python3
# What tools/release's tests share: the fixture release, a tree of
# tools/release's programs alone that never builds, and the runner of
# tools/release, which holds every run to what any run of it must do.  The
# tests import it.
import atexit
import email.utils
import gzip
import hashlib
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

sys.dont_write_bytecode = True
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(SOURCE, "tools"))


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


try:
    import debian.deb822  # noqa: F401
except ImportError as e:
    skip(f"python3-debian is missing: {e}; a release's buildinfo is written and read with Debian's parser, "
         "in Debian's package python3-debian")
from meses_release import artifacts, buildinfo, steps  # noqa: E402

V = "1.0.0"
DEB = f"meses_{V}_amd64.deb"
INFO = artifacts.buildinfo(V)
SOURCE_ARCHIVE = artifacts.source_archive(V)
BUILT = len(artifacts.built(V))
COMMIT = "1" * 40
EPOCH = "1797922662"
DISTRIBUTION = "debian 12 (bookworm)"
MAINTAINER = 'Ana "A." Lima <ana@example.org>'
PACKAGES = [("cmake", "amd64", "3.25.1-1"), ("libc6", "amd64", "2.36-9+deb12u14"),
            ("linux-libc-dev", "amd64", "6.1.187-1"), ("zlib1g", "amd64", "1:1.2.13.dfsg-1"),
            ("libc6-arm64-cross", "all", "2.36-8cross1")]


def path(*names):
    return os.path.join(*names)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def read(name):
    with open(name, "rb") as f:
        return f.read()


def write(name, data):
    os.makedirs(os.path.dirname(name), exist_ok=True)
    with open(name, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def release(d, version=V, packages=PACKAGES, commit=COMMIT, distribution=DISTRIBUTION, source=True, edit=None,
            other=(), tree=None, debs=None):
    """A fixture release in D, each artifact a line of text, with its
    buildinfo and SHA256SUMS; source=False leaves out the source archive,
    as a release made in an unpacked source archive does, and a TREE makes it
    a tar.gz of that folder's files; EDIT, if given, rewrites the buildinfo's
    text before SHA256SUMS lists it; the artifacts named in OTHER have other
    bytes, as another build would make them; DEBS, {name: path}, gives the
    artifacts of those names the bytes of those files."""
    os.makedirs(d, exist_ok=True)
    names = [name for _, name in artifacts.built(version)] + [artifacts.source_archive(version)] * source
    for name in names:
        write(path(d, name), read((debs or {})[name]) if name in (debs or {}) else
              f"the {'other ' * (name in other)}bytes of {name}\n")
    if source and tree:
        source_archive(tree, path(d, artifacts.source_archive(version)), version)
    info = path(d, artifacts.buildinfo(version))
    buildinfo.write(info, version=version, commit=commit, origin="Debian", arch="amd64",
                    distribution=distribution, packages=packages, artifacts=[path(d, n) for n in names],
                    epoch=int(EPOCH), maintainer=MAINTAINER)
    if edit:
        write(info, edit(read(info).decode()))
    relist(d)


def source_archive(tree, name, version=V):
    """NAME, a tar.gz of the files of TREE but its build/ and dist/, each in
    meses-VERSION/, as an unpacked one is the tree that a check runs in."""
    # Of the same bytes each time: a release made again of the tree must have the same one.
    with open(name, "wb") as f, gzip.GzipFile(fileobj=f, mode="wb", mtime=0) as z, \
            tarfile.open(fileobj=z, mode="w") as tar:
        for entry in sorted(set(os.listdir(tree)) - {"build", "dist"}):
            tar.add(path(tree, entry), f"meses-{version}/{entry}")


# Ways to spoil a release in the folder T, after it is made.
def listing(t, *options):
    names = sorted(n for n in os.listdir(t) if n.startswith("meses"))
    return subprocess.run(["sha256sum", *options, "--", *names], cwd=t, check=True,
                          stdout=subprocess.PIPE).stdout


def relist(t, *options):
    write(path(t, "SHA256SUMS"), listing(t, *options))


def tamper(t, name=DEB):
    append(t, name, "tampered\n")


def edit(t, name, old, new, count=1):
    data = read(path(t, name))
    old, new = (x.encode() if isinstance(x, str) else x for x in (old, new))
    if old not in data:
        raise AssertionError(f"{name} has no {old!r}")
    write(path(t, name), data.replace(old, new, count))


def append(t, name, data):
    with open(path(t, name), "ab") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def sums_lines(t):
    return read(path(t, "SHA256SUMS")).splitlines(keepends=True)


def write_sums(t, lines):
    write(path(t, "SHA256SUMS"), b"".join(lines))


def replace(t, name, how):
    """NAME in T made another kind of file by HOW(ITS PATH)."""
    os.remove(path(t, name))
    how(path(t, name))


def sign(t, fpr, home, name="SHA256SUMS.asc", of="SHA256SUMS", options=()):
    """NAME in T, the armored detached signature of OF by FPR, a key of the gpg
    home HOME, with gpg's OPTIONS."""
    subprocess.run(["gpg", "--batch", "--quiet", *options, "--local-user", fpr + "!", "--armor", "--detach-sign",
                    "--yes", "--output", path(t, name), path(t, of)],
                   env=dict(os.environ, GNUPGHOME=home), check=True, capture_output=True)


# gpg-agent's sockets; it makes none whose path is longer than 106 bytes.
SOCKETS = ("S.gpg-agent", "S.gpg-agent.extra", "S.gpg-agent.browser", "S.gpg-agent.ssh")


class GpgHomes:
    """gpg homes of the test's own, made by home() in a folder TOP of TMPDIR, whatever its length.
    A home's gpg-agent detaches into a session of its own, which no signal to the test reaches:
    close() ends each and removes TOP, as end() does and as the test ends otherwise, SIGINT,
    SIGTERM and SIGHUP ending it as an exception does."""

    def __init__(self, prefix):
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, _exit_on_signal)
        self.homes, self.sockets = [], None
        # Not tempfile's choice, which would leave a TMPDIR it cannot use for /tmp without a word.
        self.top = tempfile.mkdtemp(prefix=prefix, dir=os.environ.get("TMPDIR") or "/tmp")
        _gpg_homes.append(self)
        atexit.register(self.close)

    def home(self, name, agent_conf=""):
        """The gpg home NAME in TOP, with the agent's gpg-agent.conf AGENT_CONF."""
        home = path(self.top, name)
        os.mkdir(home, 0o700)
        self.homes.append(home)
        write(path(home, "gpg-agent.conf"), agent_conf)
        # The sockets are in /run/user/UID where it exists, else in the home; one too long
        # for the home is made in a short folder instead, which a file in its place names.
        where = subprocess.run(["gpgconf", "--list-dirs", "socketdir"], env=dict(os.environ, GNUPGHOME=home),
                               capture_output=True, check=True, text=True).stdout.strip()
        if len(path(where, max(SOCKETS, key=len))) > 106:
            self.sockets = self.sockets or tempfile.mkdtemp(prefix="gpg.", dir="/tmp")
            for s in SOCKETS:
                write(path(home, s), f"%Assuan%\nsocket={self.sockets}/{len(self.homes)}.{s}\n")
        return home

    def close(self):
        """Ends the homes' agents, and fails where a process of theirs still runs; removes TOP."""
        if not os.path.exists(self.top):
            return
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)  # the end is not cut short
        homes, self.homes = self.homes, []
        for home in homes:
            env = dict(os.environ, GNUPGHOME=home)
            subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True)
            subprocess.run(["gpgconf", "--remove-socketdir"], env=env, capture_output=True)
        for _ in range(50):
            left = _running_in(homes)
            if not left:
                break
            time.sleep(0.1)
        if left:
            fail(f"processes of the test's gpg homes still run: {left}")
        for folder in (self.top, self.sockets):
            if folder:
                shutil.rmtree(folder, ignore_errors=True)


_gpg_homes = []


def _exit_on_signal(signum, frame):
    raise SystemExit(128 + signum)


def _running_in(homes):
    """The processes that name one of HOMES on their command line, as a gpg-agent does its home."""
    left = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if any(os.fsencode(h) + b"\0" in cmdline for h in homes):
            left.append(pid)
    return left


def tree(top, version=V, commit=None):
    """In TOP, tools/ and what tools/release reads before it builds: a
    CMakeLists.txt that says VERSION, a CHANGELOG dated EPOCH, the
    architectures and the rule of the maintainer.  With COMMIT, it is an unpacked source archive of that
    commit; else a checkout that git cannot read, so that it never builds."""
    shutil.copytree(path(SOURCE, "tools"), path(top, "tools"), ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(path(top, "packaging"))
    os.makedirs(path(top, "cmake"))
    shutil.copy2(path(SOURCE, "packaging", "maintainer.cmake"), path(top, "packaging"))
    shutil.copy2(path(SOURCE, "cmake", "architectures.txt"), path(top, "cmake"))
    write(path(top, "packaging", "commit"), f"{commit}\n" if commit else "$Format:%H$\n")
    write(path(top, "CHANGELOG"), f"meses ({version}) unstable; urgency=medium\n\n  * A release.\n\n"
          f" -- {MAINTAINER}  {email.utils.formatdate(int(EPOCH))}\n")
    write(path(top, "CMakeLists.txt"), f"project(meses\n    VERSION {version}\n    LANGUAGES CXX)\n")
    return top


def program(where, name, script):
    """A program NAME in the folder WHERE, a shell SCRIPT: a stand-in on PATH."""
    os.makedirs(where, exist_ok=True)
    write(path(where, name), "#!/bin/sh\n" + script)
    os.chmod(path(where, name), 0o755)
    return where


def relative(where, names, argv):
    """ARGV run in the folder WHERE, each variable of NAMES, a folder, given relative to it."""
    return [sys.executable, "-c", "import os, sys\nos.chdir(sys.argv[1])\n"
            "os.environ.update({n: os.path.relpath(os.environ[n]) for n in sys.argv[2].split()})\n"
            "os.execv(sys.argv[3], sys.argv[3:])", where, " ".join(names), *argv]


def as_user(umask, argv):
    """ARGV run with UMASK by an ordinary user: nobody, where the test runs as root, whom
    permissions bind, with TMPDIR open to it."""
    return [sys.executable, "-c", "import os, sys\nif os.geteuid() == 0:\n"
            "    os.chmod(os.environ['TMPDIR'], 0o777)\n    os.setgroups([])\n    os.setgid(65534)\n    os.setuid(65534)\n"
            "os.umask(int(sys.argv[1], 8))\nos.execv(sys.argv[2], sys.argv[2:])", f"{umask:o}", *argv]


def quiet_env(tmp):
    """The test's environment without the settings of a release, in the C locale, with git
    kept from looking for a repository above TMP."""
    env = {k: v for k, v in os.environ.items() if k not in ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER", "MESES_SIGNING_KEY")}
    return dict(env, GIT_CEILING_DIRECTORIES=tmp, LC_ALL="C")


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


def snapshot(*folders):
    """Each entry under FOLDERS, with the checksum of a regular file's bytes, a
    symlink's target or the kind of any other file: what a run must not change.
    A file of more than 64 MiB, such as a sparse one of a TiB that a test makes,
    has its size and time instead, as reading it would take hours."""
    found = {}
    for folder in folders:
        for top, dirs, files in os.walk(folder):
            for name in dirs + files:
                p = path(top, name)
                s = os.lstat(p)
                found[p] = (s.st_size, s.st_mtime_ns) if stat.S_ISREG(s.st_mode) and s.st_size > 64 << 20 else \
                    sha256(read(p)) if stat.S_ISREG(s.st_mode) else \
                    os.readlink(p) if stat.S_ISLNK(s.st_mode) else stat.S_IFMT(s.st_mode)
    return found


failures = []


def fail(what, out=""):
    failures.append(what)
    print(f"FAIL: {what}")
    for line in out.splitlines():
        print(f"  {line}")


def in_process(body, cwd, env):
    """BODY(a temporary folder) run as tools/release runs its steps, in CWD with
    os.environ ENV, its standard output and error caught: (status, out, err)."""
    saved = {fd: os.dup(fd) for fd in (1, 2)}
    here, environ = os.getcwd(), dict(os.environ)
    handlers = {s: signal.getsignal(s) for s in steps.SIGNALS}
    caught = {fd: tempfile.TemporaryFile() for fd in (1, 2)}
    sys.stdout.flush()
    try:
        for fd, f in caught.items():
            os.dup2(f.fileno(), fd)
        os.environ.clear()
        os.environ.update(env)
        os.chdir(cwd)
        status = steps.main(lambda _: body(steps.temporary_folder()) or 0, [])
    finally:
        for fd in saved:
            os.dup2(saved[fd], fd)
            os.close(saved[fd])
        os.chdir(here)
        os.environ.clear()
        os.environ.update(environ)
        for s, handler in handlers.items():
            signal.signal(s, handler)
    if status > 128:  # a signal that ended the step ends the test
        signal.raise_signal(status - 128)
    said = []
    for f in caught.values():
        f.seek(0)
        said.append(f.read().decode(errors="replace"))
        f.close()
    return status, *said


def run(name, how, want, lines=(), cwd=None, env=None, watch=(), unwanted=(), scratch=None):
    """Runs HOW, the arguments of the program tools/release of a tree (a list,
    the program first), or a function run as tools/release runs its steps, in
    the folder CWD with the environment ENV (the test's, by default) and a
    TMPDIR of its own in SCRATCH; judges it, and prints what it said, for the
    verbose log.  Gives (status, standard output and error as one)."""
    tmpdir = tempfile.mkdtemp(prefix="tmpdir.", dir=scratch)
    env = dict(os.environ if env is None else env, TMPDIR=tmpdir)
    before = snapshot(*watch)
    if callable(how):
        status, out, err = in_process(how, cwd or os.getcwd(), env)
    else:
        r = subprocess.run(how, cwd=cwd, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                           errors="replace", timeout=120)
        status, out, err = r.returncode, r.stdout, r.stderr
    print(f"== {name} (exit status {status})")
    print("".join(f"  {line}\n" for line in (out + err).splitlines()), end="")
    judge(name, status, out, err, want, lines, unwanted)
    after = snapshot(*watch)
    if after != before:
        fail(f"{name}: it changed what it was given", "\n".join(sorted(str(p) for p in set(after.items()) ^ set(before.items()))))
    if os.listdir(tmpdir):
        fail(f"{name}: it left {os.listdir(tmpdir)} in TMPDIR")
    shutil.rmtree(tmpdir, ignore_errors=True)
    return status, out + err


def judge(name, status, out, err, want, lines, unwanted):
    """What every run must do: exit with WANT; print each of LINES and none of
    UNWANTED; an answer on standard output and nothing on standard error, or
    else nothing on standard output and, unless it says nothing and exits 0,
    as a step that went well may, a last line that is tools/release's own;
    no control character that could drive the terminal."""
    said = out + err
    lines = (lines,) if isinstance(lines, str) else lines
    unwanted = (unwanted,) if isinstance(unwanted, str) else unwanted
    missing = [line for line in lines if line not in said]
    if status != want or missing:
        fail(f"{name}: want exit {want} and lines with {missing or lines}; got exit {status}", said)
    for line in unwanted:
        if line in said:
            fail(f"{name}: it got as far as {line!r}")
    last = (err.splitlines() or [""])[-1]
    if (out and (err or status)) or ((err or status) and not last.startswith(f"{steps.ME}: ")):
        fail(f"{name}: the answer on standard output and the rest on standard error, the last line its own: "
             f"exit {status}, standard output {out!r}, last line {last!r}")
    if any((ord(c) < 0x20 and c != "\n") or c == "\x7f" for c in said):
        fail(f"{name}: it printed a control character", repr(said))


def scratch():
    """A folder for the test's files, in the build tree, where the test runs,
    not in TMPDIR, which may be mounted noexec: the programs placed there must run."""
    return tempfile.mkdtemp(prefix="tmp.", dir=os.getcwd())


def end(*folders):
    """Ends the agents of the gpg homes, removes FOLDERS and exits with the verdict of the test."""
    for homes in _gpg_homes:
        homes.close()
    for folder in folders:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{'FAIL' if failures else 'PASS'}: {len(failures)} failed checks")
    sys.exit(1 if failures else 0)
