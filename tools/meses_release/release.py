"""Makes the release of this source in dist/, each artifact of artifacts.py
with its SHA-256 checksum in dist/SHA256SUMS, the source archive and the
buildinfo, which says what made the release.

Each program comes from the workflow of its preset, built afresh in
build/PRESET and tested before it is packaged; packaging/package.cmake says how
every build of one commit gives the same bytes.  SOURCE_DATE_EPOCH is the time
of the commit unless the caller sets it.  MESES_MAINTAINER, if the caller sets
it, is the maintainer of the .deb packages (see HACKING.md).  Those two are
the only settings of the caller's that reach the builds, which run in an
environment of their own: the presets own the compiler and its flags.

It runs in a git checkout with no uncommitted changes, or in an unpacked
source archive, where git archive has written the commit and its time into
packaging/commit.  The source archive is made only from a checkout.  It runs
on amd64 only, which builds every artifact, and one run at a time in a
checkout.

With MESES_SIGNING_KEY, the full fingerprint of a key of the caller's gpg
keyring, dist/SHA256SUMS.asc is its detached signature of dist/SHA256SUMS
(signing.py).  The key is tried before anything is built, and a key that
cannot sign stops the release there.  gpg runs with the caller's
environment, GNUPGHOME and GPG_TTY too, none of which reaches the builds.

With --check DIR, where DIR holds a downloaded release's SHA256SUMS and
buildinfo, with or without its artifacts, it makes the release with the
buildinfo's SOURCE_DATE_EPOCH and MESES_MAINTAINER, and compare.py says
whether it is the same: its last line is the verdict.  Nothing in DIR is
changed.  With MESES_SIGNING_KEY too, a release found reproduced gets the
rebuilder's attestation in dist/attestation/ (attest.py), and the line
after the verdict says where it is, or that it is withheld; no
dist/SHA256SUMS.asc is made.  With --keyring KEYRING too, DIR's signatures
are verified first, in place, as --verify does, and a release that is not
verified is not built.

With --verify DIR --keyring KEYRING it builds nothing: it checks DIR's
signatures, SHA256SUMS*.asc, with the keys of KEYRING and its artifacts with
their checksums (verify.py), exit status 0 verified, 1 not, 2 it could not
be checked.

With --artifacts it prints what a release holds, a line each: "PRESET NAME"
for each artifact that a preset's workflow makes, then "- NAME" for the
source archive and the buildinfo, which no preset makes.
"""

import errno
import fcntl
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from . import artifacts

ME = "tools/release"
USAGE = ("usage: tools/release [--check DIR [--keyring KEYRING]] | --verify DIR --keyring KEYRING"
         " | --version | --artifacts")
EPOCH_RULE = ("a whole number of seconds since 1970-01-01 00:00:00 UTC, from 315532800 "
              "(1980-01-01, the first date a zip holds) to 4354819198 (2107-12-31)")
SIGNALS = {signal.SIGHUP: "HUP", signal.SIGINT: "INT", signal.SIGPIPE: "PIPE", signal.SIGTERM: "TERM"}
# How long a step that is ended has to end its processes before they are killed.
GRACE = 10
# The settings of the caller's that the builds get: what names the machine's
# tools, the user, the locale and the time zone, none of which changes their
# bytes, and the two settings of a release.  Those of gpg, MESES_SIGNING_KEY,
# GNUPGHOME and GPG_TTY, are the signature's alone.
PASSED = ("PATH", "HOME", "USER", "LOGNAME", "TERM", "TZ", "LANG", "LANGUAGE",
          "SOURCE_DATE_EPOCH", "MESES_MAINTAINER")


