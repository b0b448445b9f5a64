#!/usr/bin/env python3
"""Refuses calls that change files by path other than the ones allowed.

In the folders others may write (input, output, error, backup, spool and
task trees) every change goes through a held folder descriptor (TreeFolder,
OpenedFile, the *At calls); a rename, removal, copy or write-open by path
there is a race. The calls that change files by path, each in a folder only
the service writes (home, state, logs, work folder), are named one by one
in scripts/file-calls-allowed.txt: file, enclosing function, call and how
many times. A call beyond that count, in another function or another file
is refused, and so is an allowed one that is gone. Comments and string
literals are not looked at. Also counted: such a function taken as a value
(`auto r = ::rename;`, `&unlink`), syscall(SYS_rename...), open(2) whose
flags are not spelled out in the call, and a call in a macro, listed as
the function `#define:NAME` (its uses are not seen).

    scripts/check-file-calls.py           check; exit status 1 lists what differs
    scripts/check-file-calls.py --list    print the calls found, in the list's form
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCANNED = ("src", "daemon", "ostrelapi")
ALLOWED_FILE = os.path.join(ROOT, "scripts", "file-calls-allowed.txt")

WRITE_FLAGS = re.compile(r"\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b")
# The algorithm std::remove(first, last, value) changes no file.
ALGORITHM = re.compile(r"\bc?(begin|end)\s*\(")


def plain(text, start):
    """The call at `start` is the C library's: no member call (a.f, p->f)
    and no other namespace's function (only ::f and std::f)."""
    before = text[max(0, start - 40):start].rstrip()
    if before.endswith((".", "->")):
        return False
    if before.endswith("::"):
        owner = re.search(r"(\w*)$", before[:-2]).group(1)
        return owner in ("", "std")
    return not before[-1:].isalnum() and not before.endswith("_")


def writes(call):
    return WRITE_FLAGS.search(call) is not None


def may_write(call):
    """open(2) for writing, or with flags not spelled out in the call (a
    variable may hold O_WRONLY)."""
    return writes(call) or re.search(r"\bO_[A-Z]+\b", call) is None


# The C library's functions that change a file by path.
CHANGING = ("rename", "unlink", "rmdir", "remove", "truncate", "link", "symlink", "mkdir", "chmod", "chown",
            "lchown", "creat", "mkstemp", "mkostemp", "mkdtemp")


def taken_as_value(text, start, call):
    """`= ::rename;`, `&unlink`, `f(std::remove, ...)`, `auto r = rename;`:
    a pointer to the function, called later under another name. A plain
    name after `=`, `(` or `,` is most likely a variable and passes."""
    head = re.match(r"([=&(,])\s*((?:::|std\s*::)\s*)?", call)
    if head.group(1) == "&" or head.group(2):
        return True
    return head.group(1) == "=" and re.search(r"\bauto\s*[*&]?\s*\w+\s*$", text[max(0, start - 80):start]) is not None


# (what, words one of which every such call holds, the pattern at the
# call, a test of the text before and the whole call or None). A pattern
# runs only over a file that holds one of its words: str.find is far
# quicker than a regular expression.
CALLS = [
    ("rename/unlink/remove/rmdir by path",
     ("rename", "unlink", "rmdir", "remove", "truncate", "link", "mkdir", "chmod", "chown", "creat", "temp"),
     re.compile(r"\b(?:rename|unlink|rmdir|remove|truncate|link|symlink|mkdir|chmod|chown|lchown|"
                r"creat|mkstemp|mkostemp|mkdtemp)\s*\("),
     lambda text, start, call: plain(text, start) and not (call.startswith("remove") and ALGORITHM.search(call))),
    ("the file-system seam by path", ("->",),
     re.compile(r"->\s*(?:Rename|RenameNoReplace|Remove|Unlink|Rmdir)\s*\("), None),
    ("an *at call from the working directory", ("AT_FDCWD",),
     re.compile(r"\b(?:renameat2?|unlinkat|linkat|symlinkat|mkdirat|fchmodat|fchownat|RenameAt|UnlinkAt|RmdirAt|"
                r"MkdirAt)\s*\("), lambda text, start, call: "AT_FDCWD" in call),
    ("an open for writing by path", ("open",),
     re.compile(r"\bopen\s*\("), lambda text, start, call: plain(text, start) and may_write(call)),
    ("an open for writing by path", ("Open",),
     re.compile(r"->\s*Open\s*\("), lambda text, start, call: writes(call)),
    ("an open for writing from the working directory", ("AT_FDCWD",),
     re.compile(r"\b(?:openat2?|OpenAt)\s*\("), lambda text, start, call: "AT_FDCWD" in call and writes(call)),
    ("a file-changing function taken as a value", CHANGING,
     re.compile(r"[=&(,]\s*(?:(?:::|std\s*::)\s*)?(?P<name>" + "|".join(CHANGING) + r")\s*[;,)]"),
     taken_as_value),
    ("a system call that changes files", ("SYS_",),
     re.compile(r"\bsyscall\s*\(\s*(?P<name>SYS_(?:rename|renameat|renameat2|unlink|unlinkat|rmdir|link|linkat|"
                r"symlink|symlinkat|mkdir|mkdirat|truncate|creat|chmod|fchmodat|chown|lchown|fchownat|open|openat|"
                r"openat2))\b"),
     lambda text, start, call: "at" not in call.split(",")[0][-4:] or "AT_FDCWD" in call),
    ("fopen for writing", ("fopen",), re.compile(r"\b(?:fopen|fopen64|freopen)\s*\("),
     lambda text, start, call: re.search(r'"[^"]*[wa+][^"]*"', call) is not None
     or re.search(r'"[rbex]{1,4}"', call) is None),
    ("a stream for writing", ("fstream",), re.compile(r"\b(?:ofstream|fstream)\s*[\w(]"), None),
    ("wx file change", ("wxRenameFile", "wxRemoveFile", "wxCopyFile", "wxMk", "wxRm", "wxTempFile"),
     re.compile(r"\bwx(?:RenameFile|RemoveFile|CopyFile|Mkdir|MkDir|Rmdir|RmDir|TempFile)\b"), None),
    ("wxFile for writing", ("wxFile",),
     re.compile(r"\bwxFile\s*::\s*(?:write|write_append|write_excl|read_write)\b"), None),
    ("std::filesystem change", ("filesystem", "fs"),
     re.compile(r"\b(?:filesystem|fs)\s*::\s*(?:remove|remove_all|rename|copy|copy_file|create_directory|"
                r"create_directories|create_symlink|create_hard_link|resize_file|permissions)\s*\("), None),
    ("AtomicFile by path", ("AtomicFile",),
     re.compile(r"\bAtomicFile\s*::\s*(?:Write|WriteWith|Copy|CopyFrom)\s*\("), None),
]

