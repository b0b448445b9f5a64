"""The line tables of an ELF file's debug information (DWARF 4 and 5):
for each unit compiled into it, the folder it was compiled in and the
files its lines name. Read by cmake/CheckRunBuild.sh and
scripts/check-imports.py, from linked programs and libraries (a
relocatable object's tables would need its relocations applied)."""

import os
import re
import subprocess
import zlib


def sections(path, names):
    """{name: contents (uncompressed)} of those of the sections `names` of
    the ELF file `path` that it has."""
    out = subprocess.run(["readelf", "-S", "-W", path], check=True, stdout=subprocess.PIPE,
                         universal_newlines=True).stdout
    found = {}
    for line in out.splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+[0-9a-f]{8,}\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+(.*)$",
                     line)
        if m and m.group(1) in names:
            with open(path, "rb") as f:
                f.seek(int(m.group(2), 16))
                data = f.read(int(m.group(3), 16))
            rest = m.group(4).split()
            if "C" in (rest[0] if len(rest) == 4 else ""):
                if int.from_bytes(data[:4], "little") != 1:
                    raise SystemExit("%s: %s is compressed in a way this check cannot read" % (path, m.group(1)))
                data = zlib.decompress(data[24:])
            found[m.group(1)] = data
    return found


def uleb(data, i):
    result = shift = 0
    while True:
        byte = data[i]
        i += 1
        result |= (byte & 0x7f) << shift
        shift += 7
        if byte < 0x80:
            return result, i


def units(path):
    """[(version, folder, files)] of the units whose lines `path`'s debug
    information holds, or None when it has none: the folder it was compiled
    in (DWARF 5; None before) and every file its line table names, joined
    to that folder; in DWARF 5 the first is the source the unit was
    compiled from."""
    found = sections(path, (".debug_line", ".debug_line_str", ".debug_str"))
    data = found.get(".debug_line")
    if data is None:
        return None
    strings = {0x1f: found.get(".debug_line_str", b""), 0x0e: found.get(".debug_str", b"")}

    def form(i, code, size):
        if code == 0x08:
            end = data.index(b"\0", i)
            return data[i:end].decode("utf-8", "replace"), end + 1
        if code in strings:
            offset = int.from_bytes(data[i:i + size], "little")
            table = strings[code]
            return table[offset:table.index(b"\0", offset)].decode("utf-8", "replace"), i + size
        if code == 0x0f:
            return uleb(data, i)
        widths = {0x0b: 1, 0x05: 2, 0x06: 4, 0x07: 8, 0x1e: 16}
        if code in widths:
            return int.from_bytes(data[i:i + widths[code]], "little"), i + widths[code]
        if code == 0x09:
            length, i = uleb(data, i)
            return None, i + length
        raise SystemExit("%s: a line table form this check cannot read (%#x)" % (path, code))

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

    units = []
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
        i += data[i]
        files = []
        if version >= 5:
            folders, i = entries(i, size)
            names, i = entries(i, size)
            folders = [f.get(1, "") for f in folders]
            base = folders[0] if folders else ""
            for n in names:
                folder = folders[n.get(2, 0)] if n.get(2, 0) < len(folders) else ""
                files.append(os.path.normpath(os.path.join(base, folder, n.get(1, ""))))
        else:
            base = None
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
                files.append(os.path.normpath(os.path.join(folders[folder] if folder < len(folders) else "", name)))
        units.append((version, base, files))
        i = end
    return units
