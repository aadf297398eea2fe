#!/usr/bin/python3
"""The README's picture of the verifier page: a signed file of three entries (one still waited for)
checked in headless Chromium.

  make_screenshot.py PAGE.html BUILD OUT.png
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fixtures import Fixtures  # noqa: E402
from run_tests import start_browser  # noqa: E402

from selenium.webdriver.common.by import By


def main():
    page, build, out = (os.path.abspath(a) for a in sys.argv[1:4])
    src = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with tempfile.TemporaryDirectory() as work:
        fx = Fixtures(os.path.join(work, "files"), build, os.path.join(src, "tests", "data"))
        team = fx.standard()["team"]
        d = start_browser(work)
        try:
            d.set_window_size(900, 1500)
            d.get("file://" + page)
            verdict = d.find_element(By.ID, "verdict")
            while verdict.get_attribute("data-state") != "ready":
                time.sleep(0.05)
            d.find_element(By.ID, "sf-file").send_keys(team)
            while verdict.get_attribute("data-state") != "done":
                time.sleep(0.05)
            height = d.execute_script("return document.documentElement.scrollHeight")
            d.set_window_size(900, min(height + 20, 2400))
            time.sleep(0.5)
            d.save_screenshot(out)
        finally:
            d.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
