#!/usr/bin/env python3
"""Holds what the service's objects import against scripts/imports.txt.

The objects are those linked into the service's programs (TOL_SERVICE_TARGETS
of the build's cache) and into the libraries of the build they link, as the
build's link commands (link.txt) name them. An import is an undefined symbol
of one of them that none of them defines. Each is looked up, demangled, in
the table:

- restricted: imports that change files (or run programs, or reach past
  the import table: syscall, dlsym, ...), each allowed only in the units
  listed under it: the sources (or headers) of the tree that hold the
  reference, as the debug information places it, or the object when it
  cannot (a reference from data);
- harmless: allowed anywhere.

A restricted entry also holds for what one object refers to that another
defines; the tree's own functions that change a file named by a path they
are given are entries of the `own:` part, held the same way; such a
reference that no entry names is not looked up; such a function must be
compiled alone, not in a unity batch, where the calls of the sources
beside it would be no references. A restricted entry wins over a harmless
one. Refused: an import the table does not know, a restricted one outside
its units, an allowance no unit uses any longer, an own entry that names
nothing the objects define, a function the table names defined in a unity
batch; an object no compile command of the build makes; in every source
compiled for the objects, wherever it lies (the build's own, generated,
included), and in the headers of the tree and the build it read, a line
directive (#line) and inline assembly (asm, __asm__; a compiled source
that is no C or C++ is assembly), unless the restricted entry `asm` lists
that file; and a unit of the service's
programs and libraries whose line table names a file its compiler did not
read for it (a line directive, also one gone from the source since).

    scripts/check-imports.py BUILD_DIR     check; exit status 1 names what is refused
    scripts/check-imports.py --self-test   the check's own test (needs cc and c++)
"""

import functools
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import debuglines

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TABLE = os.path.join(ROOT, "scripts", "imports.txt")
# Restricted whatever the table's harmless part says.
ALWAYS_RESTRICTED = {"syscall", "dlopen", "dlmopen", "dlsym", "dlvsym"}
ASM = re.compile(r"\b(?:asm|__asm|__asm__)\b")
# A line directive makes the debug information name another file or line.
LINE = re.compile(r"^[ \t]*#[ \t]*(?:line\b|\d)", re.M)
C_SOURCES = (".c", ".cc", ".cpp", ".cxx", ".C")
# The names a compiler gives code of no file.
PSEUDO_FILES = ("<built-in>", "<artificial>", "<command-line>")
# Every unit names the same headers again.
realpath = functools.lru_cache(maxsize=None)(os.path.realpath)


def run(command, **kw):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, universal_newlines=True, **kw).stdout


