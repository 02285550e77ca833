"""usage: python3 -I guard.py PARENT COMMAND...

The first process of a workflow of tools/release, process PARENT: runs
COMMAND in the process group that it leads, and exits as COMMAND does.
Where PARENT ends first, even by SIGKILL, which it cannot catch to end its
workflows, the kernel sends SIGHUP here (PR_SET_PDEATHSIG), and the group
is killed.  What has left the group goes on, as it does when tools/release
ends a step."""

import ctypes
import os
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1


def orphaned(signum=None, frame=None):
    if os.getppid() != int(sys.argv[1]):
        os.killpg(0, signal.SIGKILL)


signal.signal(signal.SIGHUP, orphaned)
if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGHUP) != 0:
    sys.exit(f"tools/release: cannot be told of its own end: {os.strerror(ctypes.get_errno())}")
orphaned()  # an end before prctl, of which the kernel does not tell
try:
    status = subprocess.call(sys.argv[2:])
except OSError as e:
    sys.exit(f"tools/release: cannot run {sys.argv[2]}: {e.strerror}")
sys.exit(status if status >= 0 else 128 - status)  # killed by signal N: 128+N, as a shell says
