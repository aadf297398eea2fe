"""A small screen and the keyboard alone, as a person meets them through a screen reader: on a
1024x600 screen every window lies on the screen and its buttons can be reached; the strip of a file
with eight entries scrolls exactly as far as its entries go; Tab follows the reading order of the
document window and the focus stays where the person was after External compare; signing that
cannot succeed says why first; a damaged file loaded leaves a clean start. All faults are gathered
and reported together."""
# screen: 1024x600

import os
import subprocess
import time

import pyatspi

from a11y import (WORK, E2EFailure, Program, cli, click, enabled, name, role, run_test, showing, states, text,
                  wait_until, walk)
from document_steps import PASSWORD, make_signature, settle

WIDTH, HEIGHT = (int(v) for v in os.environ.get("QUILLORA_E2E_SCREEN", "1024x600").split("x"))
faults = []


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def on_screen(node, what):
    x, y, w, h = extents(node)
    if x < 0 or y < 0 or x + w > WIDTH or y + h > HEIGHT:
        faults.append("%s lies at %d,%d %dx%d, off the %dx%d screen" % (what, x, y, w, h, WIDTH, HEIGHT))
        return False
    return True


def focused(window):
    for node, _ in walk(window):
        try:
            if states(node).contains(pyatspi.STATE_FOCUSED):
                return node
        except Exception:
            continue
    return None


def key(keysym):
    """Presses and releases one key (an X key symbol), as the keyboard would."""
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)
    time.sleep(0.2)


TAB, SPACE = 0xFF09, 0x20


def activate(title):
    """Gives the window the keyboard: there is no window manager to do it when a box has closed."""
    subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s" % title, "windowfocus", "--sync"],
                   check=True, timeout=30)
    time.sleep(0.5)


def reachable(button, what):
    """A button that lies below the fold is brought into sight when it takes the focus."""
    button.queryComponent().grabFocus()
    time.sleep(0.5)
    on_screen(button, what)


