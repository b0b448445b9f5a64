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
literals (raw ones too) are not looked at. Seen: the C library's calls
(open, open64, creat, rename, unlink, mkfifo, lchmod, utimensat(AT_FDCWD,
...), system, ...), the file-system seam (FileSystem, HelperFileOps)
through a pointer, a reference or a member pointer, std under another name,
std::filesystem under any alias or using-directive, write streams (an input
stream made or opened with a mode that writes too), wxWidgets' writers and
its inline forms of the C library's calls (wxRename, wxOpen, ...),
wxExecute, other libraries' writers given a path (TIFFOpen, QPDFWriter,
RAND_write_file), BIO_new_file for writing; such a function taken as a
value (`auto r = ::rename;`, `int (*r)(...) = rename;`, a cast, a return),
syscall(SYS_rename...), an open whose flags or mode are not read-only flags
spelled out in the call, AT_FDCWD (or -100) anywhere but in a call that
only reads (given to a function of ours that takes a folder, or held in a
variable: the list names it as the call `AT_FDCWD`), and a call in a
macro, listed as the function `#define:NAME` and once more at each use of
the macro in its file.

The backstop (--objects BUILD_DIR): every object of src/, daemon/ and
ostrelapi/ that BUILD_DIR built is read for the file-changing functions it
refers to (nm -u, readelf -r; the mangled names of std::filesystem, the
streams and wxWidgets' writers too); each reference, placed by the debug
information at a line of a source, must be a call this script saw there
(allowed, or an open for reading, or relative to a held folder). A function
of a header outside those folders that the compiler did not inline and that
refers to one is watched in its stead where it is called; a function's
address kept in data must be seen taken as a value where the variable is
defined. A spelling the source check misses fails there. Calls of the
seam's virtual functions leave no reference: the source check alone sees
those.

    scripts/check-file-calls.py                   check; exit status 1 lists what differs
    scripts/check-file-calls.py --list            print the calls found, in the list's form
    scripts/check-file-calls.py --objects DIR     also the backstop over DIR's objects
    scripts/check-file-calls.py --self-test       the check's own test (needs g++)
"""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCANNED = ("src", "daemon", "ostrelapi")
ALLOWED_FILE = os.path.join(ROOT, "scripts", "file-calls-allowed.txt")

# open(2)'s flags that change nothing: flags made of these alone read.
READ_FLAGS = {"O_RDONLY", "O_CLOEXEC", "O_NOFOLLOW", "O_DIRECTORY", "O_PATH", "O_NONBLOCK", "O_NDELAY", "O_NOCTTY",
              "O_NOATIME", "O_LARGEFILE", "O_DIRECT", "O_SYNC", "O_DSYNC", "O_RSYNC", "O_ASYNC"}
# The algorithm std::remove(first, last, value) changes no file.
ALGORITHM = re.compile(r"\bc?(begin|end)\s*\(")


STD_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?\s*std\s*;")


def plain(text, start):
    """The call at `start` is the C library's: no member call (a.f, p->f)
    and no other namespace's function (only ::f, std::f and std under
    another name)."""
    before = text[max(0, start - 40):start].rstrip()
    if before.endswith((".", "->")):
        return False
    if before.endswith("::"):
        owner = re.search(r"(\w*)$", before[:-2]).group(1)
        return owner in ("", "std") or owner in STD_ALIAS.findall(text)
    return not before[-1:].isalnum() and not before.endswith("_")


def flags_write(flags):
    """open(2)'s flags that may write: all but read-only flags joined by
    `|`, each maybe chosen by a condition (`c ? O_NOFOLLOW : 0`); a
    variable among them may hold O_WRONLY."""
    words = re.sub(r"[\s()]", "", flags).replace("||", "OR").split("|")
    for word in words:
        chosen = re.fullmatch(r"[^?]*\?([^:]*):(.*)", word)
        if not all(w in READ_FLAGS or w == "0" and chosen for w in (chosen.groups() if chosen else (word,))):
            return True
    return False


# Where the flags stand among an opener's arguments.
FLAGS_AT = {"open": 1, "open64": 1, "openat": 2, "openat64": 2, "openat2": 2, "OpenAt": 2, "wxOpen": 1}


def open_writes(call, name):
    """An open (open, openat, the seam's OpenAt, creat) that may write: by
    its flags."""
    args = arguments(call)
    if name not in FLAGS_AT:
        return True
    return len(args) <= FLAGS_AT[name] or flags_write(args[FLAGS_AT[name]])


def arguments(call):
    """The arguments of a call's text, split at its top-level commas."""
    i = call.find("(")
    if i < 0:
        return []
    depth, parts, current = 0, [], ""
    for c in call[i + 1:]:
        if c in "([{<" and not (c == "<" and current.rstrip().endswith("<")):
            depth += c != "<"
        if c in ")]}":
            if depth == 0:
                break
            depth -= 1
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
            continue
        current += c
    if current.strip():
        parts.append(current.strip())
    return parts


READ_MODE = re.compile(r'"[rbte]{1,4}"$')


def mode_writes(mode):
    """A mode argument (fopen's, wxFFile's, BIO_new_file's, wxFile's, a
    seam's or open's flags) that may write: anything but a visible read."""
    mode = mode.strip()
    if READ_MODE.match(mode) or re.fullmatch(r"(?:wxFile\s*::\s*)?read", mode):
        return False
    if re.search(r"\bO_[A-Z]+\b", mode):
        return flags_write(mode)
    return True


def open_member_writes(text, start, call):
    """`x.Open(...)`/`x->Open(...)`: wxFFile (path, mode), wxFile (path,
    wxFile::OpenMode), the seam (path, flags, mode), wxDir (path). A mode
    seen decides; none given reads; the seam's flags not spelled out may
    write. Another second argument: another class's Open, not seen."""
    args = arguments(call)
    if len(args) < 2:
        return False
    mode = args[1]
    if re.match(r'"', mode) or "wxFile" in mode or re.search(r"\bO_[A-Z]+\b", mode):
        return mode_writes(mode)
    if len(args) == 3 and seam_receiver(text, start):
        return True
    return None


# std::ios modes that only read.
READ_STREAM_MODES = {"in", "binary", "ate"}


def stream_mode_writes(mode):
    """A stream's open mode that may write: all but in, binary and ate
    joined by `|`."""
    words = re.sub(r"[\s()]", "", mode).split("|")
    return not all(re.fullmatch(r"(?:std::)?(?:ios|ios_base|basic_ios<\w+>)::(\w+)", w) and
                   re.fullmatch(r".*::(\w+)", w).group(1) in READ_STREAM_MODES for w in words)


def constructor_args(call):
    """The arguments a type name's object is made with (`T x(a, b)`,
    `T x{a, b}`, `T(a)`), none where the statement ends first."""
    head = re.match(r"[^;({]*", call).group(0)
    if len(head) == len(call) or call[len(head)] == ";":
        return []
    return arguments(call[:len(head)] + "(" + call[len(head) + 1:])


def stream_made_writes(call):
    """An input stream made with a mode that may write (std::ios::out,
    app: a file made where none was)."""
    args = constructor_args(call)
    return len(args) >= 2 and stream_mode_writes(args[1])


def stream_open_writes(call):
    """`x.open(path, mode)`: a stream's (or its buffer's) open whose std::ios
    mode may write. Another class's open (a mode not of std::ios) is not
    seen: the backstop holds a stream opened there."""
    args = arguments(call)
    if len(args) < 2 or not re.search(r"\b(?:ios|ios_base|openmode)\b", args[1]):
        return None
    return True if stream_mode_writes(args[1]) else None


def qpdf_writer_writes(call, ctx):
    """A QPDFWriter made with a file name, or given one."""
    if ctx["match"].group("output"):
        return True
    return True if len(constructor_args(call)) >= 2 else None


def opener_writes(text, start, call):
    """fopen/freopen/BIO_new_file (path, mode) and a wxFFile or wxFile
    made with a path: writes unless the mode is a visible read (none given:
    they read)."""
    args = arguments(call)
    if not args:
        return False
    return len(args) >= 2 and mode_writes(args[1])


# The C library's functions that change a file by path (or run a program
# that may): taken as a value or named in a macro they count too.
CHANGING = ("rename", "unlink", "rmdir", "remove", "truncate", "truncate64", "link", "symlink", "mkdir", "chmod",
            "lchmod", "chown", "lchown", "creat", "creat64", "mkstemp", "mkstemp64", "mkostemp", "mkostemp64",
            "mkstemps", "mkostemps", "mkdtemp", "mkfifo", "mknod", "utime", "utimes", "lutimes", "setxattr", "lsetxattr",
            "removexattr", "lremovexattr", "system", "popen", "execl", "execle", "execlp", "execv", "execve",
            "execvp", "execvpe", "posix_spawn", "posix_spawnp")
# Relative to a folder descriptor: by path only from the working directory.
AT_CALLS = ("renameat", "renameat2", "unlinkat", "linkat", "symlinkat", "mkdirat", "fchmodat", "fchownat",
            "mkfifoat", "mknodat", "utimensat", "futimesat")
OPENS = ("open", "open64", "fopen", "fopen64", "freopen", "freopen64", "openat", "openat64", "openat2")
# Given a folder descriptor, they change nothing.
READ_AT = ("faccessat", "fstatat", "fstatat64", "newfstatat", "readlinkat", "statx", "name_to_handle_at",
           "FileIdentity::At", "ReadSmallFileAt")


def from_working_directory(call):
    """An *at call given the working directory as its folder: AT_FDCWD or
    its value, -100."""
    return "AT_FDCWD" in call or any(re.fullmatch(r"\(?-100\)?", re.sub(r"\s", "", a)) for a in arguments(call))


def callee_of(text, start):
    """The function whose argument list holds `start` directly: its name as
    written (`f`, `A::f`, `x.f` and `p->f` as `f`), `(` for a parenthesis
    that is no call, or None outside every call. Casts are looked through."""
    depth, i = 0, start - 1
    while i >= 0 and start - i < 2000:
        c = text[i]
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0:
                if c != "(":
                    return None
                m = re.search(r"((?:\w+\s*::\s*)*\w+)\s*(?:<[^<>()]*>)?\s*$", text[max(0, i - 200):i])
                if m is None:
                    return "("
                name = re.sub(r"\s+", "", m.group(1))
                if name in ("static_cast", "reinterpret_cast", "const_cast", "int"):
                    return callee_of(text, i)
                return name
            depth -= 1
        elif c == ";" and depth == 0:
            return None
        i -= 1
    return None


def working_directory_elsewhere(text, start, call, ctx):
    """AT_FDCWD outside an *at call of the C library or the seam: given to
    a function of ours that takes a folder (changing by path from the
    working directory, unless it only reads), or held in a variable, which
    such a call then takes. Compared with, it changes nothing."""
    around = text[max(0, start - 4):start] + text[start + 8:start + 12]
    if re.search(r"[!=]=", around):
        return None
    callee = callee_of(text, start)
    if callee is not None and callee.split("::")[-1] in AT_CALLS + SEAM_AT + ("openat", "openat64", "openat2",
                                                                                "syscall"):
        return None
    if callee is not None and (callee in READ_AT or callee.split("::")[-1] in READ_AT):
        return False
    return True
# The seam's calls (FileSystem, HelperFileOps) that change by path, and
# those that name a folder descriptor.
SEAM = ("Rename", "RenameNoReplace", "Unlink", "Rmdir", "LinkUnnamed", "Remove")
SEAM_AT = ("RenameAt", "UnlinkAt", "RmdirAt", "MkdirAt", "OpenAt")
# std::filesystem's functions that change files.
FS_CHANGING = ("remove", "remove_all", "rename", "copy", "copy_file", "copy_symlink", "create_directory",
               "create_directories", "create_directory_symlink", "create_symlink", "create_hard_link",
               "resize_file", "permissions", "last_write_time")
# Types whose making with a path writes.
WRITE_TYPES = ("ofstream", "fstream", "basic_ofstream", "basic_fstream", "filebuf", "basic_filebuf",
               "wxFileOutputStream", "wxFFileOutputStream", "wxFileStream", "wxFFileStream", "wxTempFile",
               "wxTempFileOutputStream", "wxTempFFileOutputStream", "wxTextFile", "wxFileConfig")


def taken_as_value(text, start, call):
    """`= ::rename;`, `&unlink`, `f(std::remove, ...)`, `int (*r)(...) =
    rename;`, `Ops ops{unlink}`, `Call<unlink>()`, `(void*)unlink`,
    `return unlink;`: a pointer to the function, called later under another name.
    A plain name in a condition (`if (open)`) or where the file declares a
    variable of that name is not seen (a reference to the function there
    fails the backstop)."""
    head = re.match(r"([=&(,{<)]|return\b)\s*((?:::|std\s*::)\s*)?(\w+)", call)
    if head.group(1) in ("&", ")", "return") or head.group(2):
        return True
    if head.group(1) == "(" and re.search(r"\b(?:if|while|switch|return)\s*$", text[max(0, start - 20):start]):
        return None
    return None if declares_variable(text, head.group(3)) else True


def declares_variable(text, name):
    return re.search(r"(?<![\w.>:])(?!return\b|case\b)[A-Za-z_][\w:<>]*[\s*&]+" + name + r"\s*(?:[=;,)\[{]|\(\s*[^*])",
                     text) is not None


def seam_receiver(text, start):
    """The expression before the `.` or `->` at `start` names the seam: a
    variable the file declares as FileSystem or HelperFileOps (or as auto
    from CurrentFileSystem()/HelperFileOps::Current()), or those calls
    themselves."""
    before = text[max(0, start - 120):start].rstrip()
    if re.search(r"(?:CurrentFileSystem\s*\(\s*\)|HelperFileOps\s*::\s*Current\s*\(\s*\))\s*\)?$", before):
        return True
    m = re.search(r"(\w+)\s*\)?$", before)
    if m is None:
        return False
    name = m.group(1)
    return re.search(r"\b(?:FileSystem|HelperFileOps)\s*[*&]*\s*(?:const\s*)?[*&]?\s*" + name + r"\b", text) is not None or \
        re.search(r"\bauto\s*[*&]*\s*" + name + r"\s*=\s*[^;]*(?:CurrentFileSystem|HelperFileOps\s*::\s*Current)", text) \
        is not None


SEAM_ARGS = {"Rename": 2, "RenameNoReplace": 2, "LinkUnnamed": 2, "Unlink": 1, "Rmdir": 1, "Remove": 1}


def seam_call(text, ctx):
    """A seam call (by its number of arguments: a tree folder's Rename
    takes three), or the seam's function as a member pointer; not the
    definition of a function of that name. Remove is OpenedFile's and
    wxString's too: there only on the seam."""
    m = ctx["match"]
    if in_header(ctx["spans"], m.start()):
        return False
    name = m.group("seam")
    rest = text[m.end():].lstrip()
    if m.group(0).startswith("::") and not rest.startswith("("):
        return True
    if not rest.startswith("("):
        return None
    if len(arguments(rest)) != SEAM_ARGS[name]:
        return None
    if name != "Remove" or m.group(0).startswith("::"):
        return True
    return True if seam_receiver(text, m.start()) else None


# (what, words one of which every such call holds, the pattern at the
# call, a test of the text before and the whole call or None): a match
# the test refuses is seen but changes nothing (an open for reading, a
# call relative to a held folder). A pattern runs only over a file that
# holds one of its words: str.find is far quicker than a regular
# expression. The tests get (text, start, call) and the file's context.
CALLS = [
    ("rename/unlink/remove/rmdir by path", CHANGING,
     re.compile(r"\b(?:" + "|".join(CHANGING) + r")\s*\("),
     lambda text, start, call, ctx: (not (call.startswith("remove") and ALGORITHM.search(call))) or None
     if plain(text, start) else None),
    ("the file-system seam by path", SEAM,
     re.compile(r"(?:\.|->|::)\s*(?P<seam>" + "|".join(SEAM) + r")\b"), lambda text, start, call, ctx: seam_call(text, ctx)),
    ("an *at call from the working directory", AT_CALLS + SEAM_AT,
     re.compile(r"\b(?P<name>" + "|".join(AT_CALLS + SEAM_AT) + r")\s*\("),
     lambda text, start, call, ctx: from_working_directory(call) and (
         ctx["match"].group("name") != "OpenAt" or open_writes(call, "OpenAt"))),
    ("an open for writing by path", ("open",),
     re.compile(r"\b(?P<name>open|open64|creat64)\s*\("),
     lambda text, start, call, ctx: open_writes(call, ctx["match"].group("name")) if plain(text, start) else None),
    ("an open for writing by path", ("Open",),
     re.compile(r"(?:\.|->)\s*Open\s*\("), lambda text, start, call, ctx: open_member_writes(text, start, call)),
    ("an open for writing from the working directory", ("AT_FDCWD", "openat"),
     re.compile(r"\b(?P<name>openat|openat64|openat2)\s*\("),
     lambda text, start, call, ctx: from_working_directory(call) and open_writes(call, ctx["match"].group("name"))),
    ("the working directory given as a folder", ("AT_FDCWD",),
     re.compile(r"\bAT_FDCWD\b"), working_directory_elsewhere),
    ("a file-changing function taken as a value", CHANGING + OPENS,
     re.compile(r"(?:[=&(,{<)]|\breturn\b)\s*(?:(?:::|std\s*::)\s*)?(?P<name>" + "|".join(CHANGING + OPENS) +
                r")\s*[;,)}>]"),
     lambda text, start, call, ctx: taken_as_value(text, start, call)),
    ("a system call that changes files", ("SYS_", "__NR_"),
     re.compile(r"\bsyscall\s*\(\s*(?P<name>(?:SYS_|__NR_)(?:rename|renameat|renameat2|unlink|unlinkat|rmdir|link|linkat|"
                r"symlink|symlinkat|mkdir|mkdirat|truncate|creat|chmod|fchmodat|chown|lchown|fchownat|open|openat|"
                r"openat2|mknod|mknodat|utime|utimes|utimensat|futimesat|setxattr|lsetxattr|removexattr|"
                r"lremovexattr|execve|execveat))\b"),
     lambda text, start, call, ctx: "at" not in call.split(",")[0][-4:] or from_working_directory(call)),
    ("fopen for writing", ("fopen", "freopen", "BIO_new_file"),
     re.compile(r"\b(?P<name>fopen|fopen64|freopen|freopen64|BIO_new_file)\s*\("),
     lambda text, start, call, ctx: opener_writes(text, start, call)),
    ("a BIO opened on a path for writing", ("BIO_",),
     re.compile(r"\b(?P<name>BIO_write_filename|BIO_append_filename|BIO_rw_filename)\b"), None),
    ("a stream for writing", WRITE_TYPES,
     re.compile(r"\b(?P<name>" + "|".join(WRITE_TYPES) + r")\b"), None),
    ("a stream for reading", ("ifstream",),
     re.compile(r"\b(?P<name>ifstream|basic_ifstream)\b"), lambda text, start, call, ctx: stream_made_writes(call)),
    ("a stream opened for writing", ("open",),
     re.compile(r"(?P<name>(?:\.|->)\s*open)\s*\("), lambda text, start, call, ctx: stream_open_writes(call)),
    ("wx file change", ("wxRenameFile", "wxRemoveFile", "wxCopyFile", "wxMk", "wxRm", "wxFileName", "wxDir"),
     re.compile(r"\b(?P<name>wxRenameFile|wxRemoveFile|wxCopyFile|wxMkdir|wxMkDir|wxRmdir|wxRmDir|"
                r"wxFileName\s*::\s*(?:Mkdir|Rmdir|Touch|SetTimes|SetPermissions)|wxDir\s*::\s*(?:Make|Remove))\b"),
     None),
    ("wx file change", ("wxFileName",),
     re.compile(r"(?:\.|->)\s*(?P<name>Mkdir|Rmdir|Touch|SetTimes|SetPermissions)\s*\("), None),
    ("wxFile for writing", ("wxFile",),
     re.compile(r"\bwxFile\s*::\s*(?:write|write_append|write_excl|read_write)\b"), None),
    ("wxFile made", ("wxFile", "wxTextFile"),
     re.compile(r"(?:\bwxFile\s*::\s*|\.|->)(?P<name>Create)\s*\("), None),
    ("wxFFile or wxFile on a path", ("wxFFile", "wxFile"),
     re.compile(r"\b(?P<name>wxFF?ile)\s*(?:\w+\s*)?\("),
     lambda text, start, call, ctx: opener_writes(text, start, call[call.find("("):])),
    ("wx file change", ("wxRename", "wxRemove", "wxConcatFiles", "TempFileName", "wxExecute", "wxShell"),
     re.compile(r"\b(?P<name>wxRename|wxRemove|wxConcatFiles|wxExecute|wxShell|"
                r"wxFileName\s*::\s*(?:CreateTempFileName|AssignTempFileName))\s*\("), None),
    ("wx file change", ("TempFileName",),
     re.compile(r"(?:\.|->)\s*(?P<name>CreateTempFileName|AssignTempFileName)\s*\("), None),
    ("an open for writing by path", ("wxOpen",),
     re.compile(r"\b(?P<name>wxOpen)\s*\("), lambda text, start, call, ctx: open_writes(call, "wxOpen")),
    ("fopen for writing", ("wxFopen", "wxFreopen", "TIFFOpen"),
     re.compile(r"\b(?P<name>wxFopen|wxFreopen|TIFFOpen|TIFFOpenExt|TIFFOpenW)\s*\("),
     lambda text, start, call, ctx: opener_writes(text, start, call)),
    ("a file written by a library", ("RAND_write_file",),
     re.compile(r"\b(?P<name>RAND_write_file)\s*\("), None),
    ("a file written by a library", ("QPDFWriter", "setOutputFilename"),
     re.compile(r"\b(?P<name>QPDFWriter)\b|(?:\.|->)\s*(?P<output>setOutputFilename)\s*\("),
     lambda text, start, call, ctx: qpdf_writer_writes(call, ctx)),
    ("wxXmlDocument saved to a path", ("wxXmlDocument",),
     re.compile(r"(?:\.|->)\s*(?P<name>Save)\s*\("), None),
    ("std::filesystem change", ("filesystem", "fs"),
     None, None),
    ("AtomicFile by path", ("AtomicFile",),
     re.compile(r"\bAtomicFile\s*::\s*(?:Write|WriteWith|Copy|CopyFrom)\s*\("), None),
]


def filesystem_call(text, start, call, ctx):
    """A qualified call, or a plain one that is no member call (rename and
    remove plain are the C library's, counted as those)."""
    m = ctx["match"]
    if m.start("name") != m.start():
        return True
    return plain(text, start) and m.group("name") not in CHANGING


def filesystem_pattern(names, unqualified):
    """std::filesystem's changing functions, qualified by `filesystem::`,
    `fs::` or a namespace alias of std::filesystem; with `unqualified` (a
    using-directive or -declaration in the file) plain calls too."""
    qualifier = r"\b(?:" + "|".join(sorted(names)) + r")\s*::\s*"
    if unqualified:
        qualifier = r"(?:" + qualifier + r"|(?<![\w.>:]))"
    return re.compile(qualifier + r"(?P<name>" + "|".join(FS_CHANGING) + r")\s*\(")


FS_ALIAS = re.compile(r"\bnamespace\s+(\w+)\s*=\s*(?:::)?\s*std\s*::\s*(?:__fs\s*::\s*|experimental\s*::\s*)?filesystem\b")
FS_USING = re.compile(r"\busing\s+(?:namespace\s+(?:::)?\s*std\s*::\s*(?:__fs\s*::\s*|experimental\s*::\s*)?"
                      r"filesystem\b|(?:::)?\s*std\s*::\s*(?:__fs\s*::\s*)?filesystem\s*::\s*\w+\s*;)")


LEXEMES = re.compile(r"//[^\n]*|/\*.*?\*/|(?<!\w)(?:u8|u|U|L)?R\"([^()\\\s]{0,16})\(.*?\)\1\"|"
                     r"\"(?:\\.|[^\"\\\n])*\"|'(?:\\.|[^'\\\n])*'", re.S)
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
    return LEXEMES.sub(blank, INCLUDES.sub(lambda m: " " * len(m.group(0)), text))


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
    of the function it lies in: a list of (start, body, end, name), or "" outside
    every function. Nested blocks, lambdas and local classes count as their
    function's; a member defined in its class is Class::Name."""
    text = PREPROCESSOR.sub(lambda m: " " * len(m.group(0)), text)
    spans = []
    # Each open scope: (kind, name); kind is "namespace", "class", "other"
    # or "function".
    stack = []
    braces = []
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
                brace = braces.pop()
                if kind == "function" and not any(k == "function" for k, _ in stack):
                    spans.append((begin, brace, i, name))
            if not any(kind == "function" for kind, _ in stack):
                boundary = i
            continue
        braces.append(i)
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
        if kind in ("namespace", "class"):
            # A member defined in its class starts after the brace.
            boundary = i
    return spans


def function_at(spans, offset):
    for begin, brace, end, name in spans:
        if begin <= offset <= end:
            return name
    return "<file-scope>"


def in_header(spans, offset):
    """`offset` lies in a function definition's header (its name and
    parameters), not in its body."""
    return any(begin <= offset < brace for begin, brace, end, name in spans)


def scan(path, fs_names=("filesystem", "fs")):
    """The calls in one file that the check watches: (line, last line,
    function, call, what, text of the call, changes) for each; `changes`
    is false for one seen to change nothing by path (an open for reading,
    a call relative to a held folder). `fs_names`: the names that stand
    for std::filesystem (its aliases in every scanned file)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    raw = text
    text = strip(text)
    found = []
    # A function looked up at run time: dlsym(handle, "name") with a name
    # of a watched function, or a name the call does not spell out.
    lookups = []
    for m in re.finditer(r"\bdlv?sym\s*\(", text):
        args = arguments(raw[m.start():m.start() + 400])
        looked_up = re.fullmatch(r'"(\w+)"', args[1].strip()) if len(args) >= 2 else None
        if looked_up is None or family(looked_up.group(1)) in C_FAMILIES:
            lookups.append(m)
    ctx = {"spans": None}
    directives = []
    watched = CALLS[:]
    index = [i for i, c in enumerate(watched) if c[0] == "std::filesystem change"][0]
    what, keys, _, test = watched[index]
    watched[index] = (what, keys + tuple(fs_names), filesystem_pattern(fs_names, FS_USING.search(text) is not None),
                      filesystem_call)

    def record(m, name, what, changes, start=None, function=None):
        start = m.start() if start is None else start
        call = call_text(text, start)
        line = text.count("\n", 0, start) + 1
        last = line + call.count("\n")
        if what == "a file-changing function taken as a value":
            # Called where the value is used: an object refers to it there
            # (the optimizer calls it directly), anywhere in the function.
            for begin, brace, end, _ in ctx["spans"] or []:
                if begin <= start <= end:
                    line, last = text.count("\n", 0, brace) + 1, text.count("\n", 0, end) + 1
        if function is None:
            directive = [d for d in directives if d.start() <= start < d.end()]
            if directive:
                # A macro needs a line of its own; each of its uses in this
                # file counts again where it is used.
                macro = re.match(r"\s*#\s*define\s+(\w+)", directive[0].group(0))
                function = "#define:" + (macro.group(1) if macro else "?")
            else:
                function = function_at(ctx["spans"], start)
        found.append((line, last, function, name, what, " ".join(call.split())[:100], changes))

    for what, keys, pattern, test in watched:
        if not any(key in text for key in keys):
            continue
        for m in pattern.finditer(text):
            if ctx["spans"] is None:
                ctx["spans"] = functions(text)
                directives = list(PREPROCESSOR.finditer(text))
            call = call_text(text, m.start())
            ctx["match"] = m
            changes = True if test is None else test(text, m.start(), call, ctx)
            if changes is None or (what == "std::filesystem change" and not changes):
                # Not this kind of call (another class's Open, a variable
                # named open): not seen, so a reference to a watched
                # function there fails the backstop.
                continue
            name = m.group("name") if "name" in pattern.groupindex else m.group(0)
            name = re.sub(r"\s+", "", name).rstrip("(").lstrip(":") if "name" in pattern.groupindex else \
                re.sub(r"\s+", "", name).rstrip("(")
            record(m, name, what, bool(changes))
    if lookups:
        if ctx["spans"] is None:
            ctx["spans"] = functions(text)
            directives = list(PREPROCESSOR.finditer(text))
        for m in lookups:
            record(m, "dlsym", "a function looked up at run time", True)
    # A macro whose text names such a function, called or not (an
    # object-like `#define RENAME rename`): the macro, and each use.
    if "define" in text:
        if ctx["spans"] is None:
            ctx["spans"] = functions(text)
            directives = list(PREPROCESSOR.finditer(text))
        names = CHANGING + OPENS + AT_CALLS
        bare = re.compile(r"(?<![\w.>])(?:(?:::|std\s*::)\s*)?(?P<name>" + "|".join(names) + r")\b(?!\s*\()")
        macros = {}
        for d in directives:
            m = re.match(r"\s*#\s*define\s+(\w+)(\([^)]*\))?", d.group(0))
            if not m:
                continue
            body_start = d.start() + m.end()
            for b in bare.finditer(text, body_start, d.end()):
                record(b, b.group("name"), "a file-changing function named in a macro", True)
            calls = [f for f in found if f[2] == "#define:" + m.group(1) and f[6]]
            if calls or any(True for _ in bare.finditer(text, body_start, d.end())):
                macros[m.group(1)] = sorted({f[3] for f in calls} |
                                            {b.group("name") for b in bare.finditer(text, body_start, d.end())})
        for macro, called in macros.items():
            for u in re.finditer(r"\b" + macro + r"\b", text):
                if any(d.start() <= u.start() < d.end() for d in directives):
                    continue
                for name in called:
                    record(u, name, "a call in the macro " + macro, True)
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


def sources(root):
    for top in SCANNED:
        for folder, dirs, names in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".c", ".cc", ".cxx", ".hpp", ".hh", ".hxx", ".inc", ".inl", ".ipp", ".tcc")):
                    yield os.path.join(folder, name)


def scan_tree(root):
    """{relative path: scan(path)} for every scanned file below `root`."""
    paths = list(sources(root))
    fs_names = {"filesystem", "fs"}
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            fs_names.update(FS_ALIAS.findall(strip(f.read())))
    return {os.path.relpath(path, root): scan(path, tuple(sorted(fs_names))) for path in paths}


def changes_by_key(scanned):
    found = {}
    for rel, records in scanned.items():
        for line, last, function, call, what, text, changes in records:
            if changes:
                found.setdefault((rel, function, call), []).append((line, what, text))
    return found


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        return self_test()
    objects = None
    if len(args) == 2 and args[0] == "--objects":
        objects = args[1]
        args = []
    scanned = scan_tree(ROOT)
    found = changes_by_key(scanned)
    if args == ["--list"]:
        for key in sorted(found):
            print(entry(key, len(found[key])))
        return 0
    if args:
        print(__doc__, file=sys.stderr)
        return 2
    allowed = read_allowed()
    status = compare(found, allowed)
    if objects is not None:
        status = (1 if backstop(ROOT, objects, scanned) else 0) or status
    return status


def compare(found, allowed):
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



# --- The backstop: what the built objects refer to ---------------------------

STREAM_NAMES = set(WRITE_TYPES) | {"ifstream", "basic_ifstream"}


def family(name):
    """What a call the scan saw and a function an object refers to have in
    common: the C library's function less its 64-bit and fortified forms,
    or a kind (a stream, a wxFile, ...)."""
    n = name.lstrip(".->:")
    if n.startswith(("SYS_", "__NR_")):
        return "syscall"
    if n in STREAM_NAMES or n == "open" and name.startswith((".", "->")):
        return "stream"
    if n in WX_WRAPPERS:
        return WX_WRAPPERS[n]
    if n in ("wxExecute", "wxShell"):
        return "wxexecute"
    if n in ("QPDFWriter", "setOutputFilename"):
        return "qpdfwriter"
    if n in ("wxFFile", "wxFile", "Open", "Create") or n.startswith("wxFile::"):
        return "wxfile"
    if n == "Save":
        return "save"
    if n.startswith("wxFileName::") or n in ("Mkdir", "Rmdir", "Touch", "SetTimes", "SetPermissions",
                                             "CreateTempFileName", "AssignTempFileName"):
        return "wxfilename"
    if n.startswith("wxDir::"):
        return "wxdir"
    if n.startswith("AtomicFile::"):
        return "atomicfile"
    n = re.sub(r"^__", "", n)
    n = re.sub(r"_2$", "", n)
    return re.sub(r"64$", "", n)


# wxWidgets' inline forms of the C library's calls: called where not
# inlined, the object refers to them by name.
WX_WRAPPERS = {"wxRename": "rename", "wxRemove": "remove", "wxOpen": "open", "wxFopen": "fopen",
               "wxFreopen": "freopen"}
# Other libraries' functions that write a file they are given by path.
LIBRARY_WRITERS = ("TIFFOpen", "TIFFOpenExt", "TIFFOpenW", "RAND_write_file")
C_FAMILIES = {family(n) for n in CHANGING + AT_CALLS + OPENS + LIBRARY_WRITERS + ("syscall", "BIO_new_file")}
# Demangled C++ functions that change files by path, or open one (a mode
# the symbol does not show): the kind each stands for.
CXX_WATCHED = [
    (re.compile(r"^std::(?:experimental::)?filesystem::(?:v1::)?(?:__cxx11::)?(?P<name>" + "|".join(FS_CHANGING)
                + r")\("), None),
    (re.compile(r"^std::basic_(?:o|i|)fstream<.*>::(?:basic_(?:o|i|)fstream|open)\((?:char const\*|std::__cxx11::"
                r"basic_string|std::basic_string|std::filesystem)"), "stream"),
    (re.compile(r"^std::basic_filebuf<.*>::open\("), "stream"),
    (re.compile(r"^wxFF?ile::(?:wxFF?ile|Open|Create)\((?:wxString const&|char const\*)"), "wxfile"),
    (re.compile(r"^(wxFileOutputStream|wxFFileOutputStream|wxFileStream|wxFFileStream|wxTempFileOutputStream|"
                r"wxTempFFileOutputStream|wxTempFile|wxTextFile|wxFileConfig)::\1\((?!\))"), "stream"),
    (re.compile(r"^(?:wxTempFile::(?:Open|Commit)|wxTextBuffer::(?:Create|Write)|wxFileConfig::Flush)\("), "stream"),
    (re.compile(r"^wxXmlDocument::Save\(wxString const&"), "save"),
    (re.compile(r"^(?P<name>wxRenameFile|wxRemoveFile|wxCopyFile|wxMkdir|wxMkDir|wxRmdir|wxRmDir|wxConcatFiles|"
                r"wxExecute|wxShell|" + "|".join(WX_WRAPPERS) + r")\("), None),
    (re.compile(r"^wxFileName::(?:Mkdir|Rmdir|Touch|SetTimes|SetPermissions|CreateTempFileName|AssignTempFileName)\("),
     "wxfilename"),
    (re.compile(r"^QPDFWriter::(?:QPDFWriter\(QPDF&, char const\*|setOutputFilename\()"), "qpdfwriter"),
    (re.compile(r"^wxDir::(?:Make|Remove)\("), "wxdir"),
    (re.compile(r"^Tollomar::AtomicFile::(?:Write|WriteWith|Copy|CopyFrom)\("), "atomicfile"),
]


def run(command):
    return subprocess.run(command, check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout


def demangled(names):
    names = sorted(set(names))
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True, stdout=subprocess.PIPE,
                         universal_newlines=True).stdout.splitlines()
    return dict(zip(names, out))


def watched_kind(symbol, readable):
    """The kind of a watched function an object refers to, or None."""
    base = symbol.split("@")[0]
    if not base.startswith("_Z"):
        kind = family(base)
        return kind if kind in C_FAMILIES else None
    for pattern, kind in CXX_WATCHED:
        m = pattern.match(readable.get(base, ""))
        if m:
            return kind or family(m.group("name"))
    return None


def references(obj):
    """(section, offset, symbol) of each relocation of `obj`, debug
    information and unwind tables aside."""
    refs = []
    section = None
    for line in run(["readelf", "-W", "-r", obj]).splitlines():
        m = re.match(r"Relocation section '\.rela?(\S*)'", line)
        if m:
            section = m.group(1)
            if section.startswith((".debug", ".eh_frame", ".note", ".comment")):
                section = None
            continue
        fields = line.split()
        if section is None or len(fields) < 5 or not re.fullmatch(r"[0-9a-f]{8,16}", fields[0]):
            continue
        refs.append((section, int(fields[0], 16), fields[4]))
    return refs


def objects_of(build):
    """{object: [its sources]} for every object that `build` compiled
    (compile_commands.json), a unity batch mapped to the sources it
    includes."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    objects = {}
    for c in commands:
        words = shlex.split(c["command"])
        if "-o" not in words:
            continue
        obj = os.path.normpath(os.path.join(c["directory"], words[words.index("-o") + 1]))
        source = c["file"]
        if re.search(r"/Unity/unity_\d+_cxx\.cxx$", source):
            with open(source) as f:
                included = re.findall(r'#include "([^"]+)"', f.read())
        else:
            included = [source]
        objects[obj] = [os.path.realpath(i) for i in included]
    return objects


# Kinds that are functions of this tree: their own file calls its
# overloads freely.
OWN_KINDS = {"atomicfile": "src/util/AtomicFile.cpp"}


def symbols(obj):
    """{section: [(value, size, name, is_function)]} of the symbols `obj`
    defines."""
    table = {}
    for line in run(["objdump", "-t", "-w", obj]).splitlines():
        m = re.match(r"([0-9a-f]{8,16}) (.{7}) (\S+)\t([0-9a-f]+) (?:\.hidden )?(\S+)$", line)
        if m and not m.group(3).startswith("*"):
            table.setdefault(m.group(3), []).append((int(m.group(1), 16), int(m.group(4), 16), m.group(5),
                                                     m.group(2)[6] == "F"))
    return table


def covering(table, section, offset, function):
    """The function (or, not `function`, the variable) of `section` that
    holds `offset`, or None."""
    for value, size, name, is_function in table.get(section, []):
        if is_function == function and value <= offset < value + size:
            return name
    return None


def declared(obj):
    """{symbol: (file, line)} where the debug information places each
    symbol `obj` defines."""
    lines = {}
    for line in run(["nm", "-l", "--defined-only", obj]).splitlines():
        m = re.match(r"[0-9a-f]+ \w (\S+)\t(.*):(\d+)$", line)
        if m:
            lines[m.group(1)] = (os.path.realpath(m.group(2)), int(m.group(3)))
    return lines


# What the scan saw that keeps a function's address, which an object
# holds in data.
VALUE_WHATS = ("a file-changing function taken as a value", "a file-changing function named in a macro",
               "a call in the macro ")


FUNCTION_LINES = {}


def function_lines(path):
    """(first line, last line) of each function the source `path`
    defines."""
    if path not in FUNCTION_LINES:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip(f.read())
        FUNCTION_LINES[path] = [(text.count("\n", 0, begin + len(text[begin:brace]) - len(text[begin:brace].lstrip()))
                                 + 1, text.count("\n", 0, end) + 1) for begin, brace, end, name in functions(text)]
    return FUNCTION_LINES[path]


def frames_of(obj, section, offsets):
    """{offset: [(file, line)]}: the source lines of each offset of a code
    section, innermost first (the lines it was inlined into after)."""
    out = run(["addr2line", "-a", "-i", "-e", obj, "-j", section] + ["%#x" % o for o in offsets])
    frames = {}
    current = None
    for line in out.splitlines():
        if re.fullmatch(r"0x[0-9a-f]+", line):
            current = int(line, 16)
            frames[current] = []
        elif current is not None:
            m = re.match(r"(.*):(\d+)", line)
            if m and m.group(1) != "??":
                frames[current].append((os.path.realpath(m.group(1)), int(m.group(2))))
    return frames


def backstop(root, build, scanned, quiet=False):
    """Each reference of an object of the scanned folders to a watched
    function must lie on a line where the scan saw such a call. A function
    of another folder's header (not inlined) that refers to one is watched
    in its stead, at its callers; a function's address kept in data needs
    the function seen taken as a value in the variable's file. 1 with the
    list of those that do not, 0 otherwise."""
    root = os.path.realpath(root)
    tops = tuple(os.path.join(root, top) + "/" for top in SCANNED)
    seen = {}
    values = {}
    for rel, records in scanned.items():
        for line, last, function, call, what, text, changes in records:
            seen.setdefault((os.path.join(root, rel), family(call)), []).append((line, last))
            if what.startswith(VALUE_WHATS):
                values.setdefault((os.path.join(root, rel), family(call)), []).append((line, last))
    objects = {obj: srcs for obj, srcs in objects_of(build).items() if any(s.startswith(tops) for s in srcs)}
    if not objects:
        print("check-file-calls: no object of %s in %s (not built?)" % ("/".join(SCANNED), build), file=sys.stderr)
        return 1
    refs = {obj: references(obj) for obj in sorted(objects) if os.path.exists(obj)}
    missing = [obj for obj in objects if obj not in refs]
    readable = demangled(r[2].split("@")[0] for rs in refs.values() for r in rs if r[2].startswith("_Z"))
    unexplained = []
    for obj, rs in refs.items():
        kinds = {}
        for _, _, symbol in rs:
            kind = watched_kind(symbol, readable)
            if kind is not None:
                kinds[symbol] = kind
        if not kinds:
            continue
        referred = {symbol for _, _, symbol in rs}
        frames = {}
        table = lines = None
        # Wrappers: a function that refers to a watched one from a line of
        # no source of ours (an inline function of another folder's header,
        # not inlined) is watched itself where it is called.
        wrapped = set()
        while True:
            watched = [(section, offset, symbol, kinds[symbol]) for section, offset, symbol in rs if symbol in kinds]
            for section in sorted({w[0] for w in watched if w[0].startswith(".text")}):
                todo = [w[1] for w in watched if w[0] == section and (section, w[1]) not in frames]
                if todo:
                    for offset, where in frames_of(obj, section, todo).items():
                        frames[(section, offset)] = where
            grew = False
            for section, offset, symbol, kind in watched:
                if not section.startswith(".text") or (section, offset) in wrapped or any(
                        f.startswith(tops) and n > 0 for f, n in frames.get((section, offset), [])):
                    continue
                table = symbols(obj) if table is None else table
                function = covering(table, section, offset, True)
                if function is not None and function in referred:
                    wrapped.add((section, offset))
                    if function not in kinds:
                        kinds[function] = kind
                        grew = True
            if not grew:
                break
        for section, offset, symbol, kind in watched:
            if (section, offset) in wrapped:
                continue
            if not section.startswith(".text"):
                # A function's address kept in data: taken as a value in
                # the variable's definition (from its line to the next
                # thing declared), or, where no variable of ours holds
                # it, in one of the object's sources.
                table = symbols(obj) if table is None else table
                lines = declared(obj) if lines is None else lines
                variable = covering(table, section, offset, False)
                where = lines.get(variable) if variable is not None else None
                if where is not None and where[0].startswith(tops):
                    after = min([n for f, n in lines.values() if f == where[0] and n > where[1]] + [1 << 30])
                    explained = any(first <= where[1] <= last or where[1] <= first < after
                                    for first, last in values.get((where[0], kind), []))
                else:
                    explained = any((src, kind) in values for src in objects[obj])
                if not explained:
                    at = "%s:%d" % (os.path.relpath(where[0], root), where[1]) if where is not None else \
                        "%s+%#x" % (section, offset)
                    unexplained.append((obj, symbol, kind, "%s (kept in %s)" % (at, variable or "data"),
                                        where[0] if where is not None else None, where[1] if where else 0))
                continue
            ours = [(f, n) for f, n in frames.get((section, offset), []) if f.startswith(tops) and n > 0]
            if not ours:
                # No line of a source of ours (merged calls): the kind
                # must be seen in one of the object's sources.
                if not any((src, kind) in seen for src in objects[obj]):
                    where = frames.get((section, offset)) or [("?", 0)]
                    unexplained.append((obj, symbol, kind, "%s:%d" % where[0], None, 0))
                continue
            path, number = ours[0]
            if kind in OWN_KINDS and path == os.path.join(root, OWN_KINDS[kind]):
                continue
            # The call's own line, or a line it was inlined into.
            if any(first <= n <= last for p, n in ours for first, last in seen.get((p, kind), [])):
                continue
            # A tail call that starts a function is placed on the function's
            # first line: a call seen in that function.
            table = symbols(obj) if table is None else table
            lines = declared(obj) if lines is None else lines
            if lines.get(covering(table, section, offset, True)) == (path, number):
                body = [(first, last) for first, last in function_lines(path) if first == number]
                if any(b[0] <= first <= b[1] for b in body for first, last in seen.get((path, kind), [])):
                    continue
            unexplained.append((obj, symbol, kind, "%s:%d" % (os.path.relpath(path, root), number), path, number))
    if missing and not quiet:
        print("check-file-calls: objects not built (left out): %s" % ", ".join(sorted(missing)[:5]), file=sys.stderr)
    if not unexplained:
        return 0
    if not quiet:
        print("Built objects refer to functions that change files where the source check saw no such call\n"
              "(a spelling it does not know: write the call plainly, then allow it in the list if it must be):",
              file=sys.stderr)
        for obj, symbol, kind, where, _, _ in unexplained:
            name = readable.get(symbol.split("@")[0], symbol)
            print("  %s: %s (%s) in %s" % (where, name, kind, os.path.relpath(obj, build)), file=sys.stderr)
    return unexplained


def self_test():
    """Each case of scripts/file-calls-cases.cpp (see there) through the
    source check and through the backstop over the case compiled as the
    two builds compile (-O0 and -O2, with debug information)."""
    cases_file = os.path.join(ROOT, "scripts", "file-calls-cases.cpp")
    failures = []
    with tempfile.TemporaryDirectory(prefix="tol-file-calls-") as tmp:
        folder = os.path.join(tmp, "src", "cases")
        os.makedirs(folder)
        source = os.path.join(folder, "Cases.cpp")
        shutil.copy(cases_file, source)
        scanned = scan_tree(tmp)
        records = scanned[os.path.relpath(source, tmp)]
        text = strip(open(source).read())
        cases = [(name, text.count("\n", 0, begin + len(text[begin:brace]) - len(text[begin:brace].lstrip())) + 1,
                  text.count("\n", 0, end) + 1) for begin, brace, end, name in functions(text)]
        for name, first, last in cases:
            refused = [r for r in records if r[2] == name and r[6]]
            if name.startswith(("Changes", "SourceChanges")) and not refused:
                failures.append("the source check misses %s (line %d)" % (name, first))
            if name.startswith(("Reads", "ObjectChanges")) and refused:
                failures.append("the source check refuses %s: %s" % (name, refused[0][5]))
        flags = shlex.split(run(["wx-config", "--cxxflags"]))
        builds = {}
        for level in ("-O0", "-O2"):
            build = os.path.join(tmp, "build" + level)
            os.makedirs(build)
            command = ["g++", "-std=c++17", level, "-g", "-c", source, "-o", os.path.join(build, "Cases.o")] + flags
            with open(os.path.join(build, "compile_commands.json"), "w") as f:
                json.dump([{"directory": build, "command": shlex.join(command), "file": source}], f)
            builds[build] = subprocess.Popen(command)
        for build, compiler in builds.items():
            if compiler.wait() != 0:
                raise SystemExit("check-file-calls: the cases do not compile")
            level = os.path.basename(build)[5:]
            blind = backstop(tmp, build, {}, quiet=True) or []
            refused = backstop(tmp, build, scanned, quiet=True) or []
            for name, first, last in cases:
                if not name.startswith(("Changes", "ObjectChanges")):
                    continue
                for check, refusals in (("without the source check's calls", blind), ("", refused)):
                    if check and name.startswith("ObjectChanges") or not check and name.startswith("Changes"):
                        continue
                    if not any(u[4] == source and first <= u[5] <= last for u in refusals):
                        failures.append("the backstop (%s%s) misses %s (line %d)"
                                        % (level, check and ", " + check, name, first))
            objects_only = [(first, last) for name, first, last in cases if name.startswith("ObjectChanges")]
            for obj, symbol, kind, where, path, line in refused:
                if path != source or not any(first <= line <= last for first, last in objects_only):
                    failures.append("the backstop (%s) refuses a call the source check saw: %s at %s"
                                    % (level, symbol, where))
    for failure in failures:
        print("check-file-calls --self-test: " + failure, file=sys.stderr)
    changing = sum(1 for c in cases if c[0].startswith(("Changes", "SourceChanges", "ObjectChanges")))
    print("check-file-calls --self-test: %d cases that change files, %d that read; %s"
          % (changing, len(cases) - changing, "%d failures" % len(failures) if failures else "all refused or passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
