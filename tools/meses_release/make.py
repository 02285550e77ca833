"""Makes the release in dist/, with --check DIR the settings of DIR's
buildinfo: each artifact from its preset's workflow, built afresh and
tested, the source archive, the buildinfo, SHA256SUMS and its signature."""

import contextlib
import email.utils
import fcntl
import json
import os
import pathlib
import platform
import re
import shutil

from debian import changelog

from . import artifacts, buildinfo, check, repository, served, signing, verify
from .steps import Stop, at_end, copy, held, put, reason, run, say, side_by_side, temporary_folder

USAGE = ("usage: tools/release [--check DIR [--keyring KEYRING]] | --verify DIR --keyring KEYRING"
         " | --publish DEST | --fetch ADDRESS VERSION DIR | --version | --artifacts")
EPOCH_RULE = ("a whole number of seconds since 1970-01-01 00:00:00 UTC, from 315532800 "
              "(1980-01-01, the first date a zip holds) to 4354819198 (2107-12-31)")
# The caller's settings that the builds get, none of which changes their
# bytes but the last two.  gpg's, such as GNUPGHOME, stay here.
PASSED = ("PATH", "HOME", "USER", "LOGNAME", "TERM", "TZ", "LANG", "LANGUAGE",
          "SOURCE_DATE_EPOCH", "MESES_MAINTAINER")
# What the builds run from PATH, which must be Debian's for the buildinfo to name.
PATH_TOOLS = ("cmake", "tar", "gzip", "zip", "dpkg-deb", "dpkg-shlibdeps", "apt-ftparchive", "gpg")
ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))


def main(args):
    where = {a: os.path.abspath(a) for a in args[1::2]}  # DIR and KEYRING, from the caller's folder
    for name in ("TMPDIR", "GNUPGHOME"):  # and the folders the caller names, for the run and gpg
        if os.environ.get(name):
            os.environ[name] = os.path.abspath(os.environ[name])
    # What the run makes it reads, writes and removes again: a umask may take these from
    # the group and others, never from the run itself.
    os.umask(os.umask(0) & 0o077)
    os.chdir(ROOT)
    version = re.search(r"^ *VERSION ([0-9][0-9.]*)$", pathlib.Path("CMakeLists.txt").read_text(), re.M)[1]
    if args in (["--version"], ["--artifacts"]):
        apt = artifacts.apt_source(version, ROOT)[0]
        names = [f"{p} {n}" for p, n in artifacts.built(version)] + [f"- {artifacts.source_archive(version)}"] \
            + [f"- {apt}"] * bool(apt)
        for line in [version] if args == ["--version"] else names + [f"- {artifacts.buildinfo(version)}"]:
            say(line, own=False, fd=1)
    elif len(args) == 4 and args[0] == "--verify" and args[2] == "--keyring":
        theirs = check.copy(where[args[1]], os.path.join(temporary_folder(), "theirs"), args[1])
        return verify.verify(theirs, where[args[3]], args[3], args[1])
    elif len(args) == 2 and args[0] == "--publish":  # a folder here, or host:path, which rsync reaches
        return served.publish(version, args[1] if re.match("[^/]*:", args[1]) else where[args[1]], args[1])
    elif len(args) == 4 and args[0] == "--fetch":
        return served.fetch(args[1], args[2], where[args[3]], args[3])
    elif args == [] or (len(args) in (2, 4) and args[0] == "--check" and args[2:3] in ([], ["--keyring"])):
        return release(version, *(args[1::2] + [None, None])[:2], where)
    else:
        raise Stop(USAGE)
    return 0


def valid_epoch(value):
    return re.fullmatch(r"[1-9][0-9]{0,9}", value, re.ASCII) is not None and 315532800 <= int(value) <= 4354819198


