#!/usr/bin/env python3
"""Reads a signed PDF's bytes without a PDF library and prints, one per line,
"SIG <key>" for every signature (the upper-case hex SHA-1 of its whole
/Contents string, found through its /ByteRange gap) and "VRI <key>" for
every key of the newest /VRI dictionary."""
import binascii
import hashlib
import re
import sys


def dictionary_at(data, start):
    """The text of the dictionary that opens at `start` ("<<"), nested
    dictionaries included."""
    depth = 0
    i = start
    while i < len(data) - 1:
        pair = data[i:i + 2]
        if pair == b"<<":
            depth += 1
            i += 2
            continue
        if pair == b">>":
            depth -= 1
            i += 2
            if depth == 0:
                return data[start:i]
            continue
        i += 1
    raise ValueError("unterminated dictionary at %d" % start)


def main(path):
    data = open(path, "rb").read()
    for m in re.finditer(rb"/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]", data):
        a, b, c, _ = (int(x) for x in m.groups())
        gap = data[a + b:c]
        if not (gap.startswith(b"<") and gap.endswith(b">")):
            raise ValueError("the byte range gap is no hex string")
        contents = binascii.unhexlify(re.sub(rb"\s", b"", gap[1:-1]))
        print("SIG " + hashlib.sha1(contents).hexdigest().upper())

    vri = list(re.finditer(rb"/VRI\s*(<<|(\d+)\s+(\d+)\s+R)", data))
    if not vri:
        return
    last = vri[-1]
    if last.group(1) == b"<<":
        start = last.start(1)
    else:
        obj = list(re.finditer(rb"(?<![0-9])" + last.group(2) + rb"\s+" + last.group(3) + rb"\s+obj\s*<<", data))
        start = obj[-1].end() - 2
    body = dictionary_at(data, start)
    # Keys of the outer dictionary only: names at nesting depth 1.
    depth = 0
    i = 0
    while i < len(body):
        if body[i:i + 2] == b"<<":
            depth += 1
            i += 2
        elif body[i:i + 2] == b">>":
            depth -= 1
            i += 2
        elif depth == 1 and body[i:i + 1] == b"/":
            name = re.match(rb"/([^\s/<>\[\]()]+)", body[i:])
            print("VRI " + name.group(1).decode("ascii"))
            i += len(name.group(0))
            # Skip the value: a nested dictionary or a single token.
            rest = body[i:].lstrip()
            i = len(body) - len(rest)
            if rest.startswith(b"<<"):
                i += len(dictionary_at(body, i))
            else:
                value = re.match(rb"(\d+\s+\d+\s+R|[^\s/<>]+)", rest)
                i += len(value.group(0)) if value else 1
        else:
            i += 1


if __name__ == "__main__":
    main(sys.argv[1])
