"""The team journey in the real program, as a person does it with a screen reader. Jo starts a
signature for a report with the document encrypted inside, adds Kim as a waiting signer from Kim's
public file, signs and saves; a real SMTP server on loopback receives the notifications (delivery
mode 2). Jo adds a comment and saves it on closing. Kim and Lee sign copies of the file elsewhere;
Jo merges both copies with "Merge Sig", then reviews the decrypted document, which the desktop's
opener (a stand-in on PATH that keeps what it was given) receives. The messages are read with
Python's email package and the files with the command-line tool."""

import email
import email.policy
import glob
import json
import os
import shutil
import subprocess
import sys
import time

from a11y import (WORK, E2EFailure, Program, cli, click, find_all, name, run_test, set_text, showing, text,
                  wait_until)
from document_steps import PASSWORD, TODAY, make_signature, settle, sign, strip_views, wait_status

HERE = os.path.dirname(os.path.abspath(__file__))
FILE_PASSWORD = "Locked drawer 42"
CONTENT = b"Quarterly report, confidential\n" * 4000

OPENER = """#!/usr/bin/python3
# Stands in for the desktop's opener: keeps the link it was given and the bytes of the file.
import os, sys, urllib.parse, urllib.request
folder = os.environ["QUILLORA_E2E_OPENED"]
n = len([f for f in os.listdir(folder) if f.endswith(".url")]) + 1
url = sys.argv[1]
data = b""
if url.startswith("file://"):
    with open(urllib.request.url2pathname(urllib.parse.urlparse(url).path), "rb") as f:
        data = f.read()
with open(os.path.join(folder, "%d.data" % n), "wb") as f:
    f.write(data)
with open(os.path.join(folder, "%d.tmp" % n), "w") as f:
    f.write(url)
os.rename(os.path.join(folder, "%d.tmp" % n), os.path.join(folder, "%d.url" % n))
"""


class MailSink:
    """The loopback aiosmtpd server of the mail tests; each message arrives as N.eml and N.txt."""

    def __init__(self):
        self.folder = os.path.join(WORK, "mail")
        os.makedirs(self.folder)
        self.process = subprocess.Popen([sys.executable,
                                         os.path.join(HERE, "..", "support", "smtp_sink.py"), self.folder])
        port_file = os.path.join(self.folder, "port")
        wait_until(lambda: os.path.exists(port_file), 30, "the SMTP server to listen")
        self.port = int(open(port_file).read())

    def count(self):
        return len(glob.glob(os.path.join(self.folder, "*.txt")))

    def wait_for(self, count, timeout=60):
        wait_until(lambda: self.count() >= count, timeout, "%d messages at the SMTP server" % count)
        time.sleep(1)  # nothing more is on its way
        return self.messages()

    def messages(self):
        """(recipients, parsed message) for each message, in the order received."""
        out = []
        for n in range(1, self.count() + 1):
            base = os.path.join(self.folder, str(n))
            rcpts = [line.split("\t", 1)[1] for line in open(base + ".txt").read().splitlines()
                     if line.startswith("rcpt\t")]
            with open(base + ".eml", "rb") as f:
                out.append((rcpts, email.message_from_bytes(f.read(), policy=email.policy.default)))
        return out

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


def write_settings(port):
    """Delivery mode 2 (SMTP, then the mail program) to the loopback server, without a login."""
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "Quillora")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "quillora.conf"), "w") as f:
        f.write("[EMAIL]\nm_iRadioSettings=2\nm_sSMTPAddress=127.0.0.1:%d\n"
                "m_sFromEmail=quillora@example.org\nm_sFromName=Quillora\n" % port)


def unwrapped(msg):
    """The text of a message without its line breaks and rules: the mail client wraps long lines
    (a path among them) at 76 characters."""
    body = msg.get_body(("plain",)).get_content()
    return "".join(line for line in body.splitlines() if line.strip("-"))


def check_messages(messages, signed, subjects):
    """Every message goes to Kim and Jo, names the signed file and carries its info block; the
    subjects are the ones expected, in order."""
    got = []
    for rcpts, msg in messages:
        assert sorted(rcpts) == ["jo@example.org", "kim@example.org"], rcpts
        assert sorted(a.addr_spec for a in msg["To"].addresses) == sorted(rcpts), msg["To"]
        assert msg["From"].addresses[0].addr_spec == "quillora@example.org", msg["From"]
        body = unwrapped(msg)
        assert body.startswith("Signature File Path: " + signed + " Signature file info."), body[:300]
        got.append(str(msg["Subject"]))
    assert got == subjects, got


def opened(count):
    folder = os.environ["QUILLORA_E2E_OPENED"]
    return wait_until(lambda: len(glob.glob(os.path.join(folder, "*.url"))) >= count, 30,
                      "the desktop's opener to be started")


