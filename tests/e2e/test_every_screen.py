"""Every screen as a screen reader meets it: the main window's pages, the request screens, the
password, random-data and date dialogs, the support and e-mail settings screens, the document
window and the message boxes. On each, every control that takes the focus and every text has a
name, the focus starts where a person begins, and the window lies on the screen. All faults are
gathered and reported together."""

import os
import sys
import time

import pyatspi

from a11y import (WORK, E2EFailure, Program, children, cli, click, labelled_by, name, role, run_test, set_text,
                  showing, states, text, wait_until, walk)

PASSWORD = "Correct horse 7"
TEXT_ROLES = ("text", "password text", "paragraph", "entry")
faults = []


def unnamed(window):
    """The controls of a window that a screen reader could not name."""
    out = []
    for node, depth in walk(window):
        try:
            st = states(node)
            if not st.contains(pyatspi.STATE_SHOWING):
                continue
            if (st.contains(pyatspi.STATE_FOCUSABLE) or role(node) in TEXT_ROLES) and not name(node).strip():
                parent = node.parent
                out.append("%s (depth %d, inside %s %r)" % (role(node), depth, role(parent), name(parent)))
        except Exception:
            continue
    return out


def focused(window):
    for node, _ in walk(window):
        try:
            if states(node).contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def check(program, window, what, focus=None):
    """Records the faults of one screen: unnamed controls, the wrong first focus, off the screen."""
    time.sleep(0.3)
    print("checking", what, file=sys.stderr)
    for fault in unnamed(window):
        faults.append("%s: no name for %s" % (what, fault))
    # Without a window manager a window that a message box covered does not become active again;
    # only an active window has a focused control to compare.
    if focus is not None and states(window).contains(pyatspi.STATE_ACTIVE):
        try:
            node = wait_until(lambda: focused(window), 10, "a focused control on %s" % what)
            if (role(node), name(node)) != focus:
                faults.append("%s: the focus starts on %s %r, not on %s %r" % (what, role(node), name(node), *focus))
        except E2EFailure as error:
            faults.append("%s: %s" % (what, error))
    x, y, w, h = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if x < 0 or y < 0 or x + w > 1280 or y + h > 900:
        faults.append("%s: lies at %d,%d %dx%d, off the 1280x900 screen" % (what, x, y, w, h))


def press(program, root, caption):
    click(program.find(root=root, role_is="push button", name_is=caption))


def closes(program, window, what):
    wait_until(lambda: not showing(window) or window not in children(program.app), 20, "%s to close" % what)


