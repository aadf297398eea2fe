#!/usr/bin/python3
"""Times the verifier page in headless Chromium (Debian's chromium, chromium-driver and
python3-selenium; run with /usr/bin/python3) for bench/compare:

  web_page.py PAGE.html FILE.SF [PASSWORD]

Opens the page from file://, chooses the signed file and prints, as its last line, the seconds from
the choice to the end of the check (the browser's start is not counted). With QUILLORA_WEB_MEMORY
set it prints, before that, the largest size of the worker's WebAssembly memory and of the page's
script heap seen while the check ran, and how far the resident memory of all the browser's
processes together rose above what they held with the page open and idle.
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def browser_rss(root):
    """Resident bytes of root's process and all its descendants (Linux /proc)."""
    children, rss = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{pid}/status") as f:
                kb = next((int(l.split()[1]) for l in f if l.startswith("VmRSS:")), 0)
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(pid))
        rss[int(pid)] = kb * 1024
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo += children.get(pid, [])
    return total


def open_page(page):
    """Headless Chromium with the page opened from file:// and its module started; the caller
    quits the driver."""
    o = webdriver.ChromeOptions()
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--enable-precise-memory-info"):
        o.add_argument(a)
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    try:
        d.get("file://" + page)
        while d.find_element(By.ID, "verdict").get_attribute("data-state") != "ready":
            time.sleep(0.02)
    except BaseException:
        d.quit()
        raise
    return d


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__)
        return 2
    page, sf = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    d = open_page(page)
    try:
        verdict = d.find_element(By.ID, "verdict")
        if len(sys.argv) == 4:
            d.execute_script("document.getElementById('password').value = arguments[0];", sys.argv[3])
        watch = os.environ.get("QUILLORA_WEB_MEMORY")
        driver_pid = d.service.process.pid
        idle_rss = browser_rss(driver_pid) if watch else 0
        start = time.perf_counter()
        d.find_element(By.ID, "sf-file").send_keys(sf)
        peak_wasm = peak_js = peak_rss = 0
        if not watch:
            # The page says when the check ended; no polling takes processor time from it meanwhile.
            d.set_script_timeout(600)
            d.execute_async_script("""
                var done = arguments[arguments.length - 1], el = document.getElementById('verdict');
                if (el.dataset.state === 'done') return done();
                new MutationObserver(function (changes, observer) {
                  if (el.dataset.state === 'done') { observer.disconnect(); done(); }
                }).observe(el, { attributes: true });""")
        while verdict.get_attribute("data-state") != "done":
            wasm, js = d.execute_script("return [window.quilloraWorkerMemory, performance.memory.usedJSHeapSize];")
            peak_wasm, peak_js = max(peak_wasm, wasm), max(peak_js, js)
            peak_rss = max(peak_rss, browser_rss(driver_pid))
            time.sleep(0.1)
        elapsed = time.perf_counter() - start
        if watch:
            print(f"memory: WebAssembly {peak_wasm >> 20} MiB, script heap {peak_js >> 20} MiB, "
                  f"browser processes +{max(0, peak_rss - idle_rss) >> 20} MiB over the idle page "
                  f"({idle_rss >> 20} MiB)")
        print("exit status", verdict.get_attribute("data-exit"), verdict.text, file=sys.stderr)
        print(elapsed)
    finally:
        d.quit()
    return 0


if __name__ == "__main__":
    sys.exit(main())
