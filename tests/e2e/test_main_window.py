"""The program starts on a display with the accessibility bus up: the demonstration offer can be
answered, and the main window's command buttons and pages are found by their names."""

import os

from a11y import WORK, Program, click, description, run_test


def body():
    program = Program(os.path.join(WORK, "first-start"))
    try:
        said = program.answer("You do not have a valid signature loaded.", "No")
        assert "step by step demo" in said, said
        main = program.window(title="Quillora 1.46")
        sign = program.find(root=main, role_is="push button", name_is="Sign a new file")
        assert description(sign).startswith("Click here to create a new file signature."), description(sign)
        program.find(root=main, role_is="push button", name_is="Open file signature")
        click(program.find(root=main, role_is="page tab", name_is="Signature maintenance"))
        program.find(root=main, role_is="push button", name_is="Open private signature")
    finally:
        program.close()


run_test(body)