LEXEMES = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)
INCLUDES = re.compile(r"(?m)^[ \t]*#[ \t]*include[^\n]*")


def blank(m):
    token = m.group(0)
    # fopen's mode ("w", "a+") stays visible; other literals and comments
    # are blanked, their line breaks kept so offsets give the right line.
    if re.fullmatch(r'"[rwab+xe]{1,4}"', token):
        return token
    return re.sub(r"[^\n]", " ", token)


def strip(text):
    """Comments, #include lines and string and character literals
    blanked."""
    return LEXEMES.sub(blank, INCLUDES.sub("", text))


def call_text(text, start):
    """From `start` to the parenthesis that closes the call (or the end of
    the statement)."""
    depth = 0
    i = text.find("(", start)
    if i < 0:
        return text[start:start + 200]
    for j in range(i, min(len(text), i + 2000)):
        if text[j] == "(":
            depth += 1
        elif text[j] == ")":
            depth -= 1
            if depth == 0:
                return text[start:j + 1]
        elif text[j] == ";":
            break
    return text[start:j]


NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignas", "do",
                 "else", "try", "noexcept"}
# A directive with its continuation lines.
PREPROCESSOR = re.compile(r"(?m)^[ \t]*#(?:\\\n|[^\n])*")


def function_name(header):
    """The name a function definition's header gives it (Class::Name for a
    member defined outside its class), or None when the header opens no
    function."""
    paren = header.find("(")
    if paren < 0:
        return None
    before = header[:paren]
    if "=" in before.replace("==", "").replace("operator=", ""):
        # A lambda or an initializer of a variable: named by the variable.
        m = re.search(r"([\w:~]+)\s*(?:\[[^\]]*\])?\s*=[^=]*$", before)
        return m.group(1).lstrip(":") if m else None
    m = re.search(r"((?:[\w~]+\s*::\s*)*operator\s*(?:\(\s*\)|[^\s(]+))\s*$", before)
    if m is None:
        m = re.search(r"([\w~]+(?:\s*::\s*[\w~]+)*)\s*$", before)
    if m is None:
        return None
    name = re.sub(r"\s+", "", m.group(1)).lstrip(":")
    return None if name in NOT_FUNCTIONS else name


