"""Steps of the document window shared by the end-to-end journeys: demonstration signatures, the
status line, signing with its questions, and waiting until the window's work has ended."""

import os
import re
import time

from a11y import WORK, E2EFailure, cli, click, description, find_all, name, set_text, showing, text, wait_until

PASSWORD = "Correct horse 7"
TODAY = time.strftime("%y%m%d")


def make_signature(folder, person, title, password_file):
    """A demonstration private signature beside a copy of the program; returns the path of its
    public file (*.PSI), written into WORK. The e-mail address is the first name, lower case, at
    example.org."""
    os.makedirs(folder, exist_ok=True)
    base = os.path.join(WORK, person.replace(" ", "_"))
    cli("request", "--name", person, "--title", title, "--email", person.split()[0].lower() + "@example.org",
        "--contact", "desk 4", "--password-file", password_file, "--out", base + ".USI")
    cli("certify", base + ".USI", "--demo", "--out", os.path.join(folder, person.replace(" ", "_") + ".SIG"),
        "--public", base + ".PSI")
    return base + ".PSI"


def status_line(program, window):
    return text(program.find(root=window, role_is="text", name_is="Status :"))


def wait_status(program, window, pattern, timeout=120):
    try:
        return wait_until(lambda: re.search(pattern, status_line(program, window)), timeout,
                          "the status line to match %r" % pattern)
    except E2EFailure:
        program.dump()
        raise


def sign(program, window, button, first):
    click(program.find(root=window, role_is="push button", name_is=button))
    if first:
        said = program.answer(" Once you have signed the document you cannot change the content", "Yes")
        assert "Are you sure that you want to sign?" in said, said
    date = program.window(role_is="dialog", title="Quillora")
    assert program.find(root=date, role_is="label", name_is="Date & time check")
    click(program.find(root=date, role_is="push button", name_is="Confirm"))
    wait_until(lambda: not showing(date), 10, "the date dialog to close")
    password = program.window(role_is="dialog", title="Quillora")
    program.find(root=password, role_is="label", name_has="Enter password for '")
    field = program.find(root=password, role_is="password text", name_is="Password:")
    set_text(field, PASSWORD)
    click(program.find(root=password, role_is="push button", name_is="Continue"))


def settle(program, window, timeout=120):
    """Waits until no work runs: the log has left the form for a second and the status line says
    the signature is valid (saving and the validation after it both end that way)."""
    def idle():
        if program.find_all_now(window, role_is="text", name_is="Log"):
            return False
        time.sleep(1)
        return (not program.find_all_now(window, role_is="text", name_is="Log")
                and re.search(r"^Signature is valid\. Checked ", status_line(program, window)))
    try:
        wait_until(idle, timeout, "the work to end with a valid signature")
    except E2EFailure:
        program.dump()
        raise


def strip_views(program, window):
    strip = program.find(root=window, name_is="Signatures")
    buttons = find_all(strip, role_is="push button")
    return [(name(b), description(b)) for b in buttons]
