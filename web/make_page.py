#!/usr/bin/env python3
"""Writes the verifier page: page.html with the style, the module's glue script, the module itself
(base64, handed to the glue as Module.wasmBinary, so that nothing is fetched) and the page's script
put inline. The result needs no other file.

  make_page.py WEB_SOURCE_FOLDER MODULE.js PAGE.html
"""
import base64
import os
import sys


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    src, glue_path, out_path = sys.argv[1:]
    wasm_path = os.path.splitext(glue_path)[0] + ".wasm"

    def read(name):
        with open(os.path.join(src, name), encoding="utf-8") as f:
            return f.read()

    with open(glue_path, encoding="utf-8") as f:
        glue = f.read()
    with open(wasm_path, "rb") as f:
        wasm = base64.b64encode(f.read()).decode("ascii")
    # Inline script ends at the first "</script": none of the inlined texts may hold one.
    for name, text in (("glue", glue), ("page.js", read("page.js"))):
        if "</script" in text.lower():
            print(f"make_page.py: {name} holds '</script'", file=sys.stderr)
            return 1
    script = ("var Module = {wasmBinary: Uint8Array.from(atob('" + wasm + "'), function (c) { return c.charCodeAt(0); }),"
              " onRuntimeInitialized: function () { if (window.quilloraReady) window.quilloraReady(); }};\n"
              + glue + "\n" + read("page.js"))
    page = read("page.html")
    for key, value in (("/*STYLE*/", read("page.css")), ("/*SCRIPT*/", script)):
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
