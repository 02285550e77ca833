# A rebuilder's word that a release is what its source makes: after
# tools/release --check DIR finds DIR's release reproduced, dist/attestation/
# holds DIR's SHA256SUMS, byte for byte, and the rebuilder's detached
# signature of it.  Since the bytes are the publisher's own list, the
# signature verifies against the SHA256SUMS beside the release too: the
# rebuilder publishes it there as SHA256SUMS.NAME.asc, and
# tools/release --verify counts it with the publisher's.
#
# usage, from the front, where --check has the key of MESES_SIGNING_KEY
# (signing.release_key, before anything is built):
#   if verdict == 0: attest.attest(copy_of_their_SHA256SUMS, key, "dist/attestation", env, shown=DIR)
#   else:            attest.withheld(verdict, DIR)

import errno
import os
import shutil
import stat
import sys
import tempfile

from . import signing
from .openpgp import ME, escape, reason, signals_held

# More than any list of a release's checksums: a bigger file is not one.
MAX_SUMS = 1 << 20


def _read_list(path):
    """The bytes of the regular file PATH, not followed if a symlink."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        if e.errno == errno.ELOOP:
            raise signing.Failed(f"{escape(path)} is a symlink, which is not followed")
        raise signing.Failed(f"cannot read {escape(path)}: {reason(e)}")
    with os.fdopen(fd, "rb") as f:
        if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            raise signing.Failed(f"{escape(path)} is not a regular file")
        data = f.read(MAX_SUMS + 1)
    if len(data) > MAX_SUMS:
        raise signing.Failed(f"{escape(path)} is over {MAX_SUMS} bytes, more than a list of a release's checksums")
    return data


def attest(their_sums_path, fingerprint, out_dir, env, shown=None):
    """Writes OUT_DIR/SHA256SUMS, the bytes of THEIR_SUMS_PATH, and
    OUT_DIR/SHA256SUMS.asc, its signature by FINGERPRINT, and says so; only
    for a release that the check found reproduced.  SHOWN names the release
    checked.  Raises signing.Failed, with nothing left in OUT_DIR."""
    try:
        fpr = signing.fingerprint(fingerprint)
    except signing.Refused as e:
        raise signing.Failed(str(e))
    data = _read_list(their_sums_path)
    made = not os.path.isdir(out_dir)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        raise signing.Failed(f"cannot make {escape(out_dir)}: {reason(e)}")
    sums = os.path.join(out_dir, "SHA256SUMS")
    asc = sums + ".asc"
    # Both files are made in a folder of their own beside them and moved
    # into place once both are complete, so that no list is ever there
    # without its signature; whatever ends it, a signal too, leaves nothing.
    work = None
    try:
        with signals_held():
            for name in (sums, asc):
                if os.path.lexists(name):
                    os.unlink(name)
            work = tempfile.mkdtemp(prefix=".attestation.", dir=out_dir)
        work_sums = os.path.join(work, "SHA256SUMS")
        with open(work_sums, "xb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        primary = signing.sign(fpr, work_sums, work_sums + ".asc", env)
        # What is signed is what the check compared.
        if _read_list(work_sums) != data:
            raise signing.Failed(f"{escape(sums)} changed while it was signed")
        with signals_held():
            os.replace(work_sums, sums)
            os.replace(work_sums + ".asc", asc)
    except BaseException as e:
        with signals_held():
            _remove(out_dir if made else None, sums, asc, work)
        if isinstance(e, OSError):
            raise signing.Failed(f"cannot write the attestation in {escape(out_dir)}: {reason(e)}") from None
        raise
    with signals_held():
        shutil.rmtree(work, ignore_errors=True)
    what = escape(shown) if shown is not None else "the release checked"
    by = fpr if primary == fpr else f"{fpr}, a subkey of {primary}"
    print(f"{ME}: {escape(asc)} is {by}'s signature of the SHA256SUMS of {what}, which this source made again here;"
          f" publish it beside that release as SHA256SUMS.NAME.asc, NAME yours")
    sys.stdout.flush()


def _remove(folder, sums, asc, work):
    """Removes SUMS, ASC and the folder WORK with what is in it, then
    FOLDER if it is given and left empty."""
    for path in (sums, asc):
        try:
            os.unlink(path)
        except OSError:
            pass
    if work is not None:
        shutil.rmtree(work, ignore_errors=True)
    if folder is not None:
        try:
            os.rmdir(folder)
        except OSError:
            pass


def withheld(verdict, shown):
    """Says why no attestation is written for the release SHOWN, whose
    check ended with VERDICT, the exit status of the comparison: 1 not
    reproduced, anything else not checked."""
    why = "it is not reproduced here" if verdict == 1 else "it could not be checked"
    print(f"{ME}: no attestation is written for the release in {escape(shown)}: {why}", file=sys.stderr)