def refuse_early(dir_, path):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is not None and dir_ is None and not valid_epoch(epoch):
        raise Stop(f'SOURCE_DATE_EPOCH is "{epoch}"; it must be {EPOCH_RULE}')
    # By any path: a symlink, or a bind mount, which samefile sees through.
    made = [m for m in (f"{ROOT}/dist", f"{ROOT}/build") if os.path.isdir(m)]
    d = os.path.realpath(path or "/")
    while d != "/":
        if os.path.exists(d) and any(os.path.samefile(d, m) for m in made):
            raise Stop(f"{dir_} is inside {ROOT}/dist or build, which a release makes anew; "
                       "copy the release to check elsewhere")
        d = os.path.dirname(d)
    host = run(["dpkg", "--print-architecture"], "asking dpkg for this machine's architecture", capture=True)[1].strip()
    if host != "amd64":
        raise Stop(f"this machine is {host}; a release is made on amd64, where every preset builds for its own target")


def git_env(tmp):
    """git's environment: none of the caller's GIT_* variables, system or global
    configuration, nor a HOME whose attributes or filters would apply.  The checkout
    is this tree's own, never one that holds it."""
    home = os.path.join(tmp, "git-home")
    os.makedirs(home, exist_ok=True)
    kept = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LANGUAGE") or k.startswith("LC_")}
    return dict(kept, HOME=home, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL=os.devnull,
                GIT_CEILING_DIRECTORIES=os.path.dirname(ROOT))


def source_commit(version, tmp):
    """The commit of the source, the folder of its files, and whether the tree
    is a checkout, as git says, whatever packaging/commit holds; an unpacked source
    archive has no .git, and may be on a machine without git."""
    env = git_env(tmp)
    status, top, err = (run(["git", "rev-parse", "--show-toplevel"], env=env, capture=True)
                        if shutil.which("git", path=env.get("PATH", os.defpath)) else (None, "", "git: not found"))
    if status != 0 and not os.path.lexists(".git"):
        commit = (pathlib.Path("packaging/commit").read_text().split() + [""])[0]
        if commit != "$Format:%H$":
            return commit, ROOT, False
    if status == 0 and top != ROOT + "\n":
        raise Stop(f"git takes {top.strip()} for the work tree of {ROOT}: git status would not be of this tree")
    if status == 0:
        status, changes, err = run(["git", "status", "--porcelain"], env=env, capture=True)
    if status != 0:
        say(err.strip(), own=False)
        raise Stop(f"git cannot read {ROOT}: it is neither a checkout nor an unpacked source archive")
    if changes:
        raise Stop("the tree has changes that no commit holds; commit or stash them first")
    commit, source = the_commit(version, env, tmp)
    run_from_commit(source)
    return commit, source, True


def run_from_commit(source):
    """Stops where the code of this run, or the version it read, is not the commit's, SOURCE:
    tools/release runs from the work tree, whose change assume-unchanged or skip-worktree
    hides from git status, and every other file it reads is the commit's."""
    names = {f"tools/meses_release/{n}" for t in (ROOT, source) for n in os.listdir(f"{t}/tools/meses_release")
             if n.endswith(".py")}
    for name in sorted(names | {"tools/release", "CMakeLists.txt"}):
        ours, theirs = (os.path.join(t, name) for t in (ROOT, source))
        if not (os.path.isfile(ours) and os.path.isfile(theirs)
                and pathlib.Path(ours).read_bytes() == pathlib.Path(theirs).read_bytes()):
            raise Stop(f"{name} is not the commit's, though git status says nothing of it (assume-unchanged or"
                       " skip-worktree?): tools/release runs from this tree, so its code must be the commit's")


def changelog_epoch(source):
    """The time of the latest entry of SOURCE's CHANGELOG, read by Debian's own parser: it dates
    the release, as it dates the package preset's build, and as Debian's tools date a package."""
    try:
        with open(os.path.join(source, "CHANGELOG"), encoding="utf-8") as f:
            date = changelog.Changelog(f, max_blocks=1, strict=True).date
        when = email.utils.parsedate_to_datetime(date)
    except (OSError, ValueError, TypeError, changelog.ChangelogParseError) as e:
        raise Stop(f"CHANGELOG's latest entry has no date that can be read: {e}") from None
    # Python reads a year under 100 as one of two digits: 0026, or 26, would be 2026.
    year = re.search(r" (\d+) \d\d:", date)
    if not year or year[1] != f"{when.year:04}":
        raise Stop(f"CHANGELOG's latest entry is dated {date}, whose year Python reads as {when.year}")
    return str(int(when.timestamp()))


