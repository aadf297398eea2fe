"""Pictures for the README: the main window's pages, the request, support and e-mail settings
screens, the password dialog's four modes, the document window with a signed file of three
entries (approved, not approved, waiting) and the report that a status button shows, the window
after "Merge Sig" brought two separately signed copies together (four entries), and the comments
screen in both modes. Run through run.sh with
QUILLORA_SCREENSHOTS set to the output folder:
  QUILLORA_SCREENSHOTS=docs/screenshots bash tests/e2e/run.sh tests/e2e/make_screenshots.py \\
      build/app/quillora build/cli/quillora-cli"""

import os
import shutil
import subprocess
import time

from a11y import WORK, Program, cli, click, run_test, set_text, showing, text, wait_until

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
    window_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               capture_output=True, text=True, check=True).stdout.split()[-1]
    subprocess.run(["import", "-window", window_id, path], check=True)
    print("saved", path)


def wait_valid(program, window):
    wait_until(lambda: text(program.find(root=window, role_is="text", name_is="Status :")).startswith(
        "Signature is valid.") and not program.find_all_now(window, role_is="text", name_is="Log"), 120,
        "the validation")
    time.sleep(1)


def merged_and_comments(jo, sam, kim, lee, password_file):
    """Jo asks Kim to sign; Sam and Lee sign copies; Jo merges both and looks at the comments."""
    document = os.path.join(WORK, "Test Report.pdf")
    with open(document, "wb") as f:
        f.write(b"%PDF-1.4 test report\n" * 2000)
    signed = os.path.join(WORK, "Test Report.pdf.SF")
    cli("sign", document, "--signature", jo + ".SIG", "--approve", "--password-file", password_file, "--out", signed,
        "--title", "Test Report", "--project-id", "QL-2041", "--other", "Motor controller board", "--version", "01.00")
    cli("add-signer", signed, kim + ".PSI")
    copies = []
    for who, verdict in ((sam, "--reject"), (lee, "--approve")):
        copy = os.path.join(WORK, os.path.basename(who) + " copy.SF")
        shutil.copy(signed, copy)
        time.sleep(1.1)
        cli("sign", copy, "--signature", who + ".SIG", verdict, "--password-file", password_file)
        copies.append(copy)
    # A merge appends the comments of a copy that brought a signature.
    cli("comment", copies[0], "--name", "Sam Lee", "--text", "Temperature run 4 is out of range, see page 12.")
    cli("comment", copies[0], "--name", "Sam Lee", "--text", "Limits of table 3 to be agreed with the customer.")

    folder = os.path.join(WORK, "program-jo")
    os.makedirs(folder)
    shutil.copy(jo + ".SIG", folder)
    program = Program(folder, signed)
    try:
        window = program.window(role_is="dialog", title="Signature Info ")
        wait_valid(program, window)
        for n, copy in enumerate(copies):
            click(program.find(root=window, role_is="push button", name_is="Merge Sig"))
            program.choose_file(copy, "Open", title="Merge Sig")
            program.answer("Merge Sucessfull.", "OK", timeout=120)
            program.choose_file(os.path.join(WORK, "Test Report merged %d.SF" % n), "Save", title="Save as")
            wait_valid(program, window)
        window_shot("Signature Info ", os.path.join(OUT, "document_window_merged.png"))

        click(program.find(root=window, role_is="push button", name_is="Show Comments"))
        screen = program.window(role_is="dialog", title="Short comment")
        time.sleep(1)
        window_shot("Short comment", os.path.join(OUT, "comments_show.png"))
        click(program.find(root=screen, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(screen), 10, "the comments screen to close")

        click(program.find(root=window, role_is="push button", name_is="Add Comments"))
        screen = program.window(role_is="dialog", title="Short comment")
        set_text(program.find(root=screen, role_is="text", name_is="Comment"),
                 "Run 4 repeated on 2 May: within range. Ready for release.")
        time.sleep(1)
        window_shot("Short comment", os.path.join(OUT, "comments_add.png"))
        click(program.find(root=screen, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(screen), 10, "the comments screen to close")
    finally:
        program.close()


def press(program, root, caption):
    click(program.find(root=root, role_is="push button", name_is=caption))


def closes(program, window):
    wait_until(lambda: not showing(window), 20, "the screen to close")


def main_window_screens():
    """The main window's pages and the screens its commands open, before any signature exists."""
    program = Program(os.path.join(WORK, "screens"))
    try:
        program.answer("You do not have a valid signature loaded.", "No")
        main = program.window(title="Quillora 1.46")
        for tab, picture in (("Signature maintenance", "main_signature_maintenance"),
                             ("Signature/certificate maintenance", "main_certificate_maintenance"),
                             ("Settings", "main_settings"), ("Log", "main_log"), ("File signing", "main_file_signing")):
            click(program.find(root=main, role_is="page tab", name_is=tab))
            time.sleep(0.5)
            window_shot("Quillora 1.46", os.path.join(OUT, picture + ".png"))

        press(program, main, "Support Quillora")
        support = program.window(role_is="dialog", title="Support Quillora")
        time.sleep(0.5)
        window_shot("Support Quillora", os.path.join(OUT, "support.png"))
        press(program, support, "Close")
        closes(program, support)

        click(program.find(root=main, role_is="page tab", name_is="Signature maintenance"))
        press(program, main, "Create uncertified signature")
        screen = program.window(role_is="dialog", title="Create uncertified signature")
        for label, value in (("Name:", "Jo Smith"), ("Title:", "Design Engineer"),
                             ("Email Address", "jo@example.org")):
            set_text(program.find(root=screen, role_is="text", name_is=label), value)
        time.sleep(0.5)
        window_shot("Create uncertified signature", os.path.join(OUT, "signature_request.png"))
        press(program, screen, "Cancel")
        closes(program, screen)

        click(program.find(root=main, role_is="page tab", name_is="Signature/certificate maintenance"))
        press(program, main, "Apply for certificate")
        screen = program.window(role_is="dialog", title="Apply for Certificate")
        time.sleep(0.5)
        window_shot("Apply for Certificate", os.path.join(OUT, "certificate_request.png"))
        press(program, screen, "Cancel")
        closes(program, screen)

        click(program.find(root=main, role_is="page tab", name_is="Settings"))
        press(program, main, "Auto email settings")
        mail = program.window(role_is="dialog", title="Email settings")
        click(program.find(root=mail, role_is="radio button", name_is="Notify by Email, use only SMTP."))
        time.sleep(0.5)
        window_shot("Email settings", os.path.join(OUT, "email_settings.png"))
        press(program, mail, "Cancel")
        closes(program, mail)
        click(program.find(root=main, role_is="page tab", name_is="File signing"))
    finally:
        program.close()


def password_dialog_screens():
    """The password and entropy dialog in its four modes, opened on their own."""
    for mode in range(4):
        program = Program(os.path.join(WORK, "dialog%d" % mode), "--show-dialog=%d" % mode)
        try:
            dialog = program.window(role_is="dialog", title="Quillora")
            if mode == 0:  # some random data gathered, as a person moving the mouse would
                x, y, w, h = dialog.queryComponent().getExtents(0)
                for i in range(60):
                    subprocess.run(["xdotool", "mousemove", str(x + 20 + (i * 37) % (w - 40)),
                                    str(y + 20 + (i * 53) % (h - 40))], check=True)
            time.sleep(0.8)
            window_shot("Quillora", os.path.join(OUT, "dialog_mode%d.png" % mode))
        finally:
            program.close()


def body():
    os.makedirs(OUT, exist_ok=True)
    main_window_screens()
    password_dialog_screens()
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write("Correct horse 7")
    jo = person("Jo Smith", "Design Engineer", 7, password_file)
    sam = person("Sam Lee", "Test Manager", 11, password_file)
    kim = person("Kim Novak", "Quality Manager", 23, password_file)
    lee = person("Lee Park", "Production Lead", 31, password_file)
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
        click(program.find(root=window, role_is="push button", name_has="Signed as not Approved"))
        report = program.window(role_is="dialog", title="Digital Signature Info")
        time.sleep(1)
        window_shot("Digital Signature Info", os.path.join(OUT, "signature_report.png"))
        click(program.find(root=report, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(report), 10, "the report to close")
    finally:
        program.close()
    merged_and_comments(jo, sam, kim, lee, password_file)


run_test(body)
