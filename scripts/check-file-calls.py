#!/usr/bin/env python3
"""Refuses calls that change files by path other than the ones allowed.

In the folders others may write (input, output, error, backup, spool and
task trees) every change goes through a held folder descriptor (TreeFolder,
OpenedFile, the *At calls); a rename, removal, copy or write-open by path
there is a race. The calls that change files by path, each in a folder only
the service writes (home, state, logs, work folder), are named one by one
in scripts/file-calls-allowed.txt: file, enclosing function, call and how
many times. A call beyond that count, in another function or another file
is refused, and so is an allowed one that is gone.

The source check reads every C and C++ file of the tree but those of the
folders the service never holds (tests/, fuzz/, bench/, peers/), build
trees and the check's own cases; with --objects, also every source and
header the build compiled (its compile database and the compiler's
dependency files). Comments and string literals (raw ones too) are not
looked at; a literal where a mode or a name is expected is one the check
cannot read. Seen: the C library's calls (open, open64, creat, rename,
unlink, mkfifo, lchmod, fexecve, utimensat(AT_FDCWD, ...), system, ...),
also after return, else and the like; the file-system seam (FileSystem,
HelperFileOps) through a pointer, a reference, a member pointer or a
variable or member any scanned file declares; std under another name,
std::filesystem under any alias or using-directive, write streams (an input
stream made or opened with a mode that writes too), wxWidgets' writers and
its inline forms of the C library's calls (wxRename, wxOpen, ...),
wxExecute, the document API's writer (helperio::WriteOutputFile,
WriteFileAtomic, an AtomicOutput made, under any alias), other libraries'
writers given a path (TIFFOpen, QPDFWriter, QPDFJob, QUtil::safe_fopen,
rename_file, remove_file, RAND_write_file, png_image_write_to_file, curl's
cookie jar, alternative-services and HSTS files, the logging library's file
appenders and configurators, BIO_new_file and BIO_ctrl's file name for
writing); such a function taken as a value (`auto r = ::rename;`, `int
(*r)(...) = rename;`, a cast, a return); syscall(...) by its number's name
(a number it cannot read changes) and a system call in assembly; an open
whose flags or mode are not read-only flags or modes spelled out in the
call; an *at call given an absolute name; AT_FDCWD (or -100) anywhere but
in a call that only reads (given to a function of ours that takes a folder,
or held in a variable: the list names it as the call `AT_FDCWD`); and a
call in a macro, listed as the function `#define:NAME` and once more at
each use of the macro in its file.

The check of the linked programs (--objects BUILD_DIR): the service's
programs of BUILD_DIR (TOL_SERVICE_TARGETS) and every shared library of
the build they need, as linked (link-time optimization included), are
disassembled; every call of a function that changes files (through the PLT
or the GOT, a tail call, a direct call of the tree's own writers), every
address of one taken or kept in data, and every system call instruction is
placed by the debug information at a line of a source and must be a call
the source check saw in the statement that holds that line (allowed, or one that only reads). Where the
program shows what the call does (a system call's number, open's flags, a
mode, curl's option, BIO_ctrl's command, AT_FDCWD or an absolute name among
an *at call's arguments) a change by path needs a changing call there, and
a harmless one needs nothing. A function of a header of another library
that the compiler did not inline and that calls one is watched in its
stead where it is called. The programs must hold nothing of tests/, fuzz/,
bench/, peers/ or GoogleTest, and their debug information must name only
files that exist. Calls of the seam's virtual functions and functions
looked up at run time leave no call to see: the source check alone sees
those.

    scripts/check-file-calls.py                   check; exit status 1 lists what differs
    scripts/check-file-calls.py --list            print the calls found, in the list's form
    scripts/check-file-calls.py --objects DIR     also the check of DIR's linked programs
    scripts/check-file-calls.py --self-test       the check's own test (needs g++)
"""

import bisect
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Top folders whose code the service never holds: the check reads every
# other, and the linked programs must hold nothing of these.
NOT_SERVICE = ("tests", "fuzz", "bench", "peers")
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
    word = re.search(r"\w*$", before).group(0)
    return not word or word in EXPRESSION_KEYWORDS


# Words after which an expression starts (`return unlink(p)`, `else
# rename(a, b)`): a call there is as plain as at the start of a statement.
EXPRESSION_KEYWORDS = {"return", "else", "do", "throw", "case", "co_return", "co_yield", "co_await", "not", "and",
                       "or", "xor", "bitand", "bitor", "compl"}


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


def argument_spans(call):
    """(start, end) in `call` of each argument of its first argument list,
    split at the top-level commas. An argument that is blank (a literal
    the scan blanked) still counts: it is one the check cannot read."""
    i = call.find("(")
    if i < 0:
        return []
    depth, spans, begin = 0, [], i + 1
    for j in range(i + 1, len(call)):
        c = call[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            spans.append((begin, j))
            begin = j + 1
    else:
        j = len(call)
    if spans or call[begin:j].strip():
        spans.append((begin, j))
    return spans


def arguments(call):
    """The arguments of a call's text, split at its top-level commas."""
    return [call[b:e].strip() for b, e in argument_spans(call)]


def raw_arguments(call, ctx):
    """The arguments of the call whose (blanked) text is `call` as the
    source spells them, literals included."""
    raw = ctx["raw"][ctx["at"]:ctx["at"] + len(call)]
    return [raw[b:e].strip() for b, e in argument_spans(call)]


# A mode that only reads: r with modifiers that change nothing (binary,
# text, close-on-exec, no cancellation).
READ_MODE = re.compile(r'"r[btec]{0,4}"$')


def mode_writes(mode):
    """A mode argument (fopen's, wxFFile's, BIO_new_file's, wxFile's, a
    seam's or open's flags) that may write: anything but a visible read."""
    mode = mode.strip()
    if READ_MODE.match(mode) or re.fullmatch(r"(?:wxFile\s*::\s*)?read", mode):
        return False
    if re.search(r"\bO_[A-Z]+\b", mode):
        return flags_write(mode)
    return True


def open_member_writes(text, start, call, ctx):
    """`x.Open(...)`/`x->Open(...)`: wxFFile (path, mode), wxFile (path,
    wxFile::OpenMode), the seam (path, flags, mode), wxDir (path). A mode
    seen decides; none given reads; the seam's flags not spelled out may
    write. Another second argument: another class's Open, not seen."""
    args = arguments(call)
    if len(args) < 2:
        return False
    mode = args[1]
    if len(args) > 3:
        return None
    if re.match(r'"', mode) or "wxFile" in mode or re.search(r"\bO_[A-Z]+\b", mode):
        return mode_writes(mode)
    if len(args) == 3 and seam_receiver(text, start, ctx):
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


def stream_open_writes(text, start, call):
    """`x.open(path, mode)`: a stream's (or its buffer's) open whose std::ios
    mode may write; `x.open(path)` of a stream the file declares x as: a
    write stream's writes, an input stream's reads. Another class's open (a
    mode not of std::ios) is not seen: the linked programs hold a stream
    opened there."""
    args = arguments(call)
    if len(args) == 1:
        receiver = re.search(r"(\w+)\s*$", text[max(0, start - 80):start])
        declared = receiver and re.search(
            r"\b(?P<type>" + "|".join(WRITE_TYPES + ("ifstream", "basic_ifstream")) + r")\b(?:\s*<[^<>;]*>)?\s+" +
            receiver.group(1) + r"\b", text)
        if not declared:
            return None
        return declared.group("type") not in ("ifstream", "basic_ifstream")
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
            "execvp", "execvpe", "fexecve", "execveat", "posix_spawn", "posix_spawnp")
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


# Where the names stand among an *at call's arguments: an absolute name
# leaves the folder descriptor aside.
AT_NAMES = {"renameat": (1, 3), "renameat2": (1, 3), "linkat": (1, 3), "unlinkat": (1,), "symlinkat": (2,),
            "mkdirat": (1,), "fchmodat": (1,), "fchownat": (1,), "mkfifoat": (1,), "mknodat": (1,),
            "utimensat": (1,), "futimesat": (1,), "openat": (1,), "openat64": (1,), "openat2": (1,),
            "RenameAt": (1, 3), "UnlinkAt": (1,), "RmdirAt": (1,), "MkdirAt": (1,), "OpenAt": (1,)}
# A literal that names an absolute path, as a source spells it (any
# prefix, a raw string's delimiter).
ABSOLUTE_LITERAL = r'(?:u8|u|U|L)?(?:R"[^"(\s]*\(|")/'


def absolute_name(raw, ctx):
    """An argument (as the source spells it) that names an absolute path: a
    literal that starts with `/`, maybe made into a string
    (`std::string("/x")`, `wxT("/x")`, `.c_str()`), or a variable the file
    gives such a literal."""
    arg = raw.strip()
    while True:
        m = re.match(r"(?:[\w:]+(?:\s*<[^<>()]*>)?)?\s*\(\s*", arg)
        if m is None or re.match(r"\w+\s*\(\s*\)", arg):
            break
        arg = arg[m.end():]
    if re.match(ABSOLUTE_LITERAL, arg):
        return True
    m = re.match(r"(\w+)\s*(?:(?:\.|->)\s*\w+\s*\(\s*\))?\s*\)*$", arg)
    if m is None:
        return False
    defined = r"\b" + m.group(1) + r"\s*(?:\[[^\]]*\]\s*)?(?:=|\(|\{)\s*(?:[\w:]+\s*[({]\s*)?" + ABSOLUTE_LITERAL
    return re.search(defined, ctx["raw"]) is not None


def by_path_at(call, name, ctx, offset=0):
    """An *at call (by the name it is known as; `offset`: arguments before
    its own, a system call's number) that works by path: from the working
    directory, or given an absolute name."""
    if from_working_directory(call):
        return True
    raw = raw_arguments(call, ctx)
    return any(offset + i < len(raw) and absolute_name(raw[offset + i], ctx) for i in AT_NAMES.get(name, ()))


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
               "wxTempFFile", "wxTempFileOutputStream", "wxTempFFileOutputStream", "wxTextFile", "wxFileConfig")


