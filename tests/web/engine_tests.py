#!/usr/bin/python3
"""The verifier page in one browser engine: the fixture table against quillora-cli verify, signing a
new document (embedded, encrypted, not embedded), a comment on a received file and a run of files
in a row. run_tests.py covers the rest in Chromium; this runs in each engine the page is tested in
(engines.py).

  engine_tests.py --page build-web/quillora-verify-testinst.html --build build --engine webkit
                  [--http] [--main-thread-read] [unittest arguments]

--http serves the page from http://127.0.0.1 instead of opening it from file:, and
--main-thread-read opens it with #main-thread-read (the page reads the files in its main thread).
Every failure names the engine and how the page was opened.
"""
import argparse
import base64
import functools
import http.server
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engines import ENGINES  # noqa: E402
from fixtures import Fixtures  # noqa: E402

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = None
SESSION = {}

# The page's inputs emptied: no signed file, no document, no private signature, no fields.
CLEAR = """
for (const id of ['sf-file', 'document-file', 'sig-file']) {
  const e = document.getElementById(id); e.value = ''; e.dispatchEvent(new Event('change')); }
for (const id of ['title', 'project-id', 'other', 'created', 'version', 'status', 'password'])
  document.getElementById(id).value = '';"""

class CPage:
    def __init__(self, engine, url, label):
        self.e, self.url, self.label = engine, url, label

    def js(self, body, *args):
        return self.e.js(body, *args)

    def wait(self, condition, timeout=120):
        # The page's policy runs no code made from text: the condition is polled from here.
        end = time.time() + timeout
        while time.time() < end:
            if self.js("return " + condition + ";"):
                return
            time.sleep(0.05)
        raise AssertionError(f"{self.label}: the page did not get to {condition} in time; it says: "
                             f"{self.verdict_text()}\nthe browser logged:\n{self.e.logs()}")

    def open(self):
        self.e.open(self.url)
        self.wait("document.getElementById('verdict').dataset.state === 'ready'", 60)
        # The page's policy lets it fetch nothing, not even its own blob: URLs: the test keeps each
        # Blob the page makes a URL of, to read the signed file from it.
        self.js("""
            window.testBlobs = {};
            const make = URL.createObjectURL;
            URL.createObjectURL = function (blob) {
              const url = make.call(URL, blob);
              window.testBlobs[url] = blob;
              return url;
            };""")

    def check(self, sf, document=None, password=""):
        self.js(CLEAR + "document.getElementById('password').value = args[0];", password)
        if document:
            self.e.set_file("document-file", document)
        before = int(self.js("return document.getElementById('verdict').dataset.run;"))
        self.e.set_file("sf-file", sf)
        v = "document.getElementById('verdict')"
        self.wait(f"Number({v}.dataset.run) > {before} && {v}.dataset.state === 'done'", 300)
        return int(self.js(f"return {v}.dataset.exit;"))

    def verdict_text(self):
        return self.js("return document.getElementById('verdict').textContent;")

    def sign(self, document, sig, password, embed=True, encrypt=None):
        """Signs document as a new signed file, answering every question; returns #sign-result's
        exit status and the signed file's bytes."""
        self.js(CLEAR)
        self.e.set_file("document-file", document)
        self.wait("document.getElementById('title').value !== ''", 60)
        self.e.set_file("sig-file", sig)
        self.js("""
            const $ = id => document.getElementById(id);
            $('sig-password').value = args[0];
            for (const [id, on] of [['embed', true], ['encrypt', args[2] !== null], ['embed', args[1]]])
              if ($(id).checked !== on) $(id).click();
            $('encrypt-password').value = args[2] || '';
            $('sign-approved').click();""", password, embed, encrypt)
        end = time.time() + 300
        while time.time() < end:
            try:
                state = self.js("""
                    const d = document.querySelector('dialog[open]');
                    if (d) d.querySelector(d.id === 'sign-date' ? "button[value='ok']" : "button[value='yes']").click();
                    return document.getElementById('sign-result').dataset.state || '';""")
            except Exception as e:  # WebKit's driver now and then loses the answer of a poll
                if "Could not parse script result" not in str(e):
                    raise
                state = None
            if state in ("done", "cancelled"):
                break
            time.sleep(0.05)
        rc = int(self.js("return document.getElementById('sign-result').dataset.exit;"))
        return rc, self.signed_bytes() if rc == 0 else None

    def signed_bytes(self):
        """The signed file the page offers for saving."""
        data = self.js("""
            const blob = window.testBlobs[document.getElementById('signed-download').href];
            const bytes = new Uint8Array(await blob.arrayBuffer());
            let text = '';
            for (let i = 0; i < bytes.length; i += 0x8000)
              text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
            return btoa(text);""")
        return base64.b64decode(data)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def setUpModule():
    os.environ["TZ"] = "UTC"
    time.tzset()
    work = tempfile.mkdtemp(prefix="quillora-engine-")
    page_dir = os.path.join(work, "page")
    os.mkdir(page_dir)
    shutil.copy(ARGS.page, os.path.join(page_dir, "quillora-verify.html"))
    SESSION["work"] = work
    SESSION["fx"] = Fixtures(os.path.join(work, "files"), ARGS.build, os.path.join(SRC, "tests", "data"))
    SESSION["files"] = SESSION["fx"].standard()
    SESSION["fx"].people()
    if ARGS.http:
        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(QuietHandler, directory=page_dir))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        SESSION["server"] = server
        url = f"http://127.0.0.1:{server.server_address[1]}/quillora-verify.html"
    else:
        url = "file://" + os.path.join(page_dir, "quillora-verify.html")
    if ARGS.main_thread_read:
        url += "#main-thread-read"
    SESSION["engine"] = ENGINES[ARGS.engine]()
    SESSION["page"] = CPage(SESSION["engine"], url, LABEL)
    SESSION["page"].open()


