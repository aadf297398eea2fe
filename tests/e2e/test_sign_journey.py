"""The signing journey as a person does it with a screen reader: with a demonstration signature
beside the program, "Sign a new file", choose the document, sign it as approved, answer the
questions, confirm the date, type the password, name the signed file; the strip shows the
signature, the command-line tool finds the file valid. Then "Open file signature" validates the
same file and the status button shows the report; a second person signs it as not approved and the
strip shows both, newest first."""

import json
import os
import time

from a11y import (WORK, E2EFailure, Program, cli, click, description, find_all, labelled_by, name, run_test,
                  showing, text, wait_until)
from document_steps import PASSWORD, TODAY, make_signature, settle, sign, strip_views, wait_status

def body():
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD)
    first_folder = os.path.join(WORK, "jo")
    make_signature(first_folder, "Jo Smith", "Engineer", password_file)
    documents = os.path.join(WORK, "documents")
    os.makedirs(documents)
    document = os.path.join(documents, "report.doc")
    with open(document, "wb") as f:
        f.write(b"Quarterly report\n" * 1000)
    signed = os.path.join(documents, "report.doc_%s.SF" % TODAY)

    # ---- Jo signs the document as approved ----
    program = Program(first_folder)
    try:
        main = program.window(title="Quillora 1.46")
        click(program.find(root=main, role_is="push button", name_is="Sign a new file"))
        window = program.window(role_is="dialog", title="Signature Info ")
        program.choose_file(document, "Open", title="Select file")
        title = program.find(root=window, role_is="combo box", name_is="report")
        assert labelled_by(title) == ["Title: "], labelled_by(title)
        assert text(program.find(root=window, role_is="text", name_is="File:")) == document
        wait_status(program, window, r"^Document unsigned\.$")
        # Buttons that show only an icon are named by their captions and keep their tooltips.
        for caption in ("Select file", "Merge Sig", "Add other Signature", "Remove all Unsigned", "Show Comments",
                        "Add Comments", "Print"):
            button = program.find(root=window, role_is="push button", name_is=caption)
            assert description(button), caption
        assert labelled_by(program.find(root=window, role_is="text", name_is="Status :")) == ["Status :"]
        approve = program.find(root=window, role_is="push button", name_is="Sign file as approved")
        assert description(approve).startswith("Sign the file as Approved.\n"), description(approve)
        sign(program, window, "Sign file as approved", first=True)

        chooser = program.window(role_is="dialog", title="Save as", timeout=120)
        suggested = program.find(root=chooser, role_is="text", name_has="name")
        assert text(suggested) == os.path.basename(signed), text(suggested)
        program.choose_file(signed, "Save", title="Save as")
        # A demonstration signature is counted in the status line: never plainly valid.
        wait_status(program, window, r"^Signature is valid\. Checked \d{4}-\d\d-\d\d \d\d:\d\d\. 1 of 1 signature is a "
                                     r"demonstration signature: it proves nothing about who signed\.$")
        settle(program, window)
        assert os.path.exists(signed), os.listdir(documents)
        program.find(root=window, role_is="label", name_is="Jo Smith")
        # The button shows the verdict; its name says whose it is and of which day.
        day = time.strftime("%Y-%m-%d")
        assert strip_views(program, window) == [
            ("Signed as Approved, demonstration signature: Jo Smith, " + day, "Click here to get more details about the signature.")
        ], strip_views(program, window)
        program.find(root=window, role_is="label", name_is="Date: " + time.strftime("%Y-%m-%d"))

        # Demonstration signatures: every signature valid, but they prove nothing (exit status 5).
        report = json.loads(cli("verify", signed, "--json", check=False).stdout)
        assert report["exit_status"] == 5 and report["demonstration"] is True, report
        assert report["signatures_valid"] is True and report["document_matches"] is True, report
        assert [(s["name"], s["verdict"], s["valid"]) for s in report["signatures"]] == [
            ("Jo Smith", "approved", True)], report
        click(program.find(root=window, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(window), 30, "the document window to close")

        # ---- the same program opens the signed file again ----
        click(program.find(root=main, role_is="push button", name_is="Open file signature"))
        window = program.window(role_is="dialog", title="Signature Info ")
        program.choose_file(signed, "Open", title="Load")
        settle(program, window)
        click(program.find(root=window, role_is="push button", name_is="Signed as Approved, demonstration signature: Jo Smith, " + day))
        screen = program.window(role_is="dialog", title="Digital Signature Info")
        program.find(root=screen, role_is="label", name_is="Detailed Digital Signature Info")
        shown = text(program.find(root=screen, role_is="text", name_is="Digital Signature Info"))
        assert "Jo Smith" in shown, shown
        click(program.find(root=screen, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(screen), 10, "the report to close")
        click(program.find(root=window, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(window), 30, "the document window to close")
    finally:
        program.close()

    # ---- Sam signs the same file as not approved; the strip shows both, newest first ----
    second_folder = os.path.join(WORK, "sam")
    make_signature(second_folder, "Sam Lee", "Reviewer", password_file)
    program = Program(second_folder, signed)
    try:
        window = program.window(role_is="dialog", title="Signature Info ")
        settle(program, window)
        sign(program, window, "Sign file as not approved", first=False)
        # The file is saved in place and validated again; the strip then holds both, newest left.
        wanted = ["Signed as not Approved, demonstration signature: Sam Lee, " + day,
                  "Signed as Approved, demonstration signature: Jo Smith, " + day]
        try:
            wait_until(lambda: [n for n, _ in strip_views(program, window)] == wanted, 120, "two views %s" % wanted)
        except E2EFailure:
            program.dump()
            raise
        settle(program, window)
        names = [name(l) for l in find_all(program.find(root=window, name_is="Signatures"), role_is="label")
                 if name(l) in ("Jo Smith", "Sam Lee")]
        assert names == ["Sam Lee", "Jo Smith"], names
    finally:
        program.close()

    report = json.loads(cli("verify", signed, "--json", check=False).stdout)
    assert report["exit_status"] == 5 and report["demonstration"] is True, report
    assert report["signatures_valid"] is True and report["document_matches"] is True, report
    # verify lists them as the strip does: on one day the later signature first.
    verdicts = [(s["name"], s["verdict"], s["valid"]) for s in report["signatures"]]
    assert verdicts == [("Sam Lee", "not approved", True), ("Jo Smith", "approved", True)], report


run_test(body)
