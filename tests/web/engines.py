"""The browser engines the verifier page is tested in, behind one small interface: open an address,
run a script in the page, choose a file in a file input. Chromium and WebKitGTK are driven by
Selenium (Debian's chromium-driver and webkit2gtk-driver, python3-selenium), Firefox by puppeteer-core
over WebDriver BiDi (npm, tests/web/package.json) through bidi_driver.js.
"""
import glob
import json
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))

# A script run in the page is the body of an async function of `args`; what it returns comes back.
SELENIUM_WRAPPER = """
const done = arguments[arguments.length - 1];
const args = Array.prototype.slice.call(arguments, 0, -1);
(async function (args) { %s })(args).then(v => done({ok: v === undefined ? null : v}),
                                          e => done({error: String(e && e.stack || e)}));"""


class EngineError(AssertionError):
    pass


class CSeleniumEngine:
    def __init__(self, name, driver):
        self.name, self.d = name, driver
        self.d.set_script_timeout(600)

    def open(self, url):
        self.d.get(url)

    def js(self, body, *args):
        r = self.d.execute_async_script(SELENIUM_WRAPPER % body, *args)
        if "error" in r:
            raise EngineError(f"{self.name}: the page's script failed: {r['error']}")
        return r["ok"]

    def set_file(self, id_, path):
        from selenium.webdriver.common.by import By
        self.d.find_element(By.ID, id_).send_keys(path)

    def logs(self):
        try:
            return "\n".join(e.get("message", "") for e in self.d.get_log("browser"))
        except Exception:  # noqa: BLE001 - not every driver keeps the browser's log
            return ""

    def quit(self):
        self.d.quit()


class CPuppeteerEngine:
    """Firefox through bidi_driver.js: one JSON command a line, one JSON answer a line."""

    def __init__(self, executable):
        node = shutil.which("node") or "/usr/bin/node"
        self.name = "Firefox"
        self.p = subprocess.Popen([node, os.path.join(HERE, "bidi_driver.js"), executable], cwd=HERE,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.call({"cmd": "ping"})

    def call(self, command):
        self.p.stdin.write(json.dumps(command) + "\n")
        self.p.stdin.flush()
        line = self.p.stdout.readline()
        if not line:
            raise EngineError("Firefox: the driver ended (see its output above)")
        answer = json.loads(line)
        if "error" in answer:
            raise EngineError(f"Firefox: {answer['error']}")
        return answer["ok"]

    def open(self, url):
        self.call({"cmd": "goto", "url": url})

    def js(self, body, *args):
        return self.call({"cmd": "js", "script": f"(async (args) => {{ {body} }})({json.dumps(list(args))})"})

    def set_file(self, id_, path):
        self.call({"cmd": "upload", "id": id_, "path": path})

    def logs(self):
        return "\n".join(self.call({"cmd": "logs"}))

    def quit(self):
        try:
            self.call({"cmd": "quit"})
            self.p.wait(30)
        except (EngineError, subprocess.TimeoutExpired, OSError):
            self.p.kill()
            self.p.wait()


def chromium(download_dir=None):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    o = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=1100,900"):
        o.add_argument(a)
    o.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return CSeleniumEngine("Chromium", webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o))


def webkit():
    """WebKitGTK's MiniBrowser driven by WebKitWebDriver; needs a display (xvfb-run)."""
    from selenium import webdriver
    o = webdriver.WebKitGTKOptions()
    browsers = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"))
    if not browsers:
        raise EngineError("WebKit: no MiniBrowser (webkit2gtk-driver's libwebkit2gtk)")
    o.binary_location = browsers[-1]
    o.add_argument("--automation")
    return CSeleniumEngine("WebKit", webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=o))


def firefox():
    return CPuppeteerEngine(os.environ.get("QUILLORA_FIREFOX", "/usr/bin/firefox-esr"))


ENGINES = {"chromium": chromium, "firefox": firefox, "webkit": webkit}
