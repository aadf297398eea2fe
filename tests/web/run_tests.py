#!/usr/bin/python3
"""The verifier page in headless Chromium, driven by Selenium (Debian's chromium, chromium-driver and
python3-selenium; run with /usr/bin/python3, whose Selenium is Debian's).

  run_tests.py --page build-web/quillora-verify-testinst.html --build build [unittest arguments]

The page is opened from a folder that holds nothing else; its verdicts are compared with those of
quillora-cli verify (test installation) over fixtures made with that tool and over mutated files.
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import Fixtures, headline_is  # noqa: E402

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = None
SESSION = {}


def start_browser(download_dir):
    o = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1100,900"):
        o.add_argument(a)
    o.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    o.add_experimental_option("prefs", {"download.default_directory": download_dir,
                                        "download.prompt_for_download": False})
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    d.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": download_dir})
    return d


class CPage:
    """The page in the browser; every performance log entry is kept for the request check."""

    def __init__(self, driver, url):
        self.d = driver
        self.url = url
        self.events = []
        self.open()

    def open(self):
        self.d.get(self.url)
        self.wait(lambda: self.attr("verdict", "data-state") == "ready", 30)

    def el(self, id_):
        return self.d.find_element(By.ID, id_)

    def attr(self, id_, name):
        return self.el(id_).get_attribute(name)

    def wait(self, cond, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            if cond():
                return
            time.sleep(0.05)
        # What the page and its worker logged helps to tell a hang from slowness.
        logged = "\n".join(e.get("message", "") for e in self.d.get_log("browser"))
        raise AssertionError("the page did not finish in time: " + self.el("verdict").text +
                             ("\nthe browser logged:\n" + logged if logged else ""))

    def drain(self):
        self.events += self.d.get_log("performance")

    def run(self, action):
        """Does action and waits for the check it starts to end; returns #verdict's exit status."""
        before = int(self.attr("verdict", "data-run"))
        action()
        self.wait(lambda: int(self.attr("verdict", "data-run")) > before
                  and self.attr("verdict", "data-state") == "done", 300)
        self.drain()
        return int(self.attr("verdict", "data-exit"))

    def set_password(self, text):
        self.d.execute_script("document.getElementById('password').value = arguments[0];", text)

    def clear_inputs(self):
        # Both file inputs emptied: the page then has no signed file, so no check starts yet.
        self.d.execute_script("for (const id of ['sf-file', 'document-file']) {"
                              " const e = document.getElementById(id); e.value = '';"
                              " e.dispatchEvent(new Event('change')); }")

    def check(self, sf, document=None, password=""):
        """A fresh check of sf with the inputs given; returns the exit status the page shows."""
        self.clear_inputs()
        self.set_password(password)
        if document:
            self.el("document-file").send_keys(document)
        return self.run(lambda: self.el("sf-file").send_keys(sf))

    def printed(self, code):
        self.d.execute_script("var e = document.getElementById('printed-code'); e.value = arguments[0];"
                              "e.dispatchEvent(new Event('input'));", code)
        # The page's worker answers: the result is pending until then.
        self.wait(lambda: self.attr("printed-result", "data-state") == "done", 30)
        return int(self.attr("printed-result", "data-exit"))


def setUpModule():
    # The browser and the CLI share one time zone, so that a signature made in the page and one made
    # by the CLI carry the same dates and zone.
    os.environ["TZ"] = "UTC"
    time.tzset()
    work = tempfile.mkdtemp(prefix="quillora-web-")
    page_dir = os.path.join(work, "page")
    os.mkdir(page_dir)  # the page alone in its folder
    shutil.copy(ARGS.page, os.path.join(page_dir, "quillora-verify.html"))
    downloads = os.path.join(work, "downloads")
    os.mkdir(downloads)
    SESSION["work"] = work
    SESSION["downloads"] = downloads
    SESSION["fx"] = Fixtures(os.path.join(work, "files"), ARGS.build, os.path.join(SRC, "tests", "data"))
    SESSION["files"] = SESSION["fx"].standard()
    SESSION["driver"] = start_browser(downloads)
    SESSION["page"] = CPage(SESSION["driver"], "file://" + os.path.join(page_dir, "quillora-verify.html"))