def taken_as_value(text, start, call):
    """`= ::rename;`, `&unlink`, `f(std::remove, ...)`, `int (*r)(...) =
    rename;`, `Ops ops{unlink}`, `Call<unlink>()`, `(void*)unlink`,
    `return unlink;`: a pointer to the function, called later under another name.
    A plain name in a condition (`if (open)`) or where the file declares a
    variable of that name is not seen (a call of the function there fails
    the check of the linked programs)."""
    head = re.match(r"([=&(,{<)]|return\b)\s*((?:::|std\s*::)\s*)?(\w+)", call)
    if head.group(1) in ("&", ")", "return") or head.group(2):
        return True
    if head.group(1) == "(" and re.search(r"\b(?:if|while|switch|return)\s*$", text[max(0, start - 20):start]):
        return None
    return None if declares_variable(text, head.group(3)) else True


def declares_variable(text, name):
    keywords = "|".join(sorted(EXPRESSION_KEYWORDS | {"new", "delete"}))
    return re.search(r"(?<![\w.>:])(?!(?:%s)\b)[A-Za-z_][\w:<>]*[\s*&]+" % keywords + name +
                     r"\s*(?:[=;,)\[{]|\(\s*[^*])", text) is not None


def seam_receiver(text, start, ctx):
    """The expression before the `.` or `->` at `start` names the seam: a
    variable the file declares as FileSystem or HelperFileOps (or as auto
    from CurrentFileSystem()/HelperFileOps::Current()), a name any scanned
    file declares so (a member declared in a header), or those calls
    themselves."""
    before = text[max(0, start - 120):start].rstrip()
    if re.search(r"(?:CurrentFileSystem\s*\(\s*\)|HelperFileOps\s*::\s*Current\s*\(\s*\))\s*\)?$", before):
        return True
    m = re.search(r"(\w+)\s*\)?$", before)
    if m is None:
        return False
    name = m.group(1)
    if name in ctx["seam_names"]:
        return True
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
    return True if seam_receiver(text, m.start(), ctx) else None


# (what, words one of which every such call holds, the pattern at the
# call, a test of the text before and the whole call or None): a match
# the test refuses is seen but changes nothing (an open for reading, a
# call relative to a held folder). A pattern runs only over a file that
# holds one of its words: str.find is far quicker than a regular
# expression. The tests get (text, start, call) and the file's context.
CALLS = [
    ("a change by path (or a program run)", CHANGING,
     re.compile(r"\b(?:" + "|".join(CHANGING) + r")\s*\("),
     lambda text, start, call, ctx: (not (call.startswith("remove") and ALGORITHM.search(call))) or None
     if plain(text, start) else None),
    ("the file-system seam by path", SEAM,
     re.compile(r"(?:\.|->|::)\s*(?P<seam>" + "|".join(SEAM) + r")\b"), lambda text, start, call, ctx: seam_call(text, ctx)),
    ("an *at call by path (the working directory, an absolute name)", AT_CALLS + SEAM_AT,
     re.compile(r"\b(?P<name>" + "|".join(AT_CALLS + SEAM_AT) + r")\s*\("),
     lambda text, start, call, ctx: by_path_at(call, ctx["match"].group("name"), ctx) and (
         ctx["match"].group("name") != "OpenAt" or open_writes(call, "OpenAt"))),
    ("an open for writing by path", ("open",),
     re.compile(r"\b(?P<name>open|open64|creat64)\s*\("),
     lambda text, start, call, ctx: open_writes(call, ctx["match"].group("name")) if plain(text, start) else None),
    ("an open for writing by path", ("Open",),
     re.compile(r"(?:\.|->)\s*Open\s*\("), lambda text, start, call, ctx: open_member_writes(text, start, call, ctx)),
    ("an open for writing by path (the working directory, an absolute name)", ("openat",),
     re.compile(r"\b(?P<name>openat|openat64|openat2)\s*\("),
     lambda text, start, call, ctx: by_path_at(call, ctx["match"].group("name"), ctx) and
     open_writes(call, ctx["match"].group("name"))),
    ("the working directory given as a folder", ("AT_FDCWD",),
     re.compile(r"\bAT_FDCWD\b"), working_directory_elsewhere),
    ("a file-changing function taken as a value", CHANGING + OPENS + ("syscall",),
     re.compile(r"(?:[=&(,{<)]|\breturn\b)\s*(?:(?:::|std\s*::)\s*)?(?P<name>" + "|".join(CHANGING + OPENS) +
                r"|syscall)\s*[;,)}>]"),
     lambda text, start, call, ctx: taken_as_value(text, start, call)),
    ("a system call", ("syscall",), re.compile(r"\bsyscall\s*\("), lambda text, start, call, ctx:
     syscall_call(text, start, call, ctx)),
    ("a system call in assembly", ("asm",),
     re.compile(r"\b(?:asm|__asm__|__asm)\b(?:\s*(?:volatile|__volatile__|goto|inline)\b)*\s*\("),
     lambda text, start, call, ctx: (True, "asm") if re.search(
         r"\b(?:syscall|sysenter|svc)\b|\bint\s*\$?0x80\b",
         asm_template(ctx["raw"][start:start + len(call)])) else None),
    ("fopen for writing", ("fopen", "freopen", "BIO_new_file"),
     re.compile(r"\b(?P<name>fopen|fopen64|freopen|freopen64|BIO_new_file)\s*\("),
     lambda text, start, call, ctx: opener_writes(text, start, call)),
    ("a BIO opened on a path for writing", ("BIO_",),
     re.compile(r"\b(?P<name>BIO_write_filename|BIO_append_filename|BIO_rw_filename|BIO_read_filename)\b|"
                r"\bBIO_ctrl\s*\("), lambda text, start, call, ctx: bio_call(call, ctx)),
    ("a stream for writing", WRITE_TYPES,
     re.compile(r"\b(?P<name>" + "|".join(WRITE_TYPES) + r")\b"), None),
    ("a stream for reading", ("ifstream",),
     re.compile(r"\b(?P<name>ifstream|basic_ifstream)\b"), lambda text, start, call, ctx: stream_made_writes(call)),
    ("a stream opened for writing", ("open",),
     re.compile(r"(?P<name>(?:\.|->)\s*open)\s*\("),
     lambda text, start, call, ctx: stream_open_writes(text, start, call)),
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
    ("a file written by a library", ("RAND_write_file", "png_image_write_to_file"),
     re.compile(r"\b(?P<name>RAND_write_file|png_image_write_to_file)\s*\("), None),
    ("a file written by a library", ("QUtil",),
     re.compile(r"\bQUtil\s*::\s*(?P<name>safe_fopen|rename_file|remove_file)\s*\("),
     lambda text, start, call, ctx: (ctx["match"].group("name") != "safe_fopen" or opener_writes(text, start, call),
                                     "QUtil::" + ctx["match"].group("name"))),
    ("a PDF job (writes the file its settings name)", ("QPDFJob",),
     re.compile(r"\b(?P<name>QPDFJob)\b"), None),
    ("a file written by a library", ("curl_easy_setopt",),
     re.compile(r"\bcurl_easy_setopt\s*\("), lambda text, start, call, ctx: curl_option(call)),
    ("a log file made by the logging library", ("FileAppender", "setFile", "deleteFile", "renameTo", "mkdirs",
                                                "Action", "FileOutputStream", "Configurator"),
     re.compile(r"\b(?P<name>\w*FileAppender|FileRenameAction|GZCompressAction|ZipCompressAction|FileOutputStream)\b|"
                r"(?:\.|->)\s*(?P<member>setFile|deleteFile|renameTo|mkdirs)\s*\(|"
                r"\b(?P<conf>PropertyConfigurator|DOMConfigurator|DefaultConfigurator)\s*::\s*"
                r"(?:configure\w*|doConfigure)\s*\("), lambda text, start, call, ctx: logging_call(text, call, ctx)),
    ("a file written by a library", ("QPDFWriter", "setOutputFilename"),
     re.compile(r"\b(?P<name>QPDFWriter)\b|(?:\.|->)\s*(?P<output>setOutputFilename)\s*\("),
     lambda text, start, call, ctx: qpdf_writer_writes(call, ctx)),
    ("wxXmlDocument saved to a path", ("wxXmlDocument",),
     re.compile(r"(?:\.|->)\s*(?P<name>Save)\s*\("), None),
    ("std::filesystem change", ("filesystem", "fs"),
     None, None),
    ("AtomicFile by path", ("AtomicFile",),
     re.compile(r"\bAtomicFile\s*::\s*(?:Write|WriteWith|Copy|CopyFrom)\s*\("), None),
    ("the document API's writer by path", ("WriteOutputFile", "WriteFileAtomic", "AtomicOutput"),
     None, lambda text, start, call, ctx: output_call(text, call, ctx)),
]
# What spans its whole function: called where the value is used, or a job
# run there.
WHOLE_FUNCTION = ("a file-changing function taken as a value", "a PDF job (writes the file its settings name)",
                  "the working directory given as a folder")


def made_with_arguments(text, m, call):
    """The type name `m` matched is made with arguments: `T x(a)`, `T(a)`,
    `T{a}`, `new T(a)`, `std::make_unique<T>(a)`."""
    after = text[m.end():]
    if re.match(r"\s*>\s*\(", after):
        if not re.search(r"\bmake_(?:shared|unique)\s*<[^<>;]*$", text[max(0, m.start() - 120):m.start()]):
            return False
    elif not re.match(r"\s*(?:\w+\s*)?[({]", after):
        return False
    return len(constructor_args(call)) > 0


