#!/usr/bin/env python3
"""Writes a one-page PDF with hybrid cross-references: a classic xref table
whose trailer names (/XRefStm) an xref stream for the font object, which
lives in an object stream and is listed as free in the table."""
import sys
import zlib

out = sys.argv[1]
parts = [b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n"]
offsets = {}


def add(number, body):
    offsets[number] = sum(len(p) for p in parts)
    parts.append(b"%d 0 obj\n" % number + body + b"\nendobj\n")


content = b"BT /F1 18 Tf 72 700 Td (A page with hybrid cross-references) Tj ET"
add(1, b"<< /Type /Catalog /Pages 2 0 R >>")
add(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
add(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
       b"/Resources << /Font << /F1 5 0 R >> >> >>")
add(4, b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
header = b"5 0 "
objstm = zlib.compress(header + font)
add(6, b"<< /Type /ObjStm /N 1 /First %d /Filter /FlateDecode /Length %d >>\nstream\n" % (len(header), len(objstm))
    + objstm + b"\nendstream")
# The xref stream: type 2 for object 5 (in 6 at index 0), type 1 for 6 and 7.
xref_at = sum(len(p) for p in parts)
rows = bytes([2, 0, 6, 0]) + bytes([1]) + offsets[6].to_bytes(2, "big") + bytes([0]) \
    + bytes([1]) + xref_at.to_bytes(2, "big") + bytes([0])
stream = zlib.compress(rows)
add(7, b"<< /Type /XRef /Size 8 /Index [5 3] /W [1 2 1] /Filter /FlateDecode /Length %d >>\nstream\n"
    % len(stream) + stream + b"\nendstream")
assert offsets[7] == xref_at
table_at = sum(len(p) for p in parts)
table = [b"xref\n0 8\n", b"0000000000 65535 f \n"]
for number in range(1, 8):
    if number == 5:
        table.append(b"0000000000 00001 f \n")
    else:
        table.append(b"%010d 00000 n \n" % offsets[number])
parts += table
parts.append(b"trailer\n<< /Size 8 /Root 1 0 R /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (offsets[7], table_at))
with open(out, "wb") as f:
    f.write(b"".join(parts))
