#!/usr/bin/env python3
"""pe_sections.py kept BEFORE AFTER

Exits 0 when every section of the PE file BEFORE is in AFTER unchanged: the
same header at the same place in the section table and the same bytes at the
same file offset. Otherwise prints the first that is not and exits 1. Reads
the headers itself, so that it does not share a reader with what it checks.
"""
import struct
import sys


def sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    table = pe + 24 + optional_size
    for i in range(count):
        header = data[table + 40 * i:table + 40 * (i + 1)]
        raw_size, raw_pointer = struct.unpack_from("<II", header, 16)
        yield i, header, data[raw_pointer:raw_pointer + raw_size]


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "kept":
        sys.exit(__doc__)
    before = open(sys.argv[2], "rb").read()
    after = open(sys.argv[3], "rb").read()
    kept = {i: (header, raw) for i, header, raw in sections(after)}
    for i, header, raw in sections(before):
        name = header[:8].rstrip(b"\0").decode("latin-1")
        if i not in kept or kept[i][0] != header:
            sys.exit("section %d (%s): its header changed" % (i, name))
        if kept[i][1] != raw:
            sys.exit("section %d (%s): its bytes changed" % (i, name))


main()
