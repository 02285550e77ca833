"""What the parts of tools/release share: its lines, which go to standard error with its
programs' in the order written, the runner of programs, signals, the temporary folder."""

import contextlib
import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ME = "tools/release"
# QUIT among them: its default, a core dump, would leave every build that runs in a session of its
# own going on, unseen.
SIGNALS = {signal.SIGHUP: "HUP", signal.SIGINT: "INT", signal.SIGQUIT: "QUIT", signal.SIGPIPE: "PIPE",
           signal.SIGTERM: "TERM"}
GRACE = 10              # seconds an ended step has to end its processes
TAIL = 30               # lines shown of a failed job's log
GUARD = os.path.join(os.path.dirname(__file__), "guard.py")
now = "starting"        # what the run does, for the line that ends it
_running = set()        # the programs that run, each in a session of its own
_holding = False        # while set, a signal is noted and acted on later
_pending = None
_undo = []              # what the end of the run undoes, last first


class Stop(Exception):
    """Ends the run with STATUS; str() is its last line."""

    def __init__(self, message, status=2):
        super().__init__(message)
        self.status = status


class Interrupted(BaseException):
    """Signal args[0] ends the run."""


def escape(value):
    """VALUE, str or bytes, each character not printable as an escape, a byte that is not
    UTF-8 as \\xNN and a backslash doubled: what a download holds can neither draw on the
    terminal nor reorder or break a line, nor pass for an escape."""
    data = value if isinstance(value, bytes) else value.encode(errors="surrogateescape")
    text = data.replace(b"\\", b"\\\\").decode(errors="backslashreplace")
    return "".join(c if c.isprintable() or c == " " else c.encode("unicode_escape").decode() for c in text)


def counted(n, word):
    return f"{n} {word}{'s' * (n != 1)}"


def say(line, own=True, fd=2):
    """LINE on standard error, escaped, OWN as tools/release's own, or an answer on FD 1.  A closed
    pipe is SIGPIPE, as for any program; where standard error fails there is nowhere to say so."""
    data = ((f"{ME}: " if own else "") + escape(line) + "\n").encode()
    try:
        while data:
            data = data[os.write(fd, data):]
    except BrokenPipeError:
        raise Interrupted(signal.SIGPIPE) from None
    except OSError as e:
        if fd == 1:
            raise Stop(f"cannot write on standard output: {e.strerror}") from None


def reason(e):
    return f"{e.filename}: {e.strerror}" if e.filename else e.strerror or str(e)


def _on_signal(signum, frame):
    global _pending
    _pending = signum
    if not _holding:
        raise Interrupted(signum)


@contextlib.contextmanager
def held():
    """Defers a signal to the block's end: what it starts, makes or moves is undone, or not done."""
    global _holding
    outer, _holding = _holding, True
    try:
        yield
    finally:
        _holding = outer
    if not outer and _pending is not None:
        raise Interrupted(_pending)


def at_end(undo):
    _undo.append(undo)


def run(argv, step=None, capture=False, env=None, cwd=None, timeout=None, doing=None):
    """Runs ARGV, with no input, in a session that a signal ends whole: (status, stdout, stderr),
    None past TIMEOUT, output with CAPTURE or on standard error; a failed STEP ends the run.
    What a signal's line says it was doing is STEP, or DOING, or else running the program."""
    global now
    before, now = now, step or doing or f"running {os.path.basename(argv[0])}"
    out = subprocess.PIPE if capture else 2
    child = _start(argv, env, cwd, out)
    try:
        stdout, stderr = child.communicate(timeout=timeout)
        status = child.returncode
    except subprocess.TimeoutExpired:
        stdout, stderr, status = b"", b"", None
    _stop([child])
    if step and status != 0:
        raise Stop(f"{step} failed (status {status}); its output is above")
    now = before  # done: what fails next is not that step
    # Bytes as they are: text mode would make a CR in a name a line end.
    return status, *((b or b"").decode(errors="surrogateescape") for b in (stdout, stderr))


def _start(argv, env, cwd, out):
    """ARGV started in a session of its own, with no input and OUT as its output, and known
    to every end of the run before a signal can stop it."""
    with held():
        try:
            child = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                     start_new_session=True)
        except OSError as e:
            raise Stop(f"cannot run {argv[0]}: {reason(e)}") from None
        _running.add(child)
        return child


def side_by_side(jobs, most, done):
    """Runs JOBS, (step, argv, env, log) each, at most MOST at once, each in a session of its own
    with its output in LOG; DONE(step, left) as each ends well.  The first that fails ends the run,
    with the end of its log, and so, as every end of the run does, every other that runs; and a
    guard ends each where the run ends without a word, by SIGKILL."""
    global now
    before, waiting, running = now, list(jobs), {}
    while waiting or running:
        while waiting and len(running) < most:
            step, argv, env, log = waiting.pop(0)
            try:
                with open(log, "wb") as f:
                    guarded = [sys.executable, "-I", GUARD, str(os.getpid()), *argv]
                    running[_start(guarded, env, None, f)] = step, log
            except OSError as e:
                raise Stop(f"cannot write {reason(e)}") from None
            now = _running_now(running, before)
        child = _ended(running)
        _stop([child])
        step, log = running.pop(child)
        now = _running_now(running, before)
        if child.returncode != 0:
            _tail(log)
            raise Stop(f"{step} failed (status {child.returncode}); its log is {log}, whose end is above{_full(log)}")
        done(step, len(waiting) + len(running))
    now = before