def dismiss(program, expected_start):
    return program.answer(expected_start, "OK")


def body():
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD)
    jo_folder = os.path.join(WORK, "jo")
    make_signature(jo_folder, "Jo Smith", "Engineer", password_file)
    kim_psi = make_signature(os.path.join(WORK, "kim"), "Kim Novak", "Quality Manager", password_file)
    make_signature(os.path.join(WORK, "lee"), "Lee Park", "Test Manager", password_file)
    documents = os.path.join(WORK, "documents")
    os.makedirs(documents)
    document = os.path.join(documents, "report.doc")
    with open(document, "wb") as f:
        f.write(CONTENT)
    signed = os.path.join(documents, "report.doc_%s.SF" % TODAY)

    # The desktop's opener, the temporary folder of review copies and the mail server.
    bin_folder = os.path.join(WORK, "bin")
    os.makedirs(bin_folder)
    with open(os.path.join(bin_folder, "xdg-open"), "w") as f:
        f.write(OPENER)
    os.chmod(os.path.join(bin_folder, "xdg-open"), 0o755)
    os.environ["PATH"] = bin_folder + ":" + os.environ["PATH"]
    os.environ["QUILLORA_E2E_OPENED"] = os.path.join(WORK, "opened")
    os.makedirs(os.environ["QUILLORA_E2E_OPENED"])
    os.environ["TMPDIR"] = os.path.join(WORK, "tmp")
    os.makedirs(os.environ["TMPDIR"])
    sink = MailSink()
    write_settings(sink.port)

    try:
        journey(sink, jo_folder, kim_psi, document, signed, password_file)
    finally:
        sink.stop()


