#!/usr/bin/env python3
"""Checks the link dependencies of every target against the layers of docs/ARCHITECTURE.md.

  check_layers.py GRAPH.dot [SOURCE]
                                the graph that `cmake --graphviz` wrote for the whole project, and
                                the source tree whose folders are the layers
  check_layers.py --self-test   the rules against small graphs with known faults

Each direct link of a layer's library must go to a layer it may use; the libraries without Qt
must not reach Qt at all (the command-line tool neither, so that it starts fast), and the logic
libraries and the tool's companion must not reach the widget or printer modules even indirectly. A
project library without a rule here fails the check, so that a new library gets its place in the
layers first.

The source folders are read too: each folder of a layer's code belongs to its targets, a folder
without a rule fails the check, and an `#include "dir/..."` of the project must name a folder that
one of the folder's targets may link. `installation/` is the lowest layer and includes nothing of
the project.
"""
import os
import re
import sys

INSTALLATION = {"quillora_installation"}
PROGRESS = {"quillora_progress"}
CRYPTO = INSTALLATION | PROGRESS | {"quillora_crypto"}
RECORDS = CRYPTO | {"quillora_records"}
SETTINGS = RECORDS | {"quillora_settings"}
MAIL = SETTINGS | {"quillora_mail_core", "quillora_mail"}
REPORT = SETTINGS | {"quillora_report"}
DOCUMENT = MAIL | REPORT | {"quillora_document"}
APP = DOCUMENT | {"quillora_app"}
UI = APP | {"quillora_ui"}
# The command-line tool loads neither Qt nor TLS, so that it starts fast; its companion runs the
# commands that need them (the PDF report, the test message).
CLI = RECORDS
CLI_EXTRA = RECORDS | {"quillora_mail_core", "quillora_report"}

# Project targets each layer's target may link directly.
ALLOWED = {
    "quillora_installation": set(),
    "quillora_progress": set(),
    "quillora_crypto": INSTALLATION | PROGRESS,
    "quillora_records": CRYPTO,
    "quillora_settings": RECORDS,
    "quillora_mail_core": RECORDS,
    "quillora_mail": SETTINGS | {"quillora_mail_core"},
    "quillora_report": SETTINGS,
    "quillora_document": DOCUMENT - {"quillora_document"},
    "quillora_app": (SETTINGS | {"quillora_document"}),
    "quillora_ui": UI - {"quillora_ui"},
    "quillora": UI | {"quillora_installation_default"},
    "quillora-testinst": UI | {"quillora_installation_test"},
    "quillora-cli": CLI | {"quillora_installation_default"},
    "quillora-cli-testinst": CLI | {"quillora_installation_test"},
    "quillora-cli-extra": CLI_EXTRA | {"quillora_installation_default"},
    "quillora-cli-extra-testinst": CLI_EXTRA | {"quillora_installation_test"},
    # The verifier page's binding (built by the web preset only): the records and what they use.
    "quillora_web": RECORDS,
}
NO_QT = {"quillora_installation", "quillora_progress", "quillora_crypto", "quillora_records", "quillora_mail_core",
         "quillora_web",
         "quillora-cli", "quillora-cli-testinst"}
NO_WIDGETS = {"quillora_settings", "quillora_mail", "quillora_report", "quillora_document", "quillora_app",
              "quillora-cli-extra", "quillora-cli-extra-testinst"}