def the_commit(version, env, tmp):
    """HEAD's commit and its files as git archive writes them, in a repository of
    the run's own that fetched it: the checkout's configuration, attributes (a filter, an
    export-ignore) and replacements reach neither them nor the commit's name."""
    step, repo, tar = "reading the commit", os.path.join(tmp, "commit.git"), os.path.join(tmp, "src.tar")
    source = os.path.join(tmp, "source")
    run(["git", "init", "--quiet", "--bare", "--initial-branch=release", repo], step, env=env)
    run(["git", "-C", repo, "fetch", "--quiet", "--no-tags", ROOT, "HEAD:refs/heads/release"], step, env=env)
    commit = run(["git", "-C", repo, "show", "--no-patch", "--format=%H", "refs/heads/release"], step, env=env,
                 capture=True)[1].strip()
    run(["git", "-C", repo, "-c", "tar.umask=022", "archive", "--format=tar", f"--prefix=meses-{version}/",
         f"--output={tar}", "refs/heads/release"], step, env=env)
    os.mkdir(source)
    run(["tar", "-x", "-f", tar, "-C", source], step, env=env)
    return commit, os.path.join(source, f"meses-{version}")


def theirs_settings(theirs, dir_, version, env):
    """Sets in ENV the settings of DIR's buildinfo; gives its commit."""
    if not theirs.buildinfo:
        raise Stop(f"{dir_} has no buildinfo, meses-VERSION.buildinfo, or more than one, or an empty one")
    try:
        info = buildinfo.read(theirs.buildinfo)
        settings = dict(info.get_environment())
    except ValueError as e:
        raise Stop(f"the buildinfo in {dir_} cannot be read: {e}") from None
    if info.get("Version") is None:
        raise Stop(f"the buildinfo in {dir_} has no Version; this source is meses {version}", 1)
    if info.get("Version") != version:
        raise Stop(f"{dir_} is a release of meses {info.get('Version')}; this source is meses {version}", 1)
    if theirs.buildinfo_name != artifacts.buildinfo(version):
        raise Stop(f"{dir_} has its buildinfo as {theirs.buildinfo_name}, not {artifacts.buildinfo(version)}")
    epoch = settings.get("SOURCE_DATE_EPOCH", "")
    if not valid_epoch(epoch):
        raise Stop(f'the buildinfo in {dir_} has SOURCE_DATE_EPOCH "{epoch}"; it must be {EPOCH_RULE}')
    for name in (n for n in ("SOURCE_DATE_EPOCH", "MESES_MAINTAINER") if n in os.environ):
        say(f"{name} is taken from the release's buildinfo, not from the environment")
    env.update(SOURCE_DATE_EPOCH=epoch, MESES_MAINTAINER=settings.get("MESES_MAINTAINER", ""))
    return info.get("X-Git-Commit")


def maintainer_rule(env, dir_):
    """Stops where ENV's MESES_MAINTAINER breaks the rule that packaging/maintainer.cmake holds
    for the builds, which it is asked for: silence, or a failure whose first line says why."""
    # Without cmake, the check of the tools on PATH says where to find it.
    if "MESES_MAINTAINER" not in env or not shutil.which("cmake", path=env.get("PATH")):
        return
    status, out, err = run(["cmake", "-P", "packaging/maintainer.cmake"], env=env, capture=True)
    line = err.split("\n", 1)[0]
    if status and line.startswith("MESES_MAINTAINER "):
        raise Stop(line if dir_ is None else f"in the buildinfo of {dir_}, {line}")
    if status or out or err:
        raise Stop(f"packaging/maintainer.cmake gave no verdict on MESES_MAINTAINER (status {status}): "
                   f"{' '.join((out + err).split())}")


