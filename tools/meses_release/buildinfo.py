# TEMPORARY stand-in, over tools/write-buildinfo, until the real module is
# merged; removed before the branch is handed over.
import os
import subprocess
import tempfile


class Refused(Exception):
    pass


def write(path, *, version, commit, origin, arch, distribution, packages, artifacts, epoch, maintainer):
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.NamedTemporaryFile("w") as f:
        for p in packages:
            f.write(" ".join(p) + "\n")
        f.flush()
        env = dict(os.environ, SOURCE_DATE_EPOCH=epoch, MESES_MAINTAINER=maintainer)
        folders = {os.path.dirname(os.path.abspath(a)) for a in artifacts}
        assert len(folders) == 1
        with open(path, "w") as out:
            r = subprocess.run([os.path.join(here, "..", "write-buildinfo"), version, commit, origin, arch,
                                distribution, f.name] + [os.path.basename(a) for a in artifacts],
                               cwd=folders.pop(), env=env, stdout=out, stderr=subprocess.PIPE, text=True)
        if r.returncode:
            raise Refused(r.stderr.strip())
