#!/usr/bin/env python3
"""Seeds the fuzz corpora with the fixture files and byte vectors that the tests use.

  seed_corpora.py           writes the missing seeds into fuzz/corpus/<target>/
  seed_corpora.py --check   fails (status 1) when a seed is missing or differs

Fixture files are copied as they are; the hex vectors of tests/data/*.vec become one file each,
named <vector file>-<number>.bin, numbered from 1 in file order. A fixture that no fuzz target
reads (the root-key password, the test installation) has no corpus.
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "tests", "data")

# Fixture files, copied into a target's corpus.
FILES = {
    "record": ["test-root-128.key", "test-root-256.key"],
    "container": ["page_signed.SF", "certificate_runs_on.SF"],
}
# Vector files and the key of their byte values, per target.
VECTORS = {
    "record": [("record_layouts", "Bytes"), ("record_errors", "Bytes")],
    "container": [("signed_file_layout", "Bytes"), ("signed_file_errors", "Bytes")],
    "huffman": [("huffman", "Packed"), ("huffman_errors", "Bytes")],
}


def load_vectors(name):
    """The vectors of tests/data/<name>.vec, as tests/support/vectors.h reads them."""
    out, current, last = [], {}, None
    with open(os.path.join(DATA, name + ".vec"), encoding="utf-8") as f:
        for line in f:
            text = line.strip(" \t\r\n")
            if not text:
                if current:
                    out.append(current)
                current, last = {}, None
                continue
            if text.startswith("#"):
                continue
            if line[0] in " \t" and last is not None:
                current[last] += text
                continue
            key, _, value = text.partition("=")
            last = key.strip()
            current[last] = value.strip()
    if current:
        out.append(current)
    return out


def seeds():
    """(target, file name, bytes) for every seed."""
    for target, names in FILES.items():
        for name in names:
            with open(os.path.join(DATA, name), "rb") as f:
                yield target, name, f.read()
    for target, sources in VECTORS.items():
        for name, key in sources:
            for n, vector in enumerate(load_vectors(name), 1):
                data = bytes.fromhex(vector[key].replace(" ", ""))
                if data:
                    yield target, f"{name}-{n}.bin", data


def main():
    check = sys.argv[1:] == ["--check"]
    problems = 0
    for target, name, data in seeds():
        path = os.path.join(ROOT, "fuzz", "corpus", target, name)
        have = open(path, "rb").read() if os.path.exists(path) else None
        if have == data:
            continue
        if check:
            print(f"fuzz/corpus/{target}/{name}: {'differs from' if have is not None else 'missing, seed from'} "
                  "the test fixture (run fuzz/seed_corpora.py)")
            problems += 1
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            print(f"wrote fuzz/corpus/{target}/{name}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
