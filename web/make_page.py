#!/usr/bin/env python3
"""Writes the verifier page: page.html with the style, the page's script and the module itself
(base64, which the page hands to its worker, whose glue takes it as Module.wasmBinary, so that
nothing is fetched) put inline, and the worker's script (worker.js and the module's glue, wrapped in
qvStartModule) as an inert script element, which the page starts as a worker from a blob: URL. The
result needs no other file.

  make_page.py WEB_SOURCE_FOLDER MODULE.js SIMD-MODULE.js PAGE.html

MODULE.js and SIMD-MODULE.js are the same module without and with WebAssembly's SIMD; their glue
must be the same but for the name of the .wasm file, since the page carries it once.
"""
import base64
import os
import sys


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    src, glue_path, simd_glue_path, out_path = sys.argv[1:]

    def read(name):
        with open(os.path.join(src, name), encoding="utf-8") as f:
            return f.read()

    with open(glue_path, encoding="utf-8") as f:
        glue = f.read()
    with open(simd_glue_path, encoding="utf-8") as f:
        # They differ in the name of their .wasm file only, which is never fetched.
        def unnamed(text, path):
            return text.replace(os.path.splitext(os.path.basename(path))[0] + ".wasm", "")

        if unnamed(f.read(), simd_glue_path) != unnamed(glue, glue_path):
            print("make_page.py: the two modules' glue differs", file=sys.stderr)
            return 1

    def module(glue_file):
        with open(os.path.splitext(glue_file)[0] + ".wasm", "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")
    worker = (read("worker.js") + "\n// The module's glue, started by the worker with its Module object.\n"
              "function qvStartModule(Module) {\n" + glue + "\nreturn Module;\n}\n")
    # Inline script ends at the first "</script", and "<!--" changes how the rest is parsed: none of
    # the inlined texts may hold either.
    for name, text in (("worker", worker), ("page.js", read("page.js"))):
        if "</script" in text.lower() or "<!--" in text:
            print(f"make_page.py: {name} holds '</script' or '<!--'", file=sys.stderr)
            return 1
    script = ("var QUILLORA_WASM = '" + module(glue_path) + "';\nvar QUILLORA_WASM_SIMD = '"
              + module(simd_glue_path) + "';\n" + read("page.js"))
    page = read("page.html")
    for key, value in (("/*STYLE*/", read("page.css")), ("/*SCRIPT*/", script), ("/*WORKER*/", worker)):
        if page.count(key) != 1:
            print(f"make_page.py: page.html must hold {key} once", file=sys.stderr)
            return 1
        page = page.replace(key, value)
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(tmp, out_path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
