#!/usr/bin/env python3
"""Folder trees for the image writer's end-to-end runs, and their comparison.

  image_trees.py names DIR      names at UDF's limits and in several scripts,
                                empty files and folders, 40 levels, own times
  image_trees.py many DIR N     N small files in folders of 1000
  image_trees.py compare A B [--times] [--ascii]
                                the same entries with the same bytes (and the
                                files' modification times to the millisecond;
                                with --ascii only entries whose paths are ASCII
                                are compared, and how many there are)
  image_trees.py sizes DIR      the sizes of the files, sorted, one a line
  image_trees.py same FILE      standard input holds the bytes of FILE
  image_trees.py joliet DIR     the ASCII paths Joliet keeps as they are (every
                                name of at most 64 characters, without ';')
"""
import hashlib
import os
import sys

BASE_NS = 1_600_000_000_123_000_000  # 2020-09-13, with milliseconds


def write(path, data, mtime_ns):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)
    os.utime(path, ns=(mtime_ns, mtime_ns))


def content(seed, size):
    out = bytearray()
    block = hashlib.sha256(str(seed).encode()).digest()
    while len(out) < size:
        out += block
        block = hashlib.sha256(block).digest()
    return bytes(out[:size])


def make_names(root):
    names = [
        "a" * 253 + "\u00e9",  # 254 Latin-1 characters (255 bytes of UTF-8, Linux's limit)
        "\u0436" * 127,  # 127 Cyrillic characters: 127 UTF-16 units
        "\u03b1\u03b2\u03b3 \u03b4\u03ad\u03bb\u03c4\u03b1.txt",
        "\u05e9\u05dc\u05d5\u05dd.txt",
        "\u0645\u0631\u062d\u0628\u0627.txt",
        "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt",
        "\u0939\u093f\u0928\u094d\u0926\u0940.txt",
        "\U0001f4e6 box.bin",
        "e\u0301 combining.txt",
        "Microsoft.VisualStudio.Setup.Configuration.Native.Components.Installer.Payload.Part001.cab",
        "Microsoft.VisualStudio.Setup.Configuration.Native.Components.Installer.Payload.Part002.cab",
        "semi;colon [brackets] & more.txt",
    ]
    for i, name in enumerate(names):
        size = [0, 1, 2047, 2048, 2049, 100000][i % 6]
        write(os.path.join(root, "names", name), content(i, size), BASE_NS + i * 1_001_000_000)
    write(os.path.join(root, "empty.txt"), b"", BASE_NS)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)
    deep = os.path.join(root, *["level %02d" % level for level in range(1, 41)])
    write(os.path.join(deep, "deep.txt"), b"forty levels down\n", BASE_NS - 86_400_000_000_000)
    write(os.path.join(root, "Setup", "setup.exe"), content("setup", 300000), BASE_NS + 7)


def make_many(root, count):
    for i in range(count):
        folder = os.path.join(root, "part %02d" % (i // 1000))
        write(os.path.join(folder, "file %05d.txt" % i), content(i, 1 + i % 200), BASE_NS + i * 1_000_000)


def walk(root):
    """Relative path -> (kind, sha256, mtime in ms) of every entry."""
    entries = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            entries[os.path.relpath(os.path.join(folder, name), root)] = ("d", None, None)
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as data:
                digest = hashlib.sha256(data.read()).hexdigest()
            entries[os.path.relpath(path, root)] = ("f", digest, os.stat(path).st_mtime_ns // 1_000_000)
    return entries


def ascii_only(entries):
    return {path: entry for path, entry in entries.items() if path.isascii()}


def compare(a, b, times, ascii):
    left, right = walk(a), walk(b)
    problems = []
    if ascii:
        if len(left) != len(right):
            problems.append("%d entries in %s, %d in %s" % (len(left), a, len(right), b))
        # Names beyond ASCII come back in the reader's own spelling.
        left, right = ascii_only(left), {p: e for p, e in ascii_only(right).items() if "#" not in p}
    for path in sorted(set(left) | set(right)):
        if path not in left or path not in right:
            problems.append("only in %s: %s" % (a if path in left else b, path))
            continue
        x, y = left[path], right[path]
        if x[:2] != y[:2]:
            problems.append("differs: " + path)
        elif times and x[0] == "f" and x[2] != y[2]:
            problems.append("time differs: %s (%d ms, %d ms)" % (path, x[2], y[2]))
    for problem in problems[:20]:
        print(problem)
    return 1 if problems else 0


def same_as_input(path):
    """Compares standard input with a file in large pieces (a pipe of 1 MiB)."""
    try:
        import fcntl
        fcntl.fcntl(sys.stdin.fileno(), 1031, 1 << 20)  # F_SETPIPE_SZ
    except OSError:
        pass
    piece = 4 << 20
    at = 0
    with open(path, "rb") as expected:
        while True:
            want = expected.read(piece)
            got = sys.stdin.buffer.read(len(want)) if want else sys.stdin.buffer.read(1)
            if got != want:
                print("differs within bytes %d to %d" % (at, at + piece))
                return 1
            if not want:
                return 0
            at += len(want)


def main():
    command, root = sys.argv[1], sys.argv[2]
    if command == "names":
        make_names(root)
    elif command == "many":
        make_many(root, int(sys.argv[3]))
    elif command == "compare":
        return compare(root, sys.argv[3], "--times" in sys.argv, "--ascii" in sys.argv)
    elif command == "sizes":
        sizes = sorted(os.path.getsize(os.path.join(f, n)) for f, _, files in os.walk(root) for n in files)
        print("\n".join(str(s) for s in sizes))
    elif command == "same":
        return same_as_input(root)
    elif command == "joliet":
        for folder, dirs, files in os.walk(root):
            for name in dirs + files:
                rel = os.path.relpath(os.path.join(folder, name), root)
                if rel.isascii() and all(len(p) <= 64 and ";" not in p for p in rel.split(os.sep)):
                    print("/" + rel)
    return 0


if __name__ == "__main__":
    sys.exit(main())
