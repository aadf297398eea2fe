"""Printing the report on a real printer, as a person does: a signed file with a company
certificate and its logo, two signatures with pictures, a person still waited for and a comment is
opened in the document window; "Print" shows the print dialog, the person keeps the print server's
PDF printer and presses Print. The PDF that the printer's queue writes holds the report's texts
(names, hashes, verdicts, the window's status line) and a QR code that the command-line tool
accepts as the printout of that signed file.

The printer is a private print server (private_cups.sh): CI starts it as root before the tests;
otherwise this test starts it, and stops it again at its end."""

import os
import re
import subprocess
import sys
import time

from a11y import WORK, E2EFailure, Program, cli, click, find_all, run_test, showing, wait_until
from document_steps import settle, status_line

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.path.dirname(HERE), "data")
CUPS = os.path.join(HERE, "private_cups.sh")


def start_print_server():
    """The private print server's socket, queue and output folder, and whether this test started
    it. Exits with 77 (skipped) when none runs and it cannot be started here."""
    done = subprocess.run(["bash", CUPS, "start"], capture_output=True, text=True)
    if done.returncode == 77:
        print("SKIP: %s" % done.stderr.strip())
        sys.exit(77)
    if done.returncode != 0:
        raise E2EFailure("the private print server did not start:\n%s%s" % (done.stdout, done.stderr))
    info = dict(line.split("=", 1) for line in done.stdout.split())
    return info


def make_signed_file():
    """A signed file under the test installation: company ACME with a logo, Jo (approved, with a
    picture), Ann (not approved, with a picture), Sam waited for, one comment."""
    os.chdir(WORK)
    with open("root.pw", "w") as f:
        f.write(open(os.path.join(DATA, "test-root.password")).read())
    for person in ("acme", "jo", "ann", "sam"):
        with open(person + ".pw", "w") as f:
            f.write(person + " secret\n")
    subprocess.run(["convert", "-size", "312x80", "xc:white", "-fill", "navy", "-draw", "rectangle 6,6 120,74",
                    "-quality", "75", "logo.jpg"], check=True)
    subprocess.run(["convert", "-size", "162x54", "xc:white", "-stroke", "darkblue", "-strokewidth", "3", "-fill",
                    "none", "-draw", "bezier 8,44 40,4 80,50 154,12", "-quality", "75", "face.jpg"], check=True)
    with open("report.doc", "wb") as f:
        f.write(b"Quarterly report\n" * 2000)
    cli("request", "--company", "ACME Ltd", "--address", "1 Road", "--info", "Makers", "--responsible", "Ed",
        "--issuer-contact", "ed@acme.example", "--logo", "logo.jpg", "--password-file", "acme.pw", "--out",
        "acme.UCI")
    cli("ca", "issue", "acme.UCI", "--root", os.path.join(DATA, "test-root-128.key"), "--password-file", "root.pw",
        "--id", "7", "--valid-to", "2099-12-31", "--out", "acme.QVT")
    for person, full, title, picture in (("jo", "Jo Smith", "Engineer", "face.jpg"),
                                         ("ann", "Ann Lee", "Auditor", "face.jpg"),
                                         ("sam", "Sam Okafor", "Reviewer", None)):
        cli("request", "--name", full, "--email", person + "@acme.example", "--contact", "desk 4", "--title", title,
            *(["--picture", picture] if picture else []), "--password-file", person + ".pw", "--out",
            person + ".USI")
        cli("certify", person + ".USI", "--certificate", "acme.QVT", "--password-file", "acme.pw", "--out",
            person + ".SIG", "--public", person + ".PSI")
    signed = os.path.join(WORK, "report.SF")
    cli("sign", "report.doc", "--signature", "jo.SIG", "--approve", "--password-file", "jo.pw", "--out", signed,
        "--title", "Quarterly report")
    cli("sign", signed, "--signature", "ann.SIG", "--reject", "--password-file", "ann.pw")
    cli("add-signer", signed, "sam.PSI")
    cli("comment", signed, "--name", "Ed", "--text", "Filed with the board papers.")
    return signed


