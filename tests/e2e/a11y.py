"""Driving the program through the accessibility bus (AT-SPI), as a screen reader or a switch
device would: controls are found by role and accessible name, pressed through their Action
interface, filled through EditableText and read through Text. Every wait has a timeout and a
failure prints what the program showed at that moment."""

import os
import shutil
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

WORK = os.environ.get("QUILLORA_E2E_WORK", "/tmp")
PROGRAM = os.environ.get("QUILLORA_E2E_PROGRAM", "")
CLI = os.environ.get("QUILLORA_E2E_CLI", "")


# What a sanitizer build prints when it finds a fault (the program stops there, or goes on after a
# leak report).
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", ": runtime error: ")


class E2EFailure(AssertionError):
    pass


def wait_until(predicate, timeout, what, interval=0.1):
    """Polls predicate until it returns something true; returns that value."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except E2EFailure:
            raise
        except Exception as error:  # the tree changes under us while windows come and go
            last_error = error
        if time.monotonic() >= deadline:
            raise E2EFailure("timed out after %.0f s waiting for %s%s"
                             % (timeout, what, " (%s)" % last_error if last_error else ""))
        time.sleep(interval)


def role(node):
    return node.getRoleName()


def name(node):
    return node.name or ""


def states(node):
    return node.getState()


def showing(node):
    return states(node).contains(pyatspi.STATE_SHOWING)


def enabled(node):
    return states(node).contains(pyatspi.STATE_ENABLED)


def checked(node):
    return states(node).contains(pyatspi.STATE_CHECKED)


def text(node):
    """The node's text (labels, fields, log views); its name when it has no Text interface."""
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return name(node)


def description(node):
    return node.description or ""


def children(node):
    out = []
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            out.append(child)
    return out


def walk(node, depth=0, max_depth=40):
    yield node, depth
    if depth >= max_depth:
        return
    for child in children(node):
        yield from walk(child, depth + 1, max_depth)


def matches(node, name_is=None, role_is=None, name_has=None, only_showing=True):
    try:
        if role_is is not None and role(node) != role_is:
            return False
        n = name(node)
        if name_is is not None and n != name_is:
            return False
        if name_has is not None and name_has not in n:
            return False
        if only_showing and not showing(node):
            return False
        return True
    except Exception:
        return False


def find_all(root, **criteria):
    return [n for n, _ in walk(root) if matches(n, **criteria)]


def labelled_by(node):
    """Names of the labels tied to a control (setBuddy gives the relation)."""
    out = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                out.append(text(relation.getTarget(i)))
    return out


def dump(node, out=sys.stderr, max_depth=40):
    for n, depth in walk(node, 0, max_depth):
        try:
            t = ""
            if role(n) in ("text", "label", "password text", "paragraph"):
                t = " text=%r" % text(n)[:120]
            print("%s%s %r%s%s" % ("  " * depth, role(n), name(n), t, "" if showing(n) else " (hidden)"),
                  file=out)
        except Exception:
            pass