def functions(text):
    """For each offset of `text` (comments and literals blanked), the name
    of the function it lies in: a list of (start, end, name), or "" outside
    every function. Nested blocks, lambdas and local classes count as their
    function's; a member defined in its class is Class::Name."""
    text = PREPROCESSOR.sub(lambda m: " " * len(m.group(0)), text)
    spans = []
    # Each open scope: (kind, name); kind is "namespace", "class", "other"
    # or "function".
    stack = []
    boundary = -1
    begin = None
    last_function = None
    for m in re.finditer(r"[{};]", text):
        i, c = m.start(), m.group(0)
        inside = any(kind == "function" for kind, _ in stack)
        if c == ";":
            if not inside:
                boundary = i
            continue
        if c == "}":
            if stack:
                kind, name = stack.pop()
                if kind == "function" and not any(k == "function" for k, _ in stack):
                    spans.append((begin, i, name))
            if not any(kind == "function" for kind, _ in stack):
                boundary = i
            continue
        if inside:
            stack.append(("other", None))
            continue
        header = " ".join(text[boundary + 1:i].split())
        classes = [name for kind, name in stack if kind == "class" and name]
        kind, name = "other", None
        if re.match(r"(?:inline\s+)?namespace\b|extern\b", header):
            kind = "namespace"
        elif re.match(r"(?:template\s*<.*>\s*)?(?:typedef\s+)?(?:class|struct|union)\b", header) and (
                "(" not in header.split(":")[0]):
            kind = "class"
            words = re.findall(r"\w+", re.split(r"(?<!:):(?!:)", header)[0])
            name = words[-1] if words else None
        elif header.startswith(","):
            # A constructor's initializer list after a braced member
            # initializer: still the same function.
            kind, name = "function", last_function
        elif not re.match(r"(?:template\s*<.*>\s*)?enum\b", header):
            name = function_name(header)
            if name is not None:
                kind = "function"
                if classes and "::" not in name:
                    name = "::".join(classes + [name])
        if kind == "function":
            last_function = name
            begin = boundary + 1
        stack.append((kind, name))
    return spans


def function_at(spans, offset):
    for begin, end, name in spans:
        if begin <= offset <= end:
            return name
    return "<file-scope>"


def scan(path):
    """The calls that change files by path in one file: (line, function,
    call, what, text of the call)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = strip(text)
    found = []
    spans = None
    for what, keys, pattern, test in CALLS:
        if not any(key in text for key in keys):
            continue
        for m in pattern.finditer(text):
            call = call_text(text, m.start())
            if test is not None and not test(text, m.start(), call):
                continue
            if spans is None:
                spans = functions(text)
                directives = list(PREPROCESSOR.finditer(text))
            line = text.count("\n", 0, m.start()) + 1
            name = m.group("name") if "name" in pattern.groupindex else m.group(0)
            name = re.sub(r"\s+", "", name).rstrip("(")
            directive = [d for d in directives if d.start() <= m.start() < d.end()]
            if directive:
                # In a macro its uses are not seen: the macro needs a line
                # of its own.
                macro = re.match(r"\s*#\s*define\s+(\w+)", directive[0].group(0))
                function = "#define:" + (macro.group(1) if macro else "?")
            else:
                function = function_at(spans, m.start())
            found.append((line, function, name, what, " ".join(call.split())[:100]))
    return found


def read_allowed():
    """{(file, function, call): count} from the list; its comment lines say
    why."""
    allowed = {}
    with open(ALLOWED_FILE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            if len(fields) != 4 or not fields[3].isdigit():
                raise SystemExit("%s:%d: not \"<file> <function> <call> <count>\": %s"
                                 % (os.path.relpath(ALLOWED_FILE, ROOT), number, line))
            key = tuple(fields[:3])
            if key in allowed:
                raise SystemExit("%s:%d: %s named twice" % (os.path.relpath(ALLOWED_FILE, ROOT), number, " ".join(key)))
            allowed[key] = int(fields[3])
    return allowed


def entry(key, count):
    return "%s %s %s %d" % (key + (count,))


def main():
    found = {}
    for top in SCANNED:
        for folder, dirs, names in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c", ".cc", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, ROOT)
                for line, function, call, what, text in scan(path):
                    found.setdefault((rel, function, call), []).append((line, what, text))
    if sys.argv[1:] == ["--list"]:
        for key in sorted(found):
            print(entry(key, len(found[key])))
        return 0
    if sys.argv[1:]:
        print(__doc__, file=sys.stderr)
        return 2
    allowed = read_allowed()
    new, gone = [], []
    for key in sorted(set(found) | set(allowed)):
        have, may = len(found.get(key, [])), allowed.get(key, 0)
        if have > may:
            new.append((key, have, may))
        elif have < may:
            gone.append((key, have, may))
    if not new and not gone:
        return 0
    listed = os.path.relpath(ALLOWED_FILE, ROOT)
    if new:
        print("Files changed by path where %s allows no such call.\n"
              "Go through a held folder descriptor (TreeFolder, OpenedFile, the *At calls),\n"
              "or, for the service home, state, logs or work folder, allow the call in\n"
              "%s (the line given, with why on a comment above it):" % (listed, listed), file=sys.stderr)
        for key, have, may in new:
            print("  %s: in %s: %s, %d found, %d allowed; list line: %s"
                  % (key[0], key[1], key[2], have, may, entry(key, have)), file=sys.stderr)
            for line, what, text in found[key]:
                print("    %s:%d: %s: %s" % (key[0], line, what, text), file=sys.stderr)
    if gone:
        print("Allowed in %s but found fewer times (moved, renamed or gone: change or drop the line):" % listed,
              file=sys.stderr)
        for key, have, may in gone:
            print("  %s: in %s: %s, %d found, %d allowed; list line: %s"
                  % (key[0], key[1], key[2], have, may, entry(key, have) if have else "(none)"), file=sys.stderr)
            for line, what, text in found.get(key, []):
                print("    %s:%d: %s: %s" % (key[0], line, what, text), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
