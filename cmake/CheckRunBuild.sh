#!/bin/sh
# Checks what run.sh's own build (tests off) made of the sources, after the
# build: configure's check reads the targets, this reads what the compiler
# and the linker were given and made, so no way of naming the tests' code
# gets past it.
#
#     CheckRunBuild.sh BUILD_DIR
#
# Refused: a source or header below tests/, fuzz/ or bench/ that an object
# was compiled from (the compiler's dependency files, *.o.d: an include
# path into tests/, #include "../tests/...", a source from there), a link
# command (link.txt) that names a file there or GoogleTest, a program or
# library that needs GoogleTest or holds its code (testing::), and one whose
# debug information names a file there or of GoogleTest (however it got
# in: an include, a whole archive, a link feature), or cannot tell (none,
# a file of the tree that does not exist, a unit compiled outside the tree
# and the build); the service's programs (TOL_SERVICE_TARGETS) and the
# libraries of the build they need hold nothing of peers/ either.
build=${1:?usage: CheckRunBuild.sh BUILD_DIR}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
exec python3 - "$source_dir" "$build" <<'EOF'
import os
import re
import subprocess
import sys

source, build = sys.argv[1], os.path.realpath(sys.argv[2])
sys.path.insert(0, os.path.join(source, "scripts"))
import debuglines  # noqa: E402
tests = tuple(os.path.join(source, top) + "/" for top in ("tests", "fuzz", "bench"))
refused = []


def run(command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout


def line_tables(path):
    """(every file the line tables of `path`'s debug information name, the
    folders its units were compiled in) (DWARF 4 and 5; the folders from 5
    only), or (None, None) when it has none."""
    found = debuglines.units(path)
    if found is None:
        return None, None
    return ({f for _, _, files in found for f in files},
            {folder for _, folder, _ in found if folder is not None})


# The names a compiler gives code of no file.
PSEUDO_FILES = ("<built-in>", "<artificial>", "<command-line>")


def held_code(paths, tops):
    """What the programs at `paths` hold that they must not: a file their
    debug information names below one of the tree's `tops` or of
    GoogleTest; or what keeps it from telling: no debug information, a file
    of this tree that does not exist, a unit compiled in a folder outside
    the tree and the build (a compiler cache's object of another tree names
    that tree's files). [(program, why)]."""
    roots = {os.path.abspath(source), os.path.realpath(source)}
    builds = roots | {build}
    out = []
    for path in paths:
        files, compiled_in = line_tables(path)
        if files is None:
            out.append((path, "has no debug information: what it holds cannot be told"))
            continue
        for folder in sorted(compiled_in):
            real = os.path.realpath(folder)
            if not any(real == b or real.startswith(b + os.sep) for b in builds):
                out.append((path, "was compiled in %s, outside this tree and its build (a compiler cache's "
                            "object of another tree?): what it holds cannot be told" % folder))
        for f in sorted(files):
            real = os.path.realpath(f)
            if any(real.startswith(os.path.join(r, top) + os.sep) or f.startswith(os.path.join(r, top) + os.sep)
                   for r in roots for top in tops) or re.search(r"/(?:gtest|gmock|googletest|googlemock)/", f):
                out.append((path, "holds code of %s" % f))
            elif any(real.startswith(r + os.sep) for r in roots) and not os.path.exists(real) and \
                    os.path.basename(f) not in PSEUDO_FILES:
                out.append((path, "names %s, which does not exist: what it holds cannot be told" % f))
    return out


def service_programs():
    """The service's programs (TOL_SERVICE_TARGETS of the build's cache) and
    every shared library of the build they need."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^TOL_SERVICE_TARGETS:INTERNAL=(.*)$", f.read(), re.M)
    if m is None:
        sys.exit("CheckRunBuild: %s names no TOL_SERVICE_TARGETS (not configured from this tree?)" % build)
    libraries = {}
    for folder, dirs, names in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in names:
            if re.match(r"lib.*\.so(?:\.[\d.]+)?$", name):
                libraries.setdefault(name, os.path.join(folder, name))
    queue, found = [], []
    for target in m.group(1).split(";"):
        path = os.path.join(build, "bin", target)
        if not os.path.isfile(path):
            sys.exit("CheckRunBuild: %s is not built (%s)" % (target, path))
        queue.append(path)
    while queue:
        path = os.path.realpath(queue.pop(0))
        if path in found:
            continue
        found.append(path)
        for needed in re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", "-W", path])):
            if needed in libraries:
                queue.append(libraries[needed])
    return found


def ours(path, base):
    path = os.path.realpath(os.path.join(base, path))
    return path if path.startswith(tests) else None


depfiles = 0
for folder, dirs, names in os.walk(build):
    for name in names:
        path = os.path.join(folder, name)
        if name.endswith(".o.d"):
            depfiles += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                words = f.read().replace("\\\n", " ").split()
            for word in words:
                if not word.endswith(":"):
                    hit = ours(word, build)
                    if hit:
                        refused.append("%s was compiled from %s" % (os.path.relpath(path[:-2], build), hit))
        elif name == "link.txt":
            with open(path) as f:
                words = f.read().split()
            # Makefiles link from the target's folder of the build tree.
            base = os.path.dirname(os.path.dirname(folder))
            for word in words:
                for part in re.split(r"[,=]", word):
                    hit = ours(part, base) if part and not part.startswith("-") else None
                    if hit or re.search(r"gtest|gmock", part):
                        refused.append("%s links %s" % (os.path.relpath(path, build), hit or part))
if depfiles == 0:
    sys.exit("CheckRunBuild: no dependency files (*.o.d) in %s: not built by run.sh?" % build)
programs = []
for sub in ("bin", "lib"):
    folder = os.path.join(build, sub)
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        path = os.path.join(folder, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        programs.append(path)
        needed = subprocess.run(["readelf", "-d", "-W", path], stdout=subprocess.PIPE, universal_newlines=True).stdout
        for lib in re.findall(r"\(NEEDED\).*\[(.*)\]", needed):
            if re.search(r"gtest|gmock", lib):
                refused.append("%s needs %s" % (os.path.relpath(path, build), lib))
        symbols = subprocess.run(["nm", "-A", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                 universal_newlines=True).stdout
        if re.search(r" _ZN(?:K)?7testing", symbols):
            refused.append("%s holds GoogleTest's code (testing::)" % os.path.relpath(path, build))
# What the programs hold, as their debug information names it.
for path, why in held_code(programs, ("tests", "fuzz", "bench")):
    refused.append("%s %s" % (os.path.relpath(path, build), why))
service = service_programs()
for path, why in held_code(service, ("tests", "fuzz", "bench", "peers")):
    refused.append("%s (the service) %s" % (os.path.relpath(path, build), why))
if refused:
    print("CheckRunBuild: run.sh's build holds the tests' code (or the service the peers'):\n  " +
          "\n  ".join(sorted(set(refused))), file=sys.stderr)
    sys.exit(1)
print("CheckRunBuild: %d objects, their links and programs hold nothing of tests/, fuzz/, bench/ or GoogleTest, "
      "the service's %d programs and libraries nothing of peers/ either" % (depfiles, len(service)))
EOF
