#!/usr/bin/env python3
"""Keeps every source file short enough to read whole.

  check_file_sizes.py SOURCE     checks the tree at SOURCE
  check_file_sizes.py --self-test

A C++ source or header (*.cpp, *.h, *.in) has at most 800 lines, or 1,000 in crypto/, whose
arithmetic and cipher rounds read best kept together. Tests do not count; neither do build folders.
"""
import os
import sys

LIMIT = 800
LIMITS = {"crypto": 1000}
SKIP = {"tests", ".git"}
SUFFIXES = (".cpp", ".h", ".in")


def oversized(source):
    found = []
    for entry in sorted(os.listdir(source)):
        top = os.path.join(source, entry)
        if not os.path.isdir(top) or entry in SKIP or entry.startswith("build"):
            continue
        limit = LIMITS.get(entry, LIMIT)
        for folder, dirs, files in os.walk(top):
            dirs[:] = sorted(d for d in dirs if not d.startswith("."))
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    lines = f.read().count(b"\n")
                if lines > limit:
                    found.append(f"{os.path.relpath(path, source)}: {lines} lines, more than {limit}")
    return found


def self_test():
    import tempfile
    failed = []
    with tempfile.TemporaryDirectory() as tree:
        for rel, lines in (("app/long.cpp", 801), ("app/fits.h", 800), ("crypto/long.cpp", 1001),
                           ("crypto/fits.cpp", 1000), ("tests/app/huge.cpp", 5000), ("build/x.cpp", 5000)):
            os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tree, rel), "w", encoding="utf-8") as f:
                f.write("x\n" * lines)
        found = [line.split(":")[0] for line in oversized(tree)]
        if found != ["app/long.cpp", "crypto/long.cpp"]:
            print("self-test: expected app/long.cpp and crypto/long.cpp, got", found)
            failed.append("sizes")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = oversized(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
