"""The crafted files of one table (tests/web/fixtures.py: demonstration only, demonstration beside a
company, approved and not approved, a person waited for, not valid, the document not checked) open
in the window as verify judges them: its status line says verify's headline, the line below it the
same counts, and a demonstration signature's view says what it is. The page's test reads the same
table from the page's first screen."""

import json
import os
import shutil
import sys

from a11y import CLI, WORK, E2EFailure, Program, cli, find_all, name, run_test, text, wait_until
from document_steps import status_line, strip_views

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "web"))
from fixtures import CHECKED, Fixtures, headline_is  # noqa: E402


def verify(sf):
    """verify's JSON and its text, by the tool of the test installation, which made the files."""
    return json.loads(cli("verify", sf, "--json", check=False).stdout), cli("verify", sf, check=False).stdout


def counts_line(program, window):
    return text(program.find(root=window, role_is="text", name_is="Signatures counted"))


def body():
    build = os.path.dirname(os.path.dirname(os.path.dirname(CLI)))
    fx = Fixtures(os.path.join(WORK, "table"), build, os.path.join(os.path.dirname(HERE), "data"))
    table = fx.verdict_table()
    folder = os.path.join(WORK, "window")
    os.makedirs(folder, exist_ok=True)
    shutil.copy(fx.path("ann.SIG"), folder)  # a private signature, so that the program starts plainly
    for what, sf, exit_status, tail, counts in table:
        report, said = verify(sf)
        if report["exit_status"] != exit_status:
            raise E2EFailure("%s: verify exits %d, the table says %d" % (what, report["exit_status"], exit_status))
        program = Program(folder, sf)
        try:
            window = program.window(role_is="dialog", title="Signature Info ")
            if exit_status == 1:
                # A file that is not valid says so in a message of its own as well.
                program.answer("The signature is not valid.", "OK")
            if not headline_is(report["headline"], tail):
                raise E2EFailure("%s: verify's headline %r is not the table's" % (what, report["headline"]))
            # The verdict ends the work: the status line holds verify's headline (the time of the
            # check aside).
            want = CHECKED.sub("Checked", report["headline"])
            try:
                wait_until(lambda: CHECKED.sub("Checked", status_line(program, window)) == want, 120,
                           "%s: the status line to read %r" % (what, want))
            except E2EFailure:
                program.dump()
                raise
            got = counts_line(program, window)
            if got != counts or counts + "\n" not in said:
                raise E2EFailure("%s: counts %r in the window, %r in the table; verify said:\n%s"
                                 % (what, got, counts, said))
            # Each signed demonstration entry carries the mark, in words, on its view.
            views = [n for n, _ in strip_views(program, window)]
            demos = [s for s in report["signatures"] if s["demonstration"] and s["verdict"] != "waiting"]
            marked = [n for n in views if ", demonstration signature: " in n]
            marks = [name(l) for l in find_all(program.find(root=window, name_is="Signatures"), role_is="label")
                     if name(l) == "Demonstration signature"]
            if len(marked) != len(demos) or len(marks) != len(demos):
                raise E2EFailure("%s: %d demonstration signatures, views %s, %d marks shown"
                                 % (what, len(demos), views, len(marks)))
        finally:
            program.close()


run_test(body)