class Program:
    """The program run from a folder of its own (it loads the *.SIG and *.QVT found beside it)."""

    def __init__(self, folder, *args):
        os.makedirs(folder, exist_ok=True)
        self.executable = os.path.join(folder, "quillora")
        if not os.path.exists(self.executable):
            shutil.copy2(PROGRAM, self.executable)
        self.log_path = os.path.join(WORK, "program-%d.log" % int(time.monotonic() * 1000))
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([self.executable, *args], stdout=self.log, stderr=subprocess.STDOUT,
                                        cwd=folder)
        self.app = wait_until(self._find_application, 60, "the program on the accessibility bus")
        self.app.set_cache_mask(Atspi.Cache.NONE)

    def _find_application(self):
        self.check_running()
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.get_process_id() == self.process.pid:
                    return app if app.childCount > 0 else None
            except Exception:
                continue
        return None

    # -- finding -------------------------------------------------------------------------------

    def find(self, timeout=20, root=None, **criteria):
        """The first showing control with these criteria (name_is, name_has, role_is)."""
        root = root or self.app

        def look():
            self.check_running()
            found = find_all(root, **criteria)
            return found[0] if found else None
        try:
            return wait_until(look, timeout, "a control %s" % criteria)
        except E2EFailure:
            self.dump()
            raise

    def find_all_now(self, root=None, **criteria):
        """Every showing control with these criteria, without waiting."""
        self.check_running()
        return find_all(root or self.app, **criteria)

    def window(self, title=None, role_is=None, name_has=None, timeout=30):
        """A top-level window of the program: the main window, a dialog, a message box."""
        def look():
            self.check_running()
            for w in children(self.app):
                if role_is is not None and role(w) != role_is:
                    continue
                # A title may carry the mark of unsaved changes ("Signature Info *").
                if title is not None and name(w) not in (title, title + "*"):
                    continue
                if name_has is not None and name_has not in name(w):
                    continue
                if showing(w):
                    return w
            return None
        try:
            return wait_until(look, timeout, "a window %r %r %r" % (title, role_is, name_has))
        except E2EFailure:
            self.dump()
            raise

    def message(self, timeout=30):
        """The message box now shown: (its window, its text)."""
        box = self.window(role_is="alert", timeout=timeout)
        labels = [text(l) for l in find_all(box, role_is="label") if text(l).strip()]
        return box, "\n".join(labels)

    def answer(self, expected_start, button, timeout=60):
        """Waits for a message box whose text starts with expected_start and presses button."""
        box, said = self.message(timeout)
        if not said.startswith(expected_start):
            raise E2EFailure("expected a message starting %r, the program said %r" % (expected_start, said))
        click(self.find(root=box, role_is="push button", name_is=button))
        wait_until(lambda: not showing(box) or box not in children(self.app), 10, "the message to close")
        return said

    def choose_file(self, path, button, title=None, timeout=30):
        """Names a file in the program's file chooser and presses Open or Save."""
        chooser = self.window(role_is="dialog", title=title, timeout=timeout)
        field = self.find(root=chooser, role_is="text", name_has="name")
        set_text(field, path)
        click(self.find(root=chooser, role_is="push button", name_is=button))
        return chooser

    # -- state ---------------------------------------------------------------------------------

    def check_running(self):
        if self.process.poll() is not None:
            raise E2EFailure("the program ended with status %s; its output:\n%s"
                             % (self.process.returncode, self.output()))

    def _read_log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def output(self):
        """The program's output for a failure message: a sanitizer report whole, from its start,
        otherwise the last lines."""
        out = self._read_log()
        starts = [out.find(report) for report in SANITIZER_REPORTS if report in out]
        if starts:
            start = out.rfind("\n", 0, min(starts)) + 1
            return out[start:start + 40000]
        return out[-4000:]

    def dump(self):
        print("--- what the program shows ---", file=sys.stderr)
        try:
            dump(self.app)
        except Exception as error:
            print("(the tree could not be read: %s)" % error, file=sys.stderr)

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=True)

    def close(self, timeout=30):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        # A fault found after the last look at the program still fails the test.
        if any(report in self._read_log() for report in SANITIZER_REPORTS):
            raise E2EFailure("the program reported a fault; its output:\n%s" % self.output())


# -- actions -------------------------------------------------------------------------------------

def click(node):
    """Presses a button or toggles a check box through its Action interface."""
    wait_until(lambda: enabled(node), 30, "%s %r to be enabled" % (role(node), name(node)))
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "press", "click", "Toggle", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    raise E2EFailure("%s %r offers no press action (%s)" % (role(node), name(node), names))


def set_text(node, value):
    """Replaces the text of an editable field."""
    node.queryEditableText().setTextContents(value)


def cli(*args, check=True):
    """Runs the command-line tool; returns its completed process (text output)."""
    done = subprocess.run([CLI, *args], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise E2EFailure("quillora-cli %s failed (%d):\n%s%s" % (" ".join(args), done.returncode, done.stdout,
                                                                 done.stderr))
    return done


def run_test(body):
    """Runs a test body; prints PASS or the failure, exits with the status CTest reads."""
    try:
        body()
    except E2EFailure as error:
        print("FAIL: %s" % error, file=sys.stderr)
        sys.exit(1)
    print("PASS")