def body():
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD)
    folder = os.path.join(WORK, "program")
    make_signature(folder, "Jo Smith", "Engineer", password_file)
    document = os.path.join(WORK, "notes.txt")
    with open(document, "w") as f:
        f.write("notes\n" * 100)
    signed = os.path.join(WORK, "notes.SF")
    signature = os.path.join(folder, "Jo_Smith.SIG")
    cli("sign", document, "--signature", signature, "--approve", "--password-file", password_file, "--out", signed)
    for _ in range(7):
        cli("sign", signed, "--signature", signature, "--approve", "--password-file", password_file)
    damaged = os.path.join(WORK, "random.SF")
    with open(damaged, "wb") as f:
        f.write(bytes((0xC3 + i * 77) % 256 for i in range(4096)))

    program = Program(folder)
    try:
        main = program.window(title="Quillora 1.46")
        on_screen(main, "the main window")

        # ---- the e-mail settings with SMTP: OK and Cancel in sight, Test Connection in reach ----
        click(program.find(root=main, role_is="page tab", name_is="Settings"))
        click(program.find(root=main, role_is="push button", name_is="Auto email settings"))
        mail = program.window(role_is="dialog", title="Email settings")
        click(program.find(root=mail, role_is="radio button", name_is="Notify by Email, use only SMTP."))
        time.sleep(0.5)
        on_screen(mail, "the e-mail settings with SMTP")
        for caption in ("OK", "Cancel"):
            on_screen(program.find(root=mail, role_is="push button", name_is=caption),
                      "the e-mail settings' %s" % caption)
        reachable(program.find(root=mail, role_is="push button", name_is="Test Connection"),
                  "the e-mail settings' Test Connection")
        click(program.find(root=mail, role_is="push button", name_is="Cancel"))
        wait_until(lambda: not showing(mail), 10, "the e-mail settings to close")

        # ---- the document window with eight entries ----
        click(program.find(root=main, role_is="page tab", name_is="File signing"))
        click(program.find(root=main, role_is="push button", name_is="Open file signature"))
        program.choose_file(signed, "Open", title="Load")
        window = program.window(role_is="dialog", title="Signature Info ")
        settle(program, window)
        on_screen(window, "the document window")
        for caption in ("Sign file as approved", "Sign file as not approved", "Close"):
            reachable(program.find(root=window, role_is="push button", name_is=caption),
                      "the document window's %s" % caption)
        signer = program.find(root=window, role_is="label", name_has="Signs as: ")
        if name(signer) != "Signs as: Jo Smith (the password is asked)":
            faults.append("beside the sign buttons: %r" % name(signer))

        # The strip's scroll range is what its eight views need beyond the page.
        strip = program.find(root=window, name_is="Signatures")
        bar = program.find(root=strip, role_is="scroll bar")
        buttons = [b for b, _ in walk(strip) if role(b) == "push button" and showing(b)]
        view = extents(buttons[1])[0] - extents(buttons[0])[0]
        page = extents(strip)[2] - 2
        value = bar.queryValue()
        if abs(value.maximumValue - (8 * view - page)) > 4:
            faults.append("the strip scrolls %d pixels; its eight views of %d need %d"
                          % (value.maximumValue, view, 8 * view - page))

        # Tab walks the window in reading order.
        activate("Signature Info")
        program.find(root=window, role_is="text", name_is="File Hash:").queryComponent().grabFocus()
        time.sleep(0.3)
        walked = []
        for _ in range(30):
            node = focused(window)
            walked.append(name(node) if node is not None else "")
            key(TAB)
        order = ["File Hash:", "Full Hash:", "Status :", "Certificate info:", "Certificate summary",
                 "Sign file as approved", "Sign file as not approved", "Open file for review", "External compare",
                 "Load", "Save as", "Add other Signature", "Remove all Unsigned", "Add Comments", "Merge Sig",
                 "Print", "Close", "More Info"]
        seen = [n for n in walked if n in order]
        deduplicated = [n for i, n in enumerate(seen) if i == 0 or seen[i - 1] != n]
        if deduplicated[:len(order)] != order:
            faults.append("Tab walks %s" % " | ".join(walked))
        elif not walked[walked.index("More Info") + 1].startswith("Signed as Approved, demonstration signature: Jo Smith"):
            faults.append("after More Info Tab goes to %r, not to the first entry" %
                          walked[walked.index("More Info") + 1])

        # External compare from the keyboard: the focus is back on it afterwards.
        compare = program.find(root=window, role_is="push button", name_is="External compare")
        activate("Signature Info")
        compare.queryComponent().grabFocus()
        time.sleep(0.3)
        key(SPACE)
        program.choose_file(document, "Open", title="External compare")
        program.answer("File hash are identical", "OK")
        wait_until(lambda: showing(compare), 30, "the form to come back")
        activate("Signature Info")
        node = focused(window)
        if node is None or name(node) != "External compare":
            faults.append("after External compare the focus is on %r" % (name(node) if node else None))

        # A damaged file: the damaged-file text alone, then a clean start; the buttons stay put.
        # Its place is measured from the Sign button above it: the form may scroll meanwhile.
        load = program.find(root=window, role_is="push button", name_is="Load")
        sign = program.find(root=window, role_is="push button", name_is="Sign file as not approved")
        place = lambda: [a - b for a, b in zip(extents(load)[:2], extents(sign)[:2])]
        before = place()
        click(load)
        program.choose_file(damaged, "Open", title="Load")
        program.answer("Error Could not load the Signature please see the log.", "OK")
        time.sleep(0.5)
        boxes = program.find_all_now(role_is="alert")
        if boxes:
            faults.append("after the damaged file another message follows: %r" % program.message()[1])
            click(program.find(root=boxes[0], role_is="push button", name_is="OK"))
        if enabled(program.find(root=window, role_is="push button", name_is="Save as")):
            faults.append("Save as is enabled after a failed Load")
        if text(program.find(root=window, role_is="text", name_is="File:")):
            faults.append("the File: field keeps a path after a failed Load")
        if place() != before:
            faults.append("Load moved from %s to %s below the Sign button" % (before, place()))

        # Signing without a document says why before any question.
        click(program.find(root=window, role_is="push button", name_is="Sign file as approved"))
        program.answer("Please add a file to the signature", "OK")

        click(program.find(root=window, role_is="push button", name_is="Close"))
        wait_until(lambda: not showing(window), 30, "the document window to close")
    finally:
        program.close()
    if faults:
        raise E2EFailure("%d faults:\n  %s" % (len(faults), "\n  ".join(faults)))


run_test(body)