WIDGET_MODULES = {"Qt6::Widgets", "Qt6::PrintSupport"}
# The source folders of each layer and the targets built from them.
FOLDERS = {
    "installation": {"quillora_installation"},
    "progress": {"quillora_progress"},
    "crypto": {"quillora_crypto"},
    "records": {"quillora_records"},
    "settings": {"quillora_settings"},
    "mail": {"quillora_mail_core", "quillora_mail"},
    "report": {"quillora_report"},
    "document": {"quillora_document"},
    "app": {"quillora_app", "quillora"},
    "ui": {"quillora_ui"},
    "cli": {"quillora-cli", "quillora-cli-extra"},
    "web": {"quillora_web"},
}
# Folders outside the layers: tests, benchmarks, fuzzers, build scripts, documents and data.
OTHER_FOLDERS = {"tests", "bench", "fuzz", "cmake", "config", "docs", "packaging", "scripts"}
# Constants of an installation: linked by programs only, the test installation by tests only.
VALUES = {"quillora_installation_default", "quillora_installation_test"}
# Project targets outside the layers: tests, benchmarks, fuzzers and their helpers.
TOOLS = {"quillora_bench", "quillora_cipher_file", "quillora_test_support", "quillora_document_bench",
         "quillora_validate_bench",
         "quillora_strip_bench"}


def is_test(name):
    return name.startswith(("test_", "fuzz_")) or name in TOOLS or name.endswith("-testinst")


# Code generators that automatic moc adds to every target: build steps, not links.
BUILD_TOOLS = {"Qt6::moc", "Qt6::uic", "Qt6::rcc"}


def read_graph(text):
    labels = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"', text))
    edges = {}
    for a, b in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        if labels[b] not in BUILD_TOOLS:
            edges.setdefault(labels[a], set()).add(labels[b])
    for name in labels.values():
        edges.setdefault(name, set())
    return edges


def closure(edges, start):
    seen, todo = set(), list(edges.get(start, ()))
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(edges.get(n, ()))
    return seen


def check(edges):
    errors = []
    project = {n for n in edges if n.startswith("quillora") or n.startswith(("test_", "fuzz_"))}
    for name in sorted(project):
        deps = edges[name]
        if name in ALLOWED:
            for d in sorted(deps & project - ALLOWED[name]):
                errors.append(f"{name} -> {d}: not allowed by the layers")
        elif name not in VALUES and not is_test(name):
            errors.append(f"{name}: a project target without a place in the layers")
        if "quillora_installation_test" in deps and not is_test(name):
            errors.append(f"{name} -> quillora_installation_test: only tests link the test installation")
        if "quillora_test_support" in deps and not is_test(name):
            errors.append(f"{name} -> quillora_test_support: only tests and benchmarks link it")
        if deps & VALUES and name.startswith("quillora_") and name not in TOOLS:
            errors.append(f"{name}: a library links installation constants; only programs choose them")
        reach = closure(edges, name)
        if name in NO_QT:
            for q in sorted(d for d in reach if d.startswith("Qt")):
                errors.append(f"{name} reaches {q}: this layer has no Qt")
        if name in NO_WIDGETS:
            for q in sorted(reach & WIDGET_MODULES):
                errors.append(f"{name} reaches {q}: only ui/ and the program use widgets and printers")
    return errors


def project_includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for n, line in enumerate(f, 1):
            m = re.match(r'\s*#\s*include\s+"([a-z_]+)/', line)
            if m:
                yield n, m.group(1)


def check_folders(source):
    errors = []
    for entry in sorted(os.listdir(source)):
        full = os.path.join(source, entry)
        if not os.path.isdir(full) or entry.startswith(".") or entry.startswith("build") or entry in OTHER_FOLDERS:
            continue
        code = [f for f in sorted(os.listdir(full)) if f.endswith((".h", ".cpp", ".in"))]
        if entry not in FOLDERS:
            if code:
                errors.append(f"{entry}/: a source folder without a place in the layers")
            continue
        may = set().union(*(ALLOWED[t] for t in FOLDERS[entry])) | FOLDERS[entry]
        for name in code:
            for line, used in project_includes(os.path.join(full, name)):
                if used in FOLDERS and not FOLDERS[used] & may:
                    errors.append(f"{entry}/{name}:{line} includes {used}/: not allowed by the layers")
    return errors


