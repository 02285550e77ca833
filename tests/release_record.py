#!/usr/bin/python3
# What tools/release takes from a build to say what made the release: the
# headers of the build's depfile, in a folder whose name make's syntax must
# escape, and the Debian package of each file, by the path that dpkg knows
# it by, never a diversion, and a refusal that names a file no package has.
# usage: release_record.py CXX
import os
import shutil
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import end, fail, run, scratch  # noqa: E402
from meses_release import make  # noqa: E402

cxx = sys.argv[1]
tmp = scratch()


# A source that reads a header of its own and one of the system's, built
# with the depfile that the build writes, in a folder with a blank, a "$" and
# a "#" in its name, which make's syntax escapes.
folder = os.path.join(tmp, "a b$c#d")
os.makedirs(os.path.join(folder, "build"))
with open(os.path.join(folder, "my header.h"), "w") as f:
    f.write("#include <cstdio>\n")
with open(os.path.join(folder, "main.cpp"), "w") as f:
    f.write('#include "my header.h"\nint main() { std::puts("x"); }\n')
obj = os.path.join(folder, "build", "main.o")
subprocess.run([cxx, "-MD", "-MT", obj, "-MF", obj + ".d", "-o", obj, "-c", os.path.join(folder, "main.cpp")],
               check=True)
with open(obj + ".map", "w") as f:
    f.write("LOAD /usr/lib/x86_64-linux-gnu/crt1.o\n")
record = {"compiler": cxx, "tools": [], "packaging_tools": [], "cmake": shutil.which("cmake") or "cmake",
          "cmake_modules": [], "object": obj, "link_map": obj + ".map"}
used, programs = make.used_by(record, dict(os.environ))
if os.path.join(folder, "my header.h") not in used or obj in used:
    fail(f"what {folder}/main.cpp read does not hold its own header, or holds its object: {used}")
if not any(h.endswith("/cstdio") for h in used) or "/usr/lib/x86_64-linux-gnu/crt1.o" not in used:
    fail(f"what {folder}/main.cpp read does not hold <cstdio> or what the linker loaded: {used}")
# The compiler, and the assembler it runs found on PATH, whichever compiler it is.
if programs[0] != cxx or not any(os.path.isabs(p) and os.path.basename(p) == "as" for p in programs):
    fail(f"the programs of the build do not hold the compiler and its assembler: {programs}")

# /bin/tar and /usr/bin/tar are one file, known to dpkg by one of the two;
# /bin/sh is also a diversion, which names no owner.
tar = shutil.which("tar")
packages = {name for name, _, _ in make.packages_of(["/bin/tar", "/usr/bin/tar", "/bin/sh"], dict(os.environ))}
if packages != {"tar", "dash"}:
    fail(f"/bin/tar, /usr/bin/tar and /bin/sh are of the packages {sorted(packages)}, not dash and tar")
stray = os.path.join(tmp, "stray-tool")
shutil.copy(tar, stray)
run("a tool in no Debian package", lambda _: make.packages_of(["/usr/bin/tar", stray], {"PATH": "/usr/bin:/bin"}),
    2, (f"\n  {stray}\n", "tools/release: install them from Debian"), scratch=tmp)

end(tmp)