class Stop(Exception):
    """Ends the run with STATUS, its last line MESSAGE."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def _write(fd, text):
    """Writes TEXT on the descriptor FD.  A closed pipe is SIGPIPE, as for any
    program; a standard error that the caller closed is nowhere to say
    anything, but a closed standard output is a failure."""
    data = text.encode(errors="surrogateescape")
    try:
        while data:
            data = data[os.write(fd, data):]
    except BrokenPipeError:
        raise Interrupted(signal.SIGPIPE) from None
    except OSError as e:
        if e.errno != errno.EBADF or fd != 2:
            raise


def say(line):
    _write(2, f"{ME}: {line}\n")


def valid_epoch(value):
    """Whether VALUE is a time that every artifact can hold: a whole number of
    seconds from 1980-01-01 00:00:00 UTC, the first time a zip holds, to the
    last one, 2107-12-31 23:59:58."""
    return (re.fullmatch(r"[1-9][0-9]{0,9}", value, re.ASCII) is not None
            and 315532800 <= int(value) <= 4354819198)


def shown(value):
    """VALUE as a message shows it, on one line: each control character
    as a C escape."""
    return re.sub(r"[\x00-\x1f\x7f]",
                  lambda m: {"\n": "\\n", "\t": "\\t", "\r": "\\r"}.get(m.group(), f"\\x{ord(m.group()):02x}"),
                  value)


def signal_group(pid, signum):
    """Sends SIGNUM to the session that PID leads, which may be gone."""
    try:
        os.killpg(pid, signum)
    except OSError:
        pass


def describe(e):
    """An OSError in words, with the file it is about."""
    what = e.strerror or str(e)
    return f"{e.filename}: {what}" if e.filename else what


def inside(path, folders):
    """Whether PATH is one of FOLDERS or inside one, by any path: a bind mount
    or a symlink too, which samefile sees as the same folder."""
    d = path
    while True:
        for f in folders:
            try:
                if os.path.samefile(d, f):
                    return True
            except OSError:
                pass
        parent = os.path.dirname(d)
        if parent == d:
            return False
        d = parent


def depfile_names(text):
    """The dependencies in a make rule as gcc -M writes it: names split at
    blanks, a blank in a name written "\\ " and a "$" as "$$", lines joined
    by a backslash at their end, and the target, up to the first word that
    ends in ":", first."""
    text = text.replace("\\\n", " ").replace("$$", "$")
    words = re.findall(r"(?:\\.|[^\s\\])+", text)
    names = [re.sub(r"\\(.)", r"\1", w) for w in words]
    for i, w in enumerate(names):
        if w.endswith(":"):
            return names[i + 1:]
    return []


def os_release_field(fields, name):
    value = fields.get(name, "")
    if len(value) >= 2 and value[0] == value[-1] and value[0] in "\"'":
        value = value[1:-1]
    return value


class Run:
    def __init__(self, root):
        self.root = root
        self.step = "starting"
        self.tmp = None
        self.child = None
        # Set while a step is being started: a signal then waits until the
        # step is known, so that it is ended too.
        self.holding = False
        self.pending = None
        self.env = None
        self.started = []

    # -- processes --------------------------------------------------------

    def on_signal(self, signum, frame):
        self.pending = signum
        if not self.holding:
            raise Interrupted(signum)

    def spawn(self, argv, env=None, **kw):
        """Starts ARGV in a session of its own, so that a signal is acted on
        here at once and can end all of it."""
        self.holding = True
        try:
            self.child = subprocess.Popen(argv, env=self.env if env is None else env,
                                          stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        finally:
            self.holding = False
        if self.pending is not None:
            raise Interrupted(self.pending)
        return self.child

    def run_step(self, step, argv, cwd=None):
        self.step = step
        status = self.spawn(argv, cwd=cwd).wait()
        self.child = None
        if status:
            raise Stop(f"{step} failed (status {128 - status if status < 0 else status}); its output is above")

    def query(self, argv, env=None, cwd=None):
        """Runs ARGV and gives its exit status, output and error output."""
        proc = self.spawn(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, errors="surrogateescape")
        out, err = proc.communicate()
        self.child = None
        return proc.returncode, out, err

    def c_env(self):
        """The builds' environment, in the C locale, for tools whose output is
        read here."""
        env = {k: v for k, v in self.env.items() if k != "LANGUAGE" and not k.startswith("LC_")}
        env["LC_ALL"] = "C"
        return env

    def stop_child(self):
        """Ends the step that runs, and every process of its session."""
        proc, self.child = self.child, None
        if proc is None:
            return
        signal_group(proc.pid, signal.SIGTERM)
        deadline = time.monotonic() + GRACE
        while time.monotonic() < deadline:
            proc.poll()
            try:
                os.killpg(proc.pid, 0)
            except OSError:
                break
            time.sleep(0.1)
        else:
            signal_group(proc.pid, signal.SIGKILL)
        proc.wait()

    def stop_wine(self):
        """Stops the wineserver of a build that this run started and that
        tests under Wine: it leaves the step's session, to outlive the
        programs it serves.  It is stopped as the build's own tests stop it,
        in the environment where their Wine looks for it."""
        for preset in self.started:
            try:
                with open(os.path.join(self.root, "build", preset, "build-record.json")) as f:
                    record = json.load(f)
            except (OSError, ValueError):
                continue
            server, wine_env = record.get("wineserver"), record.get("wine_env")
            if not server or not wine_env:
                continue
            prefixes = [a.split("=", 1)[1] for a in wine_env if a.startswith("WINEPREFIX=")]
            if not prefixes or not os.path.isdir(prefixes[0]):
                continue
            try:
                proc = subprocess.Popen(
                    wine_env + ["sh", os.path.join(self.root, "tools", "wine-stop.sh"), server],
                    env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, start_new_session=True)
            except OSError:
                continue
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                signal_group(proc.pid, signal.SIGKILL)
                proc.wait()

    def cleanup(self):
        self.stop_child()
        self.stop_wine()
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None

    # -- what made the release --------------------------------------------

    def packages_of(self, paths):
        """The Debian package, with its architecture and version, of each of
        PATHS, as (name, architecture, version); stops naming each path that
        no package has.  dpkg knows a file by the path that its package
        installs it at: the path as given, or the one it links to; with /usr
        merged, /bin/tar may be known as /usr/bin/tar or the other way round."""
        forms = {}
        for path in paths:
            for p in {os.path.abspath(path), os.path.realpath(path)}:
                forms.setdefault(p, set()).add(path)
                if p.startswith("/usr/"):
                    forms.setdefault(p[4:], set()).add(path)
                elif p != "/":
                    forms.setdefault("/usr" + p, set()).add(path)
        owner = {}
        names = sorted(forms)
        for i in range(0, len(names), 1000):
            status, out, err = self.query(["dpkg-query", "-S", "--"] + names[i:i + 1000], env=self.c_env())
            # 1 is some of them in no package; anything else is dpkg-query failing.
            if status not in (0, 1):
                _write(2, err)
                raise Stop(f"dpkg-query -S failed (status {status})")
            # dpkg-query(1): "PACKAGE[, PACKAGE...]: PATH", and diversions,
            # which are not owners, as "diversion by PACKAGE from: PATH".
            for line in out.splitlines():
                if re.match(r"(local )?diversion ", line):
                    continue
                packages, sep, path = line.partition(": ")
                if sep:
                    owner.setdefault(path, []).extend(p.strip() for p in packages.split(","))
        known, owned = set(), set()
        for form, originals in forms.items():
            if form in owner:
                known |= originals
                owned.update(owner[form])
        unknown = sorted(set(paths) - known)
        if unknown:
            say("these files that shape the release are in no Debian package, "
                "so its buildinfo could not say what made it:")
            for path in unknown:
                line = f"  {shown(path)}"
                if os.access(path, os.X_OK) and not os.path.isdir(path):
                    _, out, err = self.query([path, "--version"])
                    first = (out + err).split("\n", 1)[0]
                    line += f" ({shown(first)})"
                _write(2, line + "\n")
            raise Stop("install them from Debian, or put Debian's first on PATH")
        status, out, err = self.query(
            ["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Version}\n", "--"] + sorted(owned),
            env=self.c_env())
        if status:
            _write(2, err)
            raise Stop(f"dpkg-query -W failed (status {status})")
        return sorted({tuple(line.split(" ")) for line in out.splitlines() if line})

    def used_by(self, record):
        """The files that a build used to make its artifact, from its record:
        its compiler and the programs that the compiler runs, the headers that
        it read, the files that its linker loaded, the tools that strip and
        inspect the program, those that make the package and CMake, with the
        shared libraries of those programs but CMake's (ld is mostly libbfd;
        dpkg-deb compresses with zlib).  CMake's libraries fetch, unpack and
        draw, which a release does not use; its data package is found by a
        module that every build reads."""
        cxx = record["compiler"]
        programs = [cxx] + record["tools"] + record["packaging_tools"]
        for name in ("cc1plus", "collect2", "as", "ld"):
            _, out, _ = self.query([cxx, f"-print-prog-name={name}"], env=self.c_env())
            path = out.strip()
            if not path.startswith("/"):
                path = shutil.which(path, path=self.env.get("PATH", "")) or path
            programs.append(path)
        used = programs + [record["cmake"]] + record["cmake_modules"]
        used += self.headers(record)
        with open(record["link_map"], errors="surrogateescape") as f:
            used += [line[5:].strip() for line in f if line.startswith("LOAD ")]
        return used, programs

    def headers(self, record):
        """The headers that the program's source read, as the compiler lists
        them when it is given the command that compiled it, with -M."""
        with open(record["compile_commands"]) as f:
            commands = json.load(f)
        entry = None
        for e in commands:
            argv = e["arguments"] if "arguments" in e else shlex.split(e["command"])
            out = e.get("output")
            if out is None and "-o" in argv:
                out = argv[argv.index("-o") + 1]
            if out is not None and os.path.join(e["directory"], out) == record["object"]:
                entry = (e["directory"], argv)
                break
        if entry is None:
            raise Stop(f"{record['compile_commands']} has no command that makes {record['object']}")
        directory, command = entry
        # The same command, but with no object written and with no depfile
        # of the build's own, as some generators ask for one.
        argv = []
        words = iter(command)
        for word in words:
            if word in ("-o", "-MF", "-MT", "-MQ"):
                next(words, None)
            elif word not in ("-MD", "-MMD"):
                argv.append(word)
        depfile = os.path.join(self.tmp, "depfile")
        argv += ["-M", "-MF", depfile]
        status, _, err = self.query(argv, env=self.c_env(), cwd=directory)
        if status:
            _write(2, err)
            raise Stop(f"{argv[0]} -M, to list the headers that {record['preset']} read, failed (status {status})")
        with open(depfile, errors="surrogateescape") as f:
            return depfile_names(f.read())

    def libraries(self, programs):
        found = []
        for program in sorted(set(programs)):
            _, out, _ = self.query(["ldd", program], env=self.c_env())
            for line in out.splitlines():
                m = re.search(r"=> (/\S*) \(", line) or re.match(r"\s*(/\S*) \(", line)
                if m:
                    found.append(m.group(1))
        return found

    # -- the release -------------------------------------------------------

    def main(self, args):
        check = keyring = None
        if args == ["--version"] or args == ["--artifacts"]:
            pass
        elif len(args) == 4 and args[0] == "--verify" and args[2] == "--keyring":
            # Nothing is built, and both paths are the caller's, as given.
            from . import verify
            self.step = f"verifying the release in {args[1]}"
            return verify.verify(args[1], args[3], args[1])
        elif len(args) in (2, 4) and args[0] == "--check" and args[2:3] in ([], ["--keyring"]):
            # DIR is the caller's, relative to the caller's folder.
            if not os.path.isdir(args[1]):
                raise Stop(f"{args[1]} is not a folder")
            if not os.access(args[1], os.X_OK):
                raise Stop(f"cannot enter {args[1]}")
            check = os.path.realpath(args[1])
            if len(args) == 4:
                keyring = os.path.abspath(args[3])
        elif args:
            raise Stop(USAGE)
        root = self.root
        os.chdir(root)

        with open("CMakeLists.txt") as f:
            m = re.search(r"^ *VERSION ([0-9][0-9.]*)$", f.read(), re.M)
        if not m:
            raise Stop("no VERSION in CMakeLists.txt")
        version = m.group(1)
        if args == ["--version"]:
            _write(1, version + "\n")
            return 0
        if args == ["--artifacts"]:
            lines = [f"{p} {n}" for p, n in artifacts.built(version)]
            lines += [f"- {artifacts.source_archive(version)}", f"- {artifacts.buildinfo(version)}"]
            _write(1, "".join(line + "\n" for line in lines))
            return 0

        epoch = os.environ.get("SOURCE_DATE_EPOCH")
        if epoch is not None and check is None and not valid_epoch(epoch):
            raise Stop(f'SOURCE_DATE_EPOCH is "{shown(epoch)}"; it must be {EPOCH_RULE}')

        # The release to check is refused before anything is built where a
        # release would remake it.
        made = [os.path.join(root, "dist"), os.path.join(root, "build")]
        if check is not None:
            if any((check + "/").startswith(f + "/") for f in made):
                raise Stop(f"{check} is inside {root}/dist or build, which a release makes anew; "
                           "copy the release to check elsewhere")
            if inside(check, made):
                raise Stop(f"{check} is {root}/dist or build, or inside them, by another path; "
                           "a release makes them anew; copy the release to check elsewhere")

        if shutil.which("dpkg") is None:
            raise Stop("dpkg is missing: this runs on Debian, amd64")
        status, out, err = self.query(["dpkg", "--print-architecture"], env=os.environ)
        host = out.strip()
        if status or not host:
            raise Stop(f"dpkg --print-architecture failed (status {status}): {err.strip()}")
        if host != "amd64":
            raise Stop(f"this machine is {host}; a release is made on amd64, "
                       "where every preset builds for its own target")

        # One run at a time in a checkout: two would build in the same
        # folders.  The descriptor is this process's alone: the steps do not
        # inherit it, so that one left behind cannot hold the lock.
        os.makedirs("build", exist_ok=True)
        lock = os.open("build/release.lock", os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o666)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Stop(f"another tools/release is running in {root}; wait for it to end") from None
        try:
            # In TMPDIR, where the caller set it: Python would go over to
            # /tmp without a word where TMPDIR cannot be written.
            where = os.environ.get("TMPDIR") or "/tmp"
            self.tmp = tempfile.mkdtemp(prefix="meses-release.", dir=where)
        except OSError as e:
            raise Stop(f"cannot make a temporary folder in {where}: {describe(e)}") from None

        # The signatures of the release to check are verified in DIR itself,
        # which the copies below leave out, and before anything is built.
        if keyring is not None:
            from . import verify
            self.step = f"verifying the release in {check}"
            verified = []
            status = verify.verify(check, keyring, check, verified)
            sys.stdout.flush()
            if status:
                raise Stop(f"the release in {check} is not checked, since it is not verified", status)

        # The key is tried before anything is built, with the caller's gpg.
        key = None
        if "MESES_SIGNING_KEY" in os.environ:
            from . import signing
            self.step = "trying the key of MESES_SIGNING_KEY"
            try:
                key = signing.release_key(os.environ)
            except signing.Refused as e:
                raise Stop(f"cannot sign with MESES_SIGNING_KEY: {e}") from None

        # The release to check is verified where it is, and its list and
        # buildinfo copied, before anything is built: what a build does
        # cannot change what is compared.
        theirs = None
        env = dict(os.environ)
        if check is not None:
            from . import compare
            self.step = f"reading the release in {check}"
            into = os.path.join(self.tmp, "theirs")
            os.mkdir(into)
            try:
                theirs = compare.read_release(check, check, into, verified[0] if keyring is not None else None)
            except compare.Unusable as e:
                raise Stop(str(e)) from None
            for name, value in (("Version", theirs.version), ("SOURCE_DATE_EPOCH", theirs.epoch),
                                ("MESES_MAINTAINER", theirs.maintainer)):
                if "\n" in value or "\r" in value:
                    raise Stop(f"the buildinfo in {shown(check)} has a {name} of more than one line")
            if theirs.version != version:
                raise Stop(f"{shown(check)} is a release of meses {shown(theirs.version)}; "
                           f"this source is meses {version}", 1)
            if not valid_epoch(theirs.epoch):
                raise Stop(f'the buildinfo in {check} has SOURCE_DATE_EPOCH "{shown(theirs.epoch)}"; it must be {EPOCH_RULE}')
            for name in ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER"):
                if name in os.environ:
                    say(f"{name} is taken from the release's buildinfo, not from the environment")
            env["SOURCE_DATE_EPOCH"] = theirs.epoch
            env["MESES_MAINTAINER"] = theirs.maintainer

        if shutil.which("cmake", path=env.get("PATH", "")) is None:
            raise Stop("cmake is missing: cmake/tools.txt names its Debian package")
        if "MESES_MAINTAINER" in env:
            self.step = "checking MESES_MAINTAINER"
            self.check_maintainer(env, check)

        with open("packaging/commit") as f:
            commit, commit_time = (f.readline().split() + ["", ""])[:2]
        checkout = commit == "$Format:%H"
        if checkout:
            # A checkout: the release must be what its commit holds.
            self.step = "reading the checkout"
            if shutil.which("git") is None:
                raise Stop("git is missing: it is in Debian's package git")
            status, out, err = self.query(["git", "status", "--porcelain"], env=os.environ)
            if status:
                _write(2, "".join(f"  {line}\n" for line in (out + err).splitlines()))
                raise Stop(f"git cannot read {root}, for the reason above; "
                           "it is neither a checkout git accepts nor an unpacked source archive")
            if out:
                raise Stop("the tree has changes that no commit holds; commit or stash them first")
            status, commit, err = self.query(["git", "rev-parse", "HEAD"], env=os.environ)
            status2, commit_time, err2 = self.query(["git", "log", "-1", "--format=%ct"], env=os.environ)
            if status or status2:
                _write(2, err + err2)
                raise Stop(f"git cannot say the commit of {root} and its time")
            commit, commit_time = commit.strip(), commit_time.strip()
        env.setdefault("SOURCE_DATE_EPOCH", commit_time)
        if not valid_epoch(env["SOURCE_DATE_EPOCH"]):
            raise Stop(f"the commit's time, {env['SOURCE_DATE_EPOCH']}, is not {EPOCH_RULE}; set SOURCE_DATE_EPOCH")

        # Compiler, flags, make's flags and CMake's own variables are the
        # presets' alone.  The builds' temporary folder is one of this run's,
        # so that what a step that is ended leaves there goes with it.
        os.mkdir(os.path.join(self.tmp, "tmp"))
        self.env = {k: v for k, v in env.items() if k in PASSED or k.startswith("LC_")}
        self.env["TMPDIR"] = os.path.join(self.tmp, "tmp")

        # The tools that the release and its builds run from PATH, before
        # anything is built: one that no Debian package holds is refused now,
        # not after the builds, and the buildinfo names the package of each.
        self.step = "finding what the tools on PATH are"
        path_tools = []
        for program in ("cmake", "tar", "gzip", "zip", "dpkg-deb", "dpkg-shlibdeps"):
            path = shutil.which(program, path=self.env.get("PATH", ""))
            if path is None:
                raise Stop(f"{program} is missing: cmake/tools.txt names its Debian package")
            path_tools.append(path)
        self.packages_of(path_tools)

        self.step = "making dist/ anew"
        shutil.rmtree("dist", ignore_errors=True)
        os.mkdir("dist")

        names = []
        if checkout:
            # The source: the files of the commit, with packaging/commit filled in.
            name = artifacts.source_archive(version)
            self.step = "making the source archive"
            source = os.path.join(self.tmp, "source")
            os.mkdir(source)
            tar = os.path.join(self.tmp, "source.tar")
            self.run_step(self.step, ["git", "-c", "tar.umask=022", "archive", "--format=tar",
                                      f"--prefix=meses-{version}/", f"--output={tar}", "HEAD"])
            self.run_step(self.step, ["tar", "-x", "-f", tar, "-C", source])
            self.run_step(self.step, ["cmake", "-D", f"output={root}/dist/{name}", "-D", f"dir={source}",
                                      "-P", "packaging/package.cmake"])
            names.append(name)

        records = []
        for preset, name in artifacts.built(version):
            self.step = f"removing build/{preset}"
            shutil.rmtree(f"build/{preset}", ignore_errors=True)
            self.started.append(preset)
            self.run_step(f"the {preset} workflow", ["cmake", "--workflow", "--preset", preset])
            self.step = f"copying {name} into dist/"
            built = f"build/{preset}/{name}"
            if not os.path.isfile(built):
                raise Stop(f"the {preset} workflow made no {built}")
            shutil.copyfile(built, f"dist/{name}")
            with open(built, "rb") as a, open(f"dist/{name}", "rb") as b:
                if a.read() != b.read():
                    raise Stop(f"could not copy {built} into dist/")
            with open(f"build/{preset}/build-record.json") as f:
                records.append(json.load(f))
            # A program that runs under Wine must have its server recorded,
            # or a signal could not stop it.
            if records[-1]["program"].endswith(".exe") and not records[-1].get("wineserver"):
                raise Stop(f"build/{preset}/build-record.json names no Wine server for its program")
            names.append(name)

        for name in names:
            if name.endswith(".tar.gz"):
                self.step = f"checking the owners in {name}"
                status, out, err = self.query(["tar", "-tvzf", f"dist/{name}", "--numeric-owner"],
                                              env=self.c_env())
                if status:
                    _write(2, err)
                    raise Stop(f"tar could not list dist/{name}")
                if any(line.split()[1] != "0/0" for line in out.splitlines() if line):
                    raise Stop(f"dist/{name} has entries not owned by uid and gid 0")

        # The files that went into the artifacts or shaped their bytes.  The
        # files of the source and of its build are the source's.  The
        # buildinfo records the Debian package of each of the others, and the
        # release stops if one has none.
        self.step = "finding the packages that built it"
        used, programs = [], []
        for record in records:
            u, p = self.used_by(record)
            used += u
            programs += p
        # CMake's own libraries are left out, as in used_by.
        used += path_tools + self.libraries(programs + [p for p in path_tools if os.path.basename(p) != "cmake"])
        used = sorted({p for p in used if p.startswith("/")
                       and not (os.path.realpath(p) + "/").startswith(root + "/")})
        packages = self.packages_of(used)

        # The maintainer that the packages name, as the builds took it.
        maintainers = {r["maintainer"] for r in records if r.get("maintainer") is not None}
        if len(maintainers) != 1:
            raise Stop("the builds of the Debian packages name "
                       + (f"different maintainers: {', '.join(sorted(maintainers))}" if maintainers
                          else "no maintainer"))
        maintainer = maintainers.pop()

        self.step = "writing the buildinfo"
        from . import buildinfo
        distribution, origin = self.distribution()
        info = artifacts.buildinfo(version)
        try:
            buildinfo.write(f"dist/{info}", version=version, commit=commit, origin=origin, arch=host,
                            distribution=distribution, packages=packages,
                            artifacts=[f"dist/{n}" for n in sorted(names)], epoch=self.env["SOURCE_DATE_EPOCH"],
                            maintainer=maintainer)
        except buildinfo.Refused as e:
            raise Stop(f"could not write dist/{info}: {e}") from None
        names.append(info)

        self.step = "writing dist/SHA256SUMS"
        with open("dist/SHA256SUMS.new", "w") as out:
            status = self.spawn(["sha256sum", "--"] + sorted(names), env=self.c_env(), cwd="dist",
                                stdout=out).wait()
            self.child = None
        if status:
            raise Stop(f"could not write dist/SHA256SUMS (sha256sum exited with status {status})")
        os.rename("dist/SHA256SUMS.new", "dist/SHA256SUMS")
        with open("dist/SHA256SUMS") as f:
            _write(1, f.read())
        from . import signing
        if check is None:
            self.step = "signing dist/SHA256SUMS"
            try:
                signing.sign_release("dist", key, os.environ)
            except signing.Failed as e:
                raise Stop(f"cannot sign dist/SHA256SUMS: {e}") from None
            _write(1, f"{ME}: the release of {commit} is in dist/\n")
            return 0

        self.step = f"comparing the release with {check}"
        from . import compare
        verdict = compare.compare(theirs, os.path.join(root, "dist"), check, checkout)
        if key is None:
            return verdict
        from . import attest
        if verdict != 0:
            attest.withheld(verdict, check)
            return verdict
        self.step = "writing the attestation in dist/attestation"
        try:
            attest.attest(theirs.sums_path, key, "dist/attestation", os.environ, shown=check)
        except signing.Failed as e:
            raise Stop(f"the release in {check} is reproduced, but no attestation could be written: {e}") from None
        return 0

    def check_maintainer(self, env, check):
        """The maintainer goes into the packages' control files, where a line
        end would start a field of its own: packaging/maintainer.cmake holds
        the rule, which the builds follow too, and it is asked before
        anything is built."""
        value = env["MESES_MAINTAINER"]
        status, out, err = self.query(["cmake", "-P", "packaging/maintainer.cmake"],
                                      env=dict(env, MESES_MAINTAINER=value))
        if status == 0:
            return
        lines = [line.strip() for line in (out + err).splitlines()
                 if line.strip() and not line.startswith("CMake Error")]
        reason = " ".join(lines).rstrip(".")
        who = "MESES_MAINTAINER is" if check is None else f"the buildinfo in {check} has MESES_MAINTAINER"
        at = reason.rfind("it must be")
        if at >= 0:
            raise Stop(f'{who} "{shown(value)}"; {reason[at:]}')
        raise Stop(f'{who} "{shown(value)}"; it must be what packaging/maintainer.cmake accepts: {reason}')

    def distribution(self):
        """The Debian that builds it.  A field that a release of Debian lacks,
        as testing lacks VERSION_ID, is left out."""
        fields = {}
        for path in ("/etc/os-release", "/usr/lib/os-release"):
            try:
                with open(path) as f:
                    for line in f:
                        key, sep, value = line.rstrip("\n").partition("=")
                        if sep:
                            fields.setdefault(key, value)
                break
            except FileNotFoundError:
                continue
        distribution = os_release_field(fields, "ID")
        if os_release_field(fields, "VERSION_ID"):
            distribution += " " + os_release_field(fields, "VERSION_ID")
        if os_release_field(fields, "VERSION_CODENAME"):
            distribution += f" ({os_release_field(fields, 'VERSION_CODENAME')})"
        origin = ""
        try:
            with open("/etc/dpkg/origins/default") as f:
                for line in f:
                    if line.startswith("Vendor:"):
                        origin = line[7:].strip()
                        break
        except OSError:
            pass
        return distribution or "unknown", origin or "unknown"


def main(argv0, args):
    root = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(argv0)), ".."))
    run = Run(root)
    for signum in SIGNALS:
        # A signal that the caller ignores, as nohup ignores SIGHUP, stays
        # ignored.  Python itself ignores SIGPIPE, which a write on a
        # closed pipe meets as BrokenPipeError.
        if signum == signal.SIGPIPE or signal.getsignal(signum) != signal.SIG_IGN:
            signal.signal(signum, run.on_signal)
    signum = None
    message = None
    try:
        try:
            status = run.main(args)
        finally:
            # From here on a signal is only taken note of: the cleanup
            # itself is not interrupted.
            run.holding = True
    except Interrupted as e:
        signum = e.signum
    except BrokenPipeError:
        signum = signal.SIGPIPE
    except Stop as e:
        status, message = e.status, str(e)
    except OSError as e:
        status, message = 2, f"failed while {run.step}: {describe(e)}"
    except Exception as e:
        status, message = 2, f"failed while {run.step}: {type(e).__name__}: {e}"
    for s in SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    run.cleanup()
    if message is not None:
        try:
            # A path or a value from a downloaded release may hold any byte:
            # none reaches the terminal as a control character.
            say(shown(message))
        except Interrupted as e:
            signum = e.signum
    if signum is not None:
        status = 128 + signum
        try:
            say(shown(f"interrupted by SIG{SIGNALS[signum]} while {run.step}; ended what it had started"))
        except (Interrupted, OSError):
            pass
    return status