def logging_call(text, call, ctx):
    """The logging library's file writers: a file appender (or rename,
    compression, output stream) made with arguments, a file set or changed
    through a member, a configuration applied (it makes the appenders its
    settings name)."""
    m = ctx["match"]
    if m.group("member"):
        receiver = re.search(r"(\w+)\s*\)?\s*$", text[max(0, m.start() - 80):m.start()])
        types = r"\w*FileAppender|File"
        declared = receiver and (
            re.search(r"\b(?:%s)(?:Ptr)?\b(?:\s*<[^<>;]*>)?\s*(?:const\s*)?[*&]*\s*%s\b" % (types, receiver.group(1)),
                      text)
            or re.search(r"\bauto\s*[*&]*\s*%s\s*=[^;]*<\s*(?:[\w:]*::)?(?:%s)\s*>" % (receiver.group(1), types), text))
        return (True, m.group("member")) if declared else None
    if m.group("conf"):
        return True, m.group("conf") + "::configure"
    return (True, m.group("name")) if made_with_arguments(text, m, call) else None


def output_call(text, call, ctx):
    """The document API's writers by path (helperio::WriteOutputFile,
    WriteFileAtomic, an AtomicOutput made, under any alias), in a function
    body; their own definitions and declarations are not calls."""
    m = ctx["match"]
    if in_header(ctx["spans"], m.start()) or function_at(ctx["spans"], m.start()) == "<file-scope>":
        return None
    if m.group("fn"):
        return (True, m.group("fn")) if not text[max(0, m.start() - 4):m.start()].rstrip().endswith((".", "->")) \
            else None
    return (True, "AtomicOutput") if made_with_arguments(text, m, call) else None


def output_pattern(types):
    return re.compile(r"\b(?:(?:helperio\s*::\s*)?(?P<fn>WriteOutputFile|WriteFileAtomic)\s*\(|(?P<type>" +
                      "|".join(sorted(types)) + r")\b)")


# The system calls (x86-64 numbers, from the kernel's header) that change
# files by path, run a program, or reach files another way (by handle,
# through a ring, a mount).
SYSCALL_CHANGING = {"open", "creat", "rename", "unlink", "rmdir", "link", "symlink", "mkdir", "mknod", "chmod", "chown",
                    "lchown", "truncate", "utime", "utimes", "setxattr", "lsetxattr", "removexattr", "lremovexattr",
                    "execve", "execveat", "open_by_handle_at", "mount", "umount2", "swapon", "swapoff", "chroot",
                    "pivot_root", "acct", "io_uring_setup", "io_uring_enter", "io_uring_register", "open_tree",
                    "move_mount", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr"}
# The *at ones: (folder arguments, name arguments) after the number.
SYSCALL_AT = {"renameat": ((0, 2), (1, 3)), "renameat2": ((0, 2), (1, 3)), "linkat": ((0, 2), (1, 3)),
              "unlinkat": ((0,), (1,)), "symlinkat": ((1,), (2,)), "mkdirat": ((0,), (1,)), "mknodat": ((0,), (1,)),
              "fchmodat": ((0,), (1,)), "fchmodat2": ((0,), (1,)), "fchownat": ((0,), (1,)),
              "utimensat": ((0,), (1,)), "futimesat": ((0,), (1,)), "openat": ((0,), (1,)), "openat2": ((0,), (1,))}
SYSCALL_HEADER = "/usr/include/x86_64-linux-gnu/asm/unistd_64.h"
_SYSCALLS = {}


def asm_template(raw):
    """An asm statement's text with what its literals hold decoded: the
    instructions as the assembler reads them ("mov %1, %%rax\\n\\tsyscall",
    "\\x73yscall", "sys" "call"), each operand's constraint apart."""
    def decoded(m):
        return re.sub(r"\\(?:x([0-9A-Fa-f]+)|([0-7]{1,3})|(.))", lambda e: chr(int(e.group(1), 16) & 0xff) if e.group(1)
                      else chr(int(e.group(2), 8) & 0xff) if e.group(2)
                      else {"n": "\n", "t": "\t", "r": "\r", "v": "\v", "f": "\f"}.get(e.group(3), e.group(3)),
                      m.group(1))
    literals, end = "", None
    for m in re.finditer(r'"((?:\\.|[^"\\\n])*)"', raw):
        # Adjacent literals are one; an operand's constraint is another.
        literals += ("" if end is not None and not raw[end:m.start()].strip() else "\n") + decoded(m)
        end = m.end()
    return raw + "\n" + literals


def syscall_numbers():
    """{name: number} of the system calls, as the kernel's header gives
    them."""
    if not _SYSCALLS:
        try:
            with open(SYSCALL_HEADER) as f:
                _SYSCALLS.update((n, int(v)) for n, v in re.findall(r"#define __NR_(\w+) (\d+)", f.read()))
        except OSError:
            raise SystemExit("check-file-calls: %s is missing (linux-libc-dev): the system calls' numbers"
                             % SYSCALL_HEADER)
    return _SYSCALLS


def syscall_call(text, start, call, ctx):
    """syscall(number, ...): by its number's name, a change by path (or a
    program run, ...), an *at call by path, or none; a number the check
    cannot read is a change."""
    if not plain(text, start):
        return None
    args = arguments(call)
    if not args:
        return None
    number = re.sub(r"[\s()]", "", args[0])
    named = re.fullmatch(r"(?:SYS_|__NR_)(\w+)", number)
    if named:
        name, label = named.group(1), number
    elif re.fullmatch(r"\d+", number):
        name = {v: n for n, v in syscall_numbers().items()}.get(int(number))
        label = "SYS_%s" % name
    else:
        name = None
    if name is None:
        return True, "syscall"
    if name in SYSCALL_AT:
        return by_path_at(call, name, ctx, offset=1) and (name != "openat" or len(args) < 4 or
                                                          flags_write(args[3])), label
    if name == "open":
        return len(args) < 3 or flags_write(args[2]), label
    return name in SYSCALL_CHANGING, label


# curl's options that make it write a file it is given by name (cookies,
# alternative services, strict transport), and their numbers.
CURL_WRITERS = {"CURLOPT_COOKIEJAR": 10082, "CURLOPT_ALTSVC": 10287, "CURLOPT_HSTS": 10300}


def curl_option(call):
    """curl_easy_setopt: a writer option changes, another named option
    reads; an option the check cannot read changes."""
    args = arguments(call)
    option = re.sub(r"\s", "", args[1]) if len(args) > 1 else ""
    if option in CURL_WRITERS:
        return True, option
    if re.fullmatch(r"CURLOPT_\w+", option):
        return False, option
    return True, "curl_easy_setopt"


# BIO_ctrl's command that opens a path, and the flags that only read.
BIO_READ_FLAGS = {"BIO_CLOSE", "BIO_NOCLOSE", "BIO_FP_READ", "BIO_FP_TEXT"}


def bio_call(call, ctx):
    """A BIO opened on a path: BIO_read_filename reads, the other macros
    write; BIO_ctrl(b, BIO_C_SET_FILENAME, flags, name) writes unless its
    flags read, and a command the check cannot read counts as that one."""
    m = ctx["match"]
    if m.group("name"):
        return m.group("name") != "BIO_read_filename", m.group("name")
    args = arguments(call)
    command = re.sub(r"\s", "", args[1]) if len(args) > 1 else ""
    if command in ("BIO_C_SET_FILENAME", "108") or not re.fullmatch(r"BIO_(?:C|CTRL)_\w+|\d+", command):
        words = set(re.sub(r"[\s()]", "", args[2]).split("|")) if len(args) > 2 else set()
        return not (words <= BIO_READ_FLAGS and "BIO_FP_READ" in words), "BIO_ctrl"
    return None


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
    # fopen's mode ("w", "a+") stays visible; comments are blanked, and so
    # is what other literals hold, their line breaks kept so offsets give
    # the right line. A blanked literal keeps its quotes: an argument that
    # is one the check cannot read.
    if re.fullmatch(r'"[rwabtxec+]{1,5}"', token):
        return token
    if token.startswith(("//", "/*")):
        return re.sub(r"[^\n]", " ", token)
    quote = token[-1]
    return quote + re.sub(r"[^\n]", " ", token[1:-1]) + quote


def strip(text):
    """Comments, #include lines and string and character literals
    blanked."""
    return LEXEMES.sub(blank, INCLUDES.sub(lambda m: " " * len(m.group(0)), text))


def call_text(text, start):
    """From `start` to the parenthesis (or brace) that closes the call, or
    to the end of the statement: a declaration without arguments
    (`std::ifstream in;`) ends at its semicolon."""
    m = re.compile(r"[({;]").search(text, start)
    if m is None:
        return text[start:start + 200]
    i = m.start()
    if text[i] == ";":
        return text[start:i]
    depth = 0
    for j in range(i, min(len(text), i + 2000)):
        if text[j] in "({":
            depth += 1
        elif text[j] in ")}":
            depth -= 1
            if depth == 0:
                return text[start:j + 1]
        elif text[j] == ";" and depth == 0:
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


def scan(path, context=None):
    """The calls in one file that the check watches: (line, last line,
    function, call, what, text of the call, changes) for each; `changes`
    is false for one seen to change nothing by path (an open for reading,
    a call relative to a held folder). `context` (tree_context) holds what
    every scanned file declares: the names of std::filesystem, of the
    seam's variables and of the document API's writer."""
    context = context or tree_context([])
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
    ctx = {"spans": None, "raw": raw, "seam_names": context["seam_names"]}
    directives = []
    watched = CALLS[:]
    fs_names = context["fs_names"]
    index = [i for i, c in enumerate(watched) if c[0] == "std::filesystem change"][0]
    what, keys, _, test = watched[index]
    watched[index] = (what, keys + tuple(fs_names), filesystem_pattern(fs_names, FS_USING.search(text) is not None),
                      filesystem_call)
    index = [i for i, c in enumerate(watched) if c[0] == "the document API's writer by path"][0]
    what, keys, _, test = watched[index]
    watched[index] = (what, keys + tuple(context["output_types"]), output_pattern(context["output_types"]), test)

    def record(m, name, what, changes, start=None, function=None):
        start = m.start() if start is None else start
        call = call_text(text, start)
        line = text.count("\n", 0, start) + 1
        last = line + call.count("\n")
        if what in WHOLE_FUNCTION:
            # Called where the value is used: a program calls it there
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
            ctx["at"] = m.start()
            changes = True if test is None else test(text, m.start(), call, ctx)
            name = None
            if isinstance(changes, tuple):
                changes, name = changes
            if changes is None or (what == "std::filesystem change" and not changes):
                # Not this kind of call (another class's Open, a variable
                # named open): not seen, so a call of a watched function
                # there fails the check of the linked programs.
                continue
            if name is None:
                name = m.group("name") if "name" in pattern.groupindex and m.group("name") else m.group(0)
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


SOURCE_SUFFIXES = (".cpp", ".h", ".c", ".cc", ".cxx", ".hpp", ".hh", ".hxx", ".inc", ".inl", ".ipp", ".tcc")


def not_service(root, path):
    """`path` lies in a top folder whose code the service never holds (the
    tests', the peers', ...), or is the check's own cases."""
    rel = os.path.relpath(path, root)
    return rel.split(os.sep)[0] in NOT_SERVICE or rel.startswith(os.path.join("scripts", "file-calls-cases"))


def sources(root, extra=()):
    """Every C or C++ source and header below `root` but in the folders the
    service never holds, hidden folders and build trees, and the files of
    `extra` (what a build compiled) that are none of those."""
    found = []
    for folder, dirs, names in os.walk(root):
        if folder != root and os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            dirs[:] = []
            continue
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and
                         not (folder == root and d in NOT_SERVICE))
        found += [os.path.join(folder, n) for n in sorted(names)
                  if n.endswith(SOURCE_SUFFIXES) and not not_service(root, os.path.join(folder, n))]
    seen = {os.path.realpath(p) for p in found}
    for path in extra:
        real = os.path.realpath(path)
        if real not in seen and not not_service(root, real) and os.path.isfile(real):
            seen.add(real)
            found.append(real)
    return found


