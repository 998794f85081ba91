#!/usr/bin/python3
"""Prints every version a PE program states, as pefile (a reader we did not
write) reads them, one a line: the version strings FileVersion and
ProductVersion, the fixed file and product versions, and the version of the
manifest's own assembly identity."""
import re
import sys

import pefile


def main(path):
    pe = pefile.PE(path)
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                for key, value in table.entries.items():
                    if key in (b"FileVersion", b"ProductVersion"):
                        print("string %s %s" % (key.decode(), value.decode()))
    for fixed in getattr(pe, "VS_FIXEDFILEINFO", []):
        for name, ms, ls in (("file", fixed.FileVersionMS, fixed.FileVersionLS),
                             ("product", fixed.ProductVersionMS, fixed.ProductVersionLS)):
            print("fixed %s %d.%d.%d.%d" % (name, ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))
    manifest_type = pefile.RESOURCE_TYPE["RT_MANIFEST"]
    resources = pe.DIRECTORY_ENTRY_RESOURCE.entries if hasattr(pe, "DIRECTORY_ENTRY_RESOURCE") else []
    for entry in resources:
        if entry.id != manifest_type:
            continue
        for name in entry.directory.entries:
            for lang in name.directory.entries:
                data = pe.get_data(lang.data.struct.OffsetToData, lang.data.struct.Size)
                # The first identity is the program's own; later ones name its dependencies.
                own = re.search(rb'<assemblyIdentity[^>]*?\sversion="([^"]*)"', data)
                print("manifest %s" % (own.group(1).decode() if own else "none"))


if __name__ == "__main__":
    main(sys.argv[1])