def tearDownModule():
    if "engine" in SESSION:
        SESSION["engine"].quit()
    if "server" in SESSION:
        SESSION["server"].shutdown()
    if "work" in SESSION and not os.environ.get("QUILLORA_WEB_KEEP"):
        shutil.rmtree(SESSION["work"], ignore_errors=True)


LABEL = ""


class EnginePage(unittest.TestCase):
    def setUp(self):
        self.page, self.fx, self.f = SESSION["page"], SESSION["fx"], SESSION["files"]

    def test_a_reads_where_the_engine_lets_it(self):
        # The worker reads the files itself where it may; the page reads them for it where it may
        # not (WebKit on a page from file:), or where the address asks for that.
        got = self.page.js("return document.documentElement.dataset.read;")
        main_thread = ARGS.main_thread_read or (ARGS.engine == "webkit" and not ARGS.http)
        self.assertEqual(got, "main-thread" if main_thread else "worker", LABEL)

    def test_fixtures_give_the_cli_exit_status(self):
        f = self.f
        cases = [  # signed file, document, password, expected exit status
            ("embedded", None, None, 0), ("embedded", "doc", None, 0), ("embedded", "other", None, 1),
            ("detached", None, None, 3), ("detached", "doc", None, 0), ("detached", "other", None, 1),
            ("demo", None, None, 5), ("rejected", None, None, 0), ("team", None, None, 0),
            ("encrypted", None, None, 3), ("encrypted", None, "acme password", 0),
            ("encrypted", None, "wrong", 3), ("encrypted", "doc", None, 3),
            ("encrypted", "other", "acme password", 1),
        ]
        for name, doc, password, expected in cases:
            with self.subTest(engine=LABEL, name=name, document=doc, password=password):
                got = self.page.check(f[name], f[doc] if doc else None, password or "")
                want = self.fx.verify(f[name], f[doc] if doc else None, password)
                self.assertEqual((got, want), (expected, expected),
                                 f"{LABEL}: {name}: page {got}, verify {want}; page says: {self.page.verdict_text()}")

    def test_sign_a_new_document(self):
        fx, f = self.fx, self.f
        cases = [  # what, keyword arguments, exit status of verify alone, with the document, with the password
            ("embedded", {}, 0, 0, None),
            ("not embedded", {"embed": False}, 3, 0, None),
            ("encrypted", {"encrypt": "secret"}, 3, 3, "secret"),
        ]
        for what, kw, alone, with_doc, password in cases:
            with self.subTest(engine=LABEL, what=what):
                rc, data = self.page.sign(f["doc"], fx.path("jo.SIG"), "jo password", **kw)
                self.assertEqual(rc, 0, f"{LABEL}: {what}: " +
                                 self.page.js("return document.getElementById('sign-result').textContent;"))
                saved = fx.write(f"{ARGS.engine}-{what}.SF".replace(" ", "-"), data)
                self.assertEqual(fx.verify(saved), alone, LABEL)
                self.assertEqual(fx.verify(saved, f["doc"]), with_doc, LABEL)
                if password:
                    self.assertEqual(fx.verify(saved, password=password), 0, LABEL)
                # The page checks what it signed, as the CLI does.
                self.assertEqual(self.page.check(saved, password=password or ""), alone if not password else 0,
                                 f"{LABEL}: {what}: {self.page.verdict_text()}")

    def test_comment_on_a_received_file(self):
        # The received file's embedded document goes into the commented file as it is.
        fx, page = self.fx, self.page
        self.assertEqual(page.check(self.f["embedded"]), 0, LABEL)
        page.e.set_file("sig-file", fx.path("kim.SIG"))
        page.js("document.getElementById('comment-text').value = 'Seen <i>here</i>';"
                "document.getElementById('add-comment').click();")
        page.wait("document.getElementById('sign-result').dataset.state === 'done' && "
                  "document.getElementById('verdict').dataset.state === 'done'")
        self.assertEqual(page.js("return document.getElementById('sign-result').dataset.exit;"), "0",
                         f"{LABEL}: " + page.js("return document.getElementById('sign-result').textContent;"))
        saved = fx.write(f"{ARGS.engine}-commented.SF", page.signed_bytes())
        self.assertEqual(fx.verify(saved), 0, LABEL)
        self.assertEqual(page.check(saved), 0, LABEL)
        self.assertIn("Seen <i>here</i>", page.js("return document.getElementById('comments').textContent;"), LABEL)

    def test_files_in_a_row(self):
        for i in range(24):
            sf = self.f["embedded"] if i % 2 else self.f["rejected"]
            self.assertEqual(self.page.check(sf), 0, f"{LABEL}: check {i + 1}: {self.page.verdict_text()}")


def main():
    global ARGS, LABEL
    p = argparse.ArgumentParser()
    p.add_argument("--page", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--engine", required=True, choices=sorted(ENGINES))
    p.add_argument("--http", action="store_true")
    p.add_argument("--main-thread-read", action="store_true")
    ARGS, rest = p.parse_known_args()
    ARGS.page = os.path.abspath(ARGS.page)
    ARGS.build = os.path.abspath(ARGS.build)
    LABEL = {"chromium": "Chromium", "firefox": "Firefox", "webkit": "WebKit"}[ARGS.engine]
    LABEL += " over http" if ARGS.http else " from file:"
    if ARGS.main_thread_read:
        LABEL += ", reading in the main thread"
    # The class's name is in every line unittest prints about its tests.
    EnginePage.__name__ = EnginePage.__qualname__ = "Page in " + LABEL
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