SEAM_DECLARED = re.compile(r"\b(?:FileSystem|HelperFileOps)\s*(?:const\s*)?[*&]+\s*(?:const\s*)?(\w+)\s*[;=,)\[{]|"
                           r"\b(?:unique_ptr|shared_ptr)\s*<\s*(?:[\w:]*::)?(?:FileSystem|HelperFileOps)\s*>\s*(\w+)")
OUTPUT_ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(?:[\w:]*::)?AtomicOutput\s*;|"
                          r"\btypedef\s+(?:[\w:]*::)?AtomicOutput\s+(\w+)\s*;")


def tree_context(texts):
    """What the scanned files (their texts, comments and literals blanked)
    declare for every other: the names of std::filesystem, the variables
    and members of the seam's types (a member declared in a header is used
    in a source), the aliases of the document API's writer."""
    context = {"fs_names": {"filesystem", "fs"}, "seam_names": set(), "output_types": {"AtomicOutput"}}
    for text in texts:
        context["fs_names"].update(FS_ALIAS.findall(text))
        context["seam_names"].update(a or b for a, b in SEAM_DECLARED.findall(text))
        context["output_types"].update(a or b for a, b in OUTPUT_ALIAS.findall(text))
    context["fs_names"] = tuple(sorted(context["fs_names"]))
    return context


def scan_tree(root, extra=()):
    """{path: scan(path)} for every scanned file (sources(root, extra)),
    the path relative to `root` where it lies below."""
    paths = sources(root, extra)
    texts = []
    for path in paths:
        with open(path, encoding="utf-8", errors="replace") as f:
            texts.append(strip(f.read()))
    context = tree_context(texts)
    return {relative(root, path): scan(path, context) for path in paths}


def relative(root, path):
    rel = os.path.relpath(path, root)
    return path if rel.startswith("..") else rel


def changes_by_key(scanned):
    found = {}
    for rel, records in scanned.items():
        for line, last, function, call, what, text, changes in records:
            if changes:
                found.setdefault((rel, function, call), []).append((line, what, text))
    return found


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



# --- The linked programs: every call they hold -------------------------------

STREAM_NAMES = set(WRITE_TYPES) | {"ifstream", "basic_ifstream"}
LOG4CXX_NAMES = {"setFile", "deleteFile", "renameTo", "mkdirs", "FileRenameAction", "GZCompressAction",
                 "ZipCompressAction", "FileOutputStream"}


def family(name):
    """What a call the scan saw and a function a program calls have in
    common: the C library's function less its 64-bit and fortified forms,
    or a kind (a stream, a wxFile, a system call, ...)."""
    n = name.lstrip(".->:")
    if n.startswith(("SYS_", "__NR_")) or n in ("syscall", "asm"):
        return "syscall"
    if n.startswith("CURLOPT_") or n == "curl_easy_setopt":
        return "curl"
    if n == "BIO_ctrl" or n.startswith("BIO_") and n.endswith("_filename"):
        return "BIO_ctrl"
    if n.startswith("QUtil::"):
        return "qutil"
    if n == "QPDFJob":
        return "qpdfjob"
    if n in LOG4CXX_NAMES or n.endswith(("FileAppender", "::configure")):
        return "log4cxx"
    if n in ("WriteOutputFile", "WriteFileAtomic", "AtomicOutput"):
        return "helperio"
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
# inlined, a program calls them by name.
WX_WRAPPERS = {"wxRename": "rename", "wxRemove": "remove", "wxOpen": "open", "wxFopen": "fopen",
               "wxFreopen": "freopen"}
# Other libraries' functions that write a file they are given by path.
LIBRARY_WRITERS = ("TIFFOpen", "TIFFOpenExt", "TIFFOpenW", "RAND_write_file", "png_image_write_to_file")
C_FAMILIES = {family(n) for n in CHANGING + AT_CALLS + OPENS + LIBRARY_WRITERS +
              ("syscall", "BIO_new_file", "BIO_ctrl", "curl_easy_setopt")}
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
                r"wxTempFFileOutputStream|wxTempFile|wxTempFFile|wxTextFile|wxFileConfig)::\1\((?!\))"), "stream"),
    (re.compile(r"^(?:wxTempF?File::Open|wxTextBuffer::(?:Create|Write)|wxFileConfig::Flush)\("), "stream"),
    (re.compile(r"^wxXmlDocument::Save\(wxString const&"), "save"),
    (re.compile(r"^(?P<name>wxRenameFile|wxRemoveFile|wxCopyFile|wxMkdir|wxMkDir|wxRmdir|wxRmDir|wxConcatFiles|"
                r"wxExecute|wxShell|" + "|".join(WX_WRAPPERS) + r")\("), None),
    (re.compile(r"^wxFileName::(?:Mkdir|Rmdir|Touch|SetTimes|SetPermissions|CreateTempFileName|AssignTempFileName)\("),
     "wxfilename"),
    (re.compile(r"^QPDFWriter::(?:QPDFWriter\(QPDF&, char const\*|setOutputFilename\()"), "qpdfwriter"),
    (re.compile(r"^QUtil::(?:safe_fopen|rename_file|remove_file)\("), "qutil"),
    (re.compile(r"^QPDFJob::"), "qpdfjob"),
    (re.compile(r"^log4cxx::(?:rolling::)?(?:(\w*FileAppender)::(?:\1\((?!\))|setFile\(|rollover\()|"
                r"File::(?:deleteFile|renameTo|mkdirs)\(|"
                r"rolling::(\w+Action)::\2\(|helpers::FileOutputStream::FileOutputStream\(|"
                r"(?:PropertyConfigurator|xml::DOMConfigurator|DefaultConfigurator)::(?:configure\w*|doConfigure)\()"),
     "log4cxx"),
    (re.compile(r"^wxDir::(?:Make|Remove)\("), "wxdir"),
    (re.compile(r"^Tollomar::AtomicFile::(?:Write|WriteWith|Copy|CopyFrom)\("), "atomicfile"),
    (re.compile(r"^ostrelapi::core::helperio::(?:WriteOutputFile|WriteFileAtomic|AtomicOutput::AtomicOutput)\("),
     "helperio"),
]
# Kinds that are functions of this tree: their own file calls them freely.
OWN_KINDS = {"atomicfile": "src/util/AtomicFile.cpp", "helperio": "ostrelapi/core/HelperFileOps.cpp"}
# A local copy the compiler made of a function: named after it.
CLONE = re.compile(r"(?:\.(?:constprop|isra|part|lto_priv|cold|localalias)(?:\.\d+)?)+$")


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
    """The kind of a watched function a program calls, or None."""
    base = CLONE.sub("", symbol.split("@")[0])
    if not base.startswith("_Z"):
        kind = family(base)
        return kind if kind in C_FAMILIES else None
    for pattern, kind in CXX_WATCHED:
        m = pattern.match(readable.get(base, ""))
        if m:
            return kind or family(m.group("name"))
    return None


# The registers of x86-64: each name to its full register and width.
REGISTERS = {}
for _full, _names in {"rax": "eax ax al ah", "rbx": "ebx bx bl bh", "rcx": "ecx cx cl ch", "rdx": "edx dx dl dh",
                      "rsi": "esi si sil", "rdi": "edi di dil", "rbp": "ebp bp bpl", "rsp": "esp sp spl"}.items():
    REGISTERS[_full] = (_full, 64)
    for _name, _width in zip(_names.split(), (32, 16, 8, 8)):
        REGISTERS[_name] = (_full, _width)
for _n in range(8, 16):
    for _suffix, _width in (("", 64), ("d", 32), ("w", 16), ("b", 8)):
        REGISTERS["r%d%s" % (_n, _suffix)] = ("r%d" % _n, _width)