class Table:
    """scripts/imports.txt: `restricted:` then entries, each followed by its
    units indented; `own:` the same for what the tree defines (restricted
    entries that must each name something the objects define);
    `harmless:` then entries. `*` matches anything."""

    def __init__(self, text, name="imports.txt"):
        self.restricted, self.own, self.harmless = [], [], []
        part = None
        for number, line in enumerate(text.splitlines(), 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line in ("restricted:", "own:", "harmless:"):
                part = line[:-1]
            elif line[0].isspace():
                if part not in ("restricted", "own") or not self.restricted:
                    raise SystemExit("%s:%d: a unit outside a restricted entry" % (name, number))
                self.restricted[-1][2].append(line.strip())
            elif part is None:
                raise SystemExit("%s:%d: an entry before restricted:, own: or harmless:" % (name, number))
            else:
                entry = (line.strip(), re.compile(".*".join(map(re.escape, line.strip().split("*"))) + r"\Z"), [])
                (self.harmless if part == "harmless" else self.restricted).append(entry)
                if part == "own":
                    self.own.append(entry)

    def restriction(self, name):
        """The restricted entries `name` matches (none: allowed nowhere),
        "harmless", or None when the table does not know it."""
        entries = [e for e in self.restricted if e[1].match(name)]
        if entries:
            return entries
        if name in ALWAYS_RESTRICTED:
            return []
        if any(e[1].match(name) for e in self.harmless):
            return "harmless"
        return None


def link_inputs(build):
    """{output file: (objects, libraries of the build)} from each link.txt
    of `build` (Makefiles link from the target's folder)."""
    outputs = {}
    for folder, dirs, names in os.walk(build):
        if "link.txt" not in names:
            continue
        base = os.path.dirname(os.path.dirname(folder))
        with open(os.path.join(folder, "link.txt")) as f:
            commands = [shlex.split(line) for line in f if line.strip()]
        for words in commands:
            if "-o" in words:
                output = words[words.index("-o") + 1]
            elif len(words) > 2 and os.path.basename(words[0]).endswith("ar"):
                output = words[2]
            else:
                continue
            files = [os.path.realpath(os.path.join(base, w)) for w in words if not w.startswith("-")]
            outputs[os.path.realpath(os.path.join(base, output))] = (
                [f for f in files if f.endswith(".o")],
                [f for f in files if re.search(r"\.(?:a|so(?:\.[\d.]+)?)$", f) and f.startswith(build + os.sep)])
    return outputs


def service_objects(build):
    """The objects of the service's programs and of the build's libraries
    they link, and those programs and libraries."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^TOL_SERVICE_TARGETS:INTERNAL=(.*)$", f.read(), re.M)
    if m is None:
        raise SystemExit("check-imports: %s names no TOL_SERVICE_TARGETS (not configured from this tree?)" % build)
    outputs = link_inputs(build)
    queue = [os.path.realpath(os.path.join(build, "bin", t)) for t in m.group(1).split(";")]
    seen, objects = set(), []
    while queue:
        output = queue.pop(0)
        if output in seen:
            continue
        seen.add(output)
        if output not in outputs:
            raise SystemExit("check-imports: no link command of %s makes %s (not built?)" % (build, output))
        found, libraries = outputs[output]
        objects += [o for o in found if o not in objects]
        queue += libraries
        # A library of the build it needs that its link did not name as a
        # file (-l) would go unread.
        for needed in re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", "-W", output])
                                 if not output.endswith(".a") else ""):
            path = os.path.join(build, "lib", needed)
            if os.path.exists(path) and os.path.realpath(path) not in seen | set(queue):
                raise SystemExit("check-imports: %s needs %s, which its link command does not name" % (output, path))
    for o in objects:
        if not os.path.isfile(o):
            raise SystemExit("check-imports: %s is not built" % o)
    return objects, sorted(seen)


def imports(objects):
    """{object: {symbol}} three times: what each object needs that no object
    defines, what it needs that another object defines, and the functions
    it defines (not weak); and every symbol the objects define."""
    defined, undefined, functions = set(), {o: set() for o in objects}, {o: set() for o in objects}
    anything = set()
    for line in run(["nm", "-A", "-P", "--defined-only"] + objects).splitlines():
        fields = line.split()
        anything.add(fields[1])
        if fields[2] in "ABCDGRSTVWiu":
            defined.add(fields[1])
        if fields[2] == "T":
            functions[fields[0][:-1]].add(fields[1])
    for line in run(["nm", "-A", "-P", "-u"] + objects).splitlines():
        path, symbol = line.split()[:2]
        undefined[path[:-1]].add(symbol.split("@")[0])
    return ({o: symbols - defined for o, symbols in undefined.items()},
            {o: symbols & defined for o, symbols in undefined.items()}, functions, anything)


def demangled(names):
    names = sorted(names)
    out = run(["c++filt"], input="\n".join(names) + "\n").splitlines() if names else []
    return dict(zip(names, out))


def placed(obj, symbols, root, build):
    """{symbol: {unit}}: where `obj` refers to each of `symbols`: the
    innermost source or header of `root` that the debug information names
    for the code that refers to it (inlined calls followed outwards). A
    reference from a function or datum the compiler gave a section of its
    own (a template's instance, a vtable) that names no file of `root` is
    placed where that function or datum is referred to in turn; what is
    still unplaced is the object's."""
    if not symbols:
        return {}
    # The relocations of every section but the debug information's.
    sections = sorted({s for s in re.findall(r"\] \.rela?(\.\S+)", run(["readelf", "-S", "-W", obj]))
                       if not s.startswith(".debug")})
    refs, section = {}, None
    for line in run(["objdump", "-r"] + [a for s in sections for a in ("-j", s)] + [obj]).splitlines():
        m = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:$", line)
        if m:
            section = m.group(1)
            continue
        m = re.match(r"([0-9a-f]+) R_\S+\s+(.*?)(?:[-+]0x[0-9a-f]+)?$", line)
        if m and section:
            refs.setdefault(m.group(2), []).append((section, int(m.group(1), 16)))
    lines = {}

    def files(section, offsets):
        """{offset: [file of each frame, innermost first]} of code."""
        out = run(["addr2line", "-a", "-i", "-e", obj, "-j", section], input="".join("%#x\n" % o for o in offsets))
        frames = re.split(r"(?m)^0x[0-9a-f]+\n", out)[1:]
        return {o: [os.path.realpath(re.sub(r":[\d?]+(?: \(discriminator \d+\))?$", "", f)) for f in fr.splitlines()]
                for o, fr in zip(offsets, frames)}

    def units_of(symbol, seen):
        sites = refs.get(symbol, [])
        code = {}
        for section, offset in sites:
            if section.startswith(".text") and (section, offset) not in lines:
                code.setdefault(section, []).append(offset)
        for section, offsets in code.items():
            for offset, found in files(section, offsets).items():
                lines[section, offset] = found
        out = set()
        for section, offset in sites:
            inside = [f for f in lines.get((section, offset), [])
                      if f.startswith(root + os.sep) and not f.startswith(build + os.sep)]
            holder = section[section.find("._Z") + 1:] if "._Z" in section else None
            if inside:
                out.add(os.path.relpath(inside[0], root))
            elif holder and holder not in seen and refs.get(holder):
                out |= units_of(holder, seen | {holder})
            else:
                out.add(os.path.relpath(obj, build))
        return out

    return {s: units_of(s, {s}) for s in symbols}


def compiled(build, objects):
    """{source compiled for one of the objects: every file the compiler read
    for it (the compiler's dependency file, the source among them)}, as
    compile_commands.json and the dependency files of the build say; and
    the objects no command there makes with a dependency file."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    sources, made = {}, set()
    for c in commands:
        words = shlex.split(c["command"]) if "command" in c else c["arguments"]
        obj = os.path.realpath(os.path.join(c["directory"], words[words.index("-o") + 1]))
        if obj not in objects or not os.path.exists(obj + ".d"):
            continue
        made.add(obj)
        source = realpath(os.path.join(c["directory"], c["file"]))
        with open(obj + ".d", encoding="utf-8", errors="replace") as f:
            read = {realpath(os.path.join(c["directory"], w))
                    for w in f.read().replace("\\\n", " ").split() if not w.endswith(":")}
        sources.setdefault(source, {source}).update(read)
    return sources, sorted(set(objects) - made)


def spoofed(outputs, sources, root, build):
    """What the line tables of `outputs` name that their units' compilers
    did not read for them (lines to print): a unit that names a file of
    `root` or `build` is matched to its source by the first file of its
    table (DWARF 5), and each file it names must be one its compiler read
    for that source. A unit that names no file of either (a library's) is
    not looked at."""
    refused = []
    for output in outputs:
        if output.endswith(".a"):
            continue
        name = os.path.relpath(output, build)
        found = debuglines.units(output)
        if found is None:
            refused.append("%s: no debug information: where its code came from cannot be told" % name)
            continue
        for version, _, files in found:
            real = [realpath(f) for f in files if os.path.basename(f) not in PSEUDO_FILES]
            if not any(f.startswith(root + os.sep) or f.startswith(build + os.sep) for f in real):
                continue
            if version < 5:
                refused.append("%s: a unit of DWARF %d, whose source cannot be told" % (name, version))
                continue
            read = sources.get(real[0])
            if read is None:
                refused.append("%s: a unit compiled from %s, which no compile command of its objects names"
                               % (name, real[0]))
                continue
            refused += ["%s: the unit compiled from %s names %s, which its compiler did not read for it "
                        "(a line directive?)" % (name, os.path.relpath(real[0], root), f)
                        for f in sorted(set(real) - read)]
    return refused


def check(objects, outputs, table, root, build):
    """What is refused (lines to print), the number of imports and that of
    references between the objects a restricted entry names. `outputs`:
    the programs and libraries linked from `objects`."""
    found, between, functions, anything = imports(objects)
    readable = demangled(set().union(*found.values(), *between.values(), anything))
    sources, uncompiled = compiled(build, set(objects))
    refused = ["%s: made by no command of compile_commands.json with a dependency file: what it was compiled "
               "from cannot be read"
               % os.path.relpath(o, build) for o in uncompiled]
    refused += spoofed(outputs, sources, root, build)
    used, count, inside, restricted = set(), 0, 0, {}
    # An own entry stands for something the tree defines: one that names
    # nothing (renamed, removed) would hold no caller of the new name.
    names = set(readable.values())
    refused += ["scripts/imports.txt: %s names nothing the objects define (renamed or removed?)" % entry
                for entry, pattern, _ in table.own if not any(pattern.match(n) for n in names)]
    # A function of the tree that a restricted entry names is compiled
    # alone: a call from a source compiled with it in one object (a unity
    # batch) is no reference between objects and would go unseen.
    for obj in objects:
        if os.path.basename(obj).startswith("unity_"):
            refused += ["%s: %s: held to its callers, but defined in a batch of sources compiled as one object; "
                        "compile its source alone (cmake/UnitySkip.cmake)" % (os.path.relpath(obj, build), name)
                        for name in sorted(readable.get(f, f) for f in functions[obj])
                        if any(e[1].match(name) for e in table.restricted)]
    for obj in objects:
        restricted[obj] = {}
        for symbol in sorted(found[obj]):
            count += 1
            name = readable.get(symbol, symbol)
            entries = table.restriction(name)
            if entries is None:
                refused.append("%s: %s: an import scripts/imports.txt does not know"
                               % (os.path.relpath(obj, build), name))
            elif entries != "harmless":
                restricted[obj][symbol] = (name, entries)
        # The tree's own code, held only where a restricted entry names it.
        for symbol in sorted(between[obj]):
            name = readable.get(symbol, symbol)
            entries = [e for e in table.restricted if e[1].match(name)]
            if entries:
                inside += 1
                restricted[obj][symbol] = (name, entries)
    # Placing a reference reads the debug information: three objects at a time.
    with ThreadPoolExecutor(3) as pool:
        places = pool.map(lambda o: placed(o, set(restricted[o]), root, build), objects)
    for obj, units_of in zip(objects, places):
        for symbol, units in sorted(units_of.items()):
            name, entries = restricted[obj][symbol]
            for unit in sorted(units):
                allowing = [e for e in entries if unit in e[2]]
                used |= {(e[0], unit) for e in allowing}
                if not allowing:
                    refused.append("%s: %s: restricted, not allowed in %s" % (os.path.relpath(obj, build), name, unit))
    # Every source compiled, wherever it lies, and the headers of the tree
    # and the build it read.
    texts = set(sources) | {f for read in sources.values() for f in read
                            if f.startswith(root + os.sep) or f.startswith(build + os.sep)}
    for path in sorted(texts):
        unit = os.path.relpath(path, root)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            refused.append("%s: compiled for the objects, but cannot be read: %s" % (unit, e.strerror))
            continue
        if LINE.search(text):
            refused.append("%s: #line: a line directive, which would place what follows elsewhere" % unit)
        # A compiled source that is no C or C++ is assembly.
        if not ASM.search(text) and (path not in sources or path.endswith(C_SOURCES)):
            continue
        allowing = [e for e in table.restricted if e[0] == "asm" and unit in e[2]]
        used |= {("asm", unit) for _ in allowing}
        if not allowing:
            refused.append("%s: asm: inline assembly, not allowed in %s" % (unit, unit))
    for entry, _, units in table.restricted:
        refused += ["scripts/imports.txt: %s is allowed in %s, which no longer uses it" % (entry, u)
                    for u in units if (entry, u) not in used]
    return refused, count, inside


def main(build):
    started = os.times().elapsed
    build = os.path.realpath(build)
    objects, outputs = service_objects(build)
    with open(TABLE) as f:
        table = Table(f.read())
    refused, count, inside = check(objects, outputs, table, ROOT, build)
    for line in refused:
        print("check-imports: " + line, file=sys.stderr)
    print("check-imports: %d objects, %d imports, %d restricted references between them, %d refused (%.1f s)"
          % (len(objects), count, inside, len(refused), os.times().elapsed - started), file=sys.stderr)
    return 1 if refused else 0


# --- The check's own test ----------------------------------------------------

# (file, its text, what the check must refuse: a part of each line, none
# when it must pass). Files below build/ stand for sources the build made;
# @ROOT@ is the folder of the fixtures.
FIXTURES = [
    ("a/Changes.c", "#include <unistd.h>\nint f(void) { return unlink(\"x\"); }\n",
     ["Changes.c.o: unlink: restricted, not allowed in a/Changes.c"]),
    ("a/Allowed.c", "#include <unistd.h>\nint f(void) { return unlink(\"x\"); }\n", []),
    ("a/Raw.c", "#include <unistd.h>\n#include <sys/syscall.h>\nlong f(void) { return syscall(SYS_unlink, \"x\"); }\n",
     ["Raw.c.o: syscall: restricted, not allowed in a/Raw.c"]),
    ("a/Lookup.c", "#include <dlfcn.h>\nvoid *f(void) { return dlsym(RTLD_DEFAULT, \"unlink\"); }\n",
     ["Lookup.c.o: dlsym: restricted, not allowed in a/Lookup.c"]),
    ("a/Unknown.c", "int tol_unknown_import(void);\nint f(void) { return tol_unknown_import(); }\n",
     ["Unknown.c.o: tol_unknown_import: an import scripts/imports.txt does not know"]),
    ("a/Pointer.c", "#include <stdio.h>\nint (*const h)(const char *) = remove;\n",
     ["Pointer.c.o: remove: restricted, not allowed in Pointer.c.o"]),
    ("a/Assembly.c", "int f(void) { __asm__ volatile(\"nop\"); return 0; }\n",
     ["a/Assembly.c: asm: inline assembly, not allowed in a/Assembly.c"]),
    ("a/Line.c", "#line 1 \"a/Other.c\"\nint f(void) { return 0; }\n",
     ["a/Line.c: #line: a line directive", "a/Other.c, which its compiler did not read"]),
    # A generated source that places its call in a unit allowed to make it,
    # and one with inline assembly.
    ("build/gen/Placed.c", "#include <unistd.h>\nint placed(void) { return 1; }\n"
     "#line 1 \"@ROOT@/a/Allowed.c\"\nint f(void) { return unlink(\"x\"); }\n",
     ["build/gen/Placed.c: #line: a line directive", "a/Allowed.c, which its compiler did not read"]),
    ("build/gen/Inline.c", "int f(void) { __asm__ volatile(\"nop\"); return 0; }\n",
     ["build/gen/Inline.c: asm: inline assembly, not allowed in build/gen/Inline.c"]),
    ("build/gen/Bare.S", "\t.section .note.GNU-stack,\"\",@progbits\n\t.text\n\t.globl f\nf:\n\tret\n",
     ["build/gen/Bare.S: asm: inline assembly, not allowed in build/gen/Bare.S"]),
    ("a/Stream.cpp", "#include <fstream>\nvoid f() { std::ofstream out(\"x\"); out << 1; }\n",
     ["Stream.cpp.o: std::basic_filebuf<char, std::char_traits<char> >::open(char const*, std::_Ios_Openmode): "
      "restricted, not allowed in a/Stream.cpp",
      "Stream.cpp.o: std::basic_ofstream<char, std::char_traits<char> >::~basic_ofstream(): restricted"]),
    ("a/Harmless.cpp", "#include <cstring>\n#include <string>\nextern \"C\" int g();\n"
     "std::string f(const char *s) { return std::string(s, strlen(s)) + std::to_string(g()); }\n", []),
    ("a/Defines.c", "int g(void) { return 1; }\n", []),
    # A function of the tree that writes by path, and two callers of it.
    ("a/Writer.cpp", "#include <cstdio>\nnamespace store {\n"
     "int Save(const char *path) { std::FILE *f = std::fopen(path, \"w\"); return f ? std::fclose(f) : -1; }\n"
     "struct Ops { virtual ~Ops(); virtual int Rename(); };\nOps::~Ops() {}\nint Ops::Rename() { return 0; }\n}\n", []),
    # A class derived from that one elsewhere (which could make its
    # operations public).
    ("a/Derives.cpp", "namespace store { struct Ops { virtual ~Ops(); virtual int Rename(); };\n"
     "struct Mine : Ops { using Ops::Rename; }; }\nstore::Ops *f() { return new store::Mine; }\n",
     ["Derives.cpp.o: typeinfo for store::Ops: restricted, not allowed in"]),
    ("a/Saves.cpp", "namespace store { int Save(const char *path); }\nint f() { return store::Save(\"x\"); }\n", []),
    ("a/Overwrites.cpp", "namespace store { int Save(const char *path); }\nint f() { return store::Save(\"x\"); }\n",
     ["Overwrites.cpp.o: store::Save(char const*): restricted, not allowed in a/Overwrites.cpp"]),
    # Such a function defined in a batch, where its callers would go unseen.
    ("a/unity_0_cxx.cpp", "namespace store { int Keep(const char *path) { return path[0]; } }\n",
     ["unity_0_cxx.cpp.o: store::Keep(char const*): held to its callers, but defined in a batch"]),
]
FIXTURE_TABLE = """\
restricted:
unlink
  a/Allowed.c
remove
std::basic_ofstream<*
std::basic_filebuf<*>::open(*
open
  a/Gone.c
fopen
  a/Writer.cpp
own:
store::Save(*
  a/Saves.cpp
  a/Gone.cpp
store::Keep(*
store::Gone(*
  a/Saves.cpp
typeinfo for store::Ops
harmless:
fclose
strlen
memcpy
sys*
dl*
std::*
vtable for std::*
VTT for std::*
__*
_Unwind_Resume
operator delete(*
operator new(*
vtable for __cxxabiv1::*
_GLOBAL_OFFSET_TABLE_
"""


def self_test():
    failures = []
    table = Table(FIXTURE_TABLE, "the test's table")
    # What only the whole set can tell: allowances no fixture uses, own
    # entries that name nothing it defines.
    whole = ("no longer uses it", "names nothing the objects define")
    with tempfile.TemporaryDirectory(prefix="tol-imports-") as tmp:
        tmp = os.path.realpath(tmp)
        build = os.path.join(tmp, "build")
        os.makedirs(build)
        objects, running, commands = {}, [], []
        for rel, text, _ in FIXTURES:
            os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), "w") as f:
                f.write(text.replace("@ROOT@", tmp))
            objects[rel] = os.path.join(build, os.path.basename(rel) + ".o")
            compiler = ["c++", "-std=c++17"] if rel.endswith(".cpp") else ["cc"]
            command = compiler + ["-O2", "-g", "-fPIC", "-MD", "-MF", objects[rel] + ".d", "-c", rel,
                                  "-o", objects[rel]]
            commands.append({"directory": tmp, "command": " ".join(command), "file": rel})
            if len(running) == 3:
                running.pop(0).wait()
            running.append(subprocess.Popen(command, cwd=tmp))
        if any(p.wait() for p in running) or not all(os.path.exists(o) for o in objects.values()):
            raise SystemExit("check-imports --self-test: the fixtures do not compile")
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(commands, f)
        # Each fixture with those that define what it calls, linked.
        groups = {rel: sorted({objects[rel], objects["a/Defines.c"], objects["a/Writer.cpp"]})
                  for rel, _, _ in FIXTURES}
        running = []
        for rel, group in groups.items():
            if len(running) == 3:
                running.pop(0).wait()
            running.append(subprocess.Popen(["c++", "-shared", "-o", objects[rel][:-2] + ".so"] + group))
        if any(p.wait() for p in running) or not all(os.path.exists(o[:-2] + ".so") for o in objects.values()):
            raise SystemExit("check-imports --self-test: the fixtures do not link")
        with ThreadPoolExecutor(3) as pool:
            results = pool.map(lambda rel: check(groups[rel], [objects[rel][:-2] + ".so"], table, tmp, build)[0],
                               [rel for rel, _, _ in FIXTURES])
        for (rel, _, expected), refused in zip(FIXTURES, results):
            refused = [r for r in refused if not any(w in r for w in whole)]
            for part in expected:
                if not any(part in r for r in refused):
                    failures.append("%s: not refused: %s (refused: %s)" % (rel, part, refused or "nothing"))
            for r in refused:
                if not any(part in r for part in expected):
                    failures.append("%s: refused: %s" % (rel, r))
        refused, _, _ = check(sorted(objects.values()), [], table, tmp, build)
        stale = sorted(r for r in refused if any(w in r for w in whole))
        if stale != sorted(["scripts/imports.txt: %s is allowed in %s, which no longer uses it" % gone
                            for gone in (("open", "a/Gone.c"), ("store::Gone(*", "a/Saves.cpp"),
                                         ("store::Save(*", "a/Gone.cpp"))] +
                           ["scripts/imports.txt: store::Gone(* names nothing the objects define (renamed or removed?)"]):
            failures.append("allowances no unit uses, own entries that name nothing: refused %s" % (stale or "none"))
    for failure in failures:
        print("check-imports --self-test: " + failure, file=sys.stderr)
    print("check-imports --self-test: %d fixtures, %s" % (len(FIXTURES), "%d failures" % len(failures)
                                                           if failures else "each refused or passed as it must"),
          file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