def tearDownModule():
    if "driver" in SESSION:
        SESSION["driver"].quit()
    if "work" in SESSION and not os.environ.get("QUILLORA_WEB_KEEP"):
        shutil.rmtree(SESSION["work"], ignore_errors=True)


class PageTest(unittest.TestCase):
    def setUp(self):
        self.page, self.fx, self.f = SESSION["page"], SESSION["fx"], SESSION["files"]

    def assertSameAsCli(self, sf, document=None, password=None, what=""):
        want = self.fx.verify(sf, document, password)
        got = self.page.check(sf, document, password or "")
        self.assertEqual(got, want, f"{what or os.path.basename(sf)}: page {got}, verify {want}; "
                                    f"page says: {self.page.el('verdict').text}")
        return got

    def test_fixtures_give_the_cli_exit_status(self):
        f = self.f
        cases = [  # signed file, document, password, expected exit status
            ("embedded", None, None, 0), ("embedded", "doc", None, 0), ("embedded", "other", None, 1),
            ("detached", None, None, 3), ("detached", "doc", None, 0), ("detached", "other", None, 1),
            ("demo", None, None, 5), ("rejected", None, None, 0), ("team", None, None, 0),
            ("encrypted", None, None, 3), ("encrypted", None, "acme password", 0),
            ("encrypted", None, "wrong", 3), ("encrypted", "doc", None, 3),
            ("encrypted", "other", "acme password", 1), ("unsigned", None, None, 1), ("cut", "doc", None, 1),
        ]
        for name, doc, password, expected in cases:
            with self.subTest(name=name, document=doc, password=password):
                got = self.assertSameAsCli(f[name], f[doc] if doc else None, password)
                self.assertEqual(got, expected)

    def test_mutated_files_give_the_cli_exit_status(self):
        fx = self.fx
        files = fx.mutations(self.f["embedded"], "mut", 24, 7) + fx.mutations(self.f["encrypted"], "enc", 12, 8)
        for path in files:
            with self.subTest(file=os.path.basename(path)):
                password = "acme password" if "enc" in os.path.basename(path) else None
                self.assertSameAsCli(path, None, password)
        # A broken file leaves the page usable for the next one.
        self.assertEqual(self.page.check(self.f["embedded"]), 0)

    def test_a_page_left_open_checks_file_after_file(self):
        # Each check streams the embedded document; a browser that held on to each stream's buffer
        # once left about the twentieth check running for ever.
        for i in range(40):
            self.assertEqual(self.page.check(self.f["embedded"] if i % 2 else self.f["rejected"]), 0, f"check {i + 1}")

    def test_entries_and_other_peoples_text_are_shown_as_text(self):
        page = self.page
        self.assertEqual(page.check(self.f["team"]), 0)
        entries = page.d.find_elements(By.CSS_SELECTOR, "#signatures > li")
        got = sorted((e.get_attribute("data-verdict"), e.get_attribute("data-valid"),
                      e.get_attribute("data-demonstration")) for e in entries)
        self.assertEqual(got, [("approved", "true", "false"), ("rejected", "true", "false"),
                               ("waiting", "true", "true")])
        # Markup in names, titles, comments and the company's name stays text.
        self.assertIn("Jo <img src=x>", page.el("signatures").text)
        self.assertIn("<b>not</b> bold", page.el("comments").text)
        self.assertIn("ACME <b>Ltd</b>", page.el("certificate-company").text)
        self.assertIn("Report <script>x</script>", page.el("description").text)
        self.assertEqual(page.d.find_elements(By.CSS_SELECTOR, "#details b, #details i, #details script"), [])
        # The pictures (the signer's and the logo) are shown from blob: URLs.
        pictures = page.d.find_elements(By.CSS_SELECTOR, "#signatures img, #logo")
        self.assertTrue(pictures and all(p.get_attribute("src").startswith("blob:") for p in pictures))
        self.assertTrue(page.el("file-hash").text.startswith("SHA512: "))
        self.assertTrue(page.el("verdict").text.startswith("Signature is valid. Checked "))

    def test_dates_past_2038_in_a_zone_ahead_of_utc(self):
        # The module's time_t has 32 bits: the certificate's last day, 2099-12-31, is read as local
        # midnight past what they hold. Ahead of UTC, that midnight still falls on the day before in UTC.
        page = self.page
        page.d.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": "Pacific/Auckland"})
        try:
            page.open()
            self.assertEqual(page.check(self.f["embedded"]), 0)
            self.assertTrue(page.el("certificate-validity").text.endswith(" to 2099-12-31"),
                            page.el("certificate-validity").text)
        finally:
            page.d.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": ""})
            page.open()

    def test_printed_code_gives_the_cli_exit_status(self):
        f, fx, page = self.f, self.fx, self.page

        def code(sf):
            # The code a printout of sf carries: the document's SHA-512 and the full hash, which the
            # page shows as a number of little-endian words.
            page.check(f[sf])
            full = int(page.el("full-hash").text.split()[-1], 16).to_bytes(64, "little")
            with open(f["doc"], "rb") as d:
                return "QUILLORA-SF1:" + hashlib.sha512(d.read()).hexdigest() + ":" + full.hex()

        mine, other = code("embedded"), code("detached")
        for sf, text in (("embedded", mine), ("embedded", other), ("detached", other), ("detached", mine),
                         ("embedded", "not a code"), ("embedded", "  " + mine.upper() + " "),
                         ("demo", code("demo")), ("encrypted", code("encrypted"))):
            with self.subTest(sf=sf, code=text[-12:]):
                page.check(f[sf])
                self.assertEqual(page.printed(text), fx.verify(f[sf], printed=text))
        page.d.execute_script("document.getElementById('printed-code').value = '';")

    def test_large_embedded_document_and_export(self):
        fx, page = self.fx, self.page
        big = fx.signed("big", fx.document("big.bin", 64 << 20, 3))
        self.assertEqual(page.check(big), 0)
        self.assertEqual(fx.verify(big), 0)
        # The encrypted copy is saved decrypted, and only after it matched.
        self.assertEqual(page.check(self.f["encrypted"]), 3)
        self.assertEqual(page.el("export").get_attribute("disabled"), "true")
        self.assertEqual(page.check(self.f["encrypted"], password="acme password"), 0)
        page.el("export").click()
        saved = os.path.join(SESSION["downloads"], "doc.bin")
        page.wait(lambda: os.path.exists(saved) and os.path.getsize(saved) == 70000, 30)
        with open(saved, "rb") as a, open(self.f["doc"], "rb") as b:
            self.assertEqual(a.read(), b.read())
        self.page.drain()

    def test_module_without_simd_gives_the_same_verdicts(self):
        page = self.page
        page.d.get("about:blank")
        page.d.get(page.url + "#no-simd")
        try:
            page.wait(lambda: page.attr("verdict", "data-state") == "ready", 30)
            self.assertEqual(page.d.find_element(By.TAG_NAME, "html").get_attribute("data-simd"), "false")
            for name, password in (("embedded", None), ("encrypted", "acme password"), ("detached", None)):
                with self.subTest(name=name):
                    self.assertSameAsCli(self.f[name], None, password)
        finally:
            page.d.get("about:blank")
            page.open()
        self.assertEqual(page.d.find_element(By.TAG_NAME, "html").get_attribute("data-simd"), "true")

    def sign(self, document, sig, password, approved=True, answers=("yes",), fields=None, embed=True,
             encrypt=None, sf=None, sf_password=""):
        """Signs in the page, answering each question dialog in turn (the date check gets "ok"): the
        document as a new signed file, or with sf the received file sf checked against document;
        returns #sign-result's exit status and the downloaded file."""
        page = self.page
        page.d.execute_script("for (const id of ['sig-file']) document.getElementById(id).value = '';"
                              "for (const id of ['title','project-id','other','created','version','status'])"
                              " document.getElementById(id).value = '';")
        if sf:
            page.check(sf, document, sf_password)
        else:
            page.clear_inputs()
            page.el("document-file").send_keys(document)
            page.wait(lambda: page.el("title").get_attribute("value") != "", 30)
        page.el("sig-file").send_keys(sig)
        for id_, text in (fields or {}).items():
            page.d.execute_script("document.getElementById(arguments[0]).value = arguments[1];", id_, text)
        page.d.execute_script("document.getElementById('sig-password').value = arguments[0];", password)
        for id_, want in (("embed", True), ("encrypt", encrypt is not None), ("embed", embed)):
            if page.el(id_).is_selected() != want:
                page.el(id_).click()
        if encrypt is not None:
            page.d.execute_script("document.getElementById('encrypt-password').value = arguments[0];", encrypt)
        for name in os.listdir(SESSION["downloads"]):
            os.remove(os.path.join(SESSION["downloads"], name))
        page.el("sign-approved" if approved else "sign-rejected").click()
        asked = []
        answers = list(answers)
        end = time.time() + 120
        while time.time() < end:
            if page.attr("sign-result", "data-state") in ("done", "cancelled"):
                break
            open_dialogs = page.d.find_elements(By.CSS_SELECTOR, "dialog[open]")
            if open_dialogs:
                d = open_dialogs[0]
                asked.append(d.get_attribute("id"))
                if d.get_attribute("id") == "sign-date":
                    self.date_text = page.el("sign-date-text").get_attribute("textContent")
                value = "ok" if d.get_attribute("id") == "sign-date" else answers.pop(0)
                d.find_element(By.CSS_SELECTOR, f"button[value='{value}']").click()
            time.sleep(0.05)
        self.asked = asked
        # A received file is checked anew after its signing.
        page.wait(lambda: page.attr("verdict", "data-state") != "running", 60)
        state = page.attr("sign-result", "data-state")
        if state == "cancelled":
            return None, None
        self.assertEqual(state, "done", page.el("sign-result").text)
        rc = int(page.attr("sign-result", "data-exit"))
        if rc != 0:
            self.assertTrue(page.el("signed-download").get_attribute("hidden"))
            return rc, None
        link = page.el("signed-download")
        self.assertTrue(link.get_attribute("href").startswith("blob:"))
        name = link.get_attribute("download")
        link.click()
        saved = os.path.join(SESSION["downloads"], name)
        page.wait(lambda: os.path.exists(saved) and not os.path.exists(saved + ".crdownload"), 60)
        time.sleep(0.2)
        page.drain()
        return rc, saved

    def test_sign_a_new_document(self):
        fx, f = self.fx, self.f
        fx.people()
        jo, jo_pw = fx.path("jo.SIG"), "jo password"
        cases = [  # what, keyword arguments, exit status of verify for the result alone and with the document
            ("embedded", {}, 0, 0),
            ("rejected, described", {"approved": False, "fields": {"title": "T <b>x</b>", "other": "Größe"}}, 0, 0),
            ("detached", {"embed": False}, 3, 0),
            ("encrypted", {"encrypt": "secret"}, 3, 3),
        ]
        for what, kw, want, want_with_doc in cases:
            with self.subTest(what=what):
                rc, saved = self.sign(f["doc"], jo, jo_pw, **kw)
                self.assertEqual(rc, 0, self.page.el("sign-result").text + "\n" +
                                 self.page.el("sign-log").get_attribute("textContent"))
                self.assertEqual(self.asked, ["sign-question", "sign-date"])
                # Worded as the program's date check, in the browser's zone (the tests run in UTC).
                self.assertEqual(self.date_text, "Time zone: UTC, (GMT difference +0.00 hours).\nDate: " +
                                 time.strftime("%Y-%m-%d") + "\n\nPlease confirm the Date and Time zone.")
                self.assertTrue(os.path.basename(saved).startswith("doc.bin_") and saved.endswith(".SF"))
                self.assertEqual(fx.verify(saved), want)
                self.assertEqual(fx.verify(saved, f["doc"]), want_with_doc)
                self.assertEqual(fx.verify(saved, f["other"]), 1)
                if "encrypt" in kw:
                    self.assertEqual(fx.verify(saved, password="secret"), 0)
                if "fields" in kw:  # the description as typed, the entry as signed, in the verifier
                    self.assertEqual(self.page.check(saved), 0)
                    self.assertIn("T <b>x</b>", self.page.el("description").text)
                    self.assertIn("Größe", self.page.el("description").text)
                    entries = self.page.d.find_elements(By.CSS_SELECTOR, "#signatures > li")
                    self.assertEqual([e.get_attribute("data-verdict") for e in entries], ["rejected"])
        # A demonstration signer's result verifies as one; the CLI signs the page's file again.
        rc, saved = self.sign(f["doc"], fx.path("ann.SIG"), "ann password")
        self.assertEqual((rc, fx.verify(saved)), (0, 5))
        again = fx.path("again.SF")
        fx.run("sign", saved, "--signature", "kim.SIG", "--approve", "--password-file", "kim.pw", "--out", again)
        self.assertEqual(fx.verify(again), 5)

    def test_sign_a_received_file(self):
        fx, f = self.fx, self.f
        fx.people()
        # Each download lands in the emptied download folder under the suggested name: kept aside.
        first, detached = fx.path("first.SF"), fx.path("first-detached.SF")
        shutil.copy(self.sign(f["doc"], fx.path("jo.SIG"), "jo password")[1], first)
        shutil.copy(self.sign(f["doc"], fx.path("jo.SIG"), "jo password", embed=False)[1], detached)
        first_copy = fx.path("first-copy.SF")
        shutil.copy(first, first_copy)
        # A second signer: no first-signature question now; the embedded document and the entry
        # before are kept as they were.
        rc, second = self.sign(None, fx.path("kim.SIG"), "kim password", approved=False, sf=first_copy)
        self.assertEqual(rc, 0, self.page.el("sign-result").text)
        self.assertEqual(self.asked, ["sign-date"])
        self.assertEqual(fx.verify(second), 0)

        def embedded(path):
            with open(path, "rb") as fh:
                data = fh.read()
            size, header = int.from_bytes(data[2:6], "little"), int.from_bytes(data[10:14], "little")
            return data[header:header + size]

        self.assertEqual(embedded(second), embedded(first))
        second = shutil.copy(second, fx.path("second.SF"))
        # Signing again is asked about first; "no" signs nothing.
        self.assertEqual(self.sign(None, fx.path("jo.SIG"), "jo password", answers=("no",), sf=second), (None, None))
        self.assertEqual(self.asked, ["sign-question"])
        self.assertIn("already signed", self.page.el("sign-question-text").get_attribute("textContent"))
        self.assertEqual(self.page.check(second), 0)
        verdicts = sorted(e.get_attribute("data-verdict")
                          for e in self.page.d.find_elements(By.CSS_SELECTOR, "#signatures > li"))
        self.assertEqual(verdicts, ["approved", "rejected"])
        # A waiting signer's entry becomes their signature.
        rc, team = self.sign(None, fx.path("ann.SIG"), "ann password", sf=f["team"])
        self.assertEqual((rc, fx.verify(team)), (0, 5))
        self.assertEqual(self.page.check(team), 5)
        entries = self.page.d.find_elements(By.CSS_SELECTOR, "#signatures > li")
        self.assertEqual(sorted(e.get_attribute("data-verdict") for e in entries), ["approved", "approved", "rejected"])
        # Nothing is signed blind, nor against a document that is not the signed one.
        for document, want in ((None, 3), (f["other"], 1), (f["doc"], 0)):
            with self.subTest(document=document):
                rc, out = self.sign(document, fx.path("kim.SIG"), "kim password", sf=detached)
                self.assertEqual(rc, want, self.page.el("sign-result").text)
                if want == 0:
                    self.assertEqual(fx.verify(out, f["doc"]), 0)

    def test_comment_under_the_signature_name(self):
        fx, f, page = self.fx, self.f, self.page
        fx.people()
        for name in os.listdir(SESSION["downloads"]):
            os.remove(os.path.join(SESSION["downloads"], name))
        self.assertEqual(page.check(f["embedded"]), 0)
        page.d.execute_script("document.getElementById('sig-file').value = '';")
        page.el("sig-file").send_keys(fx.path("kim.SIG"))
        page.d.execute_script("document.getElementById('comment-text').value = arguments[0];",
                              "Looks <i>fine</i>\nsecond line")
        page.el("add-comment").click()
        page.wait(lambda: page.attr("sign-result", "data-state") == "done", 60)
        self.assertEqual(page.attr("sign-result", "data-exit"), "0", page.el("sign-result").text)
        page.wait(lambda: page.attr("verdict", "data-state") == "done", 60)
        page.el("signed-download").click()
        saved = os.path.join(SESSION["downloads"], "embedded.SF")
        page.wait(lambda: os.path.exists(saved) and not os.path.exists(saved + ".crdownload"), 60)
        time.sleep(0.2)
        self.assertEqual(fx.verify(saved), 0)
        self.assertEqual(page.check(saved), 0)
        text = page.el("comments").text
        self.assertRegex(text, r"Kim Park \d{4}-\d\d-\d\d>\nLooks <i>fine</i>\nsecond line\n-{22}")
        # Without a signed file there is nothing to comment on.
        page.clear_inputs()
        page.el("add-comment").click()
        self.assertEqual(page.attr("sign-result", "data-exit"), "2")
        page.drain()

    def test_signed_file_equals_the_clis(self):
        """The page's signed file is the CLI's for the same inputs, but for the two signatures' words."""
        fx, f = self.fx, self.f
        fx.people()
        for what, kw, extra in (("embedded", {}, ()), ("detached", {"embed": False}, ("--no-embed",))):
            with self.subTest(what=what):
                rc, saved = self.sign(f["doc"], fx.path("jo.SIG"), "jo password", **kw)
                self.assertEqual(rc, 0)
                cli = fx.path(f"cli-{what}.SF")
                if os.path.exists(cli):
                    os.remove(cli)
                fx.run("sign", f["doc"], "--signature", "jo.SIG", "--approve", "--password-file", "jo.pw",
                       "--out", cli, *extra)
                with open(saved, "rb") as a, open(cli, "rb") as b:
                    page_bytes, cli_bytes = a.read(), b.read()
                # The stored path is the document's name in the page (a browser gives no path), its
                # full path in the CLI; it is in no hash. Each is a counted text.
                full, name = os.path.realpath(f["doc"]).encode(), b"doc.bin"
                self.assertIn(bytes([len(name)]) + name, page_bytes)
                cli_bytes = cli_bytes.replace(bytes([len(full)]) + full, bytes([len(name)]) + name)
                self.assertEqual(len(page_bytes), len(cli_bytes))

                def report(path):
                    r = subprocess.run([fx.cli, "inspect", path], capture_output=True, text=True)
                    return [line for line in r.stdout.splitlines() if path not in line and "File Path" not in line]

                page_lines, cli_lines = report(saved), report(cli)
                differing = [(x, y) for x, y in zip(page_lines, cli_lines) if x != y]
                self.assertEqual(len(page_lines), len(cli_lines))
                self.assertTrue(all("Signature" in x for x, _ in differing), differing)
                self.assertLessEqual(len(differing), 2, differing)
                # The bytes differ only within the two signature blocks, which lie side by side.
                bits = max(int(m) for m in re.findall(r"RSA (\d+) ?bit", "\n".join(page_lines)))
                offsets = [i for i, (x, y) in enumerate(zip(page_bytes, cli_bytes)) if x != y]
                self.assertTrue(offsets)
                self.assertLessEqual(offsets[-1] - offsets[0], 2 * (bits // 8) + 16)

    def test_sign_refusals(self):
        fx, f = self.fx, self.f
        fx.people()
        # A wrong password gives the CLI's refusal and no file.
        self.assertEqual(self.sign(f["doc"], fx.path("jo.SIG"), "wrong")[0], 1)
        self.assertIn("Incorrect Password", self.page.el("sign-result").text)
        # "No" to the question signs nothing.
        self.assertEqual(self.sign(f["doc"], fx.path("jo.SIG"), "jo password", answers=("no",)), (None, None))
        self.assertEqual(self.asked, ["sign-question"])
        # A file that is no private signature, and an empty encryption password.
        self.assertEqual(self.sign(f["doc"], f["doc"], "jo password")[0], 2)
        self.assertEqual(self.sign(f["doc"], fx.path("jo.SIG"), "jo password", encrypt="")[0], 2)

    # What lies in the first screen after a check, and whether the focus went to the answer.
    FIRST_SCREEN = """
        const inView = e => { const r = e.getBoundingClientRect();
                              return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; };
        const items = [...document.querySelectorAll('#signers > li')], more = document.getElementById('signers-more');
        const shown = items.filter(e => !e.hidden);
        const icon = e => getComputedStyle(e.querySelector('.words'), '::before').content;
        return {headline: inView(document.getElementById('verdict')),
                counts: inView(document.getElementById('verdict-counts')),
                signers: shown.map(e => [e.dataset.verdict, e.querySelector('.name').textContent,
                                         e.querySelector('.words').textContent,
                                         e.querySelector('.mark') ? e.querySelector('.mark').textContent : '',
                                         inView(e), icon(e), getComputedStyle(e.querySelector('.words')).color]),
                total: items.length, more: more.hidden ? '' : more.textContent, moreInView: more.hidden || inView(more),
                focus: document.activeElement.id};"""

    def test_the_answer_comes_first(self):
        """The verdict table that the window's journey shares: the page says verify's exit status and
        the table's headline and counts, and the headline, the counts and every signer (or "and N
        more") lie in the first screen at 1280x900 and at 390x844, verdicts told apart by icon and
        colour, demonstration signatures marked, the focus on the answer."""
        page, fx = self.page, self.fx
        table = fx.verdict_table()
        try:
            for width, height in ((1280, 900), (390, 844)):
                page.d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                       {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
                for what, sf, exit_status, tail, counts in table:
                    with self.subTest(what=what, size=(width, height)):
                        self.assertEqual(fx.verify(sf), exit_status)
                        self.assertEqual(page.check(sf), exit_status)
                        self.assertTrue(headline_is(page.el("verdict").text, tail), page.el("verdict").text)
                        self.assertEqual(page.el("verdict-counts").text, counts)
                        seen = page.d.execute_script(self.FIRST_SCREEN)
                        self.assertTrue(seen["headline"] and seen["counts"], seen)
                        self.assertEqual(seen["focus"], "verdict")
                        self.assertTrue(seen["signers"] and all(s[4] for s in seen["signers"]), seen)
                        hidden = seen["total"] - len(seen["signers"])
                        self.assertEqual(seen["more"], f"and {hidden} more (see Signatures below)." if hidden else "")
                        self.assertTrue(seen["moreInView"], seen)
                        for verdict, name, words, mark, _, icon, _ in seen["signers"]:
                            self.assertNotIn(icon, ("none", "normal", ""))
                            self.assertTrue(words.startswith({"approved": "Signed as Approved",
                                                              "rejected": "Signed as not Approved",
                                                              "waiting": "Waiting for signature"}[verdict]), words)
                        demos = sum(1 for s in seen["signers"] if s[3] == "Demonstration signature")
                        self.assertEqual(demos, {"demonstration only": 1, "demonstration plus company": 1}.get(what, 0))
                        # Each verdict has its own icon and its own colour.
                        by_verdict = {s[0]: (s[5], s[6]) for s in seen["signers"]}
                        looks = list(by_verdict.values())
                        self.assertEqual(len(set(i for i, _ in looks)), len(looks), by_verdict)
                        self.assertEqual(len(set(c for _, c in looks)), len(looks), by_verdict)
        finally:
            page.d.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_contrast_and_texts_in_both_schemes(self):
        """Every text of the result and the signers at least 4.5:1 against the page's background, in
        the light and in the dark scheme; the button reads "Check" until a check has run."""
        page = self.page
        contrast = """
            const rgb = c => c.match(/[\\d.]+/g).map(Number);
            const lum = ([r, g, b]) => [r, g, b].map(v => { v /= 255;
                return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); })
                .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
            const bg = rgb(getComputedStyle(document.body).backgroundColor);
            const low = [];
            for (const e of document.querySelectorAll('#result *, h1, .lead, #signatures *')) {
              if (![...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim())) continue;
              if (!e.getClientRects().length) continue;
              // The text's colour as it shows: blended with the background by every opacity above it.
              let alpha = 1;
              for (let p = e; p; p = p.parentElement) alpha *= Number(getComputedStyle(p).opacity);
              const fg = rgb(getComputedStyle(e).color);
              alpha *= fg.length > 3 ? fg[3] : 1;
              const shown = fg.slice(0, 3).map((v, i) => alpha * v + (1 - alpha) * bg[i]);
              const a = lum(shown), b = lum(bg);
              const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
              if (ratio < 4.5) low.push([e.id || e.className || e.tagName, shown, bg, ratio]);
            }
            return {bg: bg, low: low};"""
        try:
            page.open()
            self.assertEqual(page.el("check").text, "Check")
            backgrounds = set()
            for scheme in ("light", "dark"):
                page.d.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                       {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                for sf in (self.f["team"], self.f["demo"], self.fx.verdict_table()[4][1]):
                    page.check(sf)
                    got = page.d.execute_script(contrast)
                    self.assertEqual(got["low"], [], f"{scheme}: {got}")
                    backgrounds.add(tuple(got["bg"]))
                self.assertEqual(page.el("check").text, "Check again")
            self.assertEqual(len(backgrounds), 2, "each scheme has a background of its own")
        finally:
            page.d.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})

    def test_zz_no_request_but_the_page_itself(self):
        """Runs last: every request any test made is the page's own file: load or its blob:/data:."""
        self.page.drain()
        urls = []
        for e in self.page.events:
            m = json.loads(e["message"])["message"]
            if m["method"] == "Network.requestWillBeSent":
                urls.append(m["params"]["request"]["url"])
        self.assertTrue(any(u.startswith("file:") for u in urls))
        bad = [u for u in urls if not (u == self.page.url or u.startswith(("blob:", "data:")))]
        self.assertEqual(bad, [])
        # Nor did any test leave anything stored: no cookie, no web storage, no database.
        stored = self.page.d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const kept = {cookie: document.cookie, local: -1, session: -1, databases: []};
            try { kept.local = localStorage.length; kept.session = sessionStorage.length; } catch (e) {}
            indexedDB.databases().then(d => { kept.databases = d.map(x => x.name); done(kept); },
                                       () => done(kept));""")
        self.assertEqual(stored["cookie"], "")
        self.assertIn(stored["local"], (0, -1))
        self.assertIn(stored["session"], (0, -1))
        self.assertEqual(stored["databases"], [])


def main():
    global ARGS
    p = argparse.ArgumentParser()
    p.add_argument("--page", required=True)
    p.add_argument("--build", required=True)
    ARGS, rest = p.parse_known_args()
    ARGS.page = os.path.abspath(ARGS.page)
    ARGS.build = os.path.abspath(ARGS.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
