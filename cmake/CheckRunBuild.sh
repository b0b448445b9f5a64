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
import importlib.util
import os
import re
import subprocess
import sys

source, build = sys.argv[1], os.path.realpath(sys.argv[2])
checker = importlib.util.spec_from_file_location("file_calls", os.path.join(source, "scripts", "check-file-calls.py"))
file_calls = importlib.util.module_from_spec(checker)
checker.loader.exec_module(file_calls)
tests = tuple(os.path.join(source, top) + "/" for top in ("tests", "fuzz", "bench"))
refused = []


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
for path, why in file_calls.held_code(programs, source, ("tests", "fuzz", "bench"), build):
    refused.append("%s %s" % (os.path.relpath(path, build), why))
service = file_calls.service_programs(build)
for path, why in file_calls.held_code(service, source, build=build):
    refused.append("%s (the service) %s" % (os.path.relpath(path, build), why))
if refused:
    print("CheckRunBuild: run.sh's build holds the tests' code (or the service the peers'):\n  " +
          "\n  ".join(sorted(set(refused))), file=sys.stderr)
    sys.exit(1)
print("CheckRunBuild: %d objects, their links and programs hold nothing of tests/, fuzz/, bench/ or GoogleTest, "
      "the service's %d programs and libraries nothing of peers/ either" % (depfiles, len(service)))
EOF