def self_test():
    def graph(*edges):
        out, ids = [], {}
        for a, b in edges:
            for n in (a, b):
                if n not in ids:
                    ids[n] = f"node{len(ids)}"
                    out.append(f'"{ids[n]}" [ label = "{n}", shape = octagon ];')
            out.append(f'"{ids[a]}" -> "{ids[b]}" [ style = dotted ] // {a} -> {b}')
        return read_graph("\n".join(out))

    good = graph(("quillora_records", "quillora_crypto"), ("quillora_app", "quillora_settings"),
                 ("quillora_settings", "Qt6::Core"), ("quillora", "quillora_ui"), ("quillora_ui", "Qt6::Widgets"),
                 ("quillora", "quillora_installation_default"), ("test_app", "quillora_installation_test"),
                 ("test_app", "quillora_test_support"))
    cases = [
        ("upward include of a record from crypto", ("quillora_crypto", "quillora_records"), "not allowed"),
        ("the progress interface using cryptography", ("quillora_progress", "quillora_crypto"), "not allowed"),
        ("mail reaching into the application", ("quillora_mail", "quillora_app"), "not allowed"),
        ("the tool linking the widgets layer", ("quillora-cli", "quillora_ui"), "not allowed"),
        ("the tool loading Qt at start", ("quillora-cli", "Qt6::Core"), "quillora-cli reaches Qt6::Core"),
        ("the tool loading TLS at start", ("quillora-cli", "quillora_mail_core"), "not allowed"),
        ("widgets under the application logic", ("quillora_app", "Qt6::Widgets"), "reaches Qt6::Widgets"),
        ("Qt in the records", ("quillora_records", "Qt6::Core"), "has no Qt"),
        ("the program on the test installation", ("quillora", "quillora_installation_test"), "only tests"),
        ("a library choosing the installation", ("quillora_records", "quillora_installation_default"),
         "only programs"),
        ("a library without a rule", ("quillora_extra", "quillora_crypto"), "without a place"),
    ]
    failed = check(good)
    for error in failed:
        print("self-test: the good graph fails:", error)
    for what, edge, expect in cases:
        bad = graph(*[(a, b) for a, bs in good.items() for b in bs], edge, ("quillora_settings", "Qt6::Core"))
        if not any(expect in e for e in check(bad)):
            print(f"self-test: not caught: {what} ({edge[0]} -> {edge[1]})")
            failed.append(what)
    # Indirect widgets: the application through a library that links them.
    bad = graph(("quillora_app", "quillora_document"), ("quillora_document", "Qt6::Widgets"))
    if not any("quillora_app reaches Qt6::Widgets" in e for e in check(bad)):
        print("self-test: not caught: widgets reached through another library")
        failed.append("indirect")
    # The folders: an upward include, an include from the installation, a folder without a rule.
    import tempfile
    with tempfile.TemporaryDirectory() as tree:
        for folder, text in (("crypto", '#include "records/signature_file.h"\n'),
                             ("installation", '#include "progress/log_sink.h"\n'),
                             ("records", '#include "crypto/sha512.h"\n#include "installation/installation.h"\n'),
                             ("extras", "int x;\n")):
            os.mkdir(os.path.join(tree, folder))
            with open(os.path.join(tree, folder, "a.cpp"), "w", encoding="utf-8") as f:
                f.write(text)
        found = check_folders(tree)
        for expect in ("crypto/a.cpp:1 includes records/", "installation/a.cpp:1 includes progress/",
                       "extras/: a source folder without a place"):
            if not any(expect in e for e in found):
                print("self-test: not caught:", expect)
                failed.append(expect)
        if any(e.startswith("records/") for e in found):
            print("self-test: an allowed include fails:", found)
            failed.append("records")
    return 1 if failed else 0


def main():
    if len(sys.argv) == 2 and sys.argv[1] == "--self-test":
        return self_test()
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        edges = read_graph(f.read())
    if "quillora_crypto" not in edges:
        print("no project targets in the graph")
        return 1
    errors = check(edges)
    if len(sys.argv) == 3:
        errors += check_folders(sys.argv[2])
    for e in errors:
        print(e)
    print(f"{len([n for n in edges if n in ALLOWED])} layer targets checked, {len(errors)} forbidden links")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
