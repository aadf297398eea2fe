"""Pictures of the document window for the README: a signed file with three entries (approved, not
approved, waiting) and the report that a status button shows. Run through run.sh with
QUILLORA_SCREENSHOTS set to the output folder:
  QUILLORA_SCREENSHOTS=docs/screenshots bash tests/e2e/run.sh tests/e2e/make_screenshots.py \\
      build/app/quillora build/cli/quillora-cli"""

import os
import subprocess
import time

from a11y import WORK, Program, cli, click, run_test, showing, text, wait_until

OUT = os.path.abspath(os.environ.get("QUILLORA_SCREENSHOTS", os.path.join(WORK, "screenshots")))


def scribble(path, seed):
    """A hand-drawn looking signature picture (JPEG) for a request."""
    s = seed
    points = []
    for i in range(9):
        s = (s * 1103515245 + 12345) % 2 ** 31
        points.append("%d,%d" % (12 + i * 22, 14 + s % 36))
    subprocess.run(["convert", "-size", "220x64", "xc:white", "-stroke", "#1a237e", "-strokewidth", "3",
                    "-fill", "none", "-draw", "bezier " + " ".join(points), "-quality", "92", path], check=True)


def person(name, title, seed, password_file):
    base = os.path.join(WORK, name.replace(" ", "_"))
    scribble(base + ".jpg", seed)
    cli("request", "--name", name, "--title", title, "--email", name.split()[0].lower() + "@example.org",
        "--contact", "Quality desk", "--picture", base + ".jpg", "--password-file", password_file,
        "--out", base + ".USI")
    cli("certify", base + ".USI", "--demo", "--out", base + ".SIG", "--public", base + ".PSI")
    return base


def window_shot(title, path):
    window_id = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], capture_output=True, text=True,
                               check=True).stdout.split()[-1]
    subprocess.run(["import", "-window", window_id, path], check=True)
    print("saved", path)


def body():
    os.makedirs(OUT, exist_ok=True)
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write("Correct horse 7")
    jo = person("Jo Smith", "Design Engineer", 7, password_file)
    sam = person("Sam Lee", "Test Manager", 11, password_file)
    kim = person("Kim Novak", "Quality Manager", 23, password_file)
    document = os.path.join(WORK, "Design Specification.pdf")
    with open(document, "wb") as f:
        f.write(b"%PDF-1.4 design specification\n" * 2000)
    signed = os.path.join(WORK, "Design Specification.pdf.SF")
    cli("sign", document, "--signature", jo + ".SIG", "--approve", "--password-file", password_file, "--out", signed,
        "--title", "Design Specification", "--project-id", "QL-2041", "--other", "Motor controller board",
        "--version", "01.02")
    time.sleep(1.1)
    cli("sign", signed, "--signature", sam + ".SIG", "--reject", "--password-file", password_file)
    cli("add-signer", signed, kim + ".PSI")

    program = Program(os.path.join(WORK, "program"), signed)
    try:
        window = program.window(role_is="dialog", title="Signature Info ")
        wait_until(lambda: text(program.find(root=window, role_is="text", name_is="Status :")).startswith(
            "Signature is valid."), 120, "the validation")
        time.sleep(1)
        window_shot("Signature Info ", os.path.join(OUT, "document_window.png"))
        click(program.find(root=window, role_is="push button", name_is="Signed as not Approved"))
        report = program.window(role_is="dialog", title="Digital Signature Info")
        time.sleep(1)
        window_shot("Digital Signature Info", os.path.join(OUT, "signature_report.png"))
        click(program.find(root=report, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(report), 10, "the report to close")
    finally:
        program.close()


run_test(body)