CALLER_SAVED = {"rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11"}
ARGUMENT_REGISTERS = ("rdi", "rsi", "rdx", "rcx", "r8", "r9")
SYSCALL_REGISTERS = ("rdi", "rsi", "rdx", "r10", "r8", "r9")
# Instructions that write registers they do not name last.
IMPLICIT_WRITES = [(re.compile(r"^(?:movs|stos|lods|scas|cmps)[bwlq]?$"), {"rdi", "rsi", "rcx", "rax"}),
                   (re.compile(r"^(?:cltq|cwtl|cqto|cltd|cdqe|cdq|cqo|mul[bwlq]?|div[bwlq]?|idiv[bwlq]?)$"),
                    {"rax", "rdx"}),
                   (re.compile(r"^(?:cpuid|rdtscp?|xgetbv|rdpid)$"), {"rax", "rbx", "rcx", "rdx"}),
                   (re.compile(r"^(?:syscall|sysenter)$"), {"rax", "rcx", "r11"}),
                   (re.compile(r"^cmpxchg"), {"rax"})]
NO_WRITE = re.compile(r"^(?:cmp|test|bt|push|nop|j|ucomis|comis|prefetch|endbr|clflush)")
PREFIXES = {"notrack", "bnd", "lock", "rep", "repz", "repnz", "repe", "repne", "data16", "cs", "ds", "addr32"}


def operands(text):
    parts, depth, current = [], 0, ""
    for c in text:
        depth += (c == "(") - (c == ")")
        if c == "," and depth == 0:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    if current.strip():
        parts.append(current.strip())
    return parts


def instruction(line):
    """(address, mnemonic, operands, address the comment names) of a line
    of objdump's disassembly, or None."""
    m = re.match(r"\s*([0-9a-f]+):\t(.*)$", line)
    if m is None:
        return None
    body, _, comment = m.group(2).partition("#")
    words = body.split(None, 1)
    while len(words) == 2 and words[0] in PREFIXES:
        words = words[1].split(None, 1)
    named = re.match(r"\s*([0-9a-f]+)\b", comment)
    return (int(m.group(1), 16), words[0] if words else "", words[1].strip() if len(words) == 2 else "",
            int(named.group(1), 16) if named else None)


def signed(value, width):
    value &= (1 << width) - 1
    return value - (1 << width) if value >> (width - 1) else value


class Linked:
    """A linked program or shared library: its sections, symbols, dynamic
    relocations and code, read with binutils."""

    def __init__(self, path, code=True):
        self.path = path
        self.sections = []
        for line in run(["readelf", "-S", "-W", path]).splitlines():
            m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]{8,})\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+"
                         r"(.*)$", line)
            if m:
                rest = m.group(6).split()
                self.sections.append((m.group(1), m.group(2), int(m.group(3), 16), int(m.group(4), 16),
                                      int(m.group(5), 16), rest[0] if len(rest) == 4 else ""))
        if code:
            self.read_code()

    def read_code(self):
        path = self.path
        # Dynamic relocations: the slots of the GOT by symbol, and the
        # other places that hold a symbol's address.
        self.got, self.data = {}, []
        for line in run(["readelf", "-r", "-W", path]).splitlines():
            fields = line.split()
            if len(fields) < 4 or not re.fullmatch(r"[0-9a-f]{8,}", fields[0]) or not fields[2].startswith("R_"):
                continue
            offset, kind = int(fields[0], 16), fields[2]
            if kind.endswith("_RELATIVE"):
                self.data.append((offset, None, int(fields[3], 16)))
            elif len(fields) >= 5:
                symbol = fields[4].split("@")[0]
                if kind.endswith(("GLOB_DAT", "JUMP_SLOT")):
                    self.got[offset] = symbol
                else:
                    self.data.append((offset, symbol, 0))
        # Symbols: functions by address and range, variables by range.
        self.starts, self.functions, self.variables = {}, [], []
        for line in run(["objdump", "-t", "-w", path]).splitlines():
            m = re.match(r"([0-9a-f]{8,16}) (.{7}) (\S+)\t([0-9a-f]+)\s+(?:\.hidden\s+)?(\S+)$", line)
            if not m or m.group(3).startswith("*"):
                continue
            value, size, name = int(m.group(1), 16), int(m.group(4), 16), m.group(5).split("@")[0]
            if m.group(2)[6] == "F":
                self.starts.setdefault(value, name)
                self.functions.append((value, value + size, name))
            elif m.group(2)[6] == "O":
                self.variables.append((value, value + size, name))
        self.functions.sort()
        self.lines = run(["objdump", "-d", "-w", "--no-show-raw-insn", path]).splitlines()
        self.plt = {}
        self.references = []
        self.targets = set()
        section = ""
        stub = None
        for index, line in enumerate(self.lines):
            if line.startswith("Disassembly of section "):
                section = line[len("Disassembly of section "):].rstrip(":")
                continue
            label = re.match(r"([0-9a-f]+) <(.+)>:$", line)
            if label:
                stub = None
                if section.startswith(".plt") and label.group(2).endswith("@plt"):
                    stub = int(label.group(1), 16)
                    self.plt[stub] = label.group(2)[:-4].split("@")[0]
                continue
            if "<" not in line and "#" not in line and "sys" not in line and "int" not in line:
                continue
            insn = instruction(line)
            if insn is None:
                continue
            address, mnemonic, ops, named = insn
            if stub is not None:
                if named in self.got:
                    self.plt[stub] = self.got[named]
                stub = None
                continue
            if section.startswith(".plt"):
                continue
            direct = re.match(r"([0-9a-f]+) <", ops)
            if direct and mnemonic.startswith(("j", "loop")):
                self.targets.add(int(direct.group(1), 16))
            if mnemonic in ("syscall", "sysenter") or mnemonic == "int" and ops == "$0x80":
                self.references.append((index, address, "<system call instruction>", "instruction"))
                continue
            target = int(direct.group(1), 16) if direct else named
            if target is None:
                continue
            how = "call" if mnemonic.startswith("call") else "jump" if mnemonic.startswith(("j", "loop")) else \
                "address taken"
            self.references.append((index, address, target, how))

    def resolve(self):
        """The references with their targets named: a PLT stub, a GOT slot
        or a function's start."""
        named = []
        for index, address, target, how in self.references:
            if isinstance(target, str):
                named.append((index, address, target, how))
                continue
            name = self.plt.get(target) or self.got.get(target) or self.starts.get(target)
            if name is not None:
                named.append((index, address, name, how))
        self.references = named

    def section_of(self, address):
        for name, kind, start, offset, size, flags in self.sections:
            if start and start <= address < start + size:
                return name, kind, start, offset, size, flags
        return None

    def read(self, address, length):
        section = self.section_of(address)
        if section is None or section[1] == "NOBITS":
            return b""
        with open(self.path, "rb") as f:
            f.seek(section[3] + address - section[2])
            return f.read(min(length, section[2] + section[4] - address))

    def string(self, address):
        return self.read(address, 512).split(b"\0")[0].decode("latin-1")

    def section_data(self, name):
        for sname, kind, start, offset, size, flags in self.sections:
            if sname == name:
                with open(self.path, "rb") as f:
                    f.seek(offset)
                    data = f.read(size)
                if "C" in flags:
                    if int.from_bytes(data[:4], "little") != 1:
                        raise SystemExit("check-file-calls: %s: %s is compressed in a way this check cannot read"
                                         % (self.path, name))
                    data = zlib.decompress(data[24:])
                return data
        return None

    def covering(self, address):
        """The function that holds `address`; its part the compiler moved
        aside (.cold) counts as the function."""
        i = bisect.bisect_right(self.functions, (address, 1 << 64, "")) - 1
        while i >= 0:
            start, end, name = self.functions[i]
            if start <= address < end:
                return re.sub(r"\.cold(?:\.\d+)?$", "", name), start
            if end <= address and i > 0 and self.functions[i - 1][1] <= start:
                return None, None
            i -= 1
        return None, None

    def value(self, index, register, steps=64):
        """What `register` (a full register's name) holds at the instruction
        of line `index`, as far as the code before it shows within its
        block: a number, ("address", a), or None."""
        j = index - 1
        while j >= 0 and steps > 0:
            after = instruction(self.lines[j + 1])
            if after is not None and after[0] in self.targets:
                return None
            insn = instruction(self.lines[j])
            if insn is None:
                return None
            address, mnemonic, ops, named = insn
            if mnemonic.startswith("call"):
                if register in CALLER_SAVED:
                    return None
            elif mnemonic.startswith(("jmp", "ret", "ud2", "hlt")):
                return None
            elif not NO_WRITE.match(mnemonic):
                args = operands(ops)
                written = {r for pattern, regs in IMPLICIT_WRITES if pattern.match(mnemonic) for r in regs}
                last = REGISTERS.get(args[-1].lstrip("%")) if args and args[-1].startswith("%") else None
                if last:
                    written.add(last[0])
                if mnemonic.startswith("xchg") and args and args[0].startswith("%"):
                    written.add(REGISTERS.get(args[0].lstrip("%"), ("?",))[0])
                if register in written:
                    if last is None or last[0] != register or len(args) != 2 or last[1] < 32:
                        return None
                    source, width = args[0], last[1]
                    if re.match(r"(?:mov|movl|movq|movabs)$", mnemonic) and source.startswith("$"):
                        return signed(int(source[1:], 0), width)
                    if re.match(r"(?:xor|sub)[lq]?$", mnemonic) and source == args[1]:
                        return 0
                    if re.match(r"(?:mov|movl|movq)$", mnemonic) and source.lstrip("%") in REGISTERS and \
                            REGISTERS[source.lstrip("%")][1] == width:
                        return self.value(j, REGISTERS[source.lstrip("%")][0], steps - 1)
                    if mnemonic.startswith("lea") and "(%rip)" in source and named is not None:
                        return ("address", named)
                    return None
            j -= 1
            steps -= 1
        return None


def mode_text_writes(mode):
    """A mode (fopen's, ...) as a program holds it that may write."""
    return not re.fullmatch(r"r[btec]{0,4}", mode)


