#!/usr/bin/env python3
"""Makes a tree of this machine's files one that Windows could hold, in place:
names with characters Windows refuses (the manual pages of Perl modules hold
"::"), a trailing dot or space, or a device name are mended with "_", names
longer than UDF holds are cut, and of
names in one folder that differ only by case all but the first are removed.

usage: windows_names.py DIR
"""
import os
import re
import shutil
import sys

DEVICE = re.compile(r"^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$", re.IGNORECASE)


def mended(name):
    if len(name) > 120:
        name = name[:120]
    name = re.sub(r'[\\/:*?"<>|\x00-\x1f]', "_", name)
    if name.endswith((".", " ")):
        name = name[:-1] + "_"
    if DEVICE.match(name.split(".")[0].rstrip(" ")):
        name = "_" + name
    return name


def main():
    for folder, dirs, files in os.walk(sys.argv[1], topdown=True):
        seen = set()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            fixed = mended(name)
            if fixed.casefold() in seen:
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
                if name in dirs:
                    dirs.remove(name)
                continue
            seen.add(fixed.casefold())
            if fixed != name:
                os.rename(path, os.path.join(folder, fixed))
                if name in dirs:
                    dirs[dirs.index(name)] = fixed
    return 0


if __name__ == "__main__":
    sys.exit(main())