def journey(sink, jo_folder, kim_psi, document, signed, password_file):
    # ---- Jo: the document inside and encrypted, Kim asked to sign, signed approved ----
    program = Program(jo_folder)
    try:
        main = program.window(title="Quillora 1.46")
        click(program.find(root=main, role_is="push button", name_is="Sign a new file"))
        window = program.window(role_is="dialog", title="Signature Info ")
        program.choose_file(document, "Open", title="Select file")
        wait_status(program, window, r"^Document unsigned\.$")
        click(program.find(root=window, role_is="check box", name_is="Encrypt file"))
        dialog = program.window(role_is="dialog", title="Quillora")
        program.find(root=dialog, role_is="label", name_is="Enter File Encryption password")
        set_text(program.find(root=dialog, role_is="password text", name_is="Password:"), FILE_PASSWORD)
        set_text(program.find(root=dialog, role_is="password text", name_is="Repeat password:"), FILE_PASSWORD)
        click(program.find(root=dialog, role_is="push button", name_is="Continue"))
        dismiss(program, "The embedded will be encrypted  (AES 256bit with Cipher Block Chaining 256bit) on next save.")

        click(program.find(root=window, role_is="push button", name_is="Add other Signature"))
        program.choose_file(kim_psi, "Open", title="Add other Signature")
        program.find(root=program.find(root=window, name_is="Signatures"), role_is="label", name_is="Kim Novak")

        sign(program, window, "Sign file as approved", first=True)
        program.choose_file(signed, "Save", title="Save as", timeout=120)
        settle(program, window)
        check_messages(sink.wait_for(2), signed, [
            "Update: New Signature,Signature needed: Signature for 'report.doc'.",
            "You need to review/sign a file: Signature for 'report.doc'."])

        # A comment, saved when the window closes.
        click(program.find(root=window, role_is="push button", name_is="Add Comments"))
        screen = program.window(role_is="dialog", title="Short comment")
        set_text(program.find(root=screen, role_is="text", name_is="Comment"), "Figures checked against the ledger.")
        click(program.find(root=screen, role_is="push button", name_is="Add comment"))
        view = program.find(root=screen, role_is="text", name_is="Short comment")
        wait_until(lambda: "Figures checked" in text(view), 10, "the comment in the view")
        entry = "Jo Smith %s>\nFigures checked against the ledger.\n----------------------\n" % time.strftime("%Y-%m-%d")
        assert text(view).strip("\n") == entry.strip("\n"), repr(text(view))
        click(program.find(root=screen, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(screen), 10, "the comments screen to close")
        click(program.find(root=window, role_is="push button", name_is="Close"))
        program.answer("You have made changes to the Signature. Do you want to save?", "Yes")
        wait_until(lambda: not showing(window), 60, "the document window to close")
        # Kim still has to sign, so she is asked again.
        messages = sink.wait_for(4)
        check_messages(messages[2:], signed, ["Update: New Comment: Signature for 'report.doc'.",
                                              "You need to review/sign a file: Signature for 'report.doc'."])
    finally:
        program.close()

    # Demonstration signatures: every signature valid, but they prove nothing (exit status 5).
    report = json.loads(cli("verify", signed, "--password-file", file_password_file(), "--json",
                            check=False).stdout)
    assert report["exit_status"] == 5 and report["demonstration"] is True, report
    assert report["signatures_valid"] is True and report["document_matches"] is True, report
    assert [(s["name"], s["verdict"]) for s in report["signatures"]] == [
        ("Kim Novak", "waiting"), ("Jo Smith", "approved")], report
    assert "Figures checked against the ledger." in cli("inspect", signed).stdout

    # ---- Kim and Lee sign copies of it elsewhere ----
    copies = []
    for person, verdict in (("Kim_Novak", "--reject"), ("Lee_Park", "--approve")):
        copy = os.path.join(WORK, person + ".SF")
        shutil.copy(signed, copy)
        # The encrypted document is checked, decrypted with its password, before it is signed.
        cli("sign", copy, "--signature", os.path.join(WORK, person.split("_")[0].lower(), person + ".SIG"), verdict,
            "--password-file", password_file, "--document-password-file", file_password_file())
        copies.append(copy)

    # ---- Jo merges both copies, then reviews the decrypted document ----
    program = Program(jo_folder, signed)
    try:
        window = program.window(role_is="dialog", title="Signature Info ")
        settle(program, window)
        before = sink.count()
        merged = []
        for n, copy in enumerate(copies):
            click(program.find(root=window, role_is="push button", name_is="Merge Sig"))
            program.choose_file(copy, "Open", title="Merge Sig")
            dismiss(program, "Merge Sucessfull.\nPlease save the merged Signature.")
            merged.append(os.path.join(WORK, "documents", "merged-%d.SF" % n))
            program.choose_file(merged[-1], "Save", title="Save as")
            settle(program, window)
        # All signed today: the entries merged last come first, each button named by whose verdict it is.
        day = time.strftime("%Y-%m-%d")
        views = [n for n, _ in strip_views(program, window)]
        # Demonstration signatures, each marked in its button's name.
        demo = ", demonstration signature: "
        assert views == ["Signed as Approved" + demo + "Lee Park, " + day,
                         "Signed as not Approved" + demo + "Kim Novak, " + day,
                         "Signed as Approved" + demo + "Jo Smith, " + day], views
        names = [name(l) for l in find_all(program.find(root=window, name_is="Signatures"), role_is="label")
                 if name(l) in ("Jo Smith", "Kim Novak", "Lee Park")]
        assert sorted(names) == ["Jo Smith", "Kim Novak", "Lee Park"], names
        # A merge raises none of the events that are notified.
        assert sink.count() == before, sink.count()

        # Review: the password, the export, the copy handed to the desktop, then deleted on Yes.
        click(program.find(root=window, role_is="push button", name_is="Open file for review"))
        dialog = program.window(role_is="dialog", title="Quillora")
        program.find(root=dialog, role_is="label", name_is="Encrypted File Password.")
        set_text(program.find(root=dialog, role_is="password text", name_is="Password:"), FILE_PASSWORD)
        click(program.find(root=dialog, role_is="push button", name_is="Continue"))
        opened(1)
        copy = os.path.join(os.environ["TMPDIR"], "Temp_report.doc")
        folder = os.environ["QUILLORA_E2E_OPENED"]
        assert open(os.path.join(folder, "1.url")).read() == "file://" + copy, open(os.path.join(folder, "1.url")).read()
        with open(os.path.join(folder, "1.data"), "rb") as f:
            assert f.read() == CONTENT, "the review copy is not the document"
        assert os.stat(copy).st_mode & 0o077 == 0, oct(os.stat(copy).st_mode)
        said = program.answer("Appropriate software is used to open the temporary file (for review)", "Yes")
        assert ("File Path: " + copy) in said, said
        wait_until(lambda: not os.path.exists(copy), 10, "the review copy to be deleted")
        click(program.find(root=window, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(window), 60, "the document window to close")
    finally:
        program.close()

    report = json.loads(cli("verify", merged[-1], "--password-file", file_password_file(), "--json",
                            check=False).stdout)
    assert report["exit_status"] == 5 and report["demonstration"] is True, report
    assert report["signatures_valid"] is True and report["document_matches"] is True, report
    assert sorted((s["name"], s["verdict"], s["valid"]) for s in report["signatures"]) == [
        ("Jo Smith", "approved", True), ("Kim Novak", "not approved", True), ("Lee Park", "approved", True)], report
    assert "Figures checked against the ledger." in cli("inspect", merged[-1]).stdout
    if sink.count() != len(sink.messages()):
        raise E2EFailure("a message arrived incomplete")


def file_password_file():
    path = os.path.join(WORK, "file-password")
    if not os.path.exists(path):
        with open(path, "w") as f:
            f.write(FILE_PASSWORD)
    return path


run_test(body)