def open_flags_write(flags):
    """open(2)'s flags as a number: access other than read-only, create,
    truncate, append or an unnamed file."""
    return bool(flags & 0o3 or flags & (0o100 | 0o1000 | 0o2000 | 0o20000000))


# Where an *at function of the C library takes its folders and names.
AT_ARGUMENTS = {"renameat": ((0, 2), (1, 3)), "renameat2": ((0, 2), (1, 3)), "linkat": ((0, 2), (1, 3)),
                "unlinkat": ((0,), (1,)), "symlinkat": ((1,), (2,)), "mkdirat": ((0,), (1,)),
                "fchmodat": ((0,), (1,)), "fchownat": ((0,), (1,)), "mkfifoat": ((0,), (1,)),
                "mknodat": ((0,), (1,)), "utimensat": ((0,), (1,)), "futimesat": ((0,), (1,)), "openat": ((0,), (1,))}
# Openers and where they take a mode.
MODE_ARGUMENT = {"fopen": 1, "freopen": 1, "BIO_new_file": 1, "TIFFOpen": 1, "QUtil::safe_fopen": 1,
                 "wxFFile": 2}
AT_FDCWD_VALUE = -100
BIO_C_SET_FILENAME, BIO_FP_WRITE, BIO_FP_APPEND = 108, 0x04, 0x08


def requirement(program, index, name, readable, kind):
    """What a call of a watched function needs the scan to have seen at its
    line: "change" (the program shows it changes by path: a number, flags,
    a mode or an absolute name it holds), "record" (a call of the kind,
    changing or not), or None (it reads or changes nothing: a system call
    or option the program shows harmless)."""
    def value(register):
        return program.value(index, register)

    def absolute(register):
        v = value(register)
        return isinstance(v, tuple) and program.string(v[1]).startswith("/")

    def by_path(registers, at):
        dirs, names = at
        return any(value(registers[i]) == AT_FDCWD_VALUE for i in dirs) or any(absolute(registers[i]) for i in names)

    base = CLONE.sub("", name)
    if kind == "syscall":
        registers = SYSCALL_REGISTERS if name.startswith("<") else ARGUMENT_REGISTERS[1:]
        number = value("rax" if name.startswith("<") else "rdi")
        if not isinstance(number, int):
            return "record"
        call = {v: n for n, v in syscall_numbers().items()}.get(number)
        if call in SYSCALL_AT:
            changes = by_path(registers, SYSCALL_AT[call])
            if changes and call == "openat":
                flags = value(registers[2])
                changes = not isinstance(flags, int) or open_flags_write(flags)
            return "change" if changes else "record"
        if call == "open":
            flags = value(registers[1])
            return "change" if isinstance(flags, int) and open_flags_write(flags) else "record"
        return "change" if call in SYSCALL_CHANGING else None
    if kind == "curl":
        option = value("rsi")
        if not isinstance(option, int):
            return "record"
        return "change" if option in CURL_WRITERS.values() else None
    if kind == "BIO_ctrl":
        command = value("rsi")
        if not isinstance(command, int):
            return "record"
        if command != BIO_C_SET_FILENAME:
            return None
        flags = value("rdx")
        return "change" if isinstance(flags, int) and flags & (BIO_FP_WRITE | BIO_FP_APPEND) else "record"
    c_name = family(base) if not base.startswith("_Z") else None
    if c_name in AT_ARGUMENTS:
        changes = by_path(ARGUMENT_REGISTERS, AT_ARGUMENTS[c_name])
        if changes and c_name == "openat":
            flags = value("rdx")
            changes = not isinstance(flags, int) or open_flags_write(flags)
        return "change" if changes else "record"
    if c_name == "open":
        flags = value("rsi")
        return "change" if isinstance(flags, int) and open_flags_write(flags) else "record"
    opener = c_name if c_name in MODE_ARGUMENT else None
    text = readable.get(base, "")
    if text.startswith("QUtil::safe_fopen("):
        opener = "QUtil::safe_fopen"
    elif re.match(r"wxFFile::(?:wxFFile|Open)\(wxString const&, char const\*", text):
        opener = "wxFFile"
    if opener:
        mode = value(ARGUMENT_REGISTERS[MODE_ARGUMENT[opener]])
        return "change" if isinstance(mode, tuple) and mode_text_writes(program.string(mode[1])) else "record"
    if c_name in CHANGING or c_name == "creat":
        return "change"
    return "record"


def uleb(data, i):
    result = shift = 0
    while True:
        byte = data[i]
        i += 1
        result |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return result, i


def line_tables(program):
    """(every file the line tables of `program`'s debug information name,
    the folders its units were compiled in) (DWARF 4 and 5; the folders from
    5 only), or (None, None) when it has none."""
    data = program.section_data(".debug_line")
    if data is None:
        return None, None
    strings = {".debug_line_str": program.section_data(".debug_line_str") or b"",
               ".debug_str": program.section_data(".debug_str") or b""}

    def text(section, offset):
        return strings[section][offset:strings[section].index(b"\0", offset)].decode("utf-8", "replace")

    def form(i, code, size):
        if code == 0x08:
            end = data.index(b"\0", i)
            return data[i:end].decode("utf-8", "replace"), end + 1
        if code in (0x1f, 0x0e):
            return text(".debug_line_str" if code == 0x1f else ".debug_str",
                        int.from_bytes(data[i:i + size], "little")), i + size
        if code == 0x0f:
            return uleb(data, i)
        widths = {0x0b: 1, 0x05: 2, 0x06: 4, 0x07: 8, 0x1e: 16}
        if code in widths:
            return int.from_bytes(data[i:i + widths[code]], "little"), i + widths[code]
        if code == 0x09:
            length, i = uleb(data, i)
            return None, i + length
        raise SystemExit("check-file-calls: %s: a line table form this check cannot read (%#x)"
                         % (program.path, code))

    def entries(i, size):
        formats = []
        count, i = data[i], i + 1
        for _ in range(count):
            content, i = uleb(data, i)
            code, i = uleb(data, i)
            formats.append((content, code))
        number, i = uleb(data, i)
        out = []
        for _ in range(number):
            entry = {}
            for content, code in formats:
                entry[content], i = form(i, code, size)
            out.append(entry)
        return out, i

    files, compiled_in = set(), set()
    i = 0
    while i < len(data):
        length, size = int.from_bytes(data[i:i + 4], "little"), 4
        i += 4
        if length == 0xffffffff:
            length, size = int.from_bytes(data[i:i + 8], "little"), 8
            i += 8
        end = i + length
        version = int.from_bytes(data[i:i + 2], "little")
        i += 2 + (2 if version >= 5 else 0)
        i += size + 1 + (1 if version >= 4 else 0) + 3
        opcode_base = data[i]
        i += opcode_base
        if version >= 5:
            folders, i = entries(i, size)
            names, i = entries(i, size)
            folders = [f.get(1, "") for f in folders]
            base = folders[0] if folders else ""
            compiled_in.add(base)
            for n in names:
                folder = folders[n.get(2, 0)] if n.get(2, 0) < len(folders) else ""
                files.add(os.path.normpath(os.path.join(base, folder, n.get(1, ""))))
        else:
            folders = [""]
            while data[i]:
                end_name = data.index(b"\0", i)
                folders.append(data[i:end_name].decode("utf-8", "replace"))
                i = end_name + 1
            i += 1
            while data[i]:
                end_name = data.index(b"\0", i)
                name = data[i:end_name].decode("utf-8", "replace")
                folder, i = uleb(data, end_name + 1)
                _, i = uleb(data, i)
                _, i = uleb(data, i)
                files.add(os.path.normpath(os.path.join(folders[folder] if folder < len(folders) else "", name)))
        i = end
    return files, compiled_in


def frames_of(program, addresses):
    """{address: [(file, line)]}: the source lines of each address of
    `program`, innermost first (the lines it was inlined into after)."""
    if not addresses:
        return {}
    out = subprocess.run(["addr2line", "-a", "-i", "-e", program.path], input="".join("%#x\n" % a for a in addresses),
                         check=True, stdout=subprocess.PIPE, universal_newlines=True).stdout
    frames, current = {}, None
    for line in out.splitlines():
        if re.fullmatch(r"0x[0-9a-f]+", line):
            current = int(line, 16)
            frames[current] = []
        elif current is not None:
            m = re.match(r"(.*):(\d+)", line)
            if m and m.group(1) != "??":
                frames[current].append((os.path.realpath(m.group(1)), int(m.group(2))))
    return frames


def declared(program):
    """{symbol: (file, line)} where the debug information places each
    symbol `program` defines (slow: only for variables that hold a
    watched function's address)."""
    lines = {}
    for line in run(["nm", "-l", "--defined-only", program.path]).splitlines():
        m = re.match(r"[0-9a-f]+ \w (\S+)\t(.*):(\d+)$", line)
        if m:
            lines[m.group(1)] = (os.path.realpath(m.group(2)), int(m.group(3)))
    return lines


# What the scan saw that keeps a function's address, which a program holds
# in data or loads where it is used.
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


