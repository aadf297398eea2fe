#!/usr/bin/python3
"""Times the verifier page in headless Firefox ESR (Debian's firefox-esr, driven by puppeteer-core
over WebDriver BiDi as the page's tests drive it: scripts/dev.sh web-test installs it) for
bench/compare:

  web_page_firefox.py PAGE.html FILE.SF

Opens the page from file://, chooses the signed file and prints, as its last line, the seconds from
the choice to the end of the check (the browser's start is not counted).
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "web"))
from engines import firefox  # noqa: E402


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    page, sf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    e = firefox()
    try:
        e.open("file://" + page)
        while e.js("return document.getElementById('verdict').dataset.state;") != "ready":
            time.sleep(0.02)
        # The page says when the check ended; no polling takes processor time from it meanwhile.
        e.js("""
            const el = document.getElementById('verdict');
            window.benchDone = new Promise(resolve => new MutationObserver((changes, observer) => {
              if (el.dataset.state === 'done') { observer.disconnect(); resolve(); }
            }).observe(el, { attributes: true }));""")
        start = time.perf_counter()
        e.set_file("sf-file", sf)
        e.js("await window.benchDone;")
        elapsed = time.perf_counter() - start
        print("exit status", e.js("const v = document.getElementById('verdict'); return v.dataset.exit + ' ' + "
                                  "v.textContent;"), file=sys.stderr)
        print(elapsed)
    finally:
        e.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
