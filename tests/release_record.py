#!/usr/bin/python3
# What tools/release takes from a build to say what made the release: the
# headers that the compiler lists for the command of compile_commands.json,
# in a folder whose name make's syntax must escape, and the Debian package of
# each file, by the path that dpkg knows it by, never a diversion, and a
# refusal that names a file no package has.
# usage: release_record.py SOURCE_DIR CXX
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.abspath(sys.argv[1]), "tools"))
from meses_release import make  # noqa: E402

cxx = sys.argv[2]
# In the build tree, where the test runs, not in TMPDIR, which may be
# mounted noexec: the programs placed here must run.
tmp = tempfile.mkdtemp(prefix="tmp.", dir=os.getcwd())
failures = []


# A source that reads a header of its own and one of the system's, built in
# a folder with a blank, a "$" and a "#" in its name.
folder = os.path.join(tmp, "a b$c#d")
os.makedirs(os.path.join(folder, "build"))
with open(os.path.join(folder, "my header.h"), "w") as f:
    f.write("#include <cstdio>\n")
with open(os.path.join(folder, "main.cpp"), "w") as f:
    f.write('#include "my header.h"\nint main() { std::puts("x"); }\n')
obj = os.path.join(folder, "build", "main.o")
with open(os.path.join(folder, "build", "compile_commands.json"), "w") as f:
    json.dump([{"directory": os.path.join(folder, "build"),
                "command": f"{cxx} -DOTHER -o other.o -c '{folder}/main.cpp'", "file": f"{folder}/main.cpp"},
               {"directory": os.path.join(folder, "build"),
                "command": f"{cxx} -O2 -MD -MT main.o -MF main.o.d -o main.o -c '{folder}/main.cpp'",
                "file": f"{folder}/main.cpp"}], f)
record = {"preset": "fixture", "object": obj,
          "compile_commands": os.path.join(folder, "build", "compile_commands.json")}
headers = make.headers(record, dict(os.environ), tmp)
if os.path.join(folder, "my header.h") not in headers:
    failures.append(f"the headers of {folder}/main.cpp do not hold its own header: {headers}")
if not any(h.endswith("/cstdio") for h in headers):
    failures.append(f"the headers of {folder}/main.cpp do not hold <cstdio>: {headers}")
if any(os.path.exists(os.path.join(folder, "build", f)) for f in ("main.o", "main.o.d", "other.o")):
    failures.append("listing the headers compiled the source, or wrote the build's depfile")

# /bin/tar and /usr/bin/tar are one file, known to dpkg by one of the two;
# /bin/sh is also a diversion, which names no owner.
tar = shutil.which("tar")
packages = {name for name, _, _ in make.packages_of(["/bin/tar", "/usr/bin/tar", "/bin/sh"], dict(os.environ))}
if packages != {"tar", "dash"}:
    failures.append(f"/bin/tar, /usr/bin/tar and /bin/sh are of the packages {sorted(packages)}, not dash and tar")
stray = os.path.join(tmp, "stray-tool")
shutil.copy(tar, stray)
r = subprocess.run([sys.executable, "-c", f"""
import sys
sys.dont_write_bytecode = True
sys.path.insert(0, {os.path.join(os.path.abspath(sys.argv[1]), "tools")!r})
from meses_release import make, steps
sys.exit(steps.main(lambda _: make.packages_of(["/usr/bin/tar", {stray!r}], {{"PATH": "/usr/bin:/bin"}}), []))
"""], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if f"\n  {stray}\n" not in r.stdout or "tools/release: install them from Debian" not in r.stdout or r.returncode != 2:
    failures.append("a tool in no Debian package is not named, with its version:\n" + r.stdout)

shutil.rmtree(tmp)
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