def listed(words):
    return ", ".join(words[:-1]) + " and " + words[-1] if len(words) > 1 else "".join(words)


def _running_now(running, before):
    return f"running {listed([s for s, _ in running.values()])}" if running else before


def _full(log):
    """Where LOG's file system is full, which a log that could not be written may not say.  Less
    than a MiB left is full: what the ended builds remove once the write failed frees a little."""
    try:
        info = os.statvfs(log)
        full = info.f_bavail * info.f_frsize < 1 << 20
    except OSError:
        return ""
    return f"; {os.path.dirname(log)} is full: {os.strerror(errno.ENOSPC)}" if full else ""


def _ended(running):
    """The first of RUNNING to end, reaped.  One may be reaped already, with another that
    ended with it; waitid leaves the one it finds for Popen to reap."""
    while True:
        ended = [c for c in running if c.poll() is not None]
        if ended:
            return ended[0]
        pid = os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOWAIT).si_pid
        if pid not in (c.pid for c in running):
            os.waitpid(pid, 0)  # not one of the run's: it would be found again and again


def _tail(log):
    """The last TAIL lines of LOG, escaped, its tabs as spaces."""
    try:
        with open(log, "rb") as f:
            f.seek(max(0, os.fstat(f.fileno()).st_size - (1 << 16)))
            lines = f.read().rstrip(b"\n").split(b"\n")[-TAIL:]
    except OSError as e:
        return say(f"cannot read {log}: {reason(e)}")
    for line in lines:
        say(line.expandtabs(), own=False)


def _stop(children):
    """Ends every process of each child's session: TERM, once, so that a process's own end is
    not cut short by another, and KILL to what is left after GRACE seconds."""
    left, sent, deadline = list(children), signal.SIGTERM, time.monotonic() + GRACE
    while left:
        for child in list(left):
            try:
                os.killpg(child.pid, sent)
            except OSError:
                child.wait()
                left.remove(child)
                _running.discard(child)
            else:
                child.poll()
        sent = signal.SIGKILL if time.monotonic() > deadline else 0
        if left:
            time.sleep(0.05)


def temporary_folder():
    """A folder in TMPDIR, which Python would leave for /tmp without a word, removed at the end."""
    where = os.environ.get("TMPDIR") or "/tmp"
    with held():
        try:
            path = tempfile.mkdtemp(prefix="meses-release.", dir=where)
        except OSError as e:
            raise Stop(f"cannot make a temporary folder in {where}: {reason(e)}") from None
        at_end(lambda: shutil.rmtree(path, ignore_errors=True))
        return path


def put(path, data):
    """PATH, a file of the release that holds DATA, 644 in folders 755 made as needed, whatever
    the umask, as the release is served as it is made.  One that cannot be written is said,
    and none of it is left; a signal waits for its end."""
    with held():
        opened = False
        try:
            _folder(os.path.dirname(path))
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o644)
            opened = True
            with open(fd, "wb") as f:
                os.fchmod(fd, 0o644)
                f.write(data)
        except OSError as e:
            if opened:
                with contextlib.suppress(OSError):
                    os.remove(path)
            raise Stop(f"cannot write {path}: {e.strerror}") from None


def _folder(path):
    if path and not os.path.isdir(path):
        _folder(os.path.dirname(path))
        os.mkdir(path)
        os.chmod(path, 0o755)


def copy(source, path):
    """PATH, as put() writes it, a copy of the file SOURCE."""
    try:
        with open(source, "rb") as f:
            data = f.read()
    except OSError as e:
        raise Stop(f"cannot read {source}: {e.strerror}") from None
    put(path, data)


def main(body, args):
    """BODY(ARGS)'s exit status: its own, 2 with the line of a Stop or an
    error, 128+N after signal N, with nothing left running."""
    global _holding, _pending
    _holding, _pending, signum, message = False, None, None, None
    for fd in (0, 1, 2):  # one that is closed stays so to writes, and no file of the run takes it
        if not os.path.exists(f"/proc/self/fd/{fd}"):
            os.open(os.devnull, os.O_RDONLY)
    for s in SIGNALS:
        # One that the caller ignores, as nohup ignores SIGHUP, stays ignored.
        if s == signal.SIGPIPE or signal.getsignal(s) != signal.SIG_IGN:
            signal.signal(s, _on_signal)
    try:
        try:
            status = body(args)
        finally:
            _holding = True
    except Interrupted as e:
        signum = e.args[0]
    except Stop as e:
        status, message = e.status, str(e)
    except Exception as e:
        why = reason(e) if isinstance(e, OSError) else f"{type(e).__name__}: {e}"
        status, message = 2, f"failed while {now}: {why}"
    for s in SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    _stop(_running)
    while _undo:
        with contextlib.suppress(Exception):
            _undo.pop()()
    signum = signum or _pending  # one that came while the run ended
    try:
        if message is not None:
            say(message)
        if signum is not None:
            status = 128 + signum
            say(f"interrupted by SIG{SIGNALS[signum]} while {now}; ended what it had started")
    except Interrupted:
        status = 128 + (signum or signal.SIGPIPE)
    return status
