#!/usr/bin/env python3
"""Keeps every function of the product short enough to read at once.

  check_function_sizes.py SOURCE     checks the tree at SOURCE
  check_function_sizes.py --self-test

A function (constructors and lambdas' enclosing functions included) has at most 100 lines, from
the line of its name to its closing brace, as Universal Ctags finds them (`ctags --fields=+ne`).
Tests, benchmarks, fuzz targets and build folders do not count. It is the cheap part of clang-tidy's
readability-function-size, which the test run does not run.
"""
import json
import re
import os
import shutil
import subprocess
import sys

LIMIT = 100
FOLDERS = ("app", "cli", "crypto", "document", "installation", "mail", "progress", "records", "report",
           "settings", "ui", "web")


def long_functions(source, folders=FOLDERS):
    ctags = shutil.which("ctags")
    if ctags is None:
        raise SystemExit("check_function_sizes: ctags is missing (scripts/dev.sh setup installs universal-ctags)")
    present = [f for f in folders if os.path.isdir(os.path.join(source, f))]
    if not present:
        return []
    out = subprocess.run([ctags, "--output-format=json", "--fields=+ne", "--kinds-c++=f", "--languages=C++",
                          "--langmap=C++:+.in", "-R", "-f", "-", *present],
                         cwd=source, check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") != "tag" or "end" not in tag:
            continue
        length = tag["end"] - tag["line"] + 1
        name = tag["name"]
        if length > LIMIT:
            scope = re.sub(r"__anon[0-9a-f]+", "(anonymous)", tag.get("scope", ""))
            found.append(f"{tag['path']}:{tag['line']}: {scope + '::' if scope else ''}{name} has {length} lines, "
                         f"more than {LIMIT}")
    return sorted(found)


def self_test():
    import tempfile
    body = "  x();\n"
    with tempfile.TemporaryDirectory() as tree:
        files = {
            "app/long.cpp": "void Long() {\n" + body * 99 + "}\n",   # 101 lines
            "app/fits.cpp": "void Fits() {\n" + body * 98 + "}\n",   # 100 lines
            "ui/ctor.cpp": "CThing::CThing() {\n" + body * 120 + "}\n",
            "tests/huge.cpp": "void Huge() {\n" + body * 500 + "}\n",
        }
        for rel, text in files.items():
            os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
            with open(os.path.join(tree, rel), "w", encoding="utf-8") as f:
                f.write(text)
        found = [line.split(":")[0] for line in long_functions(tree, ("app", "ui"))]
        if found != ["app/long.cpp", "ui/ctor.cpp"]:
            print("self-test: expected app/long.cpp and ui/ctor.cpp, got", found)
            return 1
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = long_functions(sys.argv[1])
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
