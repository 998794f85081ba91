#!/usr/bin/env python3
"""Copies the files listed on standard input (absolute paths, one a line) into
DIR below their own folder paths, laid out as an installer's tree would be: a
folder that would hold more than CAP files has them in subfolders of CAP
files each ("part000", "part001", ...). Wine creates a file in time that grows
with the number of names in its folder, so one folder of 17,000 manual pages
would measure Wine, not the program writing them.

usage: spread_tree.py DIR [CAP] < files.txt
"""
import os
import shutil
import sys
from collections import defaultdict


def main():
    target = sys.argv[1]
    cap = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    by_folder = defaultdict(list)
    for line in sys.stdin:
        path = line.rstrip("\n")
        if path:
            by_folder[os.path.dirname(path)].append(path)
    for folder, paths in by_folder.items():
        base = os.path.join(target, folder.lstrip("/"))
        for index, path in enumerate(paths):
            place = base if len(paths) <= cap else os.path.join(base, "part%03d" % (index // cap))
            os.makedirs(place, exist_ok=True)
            shutil.copyfile(path, os.path.join(place, os.path.basename(path)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