def statement_lines(path):
    """For each line of `path` (from 1), the first and the last line of the
    statement that holds it: from the line after the `;`, `{` or `}` before
    it outside parentheses to the line of the `;`, `{` or `}` after it (at
    most 20 lines either way)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip(f.read())
    line_starts = [0] + [m.end() for m in re.finditer("\n", text)]
    spans = []
    for number, begin in enumerate(line_starts, 1):
        depth, i, first = 0, begin - 1, number
        stop = line_starts[max(0, number - 21)]
        while i >= stop:
            c = text[i]
            if c == ")":
                depth += 1
            elif c == "(":
                depth = max(0, depth - 1)
            elif c in ";{}" and depth == 0:
                break
            elif not c.isspace():
                first = bisect.bisect_right(line_starts, i)
            i -= 1
        depth, i, last = 0, begin, number
        stop = line_starts[min(len(line_starts) - 1, number + 20)]
        while i < stop:
            c = text[i]
            if c == "(":
                depth += 1
            elif c == ")":
                depth = max(0, depth - 1)
            elif c in ";{}" and depth == 0:
                last = bisect.bisect_right(line_starts, i)
                break
            i += 1
        spans.append((first, last))
    return spans


def judge(programs, scanned, root):
    """Every call of a watched function that `programs` (Linked) hold, and
    every address of one they keep in data, held against what the scan
    saw: the call's own line (its innermost line in a scanned source) must
    hold a call of that kind, a changing one where the program shows it
    changes by path; a line it was inlined into counts for a function taken
    as a value. A function of a file the scan does not read (a header of
    another library, not inlined) that calls one is watched in its stead
    where it is called. The list of what is not explained: (program,
    function, kind, where, file, line)."""
    root = os.path.realpath(root)
    seen, values = {}, {}
    for rel, records in scanned.items():
        path = os.path.realpath(os.path.join(root, rel))
        spans = statement_lines(path) if records else []
        for line, last, function, call, what, text, changes in records:
            value = what.startswith(VALUE_WHATS) or what in WHOLE_FUNCTION
            # The compiler may place a call at another line of the statement
            # that holds it (`HeldFile f(UniqueFd(\n open(...)))`: the first).
            first = min(line, spans[line - 1][0]) if line - 1 < len(spans) else line
            end = max(last, spans[last - 1][1]) if last - 1 < len(spans) else last
            seen.setdefault((path, family(call)), []).append((first, end, changes, value))
            if what.startswith(VALUE_WHATS):
                values.setdefault((path, family(call)), []).append((line, last))
    # Files of this tree: the scanned ones, and the rest, whose calls no
    # record explains.
    ours = {os.path.realpath(os.path.join(root, rel)) for rel in scanned}
    inside = root + os.sep

    def mine(path):
        return path in ours or path.startswith(inside)

    for program in programs:
        program.resolve()
    names = {name for p in programs for _, _, name, _ in p.references} | \
        {s for p in programs for _, s, _ in p.data if s} | {n for p in programs for n in p.starts.values()}
    readable = demangled(CLONE.sub("", n) for n in names if n.startswith("_Z"))
    kinds = {n: k for n in names for k in (watched_kind(n, readable),) if k}
    kinds["<system call instruction>"] = "syscall"
    wrappers, wrapped, sites = set(), set(), {}
    while True:
        grew = False
        for number, program in enumerate(programs):
            new = [(index, address, name, how) for index, address, name, how in program.references
                   if name in kinds and (number, address, name) not in sites]
            frames = frames_of(program, sorted({address for _, address, _, _ in new}))
            outside = []
            for index, address, name, how in new:
                kind = kinds[name]
                need = "record" if how == "address taken" or name in wrappers else \
                    requirement(program, index, name, readable, kind)
                sites[(number, address, name)] = (kind, how, need, frames.get(address, []))
                where = frames.get(address, [])
                if need is not None and where and not any(mine(f) and n > 0 for f, n in where):
                    outside.append((address, name, kind) + program.covering(address))
            # Only lines of files the scan does not read: a function of
            # another library's header (its first line there too), watched
            # where it is called.
            firsts = frames_of(program, sorted({start for _, _, _, _, start in outside if start is not None}))
            for address, name, kind, function, start in outside:
                if function is None or any(mine(f) for f, _ in firsts.get(start, [])[:1]):
                    continue
                wrapped.add((number, address, name))
                if function not in kinds:
                    kinds[function] = kind
                    wrappers.add(function)
                    grew = True
        if not grew:
            break
    def explained(kind, need, path, line, own):
        records = seen.get((path, kind), [])
        # A change by path where the call reads: the working directory
        # held in a variable of the function may be the folder it got.
        held = any(first <= line <= last and changes for first, last, changes, _ in seen.get((path, "AT_FDCWD"), []))
        return any(first <= line <= last and (changes or need == "record" or held)
                   for first, last, changes, _ in records) or \
            any(first <= n <= last and value for p, n in own[1:]
                for first, last, changes, value in seen.get((p, kind), []))

    # What the lines do not explain: looked at again with the first line of
    # the function that holds the call (one addr2line per program).
    pending = []
    for (number, address, name), (kind, how, need, where) in sorted(sites.items()):
        if need is None or (number, address, name) in wrapped:
            continue
        own = [(f, n) for f, n in where if mine(f) and n > 0]
        if own and (kind in OWN_KINDS and own[0][0] == os.path.join(root, OWN_KINDS[kind]) or
                    explained(kind, need, own[0][0], own[0][1], own)):
            continue
        pending.append((number, address, name, kind, how, need, own))
    starts = {}
    for number, program in enumerate(programs):
        wanted = {program.covering(p[1])[1] for p in pending if p[0] == number} - {None}
        starts[number] = frames_of(program, sorted(wanted))
    unexplained = []
    for number, address, name, kind, how, need, own in pending:
        program = programs[number]
        label = "%s, %s%s" % (kind, how, ", by path" if need == "change" else "")
        function, start = program.covering(address)
        first = (starts[number].get(start) or [("?", 0)])[0]
        if not own:
            # No line at all (merged code): the kind seen in the file of the
            # function that holds it.
            if not any(p == first[0] and (changes or need == "record") for (p, k), records in seen.items()
                       if k == kind for _, _, changes, _ in records):
                unexplained.append((program.path, name, label, "%s:%d (%s)" % (os.path.relpath(first[0], root),
                                    first[1], readable.get(CLONE.sub("", function or ""), function)), None, 0))
            continue
        path, line = own[0]
        # A tail call that starts a function is placed on the function's
        # first line: a call seen in that function.
        if first == (path, line):
            body = [(a, b) for a, b in function_lines(path) if a == line]
            if any(a <= f <= b and (changes or need == "record") for a, b in body
                   for f, last, changes, _ in seen.get((path, kind), [])):
                continue
        unexplained.append((program.path, name, label, "%s:%d" % (os.path.relpath(path, root), line), path, line))
    # Addresses kept in data: taken as a value in the variable's definition
    # (from its line to the next thing declared).
    for program in programs:
        lines = None
        for offset, symbol, addend in program.data:
            name = symbol or program.starts.get(addend)
            section = program.section_of(offset)
            if name not in kinds or section is None or "X" in section[5] or section[0].startswith(".got"):
                continue
            variable = next((v for s, e, v in program.variables if s <= offset < e), None)
            if variable is not None and variable.startswith(("_ZTV", "_ZTT", "_ZTI", "_ZTS", "_ZTC")):
                continue
            kind = kinds[name]
            lines = declared(program) if lines is None else lines
            where = lines.get(variable) if variable else None
            explained = False
            if where is not None and where[0] in ours:
                after = min([n for f, n in lines.values() if f == where[0] and n > where[1]] + [1 << 30])
                explained = any(first <= where[1] <= last or where[1] <= first < after
                                for first, last in values.get((where[0], kind), []))
            elif where is None and variable is not None and variable.startswith("_ZZ"):
                # A function's static the debug information does not place
                # (link-time optimization): taken as a value in that
                # function.
                owner = demangled([variable]).get(variable, "").rsplit("::", 1)[0]
                start = next((a for a, n in program.starts.items() if readable.get(CLONE.sub("", n)) == owner), None)
                where = (frames_of(program, [start]).get(start) or [None])[0] if start is not None else None
                if where is not None and where[0] in ours:
                    body = [(a, b) for a, b in function_lines(where[0]) if a <= where[1] <= b]
                    explained = any(a <= first <= b for a, b in body
                                    for first, last in values.get((where[0], kind), []))
            if not explained:
                at = "%s:%d" % (os.path.relpath(where[0], root), where[1]) if where else "%s+%#x" % (section[0], offset)
                unexplained.append((program.path, name, "%s, kept in %s" % (kind, variable or "data"), at,
                                    where[0] if where else None, where[1] if where else 0))
    for entry in unexplained:
        readable.setdefault(entry[1], readable.get(CLONE.sub("", entry[1]), entry[1]))
    return [(p, readable.get(n, n), label, at, path, line) for p, n, label, at, path, line in unexplained]


GOOGLETEST = re.compile(r"/(?:gtest|gmock|googletest|googlemock)/")


def held_code(paths, root, tops=NOT_SERVICE, build=None):
    """What the programs at `paths` hold that they must not: a file their
    debug information names below one of `root`'s `tops` or of
    GoogleTest; or what keeps it from telling: no debug information, a file
    of this tree that does not exist, a unit compiled in a folder outside
    `root` and `build` (a compiler cache's object of another tree names
    that tree's files). [(program, why)]."""
    roots = {os.path.abspath(root), os.path.realpath(root)}
    builds = roots | ({os.path.abspath(build), os.path.realpath(build)} if build else set())
    refused = []
    for path in paths:
        files, compiled_in = line_tables(Linked(path, code=False))
        if files is None:
            refused.append((path, "has no debug information: what it holds cannot be told"))
            continue
        for folder in sorted(compiled_in):
            if not any(os.path.realpath(folder) == b or os.path.realpath(folder).startswith(b + os.sep)
                       for b in builds):
                refused.append((path, "was compiled in %s, outside this tree and its build (a compiler cache's "
                                "object of another tree?): what it holds cannot be told" % folder))
        for f in sorted(files):
            real = os.path.realpath(f)
            if any(real.startswith(os.path.join(r, top) + os.sep) or f.startswith(os.path.join(r, top) + os.sep)
                   for r in roots for top in tops) or GOOGLETEST.search(f):
                refused.append((path, "holds code of %s" % f))
            elif any(real.startswith(r + os.sep) for r in roots) and not os.path.exists(real) and \
                    os.path.basename(f) not in PSEUDO_FILES:
                refused.append((path, "names %s, which does not exist: what it holds cannot be told" % f))
    return refused


# The names a compiler gives code of no file.
PSEUDO_FILES = ("<built-in>", "<artificial>", "<command-line>")


def service_programs(build):
    """The service's programs of `build` (TOL_SERVICE_TARGETS of its cache)
    and every shared library of the build they need."""
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        m = re.search(r"^TOL_SERVICE_TARGETS:INTERNAL=(.*)$", f.read(), re.M)
    if m is None:
        raise SystemExit("check-file-calls: %s names no TOL_SERVICE_TARGETS (not configured from this tree?)" % build)
    libraries = {}
    for folder, dirs, names in os.walk(build):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in names:
            if re.match(r"lib.*\.so(?:\.[\d.]+)?$", name):
                libraries.setdefault(name, os.path.join(folder, name))
    queue, programs = [], []
    for target in m.group(1).split(";"):
        path = os.path.join(build, "bin", target)
        if not os.path.isfile(path):
            raise SystemExit("check-file-calls: %s is not built (%s)" % (target, path))
        queue.append(path)
    while queue:
        path = os.path.realpath(queue.pop(0))
        if path in programs:
            continue
        programs.append(path)
        for needed in re.findall(r"\(NEEDED\).*\[(.*)\]", run(["readelf", "-d", "-W", path])):
            if needed in libraries:
                queue.append(libraries[needed])
    return programs


def build_sources(build):
    """Every source and header of this tree or the build that `build`
    compiled: the compile database's sources (a unity batch's included
    sources), and what the compiler's dependency files name."""
    with open(os.path.join(build, "compile_commands.json")) as f:
        commands = json.load(f)
    files = []
    for c in commands:
        source = os.path.join(c["directory"], c["file"])
        if re.search(r"/Unity/unity_\d+_cxx\.cxx$", source):
            with open(source) as f:
                files += [os.path.join(os.path.dirname(source), i) for i in re.findall(r'#include "([^"]+)"', f.read())]
        else:
            files.append(source)
        words = shlex.split(c["command"]) if "command" in c else c.get("arguments", [])
        if "-o" in words:
            depfile = os.path.join(c["directory"], words[words.index("-o") + 1]) + ".d"
            if os.path.exists(depfile):
                with open(depfile, encoding="utf-8", errors="replace") as f:
                    files += [os.path.join(c["directory"], w) for w in f.read().replace("\\\n", " ").split()
                              if not w.endswith(":")]
    tops = (os.path.realpath(ROOT) + os.sep, os.path.realpath(build) + os.sep)
    return sorted({p for p in (os.path.realpath(f) for f in files)
                   if p.startswith(tops) and not re.search(r"/Unity/unity_\d+_cxx\.cxx$", p)})


def linked_programs(build, scanned):
    """The check of the linked programs of `build`: 1 with what is refused,
    0 when nothing is."""
    paths = service_programs(build)
    refused = held_code(paths, ROOT, build=build)
    if refused:
        print("The service's programs hold code of the tests, the peers or GoogleTest (or cannot be read):",
              file=sys.stderr)
        for path, why in refused:
            print("  %s %s" % (os.path.relpath(path, build), why), file=sys.stderr)
    unexplained = judge([Linked(p) for p in paths], scanned, ROOT)
    if unexplained:
        print("The service's programs call functions that change files where the source check saw no such call\n"
              "(a spelling it does not read: write the call plainly, then allow it in the list if it must be):",
              file=sys.stderr)
        for program, name, label, at, _, _ in unexplained:
            print("  %s: %s (%s) in %s" % (at, name, label, os.path.relpath(program, build)), file=sys.stderr)
    print("check-file-calls: %d programs and libraries of %s read (%s)" % (
        len(paths), build, ", ".join(os.path.basename(p) for p in paths)), file=sys.stderr)
    return 1 if refused or unexplained else 0


# --- The check's own test ----------------------------------------------------

CASE_FILE = re.compile(r"(?m)^// --- file: (\S+)\n")


def case_tree(text):
    """The cases file as the files of a small tree: what follows a line
    `// --- file: PATH` goes to PATH, what comes first to
    src/cases/Cases.cpp."""
    parts = CASE_FILE.split(text)
    files = {os.path.join("src", "cases", "Cases.cpp"): parts[0]}
    for i in range(1, len(parts), 2):
        files[parts[i]] = parts[i + 1]
    return files


def compile_all(commands, jobs=3):
    """Runs the commands (each with the folder it runs in), `jobs` at a
    time; false when one fails."""
    running, ok = [], True
    for command, folder in commands:
        while len(running) >= jobs:
            ok = running.pop(0).wait() == 0 and ok
        running.append(subprocess.Popen(command, cwd=folder))
    for process in running:
        ok = process.wait() == 0 and ok
    return ok


def self_test():
    """Each case of scripts/file-calls-cases.cpp (see there) through the
    source check, and through the check of a linked program: the cases
    linked into a shared library as the builds make them (-O0, -O2, -O2
    with link-time optimization; debug information), judged without the
    source check's calls (every case that changes is refused) and with
    them (only the ObjectChanges* cases are). The tree's peers and tests
    files, linked in too, must be found there."""
    cases_file = os.path.join(ROOT, "scripts", "file-calls-cases.cpp")
    failures = []
    with tempfile.TemporaryDirectory(prefix="tol-file-calls-") as tmp:
        tmp = os.path.realpath(tmp)
        with open(cases_file) as f:
            files = case_tree(f.read())
        for rel, text in files.items():
            os.makedirs(os.path.join(tmp, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tmp, rel), "w") as f:
                f.write(text)
        scanned = scan_tree(tmp)
        cases = []
        for rel, records in sorted(scanned.items()):
            with open(os.path.join(tmp, rel)) as f:
                text = strip(f.read())
            for begin, brace, end, name in functions(text):
                first = text.count("\n", 0, begin + len(text[begin:brace]) - len(text[begin:brace].lstrip())) + 1
                short = name.split("::")[-1]
                cases.append((os.path.join(tmp, rel), short, first, text.count("\n", 0, end) + 1))
                refused = [r for r in records if r[2] == name and r[6]]
                if short.startswith(("Changes", "SourceChanges")) and not refused:
                    failures.append("the source check misses %s (%s:%d)" % (short, rel, first))
                if short.startswith(("Reads", "ObjectChanges")) and refused:
                    failures.append("the source check refuses %s: %s" % (short, refused[0][5]))
        included = {os.path.normpath(os.path.join(tmp, os.path.dirname(rel), i))
                    for rel, text in files.items() for i in re.findall(r'(?m)^#include "([^"]+)"', text)}
        units = [os.path.join(tmp, rel) for rel in sorted(files)
                 if rel.endswith(".cpp") and os.path.join(tmp, rel) not in included]
        flags = shlex.split(run(["wx-config", "--cxxflags"])) + shlex.split(
            run(["pkg-config", "--cflags", "liblog4cxx", "libqpdf", "libcurl", "libpng"]))
        builds = {"-O0": ["-O0"], "-O2": ["-O2"], "-O2 -flto": ["-O2", "-flto=auto", "-fno-fat-lto-objects"]}
        commands, links = [], {}
        for level, options in builds.items():
            build = os.path.join(tmp, "build" + level.replace(" ", ""))
            os.makedirs(build)
            objects = [os.path.join(build, "%d.o" % i) for i in range(len(units))]
            commands += [(["g++", "-std=c++17", "-fPIC", "-g", "-c", unit, "-o", obj] + options + flags, build)
                          for unit, obj in zip(units, objects)]
            links[level] = (["g++", "-shared", "-g"] + options + objects + ["-o", os.path.join(build, "libcases.so")],
                            build)
        if not compile_all(commands) or not compile_all(links.values()):
            raise SystemExit("check-file-calls: the cases do not compile")
        expected = {os.path.join(tmp, rel) for rel in files if rel.split("/")[0] in NOT_SERVICE}
        for level, (link, _) in links.items():
            library = link[-1]
            held = {re.sub(r"^holds code of ", "", why) for _, why in held_code([library], tmp)}
            if held != expected:
                failures.append("the check of held code (%s) finds %s, not %s" % (
                    level, ", ".join(sorted(os.path.relpath(h, tmp) for h in held)) or "nothing",
                    ", ".join(sorted(os.path.relpath(e, tmp) for e in expected))))
            program = Linked(library)
            blind = judge([program], {}, tmp)
            refused = judge([program], scanned, tmp)
            for path, name, first, last in cases:
                if not name.startswith(("Changes", "ObjectChanges")):
                    continue
                for check, refusals in (("without the source check's calls", blind), ("", refused)):
                    if not check and name.startswith("Changes"):
                        continue
                    if not any(u[4] == path and first <= u[5] <= last for u in refusals):
                        failures.append("the check of the linked program (%s%s) misses %s (%s:%d)"
                                        % (level, check and ", " + check, name, os.path.relpath(path, tmp), first))
            object_only = [(path, first, last) for path, name, first, last in cases if name.startswith("ObjectChanges")]
            for _, name, label, at, path, line in refused:
                if not any(path == p and first <= line <= last for p, first, last in object_only):
                    failures.append("the check of the linked program (%s) refuses a call the source check saw: "
                                    "%s (%s) at %s" % (level, name, label, at))
    for failure in failures:
        print("check-file-calls --self-test: " + failure, file=sys.stderr)
    changing = sum(1 for c in cases if c[1].startswith(("Changes", "SourceChanges", "ObjectChanges")))
    print("check-file-calls --self-test: %d cases that change files, %d that read; %s"
          % (changing, sum(1 for c in cases if c[1].startswith("Reads")),
             "%d failures" % len(failures) if failures else "all refused or passed"))
    return 1 if failures else 0


def main():
    args = sys.argv[1:]
    if args == ["--self-test"]:
        return self_test()
    build = None
    if len(args) == 2 and args[0] == "--objects":
        build = os.path.realpath(args[1])
        args = []
    scanned = scan_tree(ROOT, build_sources(build) if build else ())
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
    if build is not None:
        status = linked_programs(build, scanned) or status
    return status


if __name__ == "__main__":
    sys.exit(main())