def file_hash(signed):
    """The file hash as the report prints it: the "File Hash" text of the file's report."""
    shown = cli("inspect", signed).stdout
    match = re.search(r"File Hash: SHA512: ([0-9A-F\r\n]+)", shown)
    if not match:
        raise E2EFailure("inspect shows no file hash:\n%s" % shown)
    return re.sub(r"\s", "", match.group(1))


def printed_pdf(folder, before, timeout=120):
    """The PDF that the queue writes into its folder, once it is complete."""
    def done():
        new = [n for n in os.listdir(folder) if n.endswith(".pdf") and n not in before]
        if not new:
            return None
        path = os.path.join(folder, new[0])
        size = os.path.getsize(path)
        time.sleep(1)
        ok = size > 0 and size == os.path.getsize(path)
        return path if ok and subprocess.run(["pdfinfo", path], capture_output=True).returncode == 0 else None
    return wait_until(done, timeout, "the printer's queue to write its PDF into %s" % folder, interval=0.5)


def check_printout(pdf, signed, status, expected_hash):
    pages = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, check=True).stdout
    # The summary, the certificate, one page per signature entry.
    assert re.search(r"^Pages:\s+5$", pages, re.M), pages
    printed = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, check=True).stdout
    flat = re.sub(r"\s+", " ", printed)
    for wanted in ("Digital signature", "Quarterly report", "CertID 7, 2048 Bit RSA, Valid to 2099-12-31.",
                   "Jo Smith", "Ann Lee", "Sam Okafor", "Signed as Approved", "Signed as not Approved",
                   "Waiting for signature", status, "For more info about digital signature see next pages.",
                   "Certificate Details", "Signature Details", "Page 5"):
        assert wanted in flat, "the printout lacks %r:\n%s" % (wanted, printed)
    # The hash wraps inside its column: its digits, in order, between "File Hash" and "Info Hash".
    section = flat[flat.index("File Hash"):flat.index("Info Hash")]
    assert expected_hash in re.sub(r"[^0-9A-F]", "", section.replace("SHA512", "")), (expected_hash, section)

    # The code on page 1, read off the paper as a phone would: the printout of exactly this file.
    image = os.path.join(WORK, "printed-page1")
    subprocess.run(["pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-singlefile", "-png", pdf, image], check=True)
    code = subprocess.run(["zbarimg", "-q", "--raw", image + ".png"], capture_output=True, text=True).stdout.strip()
    assert code.startswith("QUILLORA-SF1:"), "no printout code on page 1: %r" % code
    checked = cli("verify", signed, "--printed", code, check=False)
    assert checked.returncode == 0, (checked.returncode, checked.stdout, checked.stderr)
    assert "The printout belongs to this signed file." in checked.stdout, checked.stdout


def body():
    server = start_print_server()
    os.environ["CUPS_SERVER"] = server["socket"]
    try:
        signed = make_signed_file()
        expected_hash = file_hash(signed)
        before = set(os.listdir(server["output"]))
        program = Program(os.path.join(WORK, "viewer"), signed)
        try:
            window = program.window(role_is="dialog", title="Signature Info ")
            settle(program, window)
            status = status_line(program, window)
            click(program.find(root=window, role_is="push button", name_is="Print"))
            dialog = program.window(role_is="dialog", title="Print")
            # The print server's queue is the chosen printer (its default); Print sends the report.
            program.find(root=dialog, role_is="combo box", name_is=server["queue"])
            click(program.find(root=dialog, role_is="push button", name_is="Print"))
            wait_until(lambda: not showing(dialog) or dialog not in find_all(program.app, role_is="dialog"), 60,
                       "the print dialog to close")
            pdf = printed_pdf(server["output"], before)
            check_printout(pdf, signed, status, expected_hash)
            # The window goes on as before.
            assert status_line(program, window) == status
        finally:
            program.close()
    finally:
        if server.get("started") == "yes":
            subprocess.run(["bash", CUPS, "stop"], check=False)


run_test(body)
