#!/usr/bin/python3
# A checkout's release is made of the commit alone, whatever the index, the
# caller's or the repository's git settings and GIT_* variables say, each
# case a row of a table, each in a clone of its own.
# usage: release_checkout.py
import json
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from release_fixture import SOURCE, SOURCE_ARCHIVE, artifacts, end, fail, path, quiet_env, read, run, scratch, tree, write  # noqa: E402

tmp = scratch()
base_env = quiet_env(tmp)
made = [("source", "")] + artifacts.built("1.0.0")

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