def body():
    folder = os.path.join(WORK, "program")
    program = Program(folder)
    try:
        box, said = program.message()
        check(program, box, "the demo offer")
        program.answer("You do not have a valid signature loaded.", "No")

        main = program.window(title="Quillora 1.46")
        check(program, main, "main window", focus=("push button", "Sign a new file"))
        status = program.find(root=main, role_is="text", name_is="Status")
        if not text(status).startswith("No signatures Loaded."):
            faults.append("the status field reads %r" % text(status))
        for tab in ("Signature maintenance", "Signature/certificate maintenance", "Settings", "Log", "File signing"):
            click(program.find(root=main, role_is="page tab", name_is=tab))
            check(program, main, "main window, page %s" % tab)
            if tab == "Log":
                program.find(root=main, role_is="text", name_is="Log")

        # ---- the signature request screen, its picture chooser and the new-password dialog ----
        click(program.find(root=main, role_is="page tab", name_is="Signature maintenance"))
        press(program, main, "Create uncertified signature")
        screen = program.window(role_is="dialog", title="Create uncertified signature")
        check(program, screen, "signature request", focus=("text", "Name:"))
        field = program.find(root=screen, role_is="text", name_is="Name:")
        if labelled_by(field) != ["Name: "]:
            faults.append("the name field is labelled by %r" % labelled_by(field))
        program.find(root=screen, name_is="Signature picture")
        press(program, screen, "Add Signature picture")
        chooser = program.window(role_is="dialog", title="Open picture")
        kinds = program.find(root=chooser, role_is="combo box", name_has="(")
        if name(kinds) != "Jpg (*.jpg *.JPG)":
            faults.append("the picture chooser starts on %r" % name(kinds))
        press(program, chooser, "Cancel")
        closes(program, chooser, "the picture chooser")
        for label, value in (("Name:", "Jo Smith"), ("Email Address", "jo@example.org")):
            set_text(program.find(root=screen, role_is="text", name_is=label), value)
        set_text(program.find(root=screen, name_is="Contact information:"), "desk 4")
        press(program, screen, "OK")
        request = os.path.join(WORK, "Jo_Smith.USI")
        program.choose_file(request, "Save", title="Save uncertified signature")
        password = program.window(role_is="dialog", title="Quillora")
        check(program, password, "new-password dialog", focus=("password text", "Password:"))
        set_text(program.find(root=password, role_is="password text", name_is="Password:"), PASSWORD)
        set_text(program.find(root=password, role_is="password text", name_is="Repeat password:"), PASSWORD)
        press(program, password, "Continue")
        box, said = program.message()
        check(program, box, "the request's follow-up message")
        program.answer("Please send this file to your quality responsible", "OK")

        # ---- certification: the review screen and the random-data dialog ----
        click(program.find(root=main, role_is="page tab", name_is="Signature/certificate maintenance"))
        press(program, main, "Certify signature")
        program.answer("You do not have a valid company certificate.", "Yes")
        program.choose_file(request, "Open", title="Load uncertified signature")
        review = program.window(role_is="dialog", title="Review uncertified signature for certification.")
        wait_until(lambda: text(program.find(root=review, role_is="text", name_is="Name:")) == "Jo Smith", 20,
                   "the request on the review screen")
        check(program, review, "review screen")
        press(program, review, "OK")
        random = program.window(role_is="dialog", title="Quillora")
        check(program, random, "random-data dialog", focus=("push button", "Cancel"))
        program.find(root=random, role_is="progress bar", name_is="Random data collected")
        press(program, random, "Cancel")
        closes(program, random, "the random-data dialog")

        press(program, main, "Apply for certificate")
        screen = program.window(role_is="dialog", title="Apply for Certificate")
        check(program, screen, "certificate request", focus=("text", "Company Name:"))
        program.find(root=screen, name_is="Company logo")
        press(program, screen, "Cancel")
        closes(program, screen, "the certificate request")

        # ---- settings: the e-mail settings screen in both layouts; the support screen ----
        click(program.find(root=main, role_is="page tab", name_is="Settings"))
        press(program, main, "Auto email settings")
        mail = program.window(role_is="dialog", title="Email settings")
        check(program, mail, "e-mail settings", focus=("radio button", "Do not notify by Email. "))
        click(program.find(root=mail, role_is="radio button", name_is="Notify by Email, use only SMTP."))
        check(program, mail, "e-mail settings with SMTP")
        program.find(root=mail, role_is="text", name_is="SMTP Server Address:")
        press(program, mail, "Cancel")
        closes(program, mail, "the e-mail settings")
        press(program, main, "Support Quillora")
        support = program.window(role_is="dialog", title="Support Quillora")
        check(program, support, "support screen", focus=("push button", "Close"))
        press(program, support, "Close")
        closes(program, support, "the support screen")

        # ---- with a signature: the document window, the date check and the password dialog ----
        password_file = os.path.join(WORK, "password")
        with open(password_file, "w") as f:
            f.write(PASSWORD)
        signature = os.path.join(WORK, "Jo_Smith.SIG")
        cli("certify", request, "--demo", "--out", signature)
        click(program.find(root=main, role_is="page tab", name_is="Signature maintenance"))
        press(program, main, "Open private signature")
        program.choose_file(signature, "Open", title="Open private signature")
        click(program.find(root=main, role_is="page tab", name_is="File signing"))
        wait_until(lambda: text(program.find(root=main, role_is="text", name_is="Status")).startswith(
            "Active signature : Jo Smith"), 20, "the status field to name the signature")
        document = os.path.join(WORK, "notes.txt")
        with open(document, "w") as f:
            f.write("notes\n" * 100)
        press(program, main, "Sign a new file")
        window = program.window(role_is="dialog", title="Signature Info ")
        program.choose_file(document, "Open", title="Select file")
        wait_until(lambda: text(program.find(root=window, role_is="text", name_is="Status :")) == "Document unsigned.",
                   120, "the document to be hashed")
        check(program, window, "document window")
        press(program, window, "Sign file as approved")
        program.answer(" Once you have signed the document you cannot change the content", "Yes")
        date = program.window(role_is="dialog", title="Quillora")
        check(program, date, "date check", focus=("push button", "Confirm"))
        press(program, date, "Confirm")
        closes(program, date, "the date check")
        password = program.window(role_is="dialog", title="Quillora")
        check(program, password, "password dialog", focus=("password text", "Password:"))
        press(program, password, "Cancel")
        closes(program, password, "the password dialog")
        try:
            box, said = program.message(timeout=5)
            check(program, box, "a message of the document window")
            press(program, box, "OK")
        except E2EFailure:
            pass  # a cancelled password may end the signing without a word
        press(program, window, "Close")
        # Closing may ask about saving first: the answer is No.
        asked = wait_until(lambda: not showing(window) or program.find_all_now(role_is="alert"), 30,
                           "the document window to close or ask")
        if asked is not True and not isinstance(asked, bool):
            check(program, asked[0], "the question on closing")
            buttons = [name(b) for b in program.find_all_now(root=asked[0], role_is="push button")]
            press(program, asked[0], "No" if "No" in buttons else "OK")
            closes(program, window, "the document window")
    finally:
        program.close()
    if faults:
        raise E2EFailure("%d faults:\n  %s" % (len(faults), "\n  ".join(faults)))


run_test(body)
