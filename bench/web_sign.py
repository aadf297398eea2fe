#!/usr/bin/python3
"""Times signing in the verifier page in headless Chromium (Debian's chromium, chromium-driver and
python3-selenium; run with /usr/bin/python3) for bench/compare:

  web_sign.py PAGE.html DOCUMENT FILE.SIG PASSWORD

Opens the page from file://, chooses the document and the private signature, enters the password,
and prints, as its last line, the seconds from the click on "Sign as Approved" to the link of the
new signed file (the document embedded; the questions answered by the page's own script at once,
so that no round trip of the driver is counted).
"""
import os
import sys
import time

from selenium.webdriver.common.by import By

from web_page import open_page

# Answers each question dialog as it opens: "yes", and "ok" for the date check.
ANSWER = """
new MutationObserver(function () {
  document.querySelectorAll('dialog[open]').forEach(function (d) {
    var b = d.querySelector("button[value='yes'], button[value='ok']");
    if (b) b.click();
  });
}).observe(document.body, { attributes: true, subtree: true, attributeFilter: ['open'] });
"""

# Clicks "Sign as Approved" and answers with the milliseconds until the signing ended, as the
# page's clock counts them (no round trip of the driver is counted).
SIGN = """
var done = arguments[arguments.length - 1], el = document.getElementById('sign-result');
var ended = function () { return el.dataset.state === 'done' || el.dataset.state === 'cancelled'; };
var start = performance.now();
new MutationObserver(function (changes, observer) {
  if (ended()) { observer.disconnect(); done(performance.now() - start); }
}).observe(el, { attributes: true });
document.getElementById('sign-approved').click();
"""


def main():
    if len(sys.argv) != 5:
        print(__doc__)
        return 2
    page, document, sig = (os.path.abspath(p) for p in sys.argv[1:4])
    d = open_page(page)
    try:
        d.find_element(By.ID, "document-file").send_keys(document)
        d.find_element(By.ID, "sig-file").send_keys(sig)
        while not d.find_element(By.ID, "title").get_attribute("value"):
            time.sleep(0.02)
        d.execute_script("document.getElementById('sig-password').value = arguments[0];", sys.argv[4])
        d.execute_script(ANSWER)
        d.set_script_timeout(600)
        elapsed = d.execute_async_script(SIGN) / 1000
        result = d.find_element(By.ID, "sign-result")
        print("exit status", result.get_attribute("data-exit"), result.text, file=sys.stderr)
        if result.get_attribute("data-exit") != "0":
            return 1
        print(elapsed)
    finally:
        d.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
