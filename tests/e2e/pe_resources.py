#!/usr/bin/python3
"""Reads a PE file with pefile, a reader we did not write, and prints what a
configured launcher stub is checked for, one fact a line:

  warnings N | checksum ok|bad | option NAME=VALUE | usertext SHA256 |
  icons GROUPS IMAGES LISTED | version KEY=VALUE | fixed FILE PRODUCT
"""
import hashlib
import lzma
import struct
import sys

import pefile


def name_of(entry):
    return str(entry.name) if entry.name is not None else str(entry.id)


def leaves(pe):
    """(type, name, language, bytes) of every resource."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return
    for t in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                d = lang.data.struct
                yield name_of(t), name_of(n), lang.id, pe.get_data(d.OffsetToData, d.Size)


def main(path):
    pe = pefile.PE(path)
    print("warnings", len(pe.get_warnings()))
    for w in pe.get_warnings():
        print("warning", w)
    print("checksum", "ok" if pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() else "bad")
    groups = images = listed = 0
    for rtype, rname, _, data in leaves(pe):
        if rtype == "OPTION":
            print("option %s=%s" % (rname, data.decode("utf-16-le").split("\0")[0]))
        elif rtype == "LZMAFILE" and rname == "USERTEXT":
            print("usertext", hashlib.sha256(lzma.decompress(data, format=lzma.FORMAT_ALONE)).hexdigest())
        elif rtype == str(pefile.RESOURCE_TYPE["RT_GROUP_ICON"]):
            groups += 1
            listed += struct.unpack_from("<H", data, 4)[0]
        elif rtype == str(pefile.RESOURCE_TYPE["RT_ICON"]):
            images += 1
    print("icons", groups, images, listed)
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                for key, value in table.entries.items():
                    print("version %s=%s" % (key.decode(), value.decode()))
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        v = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        print("fixed", v(fixed.FileVersionMS, fixed.FileVersionLS), v(fixed.ProductVersionMS, fixed.ProductVersionLS))


if __name__ == "__main__":
    main(sys.argv[1])