def take_lock():
    """One run at a time in a checkout.  No step inherits the descriptor, so none left behind
    holds the lock."""
    try:
        os.makedirs("build", exist_ok=True)
        fcntl.flock(os.open("build/release.lock", os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o666),
                    fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        raise Stop(f"another tools/release is running in {ROOT}; wait for it to end") from None
    except OSError as e:
        raise Stop(f"cannot take the lock of {ROOT}/build: {reason(e)}") from None


def release(version, dir_, keyring, where):
    refuse_early(dir_, where.get(dir_))
    take_lock()
    tmp = temporary_folder()
    key, theirs = os.environ.get("MESES_SIGNING_KEY"), None
    env = dict(os.environ, PATH=os.environ.get("PATH", os.defpath))
    if dir_ is not None:
        if key is not None:
            with held():
                shutil.rmtree("dist/attestation", ignore_errors=True)
        theirs = check.copy(where[dir_], os.path.join(tmp, "theirs"), dir_)
        if keyring is not None and verify.verify(theirs, where[keyring], keyring, dir_):
            raise Stop(f"the release in {dir_} is not checked, since it is not verified", 1)
        their_commit = theirs_settings(theirs, dir_, version, env)
    if key is not None:
        signing.fingerprint(key)  # its form, which needs no source
    maintainer_rule(env, dir_)
    # The key, as every file of the release, is the commit's; and the passphrase is
    # asked for once nothing else stops the run before it builds.
    commit, source, checkout = source_commit(version, tmp)
    if theirs and their_commit is None:
        raise Stop(f"the buildinfo in {dir_} has no X-Git-Commit; this source is {commit}", 1)
    if theirs and their_commit != commit:
        raise Stop(f"{dir_} is a release of commit {their_commit}, and this source is {commit}: "
                   "check out the release's commit and check it there", 1)
    if dir_ is None:
        key = signing.publisher_key(key, tmp, source)
    elif key is not None:
        key = signing.trial(key, tmp)
    tools = [shutil.which(t, path=env.get("PATH")) for t in PATH_TOOLS]
    if None in tools:
        raise Stop(f"{PATH_TOOLS[tools.index(None)]} is missing: cmake/tools.txt names its Debian package")
    if not valid_epoch(env.setdefault("SOURCE_DATE_EPOCH", changelog_epoch(source))):
        raise Stop(f"the date of CHANGELOG's latest entry, {env['SOURCE_DATE_EPOCH']}, is not {EPOCH_RULE}; "
                   "set SOURCE_DATE_EPOCH")
    # The builds' temporary folder is the run's, so that what an ended step
    # leaves there goes with it.
    env = dict({k: v for k, v in env.items() if k in PASSED or k.startswith("LC_")}, TMPDIR=os.path.join(tmp, "tmp"))
    os.mkdir(env["TMPDIR"])
    packages_of(tools, env)
    names, records = build(version, env, source, checkout, tmp)
    names.append(buildinfo_of(records, names, tools, env, version=version, commit=commit))
    sums = run(["sha256sum", "--"] + sorted(names), "writing dist/SHA256SUMS", env=c_env(env), cwd="dist",
               capture=True)[1]
    put("dist/SHA256SUMS", sums.encode())
    for line in sums.splitlines():
        say(line, own=False)
    # A rebuilder's key signs the attestation, never the publisher's repository.
    repository.of_release("dist", names, key if dir_ is None else None, env, tmp, again=dir_ is not None)
    if dir_ is None:
        signing.sign_release("dist", key, tmp)
        say(f"the release of {commit} is in dist/")
        return 0
    apt = repository.check(theirs, dir_, keyring and theirs.keyring, tmp)
    return check.attest(check.compare(theirs, names, version, dir_, env, apt), theirs, key, dir_, checkout, tmp)


def build(version, env, source, checkout, tmp):
    """dist/ anew, the source archive of the commit's files in SOURCE in a checkout, and each
    artifact; gives names and records.  In a checkout each workflow builds the source archive,
    unpacked in build/release, so that nothing but the commit reaches an artifact: neither a
    change that git does not see nor a setting of git's."""
    with held():
        anew("dist")
        shutil.rmtree("build/release", ignore_errors=True)
        os.makedirs("build/release")
    names = [artifacts.source_archive(version)] * checkout
    tree = ROOT
    if checkout:
        tree = os.path.join(ROOT, "build", "release", f"meses-{version}")
        source_archive(f"dist/{names[0]}", env, source, tmp)
        run(["tar", "-x", "-f", f"dist/{names[0]}", "-C", "build/release"], "unpacking the source archive", env=env)
    names += apt_source(version, tree, env, tmp)
    made = dict(artifacts.built(version))
    with held():
        for preset in ["source", *made]:
            shutil.rmtree(f"{tree}/build/{preset}", ignore_errors=True)
        for preset in made:
            at_end(lambda p=preset: stop_wine(f"{tree}/build/{p}", env))
    cpus = len(os.sched_getaffinity(0))
    # The longest first, so that on few cores the others fill in beside them: the tests of the
    # source tree, which fail the release whatever it builds, then windows's, which start Wine.
    # The source tests, each in a folder of its own, run as many at once as there are CPUs: one
    # after another they would end well after every build.
    presets = {f"the {p} workflow": p for p in ["source", *sorted(made, key=lambda p: p != "windows")]}
    envs = {"source": dict(env, CTEST_PARALLEL_LEVEL=str(cpus))}
    jobs = [(step, ["cmake", "-E", "chdir", tree, "cmake", "--workflow", "--preset", p], envs.get(p, env),
             f"build/release/{p}.log") for step, p in presets.items()]

    def done(step, left):
        name = made.get(presets[step])
        if name:
            copy(os.path.relpath(f"{tree}/build/{presets[step]}/{name}"), f"dist/{name}")
        say(f"{f'{name} made' if name else 'the tests of the source tree passed'}, {left or 'none'} to go")

    side_by_side(jobs, cpus, done)
    records = [json.loads(pathlib.Path(f"{tree}/build/{p}/build-record.json").read_text()) for p in made]
    return names + list(made.values()), records


def source_archive(output, env, source, tmp):
    """OUTPUT, the source archive of the commit's files in SOURCE, packed by their own script."""
    made = os.path.join(tmp, "src.tar.gz")
    run(["cmake", "-D", f"output={made}", "-D", f"dir={os.path.dirname(source)}", "-P",
         f"{source}/packaging/package.cmake"], "making the source archive", env=env)
    copy(made, output)


def apt_source(version, tree, env, tmp):
    """[NAME], the package that gives apt the release's repository and key, and the next key
    where TREE announces one, made of TREE into dist/NAME where TREE publishes both, or [],
    having said why not."""
    name, why = artifacts.apt_source(version, tree)
    if name is None:
        say(f"no {artifacts.APT_SOURCE} package, which would give apt the release's repository and key: {why}")
        return []
    signing.published(tmp, tree, signing.NEXT)
    out = os.path.join(tmp, artifacts.APT_SOURCE)
    os.mkdir(out)
    run(["cmake", "-D", f"apt_source={tree}", "-D", f"output={out}", "-P", f"{tree}/packaging/package.cmake"],
        f"making {name}", env=env)
    copy(os.path.join(out, name), f"dist/{name}")
    say(f"{name} made")
    return [name]


def anew(folder):
    """FOLDER made anew, 755 whatever the umask, as what it holds is served: emptied where it
    is a folder, or a link to one, which may be a mount point that only its own file system
    removes."""
    try:
        if os.path.isdir(folder):
            for entry in os.scandir(folder):
                if entry.is_dir(follow_symlinks=False):
                    shutil.rmtree(entry.path)
                else:
                    os.remove(entry.path)
        else:
            with contextlib.suppress(FileNotFoundError):
                os.remove(folder)
            os.mkdir(folder)
        os.chmod(folder, 0o755)
    except OSError as e:
        raise Stop(f"cannot make {folder}/ anew: {reason(e)}") from None


def stop_wine(folder, env):
    """Stops the wineserver of the tests of the build in FOLDER, which leaves their session to outlive them."""
    record = json.loads(pathlib.Path(f"{folder}/build-record.json").read_text())
    if record.get("wineserver") and any(a.startswith("WINEPREFIX=/") and os.path.isdir(a[11:])
                                        for a in record["wine_env"]):
        run(record["wine_env"] + ["sh", f"{ROOT}/tools/wine-stop.sh", record["wineserver"]],
            env=env, capture=True, timeout=20)


def c_env(env):
    """ENV in the C locale, for the tools whose output is read."""
    return dict({k: v for k, v in env.items() if k != "LANGUAGE" and not k.startswith("LC_")}, LC_ALL="C")


def packages_of(paths, env):
    """The Debian package of each of PATHS, (name, architecture, version).  dpkg knows a
    file by its package's path, /bin/tar or /usr/bin/tar with /usr merged, or a link's."""
    forms = {}
    for path in paths:
        for p in {os.path.abspath(path), os.path.realpath(path)}:
            for form in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
                forms.setdefault(form, set()).add(path)
    owners, known = set(), set()
    status, out, err = run(["dpkg-query", "-S", "--"] + sorted(forms), env=c_env(env), capture=True)
    if status not in (0, 1):  # 1: some are in no package
        raise Stop(f"dpkg-query -S failed (status {status}): {err.strip()}")
    for packages, _, path in (line.partition(": ") for line in out.splitlines()):
        if path in forms and "diversion " not in packages:
            owners.update(p.strip() for p in packages.split(","))
            known |= forms[path]
    if set(paths) - known:
        say("these files that shape the release are in no Debian package, so its buildinfo could not say what made it:")
        for path in sorted(set(paths) - known):
            say(f"  {path}", own=False)
        raise Stop("install them from Debian, or put Debian's first on PATH")
    out = run(["dpkg-query", "-W", "-f=${Package} ${Architecture} ${Version}\n", "--"] + sorted(owners),
              "asking dpkg for the packages' versions", env=c_env(env), capture=True)[1]
    return sorted({tuple(line.split(" ")) for line in out.splitlines()})


def used_by(record, env):
    """What a build read, and its programs: compiler, depfile, link map, packaging tools, CMake."""
    cxx = record["compiler"]
    programs = [cxx] + record["tools"] + record["packaging_tools"]
    for name in ("cc1plus", "collect2", "as", "ld"):
        path = run([cxx, f"-print-prog-name={name}"], env=c_env(env), capture=True)[1].strip()
        programs.append(shutil.which(path, path=env.get("PATH")) or path)
    # make's syntax: blanks split names, "\\ " is a blank in one and "$$" a
    # "$"; a backslash at the end joins lines; the object comes first.
    depfile = pathlib.Path(record["object"] + ".d").read_text(errors="surrogateescape")
    words = re.findall(r"(?:\\.|[^\s\\])+", depfile.replace("\\\n", " ").replace("$$", "$"))
    headers = [re.sub(r"\\(.)", r"\1", w) for w in words[1:]]
    loaded = re.findall(r"^LOAD (.*?)\s*$", pathlib.Path(record["link_map"]).read_text(errors="surrogateescape"), re.M)
    return programs + [record["cmake"]] + record["cmake_modules"] + headers + loaded, programs


def buildinfo_of(records, names, tools, env, **fields):
    """Writes the buildinfo of NAMES: each file but the source's by its package, and the
    libraries of the programs but CMake's, which fetch, unpack and draw for a release."""
    used, programs = list(tools), [t for t in tools if not t.endswith("/cmake")]
    for record in records:
        u, p = used_by(record, env)
        used, programs = used + u, programs + p
    for program in sorted(set(programs)):
        used += re.findall(r"(?:=> |^\s*)(/\S*) \(", run(["ldd", program], env=c_env(env), capture=True)[1], re.M)
    used = sorted({p for p in used if p.startswith("/") and not os.path.realpath(p).startswith(ROOT + "/")})
    maintainers = {r["maintainer"] for r in records if r.get("maintainer") is not None}
    if len(maintainers) != 1:
        raise Stop(f"the builds of the Debian packages name {len(maintainers)} maintainers, not one")
    # The Debian that builds it; testing has no VERSION_ID.
    system = platform.freedesktop_os_release()
    distribution = " ".join([system.get("ID", "unknown")] + [system[k] for k in ("VERSION_ID",) if k in system]
                            + [f"({system[k]})" for k in ("VERSION_CODENAME",) if system.get(k)])
    origin = run(["dpkg-vendor", "--query", "Vendor"], "asking dpkg-vendor for the vendor", capture=True)[1].strip()
    name = artifacts.buildinfo(fields["version"])
    try:
        buildinfo.write(f"dist/{name}", artifacts=[f"dist/{n}" for n in names], origin=origin, arch="amd64",
                        distribution=distribution, packages=packages_of(used, env),
                        epoch=env["SOURCE_DATE_EPOCH"], maintainer=maintainers.pop(), **fields)
    except buildinfo.Refused as e:
        raise Stop(f"could not write dist/{name}: {e}") from None
    return name

