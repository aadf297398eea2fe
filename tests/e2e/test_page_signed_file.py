"""A file signed in the verifier page (tests/data/page_signed.SF: Pat Page, a demonstration signer,
approved notes.txt, embedded) opens in the program with its entry as the window shows every entry,
and the program signs it again: a second person signs it as not approved, and the command-line tool
then finds both signatures valid."""

import json
import os
import shutil
import time

from a11y import WORK, E2EFailure, Program, cli, find_all, name, run_test, wait_until
from document_steps import PASSWORD, make_signature, settle, sign, strip_views

FIXTURE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "page_signed.SF")
DETAILS = "Click here to get more details about the signature."


def body():
    signed = os.path.join(WORK, "page_signed.SF")
    shutil.copy(FIXTURE, signed)
    # The day as this machine's zone reads the signature date, as the window shows it.
    day = json.loads(cli("verify", signed, "--json", check=False).stdout)["signatures"][0]["date"]
    password_file = os.path.join(WORK, "password")
    with open(password_file, "w") as f:
        f.write(PASSWORD)
    folder = os.path.join(WORK, "sam")
    make_signature(folder, "Sam Lee", "Reviewer", password_file)
    program = Program(folder, signed)
    try:
        window = program.window(role_is="dialog", title="Signature Info ")
        settle(program, window)
        assert strip_views(program, window) == [("Signed as Approved, demonstration signature: Pat Page, " + day, DETAILS)], \
            strip_views(program, window)
        names = [name(l) for l in find_all(program.find(root=window, name_is="Signatures"), role_is="label")]
        assert "Pat Page" in names and "Auditor" in names, names

        sign(program, window, "Sign file as not approved", first=False)
        # Saved in place and validated again: the newer signature first.
        wanted = ["Signed as not Approved, demonstration signature: Sam Lee, " + time.strftime("%Y-%m-%d"),
                  "Signed as Approved, demonstration signature: Pat Page, " + day]
        try:
            wait_until(lambda: [n for n, _ in strip_views(program, window)] == wanted, 120, "two views %s" % wanted)
        except E2EFailure:
            program.dump()
            raise
        settle(program, window)
    finally:
        program.close()

    report = json.loads(cli("verify", signed, "--json", check=False).stdout)
    assert report["exit_status"] == 5 and report["signatures_valid"] and report["document_matches"], report
    assert [(s["name"], s["verdict"], s["valid"]) for s in report["signatures"]] == [
        ("Sam Lee", "not approved", True), ("Pat Page", "approved", True)], report


run_test(body)
