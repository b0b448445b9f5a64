#!/usr/bin/env python3
"""Refuses calls that change files by path outside the files allowed below.

In the folders others may write (input, output, error, backup, spool and
task trees) every change goes through a held folder descriptor (TreeFolder,
OpenedFile, the *At calls); a rename, removal, copy or write-open by path
there is a race. Only the files named in ALLOWED change files by path, each
in a folder only the service writes (home, state, logs, work folder), and
each must still do so. Comments and string literals are not looked at.
Run from anywhere; exit status 1 lists what was found.
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCANNED = ("src", "daemon", "ostrelapi")

# file -> why it may change files by path
ALLOWED = {
    # The primitives
    "src/util/FileSystem.cpp": "the forwarding file-system seam itself",
    "src/util/AtomicFile.cpp": "the whole-file writer: temporary beside the target, sync, rename",
    "src/util/TreeFolder.cpp": "moves the service's own work files (work folder) into a tree folder",
    "ostrelapi/core/HelperFileOps.cpp": "the document API's writer: temporary beside the target, rename",
    # Service home and its state
    "src/core/ServiceHomeLock.cpp": "the lock file of the service home",
    "src/core/TollomarCoreSession.cpp": "the sign-cert-info file the operator's configuration names",
    "src/config/writer/ConfigFileStore.cpp": "configuration files in the service home",
    "src/config/writer/LogoConfigurationWriter.cpp": "the backup of a configuration file in the service home",
    "ostrelapi/core/CXMLPasswordCoder.cpp": "the installation key file in the service home",
    "src/util/OwnEntries.cpp": "the own-entries record in the home's state folder",
    "src/util/InputRootLock.cpp": "claim files in the claims folder of the service users",
    "src/engines/Filestore/FilestoreEngine.cpp": "the hot folder's record folder in the home's state folder",
    "src/engines/Filestore/FilestoreEngineEarlier.cpp": "earlier-files records in the home's state folder",
    "src/engines/Filestore/EarlierRecord.cpp": "earlier-files records in the home's state folder",
    "src/engines/Filestore/PendingDocument.cpp": "waiting-document records in state/remote",
    "src/engines/TaskQueue/TaskJournal.cpp": "task journals in the home's state folder",
    "src/engines/SOAP/SOAPEngine.cpp": "the record of the certificate file it wrote, in the home's state folder",
    "src/engines/base/BaseEngineRemote.cpp": "remote work files and their records in state/remote",
    "src/remotesign/RemoteSignProcessor.cpp": "remote work files in state/remote",
    "src/remotesign/SignParams.cpp": "remote work records in state/remote",
    "ostrelapi/pdf/PdfRemoteSigner.cpp": "remote signing records beside the work file in state/remote",
    # Logs
    "src/logging/CRollingFileLogger.cpp": "log files in the log folder",
    "daemon/DaemonSyslog.cpp": "the file tests name to stand in for syslog",
    # The private work folder
    "src/engines/base/BaseEngineWorkFiles.cpp": "the private work folder and its claim",
    "src/engines/base/BaseEngineSign.cpp": "work files in the private work folder",
    "src/engines/base/common/OpenedDocument.cpp": "a document's private copy in the work folder",
    "src/engines/Capture/CCaptureBatchProcess.cpp": "a document's private copy in the work folder",
    "src/engines/Filestore/FilestoreEngineDocument.cpp": "private copies and converted work files in the work folder",
    "src/engines/Filestore/FilestoreEngineStore.cpp": "work files of the work folder",
    "src/util/OpenedFile.cpp": "private copies in the work folder",
}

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
     re.compile(r"\bopen\s*\("), lambda text, start, call: plain(text, start) and writes(call)),
    ("an open for writing by path", ("Open",),
     re.compile(r"->\s*Open\s*\("), lambda text, start, call: writes(call)),
    ("an open for writing from the working directory", ("AT_FDCWD",),
     re.compile(r"\b(?:openat2?|OpenAt)\s*\("), lambda text, start, call: "AT_FDCWD" in call and writes(call)),
    ("fopen for writing", ("fopen",), re.compile(r"\bfopen\s*\("),
     lambda text, start, call: re.search(r'"[^"]*[wa+][^"]*"', call) is not None),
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


def scan(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    text = strip(text)
    found = []
    for what, keys, pattern, test in CALLS:
        if not any(key in text for key in keys):
            continue
        for m in pattern.finditer(text):
            call = call_text(text, m.start())
            if test is not None and not test(text, m.start(), call):
                continue
            line = text.count("\n", 0, m.start()) + 1
            found.append((line, what, " ".join(call.split())[:100]))
    return found


def main():
    problems = []
    for top in SCANNED:
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h", ".c", ".cc", ".hpp")):
                    continue
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, ROOT)
                found = scan(path)
                if rel in ALLOWED:
                    if not found:
                        problems.append(f"{rel}: allowed, but changes no file by path (take it off the list)")
                    continue
                for line, what, call in sorted(found):
                    problems.append(f"{rel}:{line}: {what}: {call}")
    for rel in ALLOWED:
        if not os.path.exists(os.path.join(ROOT, rel)):
            problems.append(f"{rel}: allowed, but there is no such file (take it off the list)")
    if problems:
        print("Files changed by path outside the folders only the service writes.\n"
              "Go through a held folder descriptor (TreeFolder, OpenedFile, the *At calls),\n"
              "or, for the service home, state, logs or work folder, name the file in\n"
              "scripts/check-file-calls.py with its reason:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
