// Drives the verifier page in Firefox over WebDriver BiDi with puppeteer-core, for engines.py: one
// JSON command a line on standard input, one JSON answer a line on standard output
// ({"ok": value} or {"error": words}).
//   node bidi_driver.js /usr/bin/firefox-esr
"use strict";
const puppeteer = require("puppeteer-core");
const readline = require("readline");

async function main() {
  const browser = await puppeteer.launch({
    browser: "firefox",
    executablePath: process.argv[2] || "/usr/bin/firefox-esr",
    headless: true,
    protocolTimeout: 600000,
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(600000);
  const logs = [];
  page.on("console", (m) => logs.push(m.text()));
  page.on("pageerror", (e) => logs.push(String(e)));
  const commands = {
    ping: async () => null,
    goto: async (c) => { await page.goto(c.url); return null; },
    js: async (c) => page.evaluate(c.script),
    upload: async (c) => {
      const input = await page.$("#" + c.id);
      await input.uploadFile(c.path);
      return null;
    },
    logs: async () => logs.splice(0),
  };
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    const c = JSON.parse(line);
    if (c.cmd === "quit") break;
    let answer;
    try {
      const value = await commands[c.cmd](c);
      answer = { ok: value === undefined ? null : value };
    } catch (e) {
      answer = { error: String((e && e.message) || e) };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
  }
  process.stdout.write(JSON.stringify({ ok: null }) + "\n");
  // Firefox may take long to close over BiDi: it is given a few seconds, then ended.
  await Promise.race([browser.close(), new Promise((r) => setTimeout(r, 5000))]);
  try { browser.process() && browser.process().kill("SIGKILL"); } catch (e) { /* gone already */ }
  process.exit(0);
}

main().catch((e) => {
  process.stderr.write("bidi_driver.js: " + String((e && e.stack) || e) + "\n");
  process.exit(1);
});
