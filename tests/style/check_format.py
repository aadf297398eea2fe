#!/usr/bin/env python3
"""Every C++ source and header is laid out as .clang-format says (includes sorted within their
blocks among it).

  check_format.py SOURCE     clang-format --dry-run over the tree at SOURCE
"""
import os
import subprocess
import sys


def sources(source):
    for folder, dirs, files in os.walk(source):
        rel = os.path.relpath(folder, source)
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and not (rel == "." and d.startswith("build")))
        for name in sorted(files):
            if name.endswith((".cpp", ".h")):
                yield os.path.join(folder, name)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    files = list(sources(sys.argv[1]))
    result = subprocess.run(["clang-format", "--dry-run", "-Werror", *files], capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr[:20000])
        print("clang-format: these files are not laid out as .clang-format says; run clang-format -i on them")
        return 1
    print(f"{len(files)} files laid out as .clang-format says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
